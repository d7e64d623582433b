// The "Color Adjustment" panel: the histogram of the preview and eight colour values, each a
// number box over a slider. Every change goes straight into the job's colour values, onto the
// panel's own undo stack, and out as `colorAdjustmentChanged`. GUI thread.
#pragma once

#include <QImage>
#include <QUndoCommand>
#include <QWidget>
#include <opencv2/core.hpp>

#include "previewer/color_adjustment_settings.h"
#include "previewer/widgets/base_widget.h"

class ColorAdjustmentPanel;
class IconButton;
class IntegerSpinBox;
class QPushButton;
class QSlider;
class QUndoStack;

// One value change of one row; no text, no merging.
class ColorAdjustmentCommand : public QUndoCommand {
 public:
  ColorAdjustmentCommand(ColorAdjustmentPanel* panel, IntegerSpinBox* spinBox, QSlider* slider,
                         int newValue, int oldValue, ColorAdjustmentType type);

  void redo() override;
  void undo() override;

 private:
  ColorAdjustmentPanel* panel_;
  IntegerSpinBox* spinBox_;
  QSlider* slider_;
  int newValue_;
  int oldValue_;
  ColorAdjustmentType type_;
};

// The black view that shows the colour pass's histogram picture at (0, 0), unscaled.
class HistogramWidget : public QWidget {
  Q_OBJECT

 public:
  explicit HistogramWidget(QWidget* parent = nullptr);

  void updateHistImage(const QImage& image);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

class ColorAdjustmentPanel : public CollapseContainerWidget {
  Q_OBJECT

 public:
  explicit ColorAdjustmentPanel(QWidget* parent = nullptr);
  ~ColorAdjustmentPanel() override;

  // Stores `value` as the job's colour value of `type`, then announces it (also for a type
  // outside the enumeration, which stores nothing).
  void adjustColor(ColorAdjustmentType type, int value);
  // Shows a new histogram picture: 8-bit, three channels in red, green, blue order.
  void updateHistogram(const cv::Mat& histogram);
  // Puts a preset's values into the controls and the job, then announces them; the undo
  // history stays.
  void setCurrentSettings(const ColorAdjustmentSettings& settings);
  ColorAdjustmentSettings getCurrentSettings() const;

  const QUndoStack* undoStack() const { return undoStack_; }

 public Q_SLOTS:
  void onPresetChanged(const ColorAdjustmentSettings& settings);
  void onRevertChanges();
  void onSaveButtonClicked();

 Q_SIGNALS:
  void colorAdjustmentChanged();
  void resetPreset();
  void savePresetSettings(ColorAdjustmentSettings settings);

 protected:
  void initHeaderButton(QHBoxLayout* layout) override;
  void initContentBody(QFrame* frame) override;

 private:
  struct Row {
    ColorAdjustmentType type;
    IntegerSpinBox* spinBox = nullptr;
    QSlider* slider = nullptr;
  };
  static constexpr int kRows = 8;

  void onRowChanged(int row, int value);

  HistogramWidget* histogram_ = nullptr;
  Row rows_[kRows];
  IconButton* undoButton_ = nullptr;
  IconButton* revertButton_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QUndoStack* undoStack_;
};
