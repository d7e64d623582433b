/*
 * Lets the base widget paint its picture first and then, while gridline is set, strokes evenly
 * spaced lines over it.
 */
#include "previewer/widgets/rendering_widget.h"

#include <QPainter>
#include <QPen>

RenderingWidget::RenderingWidget(QWidget* parent) : Oryol::OryolWidget(parent) {}

RenderingWidget::~RenderingWidget() = default;

QVector<int> RenderingWidget::verticalGridLines(int w) {
  QVector<int> xs;
  // Integer division keeps the steps equal and leaves the remainder to the last column: w = 100
  // gives 16, 32, 48, 64 and 80. A width under 6 gives no lines.
  const int step = w / 6;
  if (step <= 0) return xs;
  for (int k = 1; k <= 5; ++k) xs.push_back(k * step);
  return xs;
}

QVector<int> RenderingWidget::horizontalGridLines(int h) {
  QVector<int> ys;
  const int step = h / 4;
  if (step <= 0) return ys;
  for (int k = 1; k <= 3; ++k) ys.push_back(k * step);
  return ys;
}

void RenderingWidget::drawGrid(QPainter& painter, int w, int h) {
  painter.setPen(QPen(QColor(245, 245, 245, 255), 1, Qt::SolidLine));
  for (int x : verticalGridLines(w)) painter.drawLine(x, 0, x, h - 1);
  for (int y : horizontalGridLines(h)) painter.drawLine(0, y, w - 1, y);
}

void RenderingWidget::paintEvent(QPaintEvent* event) {
  Oryol::OryolWidget::paintEvent(event);
  if (!gridline) return;
  QPainter painter(this);
  drawGrid(painter, width(), height());
}
