#pragma once
// A surface that keeps every primitive drawn on it, so tests check positions, colours and texts
// without pixels. Text extents follow a fixed metric: each character is the font's width wide
// (half its height when the font leaves the width to the face) and the font's height high.
#include <string>
#include <vector>

#include "app/plots/surface.h"

namespace kelta {

struct RecordedPrimitive {
  enum class Kind { Line, Polyline, FillRect, Rectangle, Ellipse, Text };
  Kind kind = Kind::Line;
  Colour colour;  // the pen, the fill of a filled rectangle, the text colour
  int penWidth = 1;
  PenStyle penStyle = PenStyle::Solid;
  std::vector<Point> points;   // a line's two ends, a polyline's points, a text's anchor
  Rect rect;                   // rectangles and ellipses
  std::optional<Colour> fill;  // a filled ellipse
  std::string text;
  TextStyle style;  // texts only
};

class RecordingSurface : public Surface {
 public:
  std::vector<RecordedPrimitive> primitives;

  void setPen(Colour colour, int width = 1, PenStyle style = PenStyle::Solid) override;
  void line(Point from, Point to) override;
  void polyline(std::span<const Point> points) override;
  void fillRect(const Rect& rect, Colour colour) override;
  void rectangle(const Rect& rect) override;
  void ellipse(const Rect& bounds, std::optional<Colour> fill = std::nullopt) override;
  void text(Point at, std::string_view text, const TextStyle& style) override;
  Size textExtent(std::string_view text, const Font& font) override;

  void clear() { primitives.clear(); }
  // Every recorded primitive of one kind, in drawing order.
  std::vector<const RecordedPrimitive*> ofKind(RecordedPrimitive::Kind kind) const;
  // The first text primitive with exactly this text; null when none.
  const RecordedPrimitive* findText(std::string_view text) const;

 private:
  RecordedPrimitive withPen(RecordedPrimitive::Kind kind) const;

  Colour pen_ = kBlack;
  int penWidth_ = 1;
  PenStyle penStyle_ = PenStyle::Solid;
};

}  // namespace kelta
