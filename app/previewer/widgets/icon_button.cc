/*
 * Paints one of four pictures according to `look_`, which the mouse handlers and `disableButton`
 * change. `pressed_` marks a left press that still awaits its release.
 */
#include "previewer/widgets/icon_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

IconButton::IconButton(const QString& toolTip, const QString& picture, QWidget* parent)
    : QPushButton(parent), picture_(picture) {
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setCursor(Qt::PointingHandCursor);
  setToolTip(toolTip);
}

void IconButton::disableButton(bool disabled) {
  // Forgets a press in progress, so a release that arrives later does not change the look set
  // here.
  pressed_ = false;
  setEnabled(!disabled);
  look_ = disabled ? Disabled : Normal;
}

void IconButton::paintEvent(QPaintEvent*) {
  static const char* const kSuffix[] = {"", "p", "h", "d"};
  // `look_` is the index into the suffixes, so their order must match the `Look` enum: Hover = 2
  // gives "h". The range check keeps any other value off the array.
  const QString path = picture_ + (look_ >= Pressed && look_ <= Disabled ? kSuffix[look_] : "");
  QPainter painter(this);
  painter.drawPixmap(rect(), QPixmap(path));
}

void IconButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && look_ != Disabled) {
    pressed_ = true;
    look_ = Pressed;
    repaint();
  }
  QPushButton::mousePressEvent(event);
}

void IconButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressed_) {
    // The press is ended before the base handler emits `clicked`, so a look set by a slot through
    // `disableButton` is not overwritten.
    pressed_ = false;
    look_ = Normal;
    repaint();
  }
  QPushButton::mouseReleaseEvent(event);
}

void IconButton::enterEvent(QEvent*) {
  if (look_ == Disabled) return;
  pressed_ = false;
  look_ = Hover;
}

void IconButton::leaveEvent(QEvent*) {
  if (look_ == Disabled) return;
  pressed_ = false;
  look_ = Normal;
}
