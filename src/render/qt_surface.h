#pragma once
// The Surface of the windows drawn with a QPainter: a widget, an image, an SVG file or a printer.
#include <QPainter>
#include <deque>
#include <utility>

#include "app/plots/surface.h"
#include "render/qt_font.h"

namespace kelta {

QColor toQColor(Colour colour);

class QtSurface : public Surface {
 public:
  explicit QtSurface(QPainter& painter) : painter_(painter) {}

  void setPen(Colour colour, int width = 1, PenStyle style = PenStyle::Solid) override;
  void line(Point from, Point to) override;
  void polyline(std::span<const Point> points) override;
  void fillRect(const Rect& rect, Colour colour) override;
  void rectangle(const Rect& rect) override;
  void ellipse(const Rect& bounds, std::optional<Colour> fill = std::nullopt) override;
  void text(Point at, std::string_view text, const TextStyle& style) override;
  Size textExtent(std::string_view text, const Font& font) override;

 private:
  // A picture uses a few fonts many times; each is sized once per surface.
  const QFont& qFont(const Font& font);

  QPainter& painter_;
  std::deque<std::pair<Font, QFont>> fonts_;
};

}  // namespace kelta
