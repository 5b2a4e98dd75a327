/*
 * Connects a plot model to a Qt widget: picture and readouts go out through paintEvent, mouse
 * gestures come in through the handlers. The widget is the model's canvas from constructor to
 * destructor, so the model has to outlive it. The context menu shares the right button with the
 * model's own gestures and asks the model first.
 */
#include "gui/plot_widget.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "app/plots/frame_rules.h"
#include "gui/mouse_events.h"
#include "render/qt_surface.h"

namespace kelta {

PlotWidget::PlotWidget(PlotWindow& plot, QWidget* parent) : QWidget(parent), plot_(plot) {
  setMouseTracking(true);
  // Qt no longer clears the background before a paint, so the model's draw has to cover the whole
  // client area.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(200, 150);
  plot_.setCanvas(this);
  menu_ = new QMenu(this);
  QAction* fit = menu_->addAction(QString::fromUtf8(kFitLimitsLabel.data(), kFitLimitsLabel.size()),
                                  [this] { plot_.fitLimits(); });
  // The key is the frame's; the menu only shows it.
  fit->setShortcut(QKeySequence(QString::fromUtf8(kFitLimitsKey.data(), kFitLimitsKey.size())));
  // Narrows the shortcut to the menu widget, so that it does not compete with the frame for the
  // same key.
  fit->setShortcutContext(Qt::WidgetShortcut);
}

PlotWidget::~PlotWidget() { plot_.setCanvas(nullptr); }

void PlotWidget::redraw(bool /*erase*/) {
  // The whole picture is painted again; the readouts drawn over it go.
  overlay_.clear();
  update();
}

void PlotWidget::showText(const PlotText& text) {
  overlay_.push_back(text);
  update();
}

void PlotWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QtSurface surface(painter);
  plot_.draw(surface, clientRect(), true, false);
  for (const PlotText& text : overlay_) surface.text(text.at, text.text, text.style);
}

void PlotWidget::mousePressEvent(QMouseEvent* event) {
  if (const auto button = buttonOf(event->button())) plot_.mousePress(clientRect(), pointOf(event), *button);
}

void PlotWidget::mouseMoveEvent(QMouseEvent* event) { plot_.mouseMove(clientRect(), pointOf(event)); }

void PlotWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (const auto button = buttonOf(event->button()))
    plot_.mouseRelease(clientRect(), pointOf(event), *button);
}

void PlotWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (const auto button = buttonOf(event->button()))
    plot_.mouseDoubleClick(clientRect(), pointOf(event), *button);
}

void PlotWidget::contextMenuEvent(QContextMenuEvent* event) {
  const QPoint at = event->pos();
  // A menu asked for by keyboard has another reason and skips the question to the model.
  if (event->reason() == QContextMenuEvent::Mouse &&
      !plot_.rightButtonIsFree(clientRect(), Point{at.x(), at.y()}))
    return;
  menu_->popup(event->globalPos());
}

}  // namespace kelta
