// A button drawn only from compiled-in pictures: base path, and base + "p" (pressed), "h"
// (hover), "d" (disabled). It starts with the disabled look, which ignores hover and press,
// until `disableButton(false)`; it is an enabled widget all along.
#pragma once

#include <QPushButton>

class IconButton : public QPushButton {
  Q_OBJECT

 public:
  enum Look { Normal = 0, Pressed = 1, Hover = 2, Disabled = 3 };

  IconButton(const QString& toolTip, const QString& picture, QWidget* parent = nullptr);

  void disableButton(bool disabled);
  int look() const { return look_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int look_ = Disabled;
  bool pressed_ = false;
  QString picture_;
};
