/*
 * Builds the rows that edit two angles in the job's blend parameters, which live in the
 * command-line parser's singleton. An edit travels from a box's valueChanged signal to a slot,
 * which narrows the value to float, stores it if it differs and then emits stitchEffectChanged.
 * Restoring the defaults writes the parameters and both boxes together. initContentBody has to run
 * before that, since it creates the boxes.
 */
#include "previewer/widgets/stitch_effect_panel.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "previewer/commandline_parser.h"
#include "previewer/widgets/number_boxes.h"

namespace {

BlendParam& JobBlend() { return CommandlineParser::singleton()->param.blend; }

QLabel* RowLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPointSize(12);
  label->setFont(font);
  return label;
}

// Stores `value` unless it equals the stored one in Qt's fuzzy sense; true when stored.
bool StoreIfChanged(float& stored, float value) {
  // The tolerance is relative, about one part in 100000 for floats, so a step of 0.1 at 20 still
  // counts as a change.
  if (qFuzzyCompare(stored, value)) return false;
  stored = value;
  return true;
}

}  // namespace

StitchEffectPanel::StitchEffectPanel(QWidget* parent)
    : CollapseContainerWidget(tr("Stitching Effect"), parent) {
  setObjectName("stitchEffectPanel");
}

void StitchEffectPanel::initHeaderButton(QHBoxLayout*) {}

void StitchEffectPanel::initContentBody(QFrame* frame) {
  const BlendParam& blend = JobBlend();
  auto* layout = new QVBoxLayout;
  layout->setSpacing(10);

  // Without optical flow the range row is built but neither laid out nor shown; its widgets
  // belong to the frame all the same.
  auto* opticalLabel = RowLabel(tr("OpticalFlow Range"), frame);
  opticalRangeBox_ = new IntegerSpinBox(frame);
  opticalRangeBox_->setRange(10, 20);
  opticalRangeBox_->setSingleStep(1);
  // The cast drops a fraction, so 12.7 is offered as 12. The signals are connected only at the
  // end, so filling the box does not write the shortened value back to the job.
  opticalRangeBox_->setValue(static_cast<int>(blend.opticalBlendAngle));
  auto* opticalRow = new QHBoxLayout;
  opticalRow->addWidget(opticalLabel);
  opticalRow->addStretch();
  opticalRow->addWidget(opticalRangeBox_);

  templateAngleBox_ = new DoubleSpinBox(frame);
  templateAngleBox_->setRange(0.1, 20);
  templateAngleBox_->setSingleStep(0.1);
  templateAngleBox_->setValue(blend.templateBlendAngle);
  auto* templateRow = new QHBoxLayout;
  templateRow->addWidget(RowLabel(tr("Template"), frame));
  templateRow->addStretch();
  templateRow->addWidget(templateAngleBox_);

  auto* form = new QFormLayout;
  if (blend.useOpticalFlow) {
    form->addRow(opticalRow);
  } else {
    // No parent layout will free this row, so it is deleted here. Its widgets survive that, and
    // the box has to, because onRestoreDefault sets it with or without optical flow.
    delete opticalRow;
    opticalLabel->hide();
    opticalRangeBox_->hide();
  }
  form->addRow(templateRow);

  restoreButton_ = new QPushButton(tr("Restore Default"), frame);
  restoreButton_->setObjectName("stitchEffectRestoreDefault");
  restoreButton_->setCursor(Qt::PointingHandCursor);

  layout->addLayout(form);
  layout->addWidget(restoreButton_);
  frame->setLayout(layout);

  connect(opticalRangeBox_, &IntegerSpinBox::valueChanged, this,
          &StitchEffectPanel::onOpticalRangeChanged);
  connect(templateAngleBox_, &DoubleSpinBox::valueChanged, this,
          &StitchEffectPanel::onTemplateAngleChanged);
  connect(restoreButton_, &QPushButton::clicked, this, &StitchEffectPanel::onRestoreDefault);
}

void StitchEffectPanel::onOpticalRangeChanged(int value) {
  if (StoreIfChanged(JobBlend().opticalBlendAngle, static_cast<float>(value))) {
    Q_EMIT stitchEffectChanged();
  }
}

void StitchEffectPanel::onTemplateAngleChanged(double value) {
  if (StoreIfChanged(JobBlend().templateBlendAngle, static_cast<float>(value))) {
    Q_EMIT stitchEffectChanged();
  }
}

void StitchEffectPanel::onRestoreDefault() {
  BlendParam& blend = JobBlend();
  blend.templateBlendAngle = 0.5f;
  blend.opticalBlendAngle = 20.0f;
  {
    // The parameters already hold the defaults, and the blockers keep the boxes silent while they
    // catch up, so the emit after this block is the one announcement.
    const QSignalBlocker rangeBlocker(opticalRangeBox_);
    const QSignalBlocker templateBlocker(templateAngleBox_);
    opticalRangeBox_->setValue(20);
    templateAngleBox_->setValue(0.5);
  }
  Q_EMIT stitchEffectChanged();
}
