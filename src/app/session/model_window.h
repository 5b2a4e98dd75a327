#pragma once
// A child window that draws its picture and handles its mouse gestures itself, without the plot
// model of a plot window: the tracking window, the tune diagram and the external plot. The toolkit
// only hosts it: it paints through draw, forwards the mouse and copies or prints the picture.
#include <string>

#include "app/plots/plot_window.h"
#include "app/plots/surface.h"
#include "app/session/window_host.h"

namespace kelta {

class ModelWindow : public Drawing {
 public:
  ModelWindow(WindowKind kind, std::string title) : kind_(kind), title_(std::move(title)) {}
  ModelWindow(const ModelWindow&) = delete;
  ModelWindow& operator=(const ModelWindow&) = delete;

  WindowKind kind() const { return kind_; }
  const std::string& title() const override { return title_; }
  void setCanvas(PlotCanvas* canvas) { canvas_ = canvas; }

  // Client size of a new window, and the smallest that still shows all of its controls.
  virtual Size preferredSize() const { return Size{640, 420}; }
  virtual Size minimumSize() const { return Size{200, 150}; }
  // The frame's "Fit limits" key (Ctrl+L): the window's ranges fitted to what it shows.
  virtual void fitLimits() {}

  virtual void mousePress(const Rect& client, Point p, MouseButton button) {
    (void)client, (void)p, (void)button;
  }
  virtual void mouseMove(const Rect& client, Point p) { (void)client, (void)p; }
  virtual void mouseRelease(const Rect& client, Point p, MouseButton button) {
    (void)client, (void)p, (void)button;
  }
  // The second press of a double click.
  virtual void mouseDoubleClick(const Rect& client, Point p, MouseButton button) {
    (void)client, (void)p, (void)button;
  }
  // The window goes; the host calls it before the model is destroyed.
  virtual void closing() {}

  // Asks the canvas for a redraw; without a canvas there is nothing visible to update.
  void requestRedraw(bool erase) {
    if (canvas_) canvas_->redraw(erase);
  }
  // A text over the visible picture until the next redraw (readouts).
  void showText(const PlotText& text) {
    if (canvas_) canvas_->showText(text);
  }

 private:
  WindowKind kind_;
  std::string title_;
  PlotCanvas* canvas_ = nullptr;
};

}  // namespace kelta
