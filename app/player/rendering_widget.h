// The player's render view: the engine widget, with every event handled by the engine
// widget itself and nothing painted of its own.
#pragma once

#include <QWidget>

#include "Core/private/qt/OryolWidget.h"

class RenderingWidget : public Oryol::OryolWidget {
  Q_OBJECT

 public:
  explicit RenderingWidget(QWidget* parent = nullptr);
  ~RenderingWidget() override;
};
