#pragma once
// A plot window's widget: paints the model's picture through the QPainter surface and hands
// every mouse gesture to the model.
#include <QWidget>
#include <optional>

#include "app/plots/plot_window.h"

class QMenu;

namespace kelta {

class PlotWidget : public QWidget, public PlotCanvas {
  Q_OBJECT
 public:
  PlotWidget(PlotWindow& plot, QWidget* parent = nullptr);
  ~PlotWidget() override;

  PlotWindow& plot() { return plot_; }
  Rect clientRect() const { return Rect{0, 0, width(), height()}; }

  void redraw(bool erase) override;
  void showText(const PlotText& text) override;
  // The window's menu (Fit limits to curves); the right button opens it where it has no
  // gesture of its own, the menu key anywhere.
  QMenu* contextMenu() const { return menu_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  PlotWindow& plot_;
  std::vector<PlotText> overlay_;
  QMenu* menu_ = nullptr;
};

}  // namespace kelta
