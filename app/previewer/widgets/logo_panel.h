// The "Logo Settings" panel: the nadir logo switched on and off, its picture and its size as a
// zoom of 1 … 200 (angle = zoom × 0.3 degrees). Every change goes straight into the job's logo
// and out as `logoChanged`. GUI thread.
#pragma once

#include <QString>

#include "previewer/widgets/base_widget.h"

class IntegerSpinBox;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

class LogoPanel : public CollapseContainerWidget {
  Q_OBJECT

 public:
  explicit LogoPanel(QWidget* parent = nullptr);

  // The zoom shown for an angle: angle ÷ 0.3, halves upward.
  static int zoomOfAngle(float angle);

  // Applies the slider's zoom when the mouse button is released on it; never eats the event.
  bool eventFilter(QObject* object, QEvent* event) override;

 public Q_SLOTS:
  void onChooseLogo();

 Q_SIGNALS:
  void logoChanged();

 protected:
  void initHeaderButton(QHBoxLayout* layout) override;
  void initContentBody(QFrame* frame) override;

 private:
  void onZoomChanged(int zoom);
  void onRestoreDefault();
  void onLogoToggled(bool on);
  void showPicture();
  // The size controls and both buttons, which only act while the logo is on.
  void setControlsEnabled(bool enabled);

  QString picturePath_;
  QCheckBox* toggler_ = nullptr;
  QLabel* previewLabel_ = nullptr;
  IntegerSpinBox* zoomBox_ = nullptr;
  QSlider* zoomSlider_ = nullptr;
  QPushButton* replaceButton_ = nullptr;
  QPushButton* restoreButton_ = nullptr;
};
