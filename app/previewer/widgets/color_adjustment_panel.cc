/*
 * Edits the job's eight colour values through pairs of number box and slider, with undo. A change
 * in either control reaches `onRowChanged`, which pushes a command; the push runs `redo`, which
 * brings both controls into line with their signals blocked, and then the value is stored and
 * announced. Undo resets the controls and lets `adjustColor` store and announce the old value.
 * Presets write controls and job directly, without a command. When colour adjustment is disabled
 * the body stays empty, the control pointers stay null and only the job's values are used.
 */
#include "previewer/widgets/color_adjustment_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QUndoStack>
#include <QVBoxLayout>

#include "previewer/commandline_parser.h"
#include "previewer/utilities.h"
#include "previewer/widgets/icon_button.h"
#include "previewer/widgets/number_boxes.h"

namespace {

// The table needs one entry for each of the panel's `kRows` rows, which index it directly. Labels
// are only marked for translation here; `tr` looks them up when the rows are built.
struct RowSpec {
  const char* label;
  ColorAdjustmentType type;
};

// On-screen order of the rows.
const RowSpec kRowSpecs[] = {
    {QT_TRANSLATE_NOOP("ColorAdjustmentPanel", "Brightness"), Brightness},
    {QT_TRANSLATE_NOOP("ColorAdjustmentPanel", "Contrast"), Contrast},
    {QT_TRANSLATE_NOOP("ColorAdjustmentPanel", "Specular"), Highlight},
    {QT_TRANSLATE_NOOP("ColorAdjustmentPanel", "Shadow"), Shadow},
    {QT_TRANSLATE_NOOP("ColorAdjustmentPanel", "Saturation"), Saturation},
    {QT_TRANSLATE_NOOP("ColorAdjustmentPanel", "Temperature"), Temperature},
    {QT_TRANSLATE_NOOP("ColorAdjustmentPanel", "Tone"), Tint},
    {QT_TRANSLATE_NOOP("ColorAdjustmentPanel", "Sharpness"), Sharpness},
};

ColorParam& JobColor() { return CommandlineParser::singleton()->param.color; }

// The job's colour value a type names; null outside the enumeration.
int32_t* ColorValue(ColorParam& color, int type) {
  switch (type) {
    case Temperature:
      return &color.tempture;
    case Tint:
      return &color.tint;
    case Brightness:
      return &color.brightness;
    case Contrast:
      return &color.contrast;
    case Saturation:
      return &color.saturation;
    case Highlight:
      return &color.highlight;
    case Shadow:
      return &color.shadow;
    case Sharpness:
      return &color.sharpness;
    // `adjustColor` checks for this null; the other callers pass types from the fixed tables and
    // dereference the result at once.
    default:
      return nullptr;
  }
}

// With no default label, a compiler that warns about unhandled enumerators will point here when
// one is added. The 0 at the end serves values outside the enumeration.
int SettingsValue(const ColorAdjustmentSettings& s, ColorAdjustmentType type) {
  switch (type) {
    case Temperature:
      return s.temperature;
    case Tint:
      return s.tint;
    case Brightness:
      return s.brightness;
    case Contrast:
      return s.contrast;
    case Saturation:
      return s.saturation;
    case Highlight:
      return s.highlight;
    case Shadow:
      return s.shadow;
    case Sharpness:
      return s.sharpness;
  }
  return 0;
}

void SetSettingsValue(ColorAdjustmentSettings& s, ColorAdjustmentType type, int value) {
  switch (type) {
    case Temperature:
      s.temperature = value;
      break;
    case Tint:
      s.tint = value;
      break;
    case Brightness:
      s.brightness = value;
      break;
    case Contrast:
      s.contrast = value;
      break;
    case Saturation:
      s.saturation = value;
      break;
    case Highlight:
      s.highlight = value;
      break;
    case Shadow:
      s.shadow = value;
      break;
    case Sharpness:
      s.sharpness = value;
      break;
  }
}

// Without the blocker, `valueChanged` would lead back to `onRowChanged` and push another command
// for a change that is already being handled.
void SetSliderBlocked(QSlider* slider, int value) {
  const QSignalBlocker blocker(slider);
  slider->setValue(value);
}

}  // namespace

// All three pointers are borrowed, so a command must not run once the panel's controls are gone.
ColorAdjustmentCommand::ColorAdjustmentCommand(ColorAdjustmentPanel* panel, IntegerSpinBox* spinBox,
                                               QSlider* slider, int newValue, int oldValue,
                                               ColorAdjustmentType type)
    : panel_(panel),
      spinBox_(spinBox),
      slider_(slider),
      newValue_(newValue),
      oldValue_(oldValue),
      type_(type) {}

// `QUndoStack::push` calls this immediately. It only brings the two controls into step; during a
// push, `onRowChanged` stores and announces the value afterwards.
void ColorAdjustmentCommand::redo() {
  SetSliderBlocked(slider_, newValue_);
  spinBox_->setValueBlocked(newValue_);
}

// For a change from 10 to 25, both controls go back to 10 silently, so the undo records no new
// command; `adjustColor` then puts 10 in the job and emits the signal.
void ColorAdjustmentCommand::undo() {
  spinBox_->setValueBlocked(oldValue_);
  SetSliderBlocked(slider_, oldValue_);
  panel_->adjustColor(type_, oldValue_);
}

HistogramWidget::HistogramWidget(QWidget* parent) : QWidget(parent) {
  setStyleSheet("background-color: black;");
}

void HistogramWidget::updateHistImage(const QImage& image) {
  // A deep copy, because the image may still point into the caller's matrix: `QImage::scaled`
  // returns the wrapped image itself when the size already fits.
  image_ = image.copy();
  update();
}

void HistogramWidget::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A plain QWidget subclass does not paint its style sheet background by itself, so the black
  // comes from this fill. It shows wherever the picture does not reach, and everywhere before the
  // first picture.
  painter.fillRect(rect(), QBrush(Qt::black, Qt::SolidPattern));
  painter.drawImage(0, 0, image_);
}

ColorAdjustmentPanel::ColorAdjustmentPanel(QWidget* parent)
    : CollapseContainerWidget(tr("Color Adjustment"), parent), undoStack_(new QUndoStack) {
  setObjectName("colorAdjustmentPanel");
  // Set here and not with the controls, because `getCurrentSettings` needs the types even when no
  // body was built.
  for (int i = 0; i < kRows; ++i) rows_[i].type = kRowSpecs[i].type;
}

ColorAdjustmentPanel::~ColorAdjustmentPanel() {
  // The stack has no parent, so the panel deletes it. Clearing can emit `canUndoChanged`, which
  // updates the undo button; that button still exists, as the child widgets are deleted later by
  // QWidget's destructor.
  undoStack_->clear();
  delete undoStack_;
}

void ColorAdjustmentPanel::initHeaderButton(QHBoxLayout*) {}

void ColorAdjustmentPanel::initContentBody(QFrame* frame) {
  if (Utilities::colorAdjustmentDisabled()) return;
  // Children of the frame from the start, in on-screen order.
  auto* layout = new QVBoxLayout;
  layout->setSpacing(2);
  histogram_ = new HistogramWidget(frame);
  histogram_->setFixedHeight(100);
  layout->addWidget(histogram_);
  for (int i = 0; i < kRows; ++i) {
    Row& row = rows_[i];
    const int value = *ColorValue(JobColor(), row.type);
    row.spinBox = new IntegerSpinBox(frame);
    // Both controls get their value before the signals are connected below, so building the panel
    // neither records commands nor announces changes.
    row.spinBox->setValue(value);
    auto* rowLayout = new QHBoxLayout;
    rowLayout->addWidget(new QLabel(tr(kRowSpecs[i].label), frame));
    rowLayout->addStretch(1);
    rowLayout->addWidget(row.spinBox);
    row.slider = new QSlider(frame);
    row.slider->setRange(-100, 100);
    row.slider->setValue(value);
    row.slider->setSingleStep(1);
    row.slider->setOrientation(Qt::Horizontal);
    layout->addLayout(rowLayout);
    layout->addWidget(row.slider);
    // Both controls of a row lead to the same slot with the row's index, so it does not matter
    // which one was moved.
    connect(row.slider, &QSlider::valueChanged, this, [this, i](int v) { onRowChanged(i, v); });
    connect(row.spinBox, &IntegerSpinBox::valueChanged, this,
            [this, i](int v) { onRowChanged(i, v); });
  }
  auto* bottom = new QHBoxLayout;
  undoButton_ = new IconButton(tr("Undo changes"), ":/images/undo_big", frame);
  undoButton_->setFixedSize(16, 16);
  // The stack starts empty and `canUndoChanged` fires only on a change, so the first state is set
  // by hand.
  undoButton_->disableButton(true);
  revertButton_ = new IconButton(tr("Revert changes"), ":/images/revert_big", frame);
  revertButton_->setFixedSize(16, 16);
  revertButton_->disableButton(false);
  saveButton_ = new QPushButton(tr("Save"), frame);
  saveButton_->setObjectName("saveColorAdjustment");
  saveButton_->setFixedSize(60, 24);
  saveButton_->setCursor(Qt::PointingHandCursor);
  bottom->addWidget(undoButton_);
  bottom->addWidget(revertButton_);
  bottom->addStretch(1);
  bottom->addWidget(saveButton_);
  layout->addLayout(bottom);
  frame->setLayout(layout);

  connect(revertButton_, &QPushButton::clicked, this, &ColorAdjustmentPanel::onRevertChanges);
  connect(undoStack_, &QUndoStack::canUndoChanged, undoButton_,
          [this](bool canUndo) { undoButton_->disableButton(!canUndo); });
  connect(undoButton_, &QPushButton::clicked, this, [this] {
    if (undoStack_->canUndo()) undoStack_->undo();
  });
  connect(saveButton_, &QPushButton::clicked, this, &ColorAdjustmentPanel::onSaveButtonClicked);
}

void ColorAdjustmentPanel::onRowChanged(int row, int value) {
  Row& r = rows_[row];
  int32_t* stored = ColorValue(JobColor(), r.type);
  // The push must come before the store, because `*stored` still holds the old value. Moving a row
  // from 0 to 30 records new 30 and old 0; storing first would record 30 twice and the undo would
  // restore nothing. Commands are not merged, so a drag reported as 1, 2, 3 leaves three undo
  // steps.
  undoStack_->push(new ColorAdjustmentCommand(this, r.spinBox, r.slider, value, *stored, r.type));
  *stored = value;
  Q_EMIT colorAdjustmentChanged();
}

void ColorAdjustmentPanel::adjustColor(ColorAdjustmentType type, int value) {
  if (int32_t* stored = ColorValue(JobColor(), type)) *stored = value;
  Q_EMIT colorAdjustmentChanged();
}

void ColorAdjustmentPanel::updateHistogram(const cv::Mat& histogram) {
  // There is no view to fill when the body was not built.
  if (histogram_ == nullptr) return;
  // Anything but 8-bit RGB would be read past its end as RGB888.
  if (histogram.type() != CV_8UC3 || histogram.empty()) return;
  // The matrix's own step: rows of widths not a multiple of 4 are not 4-byte aligned.
  const QImage wrapped(histogram.data, histogram.cols, histogram.rows,
                       static_cast<int>(histogram.step[0]), QImage::Format_RGB888);
  // Stretched to the view's current size without keeping the aspect ratio, since the view draws
  // the picture as it is.
  histogram_->updateHistImage(wrapped.scaled(histogram_->width(), histogram_->height(),
                                             Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

void ColorAdjustmentPanel::setCurrentSettings(const ColorAdjustmentSettings& settings) {
  static const ColorAdjustmentType kOrder[] = {Temperature, Tint,      Brightness, Contrast,
                                               Saturation,  Highlight, Shadow,     Sharpness};
  for (ColorAdjustmentType type : kOrder) {
    for (Row& row : rows_) {
      // Rows without controls are skipped here; the job still gets their values below.
      if (row.type != type || row.spinBox == nullptr) continue;
      const int value = SettingsValue(settings, type);
      // Blocked setters keep a preset from running `onRowChanged` for each row, which would push
      // commands and announce half-applied values.
      row.spinBox->setValueBlocked(value);
      SetSliderBlocked(row.slider, value);
    }
  }
  ColorParam& color = JobColor();
  // All eight values are in the job before the single signal, so a listener sees the complete
  // preset.
  for (ColorAdjustmentType type : kOrder) *ColorValue(color, type) = SettingsValue(settings, type);
  Q_EMIT colorAdjustmentChanged();
}

ColorAdjustmentSettings ColorAdjustmentPanel::getCurrentSettings() const {
  ColorAdjustmentSettings settings;
  for (const Row& row : rows_) {
    // Without a body the controls do not exist; the job's values are what they would show.
    const int value =
        row.slider != nullptr ? row.slider->value() : *ColorValue(JobColor(), row.type);
    SetSettingsValue(settings, row.type, value);
  }
  return settings;
}

void ColorAdjustmentPanel::onPresetChanged(const ColorAdjustmentSettings& settings) {
  setCurrentSettings(settings);
  // The recorded old values belong to the state before the preset; undoing one would put a single
  // row back to it and leave a mixture.
  undoStack_->clear();
}

void ColorAdjustmentPanel::onRevertChanges() {
  // Reverts to the values of a default-constructed settings object, not to those the job started
  // with.
  setCurrentSettings(ColorAdjustmentSettings());
  undoStack_->clear();
  // Clearing an already empty stack emits nothing, so the button is set explicitly; it is null
  // without a body.
  if (undoButton_ != nullptr) undoButton_->disableButton(true);
  // Sent last, so a listener finds the job already reverted and the history empty.
  Q_EMIT resetPreset();
}

void ColorAdjustmentPanel::onSaveButtonClicked() {
  // Only hands out the current values; keeping them is left to whoever receives the signal.
  Q_EMIT savePresetSettings(getCurrentSettings());
}
