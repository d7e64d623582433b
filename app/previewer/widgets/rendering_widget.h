// The engine's GL view of the previewer's render view, with an optional grid of light lines
// marking six columns and four rows of the equirectangular picture (60 degrees of yaw and 45 of
// pitch each).
#pragma once

#include <QPaintEvent>
#include <QPainter>
#include <QVector>

#include "Core/private/qt/OryolWidget.h"

class RenderingWidget : public Oryol::OryolWidget {
  Q_OBJECT

 public:
  explicit RenderingWidget(QWidget* parent = nullptr);
  ~RenderingWidget() override;

  bool gridline = false;

  // x of the vertical and y of the horizontal grid lines for a widget of w x h pixels.
  static QVector<int> verticalGridLines(int w);
  static QVector<int> horizontalGridLines(int h);
  // Draws the grid for a w x h surface with the painter.
  static void drawGrid(QPainter& painter, int w, int h);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
