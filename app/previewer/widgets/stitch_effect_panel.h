// The "Stitching Effect" panel: the optical-flow and template blend angles of the job, written
// straight into its blend parameters; every real change is announced once with
// `stitchEffectChanged`. GUI thread.
#pragma once

#include "previewer/widgets/base_widget.h"

class DoubleSpinBox;
class IntegerSpinBox;
class QPushButton;

class StitchEffectPanel : public CollapseContainerWidget {
  Q_OBJECT

 public:
  explicit StitchEffectPanel(QWidget* parent = nullptr);

 Q_SIGNALS:
  void stitchEffectChanged();

 protected:
  void initHeaderButton(QHBoxLayout* layout) override;
  void initContentBody(QFrame* frame) override;

 private:
  void onOpticalRangeChanged(int value);
  void onTemplateAngleChanged(double value);
  void onRestoreDefault();

  IntegerSpinBox* opticalRangeBox_ = nullptr;
  DoubleSpinBox* templateAngleBox_ = nullptr;
  QPushButton* restoreButton_ = nullptr;
};
