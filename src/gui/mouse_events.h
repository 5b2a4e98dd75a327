#pragma once
// Qt's mouse events in the terms of the application's window models.
#include <QMouseEvent>
#include <optional>

#include "app/plots/plot_window.h"

namespace kelta {

inline std::optional<MouseButton> buttonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return MouseButton::Left;
    case Qt::RightButton: return MouseButton::Right;
    case Qt::MiddleButton: return MouseButton::Middle;
    default: return std::nullopt;
  }
}

inline Point pointOf(const QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  return Point{p.x(), p.y()};
}

}  // namespace kelta
