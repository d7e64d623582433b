// The Qt widget in which an engine application's frames appear. It reports its GL context,
// size and device pixel ratio to the application's GL bridge, copies the newest committed
// frame to the screen, and hands mouse, wheel and key events to the bridge. It also carries a
// selection-region mode (off by default) in which named rectangles take presses and drags.
#pragma once

#include <QMap>
#include <QOpenGLWidget>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>

#include "Core/private/qt/glQtBridge.h"

class QOpenGLFunctions_3_3_Core;
class QPushButton;

namespace Oryol {

class App;

class OryolWidget : public QOpenGLWidget, public _priv::glQtBridge::UpdateListener {
  Q_OBJECT

 public:
  struct Region {
    QString name;
    QRect rect;
    int32_t mode = 0;
    QRect selected;
    QPushButton* button = nullptr;
    QPoint anchor;
  };

  explicit OryolWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~OryolWidget() override;

  // Attaches the application (not owned); the bridge learns of the view once GL is ready.
  // While one is attached this only detaches it and does NOT attach the new one: call
  // removeRenderer (or setRenderer again) to replace an application.
  void setRenderer(Oryol::App* app);
  void removeRenderer();
  // Render thread, from the bridge after each committed frame.
  virtual void onUpdate() override;

  // Selection regions: modes 0 (from the left edge), 1 (to the right edge), 2 (free).
  void setSelectionRegion(const QString& name, const QRect& rect, int32_t mode);
  void removeSelectionRegion(const QString& name);
  void setSelectionEnabled(bool enabled) { selectionEnabled_ = enabled; }
  // Mirrors a selection horizontally into the pair's other region.
  void setAutoMap(bool enabled, const QString& first, const QString& second);
  // The null rectangle when nothing is selected or the region is unknown.
  QRect selectedRect(const QString& name) const;
  const QPushButton* regionButton(const QString& name) const;
  const QString& currentRegion() const { return currentRegion_; }

  double storedDevicePixelRatio() const { return ratio_; }

 signals:
  void selectedRectChanged();
  void contentUpdate();

 public slots:
  void onScreenChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;

 private:
  _priv::glQtBridge* bridge() const;
  int deviceWidth() const;
  int deviceHeight() const;
  double windowRatio() const;
  void onAttachBridge();
  void detach();
  void publishShareContext();
  // The first region in name order whose rectangle holds the point, or null.
  Region* regionAt(const QPoint& p);
  bool selectionPress(const QPoint& p);
  bool selectionMove(QMouseEvent* event, const QPoint& p);
  void autoMapUpdateSelectionRegion(const QString& name);
  static void dropButton(Region& r);
  QPushButton* newButton();

  Oryol::App* renderer_ = nullptr;
  bool glReady_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  double ratio_ = 1.0;
  uint32_t fbos_[2] = {0, 0};
  int paintIndex_ = 0;
  QOpenGLFunctions_3_3_Core* gl_ = nullptr;
  QMap<QString, Region> regions_;
  bool selectionEnabled_ = false;
  QString currentRegion_;
  bool autoMapEnabled_ = false;
  QString mapFirst_;
  QString mapSecond_;
};

}  // namespace Oryol
