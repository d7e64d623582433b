#include "previewer/widgets/number_boxes.h"

#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFieldWidth = 32;
// What the field leaves its text: the box's 1 px border on each side, then the 2 px that
// QLineEdit keeps beside its text and 1 px for its caret.
constexpr int kTextRoom = kFieldWidth - 2 * 1 - 2 * 2 - 1;
constexpr qreal kLargestPointSize = 10;
constexpr qreal kSmallestPointSize = 6;

int Decimals(const QSpinBox*) { return 0; }
int Decimals(const QDoubleSpinBox* box) { return box->decimals(); }

// The width of the widest text a value of the box's range can show: the sign when the range has
// negatives, then as many of the font's widest digit as the longer end has, and the decimals.
template <typename Box>
int WidestTextWidth(const Box* box, const QFontMetrics& metrics) {
  QChar digit = '0';
  for (char c = '1'; c <= '9'; ++c) {
    if (metrics.horizontalAdvance(QChar(c)) > metrics.horizontalAdvance(digit)) digit = c;
  }
  const double largest = std::max(std::abs(static_cast<double>(box->minimum())),
                                  std::abs(static_cast<double>(box->maximum())));
  QString text(QString::number(largest, 'f', 0).size(), digit);
  if (box->minimum() < 0) text.prepend(box->locale().negativeSign());
  if (Decimals(box) > 0) text += box->locale().decimalPoint() + QString(Decimals(box), digit);
  return metrics.horizontalAdvance(text);
}

// The field keeps its fixed size, so its font is the largest, up to 10 points, at which every
// value of the range shows whole.
template <typename Box>
void FitFontToRange(Box* box) {
  QFont font = box->font();
  for (qreal size = kLargestPointSize;; size -= 0.5) {
    font.setPointSizeF(size);
    if (size <= kSmallestPointSize || WidestTextWidth(box, QFontMetrics(font)) <= kTextRoom) {
      break;
    }
  }
  box->setFont(font);
}

// The shape both boxes share; `plusStyle`/`minusStyle` differ in wording only.
template <typename Box>
void BuildBox(QWidget* self, QPushButton*& plus, QPushButton*& minus, Box*& box,
              const char* plusStyle, const char* minusStyle) {
  self->setStyleSheet("border: 1px solid #1A1A1A;");
  auto* layout = new QHBoxLayout(self);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  plus = new QPushButton(self);
  plus->setIcon(QIcon(":/images/plus2"));
  plus->setFixedSize(16, 16);
  plus->setCursor(Qt::PointingHandCursor);
  plus->setStyleSheet(plusStyle);
  minus = new QPushButton(self);
  minus->setIcon(QIcon(":/images/minus2"));
  minus->setFixedSize(16, 16);
  minus->setCursor(Qt::PointingHandCursor);
  minus->setStyleSheet(minusStyle);
  box = new Box(self);
  // No side padding: the text fields' padding of the application's sheet would leave a
  // number no room in this narrow field.
  box->setStyleSheet("background: rgb(40, 40, 40); padding: 0px;");
  box->setFixedSize(kFieldWidth, 16);
  box->setButtonSymbols(QAbstractSpinBox::NoButtons);
  box->setAlignment(Qt::AlignHCenter);
  box->setAttribute(Qt::WA_MacShowFocusRect, false);
  layout->addWidget(minus);
  layout->addWidget(box, 1);
  layout->addWidget(plus);
}

// The buttons step the box; every step and every finished edit reports the box's value.
template <typename Owner, typename Box>
void ReportSteps(Owner* owner, QPushButton* plus, QPushButton* minus, Box* box) {
  QObject::connect(plus, &QPushButton::clicked, owner, [owner, box] {
    box->stepUp();
    Q_EMIT owner->valueChanged(box->value());
  });
  QObject::connect(minus, &QPushButton::clicked, owner, [owner, box] {
    box->stepDown();
    Q_EMIT owner->valueChanged(box->value());
  });
  QObject::connect(box, &Box::editingFinished, owner,
                   [owner, box] { Q_EMIT owner->valueChanged(box->value()); });
}

}  // namespace

IntegerSpinBox::IntegerSpinBox(QWidget* parent) : BaseWidget(parent) {
  BuildBox(this, plusButton_, minusButton_, spinBox_,
           "background-color: #333333; border-left: none;",
           "background-color: #333333; border-right: none;");
  spinBox_->setRange(-100, 100);
  spinBox_->setSingleStep(1);
  FitFontToRange(spinBox_);
  ReportSteps(this, plusButton_, minusButton_, spinBox_);
}

void IntegerSpinBox::setRange(int minimum, int maximum) {
  spinBox_->setRange(minimum, maximum);
  FitFontToRange(spinBox_);
}
void IntegerSpinBox::setSingleStep(int step) { spinBox_->setSingleStep(step); }
void IntegerSpinBox::setValue(int value) { spinBox_->setValue(value); }
int IntegerSpinBox::currentValue() const { return spinBox_->value(); }

void IntegerSpinBox::setValueBlocked(int value) {
  const bool was = spinBox_->blockSignals(true);
  spinBox_->setValue(value);
  spinBox_->blockSignals(was);
}

DoubleSpinBox::DoubleSpinBox(QWidget* parent) : BaseWidget(parent) {
  BuildBox(this, plusButton_, minusButton_, spinBox_, "background: #333333; border-left: none;",
           "background: #333333; border-right: none;");
  spinBox_->setRange(0.0, 100.0);
  spinBox_->setDecimals(1);
  spinBox_->setSingleStep(1.0);
  FitFontToRange(spinBox_);
  ReportSteps(this, plusButton_, minusButton_, spinBox_);
}

void DoubleSpinBox::setRange(double minimum, double maximum) {
  spinBox_->setRange(minimum, maximum);
  FitFontToRange(spinBox_);
}
void DoubleSpinBox::setSingleStep(double step) { spinBox_->setSingleStep(step); }
void DoubleSpinBox::setValue(double value) { spinBox_->setValue(value); }
