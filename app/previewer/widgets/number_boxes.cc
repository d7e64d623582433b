#include "previewer/widgets/number_boxes.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QSpinBox>

namespace {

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
  box->setStyleSheet("background: rgb(40, 40, 40);");
  box->setFixedSize(32, 16);
  box->setButtonSymbols(QAbstractSpinBox::NoButtons);
  box->setAlignment(Qt::AlignHCenter);
  QFont font = box->font();
  font.setPointSize(10);
  box->setFont(font);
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
  ReportSteps(this, plusButton_, minusButton_, spinBox_);
}

void IntegerSpinBox::setRange(int minimum, int maximum) { spinBox_->setRange(minimum, maximum); }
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
  ReportSteps(this, plusButton_, minusButton_, spinBox_);
}

void DoubleSpinBox::setRange(double minimum, double maximum) {
  spinBox_->setRange(minimum, maximum);
}
void DoubleSpinBox::setSingleStep(double step) { spinBox_->setSingleStep(step); }
void DoubleSpinBox::setValue(double value) { spinBox_->setValue(value); }
