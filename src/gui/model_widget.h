#pragma once
// The widget of a window that draws itself (tracking, tune diagram, external plot): paints the
// model's picture through the QPainter surface and hands every mouse gesture to the model.
#include <QWidget>
#include <vector>

#include "app/session/model_window.h"

namespace kelta {

class ModelWidget : public QWidget, public PlotCanvas {
  Q_OBJECT
 public:
  ModelWidget(ModelWindow& model, QWidget* parent = nullptr);
  ~ModelWidget() override;

  ModelWindow& model() { return model_; }
  Rect clientRect() const { return Rect{0, 0, width(), height()}; }

  void redraw(bool erase) override;
  void showText(const PlotText& text) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  ModelWindow& model_;
  std::vector<PlotText> overlay_;
};

}  // namespace kelta
