/*
 * Turns each drawing call into one RecordedPrimitive appended to primitives, so the vector holds
 * the picture in drawing order. setPen records nothing itself: it changes the pen that withPen
 * copies into later lines, polylines and outlines, so it must come before the shapes it is meant
 * for. ofKind and findText then search what was recorded.
 */
#include "app/plots/recording_surface.h"

namespace kelta {

// The pen is copied by value, so a later setPen leaves primitives already recorded as they were.
RecordedPrimitive RecordingSurface::withPen(RecordedPrimitive::Kind kind) const {
  RecordedPrimitive p;
  p.kind = kind;
  p.colour = pen_;
  p.penWidth = penWidth_;
  p.penStyle = penStyle_;
  return p;
}

void RecordingSurface::setPen(Colour colour, int width, PenStyle style) {
  pen_ = colour;
  penWidth_ = width;
  penStyle_ = style;
}

void RecordingSurface::line(Point from, Point to) {
  RecordedPrimitive p = withPen(RecordedPrimitive::Kind::Line);
  p.points = {from, to};
  primitives.push_back(std::move(p));
}

void RecordingSurface::polyline(std::span<const Point> points) {
  RecordedPrimitive p = withPen(RecordedPrimitive::Kind::Polyline);
  p.points.assign(points.begin(), points.end());
  primitives.push_back(std::move(p));
}

void RecordingSurface::fillRect(const Rect& rect, Colour colour) {
  RecordedPrimitive p;
  p.kind = RecordedPrimitive::Kind::FillRect;
  p.colour = colour;
  p.rect = rect;
  primitives.push_back(std::move(p));
}

void RecordingSurface::rectangle(const Rect& rect) {
  RecordedPrimitive p = withPen(RecordedPrimitive::Kind::Rectangle);
  p.rect = rect;
  primitives.push_back(std::move(p));
}

void RecordingSurface::ellipse(const Rect& bounds, std::optional<Colour> fill) {
  RecordedPrimitive p = withPen(RecordedPrimitive::Kind::Ellipse);
  p.rect = bounds;
  p.fill = fill;
  primitives.push_back(std::move(p));
}

// The colour comes from the style, not from the pen, and the characters are copied because the
// view may not outlive the call.
void RecordingSurface::text(Point at, std::string_view text, const TextStyle& style) {
  RecordedPrimitive p;
  p.kind = RecordedPrimitive::Kind::Text;
  p.colour = style.colour;
  p.points = {at};
  p.text = std::string(text);
  p.style = style;
  primitives.push_back(std::move(p));
}

// With the default font, height 10 and width 0, "abc" measures 3 * 5 = 15 by 10.
Size RecordingSurface::textExtent(std::string_view text, const Font& font) {
  const int charWidth = font.width > 0 ? font.width : font.height / 2;
  return {static_cast<int>(text.size()) * charWidth, font.height};
}

// The pointers lead into primitives, so drawing more or clearing can leave them dangling.
std::vector<const RecordedPrimitive*> RecordingSurface::ofKind(RecordedPrimitive::Kind kind) const {
  std::vector<const RecordedPrimitive*> out;
  for (const auto& p : primitives)
    if (p.kind == kind) out.push_back(&p);
  return out;
}

const RecordedPrimitive* RecordingSurface::findText(std::string_view text) const {
  for (const auto& p : primitives)
    if (p.kind == RecordedPrimitive::Kind::Text && p.text == text) return &p;
  return nullptr;
}

}  // namespace kelta
