/*
 * Hands the parent on to the engine widget and adds nothing.
 */
#include "rendering_widget.h"

RenderingWidget::RenderingWidget(QWidget* parent) : Oryol::OryolWidget(parent) {}

RenderingWidget::~RenderingWidget() = default;
