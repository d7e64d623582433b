/*
 * Draws a ring of bars that fade out behind a leading bar, and a tinted overlay that drives such a
 * ring. start shows the widget and runs a timer whose ticks call rotate, which moves the leading
 * bar on and asks for a repaint; stop hides it and halts the timer. Setters that affect the
 * geometry resize the widget, and those for bar count or speed reset the timer interval. With
 * parent disabling on, a start without its stop leaves the parent disabled.
 */
#include "widgets/waiting_spinner_widget.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

WaitingSpinnerWidget::WaitingSpinnerWidget(QWidget* parent, bool centerInParent,
                                           bool disableParentWhileSpinning)
    : QWidget(parent),
      windowForm_(false),
      centerInParent_(centerInParent),
      disableParentWhileSpinning_(disableParentWhileSpinning) {
  initialize();
}

WaitingSpinnerWidget::WaitingSpinnerWidget(Qt::WindowModality modality, QWidget* parent,
                                           bool centerInParent, bool disableParentWhileSpinning)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint),
      windowForm_(true),
      centerInParent_(centerInParent),
      disableParentWhileSpinning_(disableParentWhileSpinning) {
  initialize();
  setWindowModality(modality);
  setAttribute(Qt::WA_TranslucentBackground);
}

void WaitingSpinnerWidget::initialize() {
  color_ = Qt::black;
  // Has to exist before updateTimer runs, which uses it without a null check.
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &WaitingSpinnerWidget::rotate);
  updateSize();
  updateTimer();
  hide();
}

void WaitingSpinnerWidget::start() {
  updatePosition();
  spinning_ = true;
  show();
  if (parentWidget() != nullptr && disableParentWhileSpinning_) parentWidget()->setEnabled(false);
  // Calling start again while the timer runs keeps the current bar, so the ring does not jump back
  // to its beginning.
  if (!timer_->isActive()) {
    timer_->start();
    currentLine_ = 0;
  }
}

void WaitingSpinnerWidget::stop() {
  spinning_ = false;
  hide();
  if (parentWidget() != nullptr && disableParentWhileSpinning_) parentWidget()->setEnabled(true);
  if (timer_->isActive()) {
    timer_->stop();
    currentLine_ = 0;
  }
}

void WaitingSpinnerWidget::rotate() {
  if (++currentLine_ >= numberOfLines_) currentLine_ = 0;
  update();
}

void WaitingSpinnerWidget::setRoundness(double roundness) {
  roundness_ = std::max(0.0, std::min(100.0, roundness));
}

void WaitingSpinnerWidget::setRevolutionsPerSecond(double revolutions) {
  revolutionsPerSecond_ = revolutions;
  updateTimer();
}

void WaitingSpinnerWidget::setNumberOfLines(int lines) {
  numberOfLines_ = lines;
  // The old index could lie beyond a smaller ring.
  currentLine_ = 0;
  updateTimer();
}

void WaitingSpinnerWidget::setLineLength(int length) {
  lineLength_ = length;
  updateSize();
}

void WaitingSpinnerWidget::setLineWidth(int width) {
  lineWidth_ = width;
  updateSize();
}

void WaitingSpinnerWidget::setInnerRadius(int radius) {
  innerRadius_ = radius;
  updateSize();
}

void WaitingSpinnerWidget::updateSize() {
  // The outer radius is the inner radius plus one bar, so 10 and 10 give a square of 40 pixels.
  const int side = 2 * (innerRadius_ + lineLength_);
  setFixedSize(side, side);
}

int WaitingSpinnerWidget::timerInterval() const { return timer_->interval(); }

void WaitingSpinnerWidget::updateTimer() {
  const double rate = numberOfLines_ * revolutionsPerSecond_;
  // No ring or no speed: keep the last interval rather than divide by zero.
  if (!(rate > 0.0)) return;
  // One tick moves the ring by one bar: 12 bars at one turn per second give 1000 / 12, cut to 83
  // ms. The cap keeps very slow rates within the range of int.
  const double ms = 1000.0 / rate;
  timer_->setInterval(ms >= 1e9 ? 1000000000 : static_cast<int>(ms));
}

void WaitingSpinnerWidget::updatePosition() {
  QWidget* parent = parentWidget();
  if (parent == nullptr || !centerInParent_) return;
  // A child's position is relative to its parent, whereas the window form needs global
  // coordinates, hence the two calculations.
  if (!windowForm_) {
    move((parent->width() - width()) / 2, (parent->height() - height()) / 2);
    return;
  }
  const QWidget* top = parent->window();
  const QRect own = rect();
  const QRect outer = top->rect();
  // For a top-level window 800 pixels wide and a ring of 40, the centres are 399 and 19, so the
  // ring starts 380 pixels right of the frame's corner.
  const QPoint centre((outer.width() - 1) / 2, (outer.height() - 1) / 2);
  const QPoint ownCentre((own.width() - 1) / 2, (own.height() - 1) / 2);
  move(top->frameGeometry().topLeft() + centre - ownCentre);
}

void WaitingSpinnerWidget::paintEvent(QPaintEvent*) {
  // Repeated on each paint so that the ring follows a parent that is moved or resized while it
  // spins.
  updatePosition();
  QPainter painter(this);
  painter.fillRect(rect(), Qt::transparent);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  if (currentLine_ >= numberOfLines_) currentLine_ = 0;
  // The number of bars behind the leader that fade step by step; those further back stay at the
  // minimum. With 12 bars and 70 percent this is ceil(7.7) = 8, so the bars 9 to 11 behind get the
  // minimum.
  const double threshold = std::ceil((numberOfLines_ - 1) * trailFadePercentage_ / 100.0);
  const double minimum = minimumTrailOpacity_ / 100.0;
  for (int i = 0; i < numberOfLines_; ++i) {
    painter.save();
    // The origin moves to the ring's middle, turns to this bar's angle and moves out to its inner
    // end. The save and restore around it stop these transforms from adding up over the bars.
    painter.translate(innerRadius_ + lineLength_, innerRadius_ + lineLength_);
    painter.rotate(360.0 * i / numberOfLines_);
    painter.translate(innerRadius_, 0);
    // How far this bar trails the leader, wrapped round the ring: with 12 bars and the leader at
    // 2, bar 11 gives 2 - 11 + 12 = 3.
    int d = currentLine_ - i;
    if (d < 0) d += numberOfLines_;
    QColor bar = color_;
    if (d > 0) {
      double alpha = d > threshold
                         ? minimum
                         : color_.alphaF() - d * (color_.alphaF() - minimum) / (threshold + 1);
      bar.setAlphaF(std::max(0.0, std::min(1.0, alpha)));
    }
    painter.setBrush(bar);
    painter.drawRoundedRect(QRect(0, -(lineWidth_ / 2), lineLength_, lineWidth_), roundness_,
                            roundness_, Qt::RelativeSize);
    painter.restore();
  }
}

SemiTransparentOverlay::SemiTransparentOverlay(QWidget* parent)
    : QWidget(parent), spinner_(new WaitingSpinnerWidget(parent, true, true)) {
  spinner_->setRoundness(70);
  spinner_->setMinimumTrailOpacity(15);
  spinner_->setTrailFadePercentage(70);
  spinner_->setNumberOfLines(12);
  spinner_->setLineLength(10);
  spinner_->setLineWidth(5);
  spinner_->setInnerRadius(10);
  spinner_->setRevolutionsPerSecond(1);
  spinner_->setColor(QColor(255, 210, 0, 255));
  hide();
}

void SemiTransparentOverlay::showOverlay() {
  spinner_->start();
  show();
}

void SemiTransparentOverlay::hideOverlay() {
  spinner_->stop();
  hide();
}

void SemiTransparentOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor tint = palette().color(QPalette::Light);
  tint.setAlpha(30);
  painter.fillRect(rect(), tint);
}
