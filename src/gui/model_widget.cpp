/*
 * Hosts a window model that draws itself inside a Qt widget. The constructor registers the widget
 * as the model's canvas and the destructor withdraws it, so the model must outlive the widget.
 * Calls to redraw and showText only change the overlay and schedule a repaint; paintEvent then
 * draws the model's picture with the overlay texts on top.
 */
#include "gui/model_widget.h"

#include <QMouseEvent>
#include <QPainter>

#include "gui/mouse_events.h"
#include "render/qt_surface.h"

namespace kelta {

ModelWidget::ModelWidget(ModelWindow& model, QWidget* parent) : QWidget(parent), model_(model) {
  // Without tracking, Qt sends move events only while a button is held.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(model_.minimumSize().width, model_.minimumSize().height);
  model_.setCanvas(this);
}

ModelWidget::~ModelWidget() { model_.setCanvas(nullptr); }

void ModelWidget::redraw(bool /*erase*/) {
  overlay_.clear();
  update();
}

void ModelWidget::showText(const PlotText& text) {
  overlay_.push_back(text);
  update();
}

void ModelWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QtSurface surface(painter);
  model_.draw(surface, clientRect(), true, false);
  for (const PlotText& text : overlay_) surface.text(text.at, text.text, text.style);
}

void ModelWidget::mousePressEvent(QMouseEvent* event) {
  // Buttons that buttonOf does not map give no value and are dropped here.
  if (const auto button = buttonOf(event->button())) model_.mousePress(clientRect(), pointOf(event), *button);
}

void ModelWidget::mouseMoveEvent(QMouseEvent* event) { model_.mouseMove(clientRect(), pointOf(event)); }

void ModelWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (const auto button = buttonOf(event->button()))
    model_.mouseRelease(clientRect(), pointOf(event), *button);
}

void ModelWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (const auto button = buttonOf(event->button()))
    model_.mouseDoubleClick(clientRect(), pointOf(event), *button);
}

}  // namespace kelta
