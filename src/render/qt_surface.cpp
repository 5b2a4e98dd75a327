/*
 * Turns the plots' drawing calls into QPainter calls on a painter that the caller owns and has
 * begun. The pen from setPen stays in the painter and draws all later lines and outlines, so
 * methods that need another brush, pen or transform save and restore the state. Drawing and
 * measuring text share one font cache, so measured sizes fit what is drawn.
 */
#include "render/qt_surface.h"

#include <QFontMetrics>
#include <QPolygon>

namespace kelta {

namespace {

QString toQString(std::string_view text) {
  // A string_view need not end in a null, so the length is passed along.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QColor toQColor(Colour colour) { return QColor(colour.red, colour.green, colour.blue); }

void QtSurface::setPen(Colour colour, int width, PenStyle style) {
  QPen pen(toQColor(colour));
  pen.setWidth(width);
  switch (style) {
    case PenStyle::Solid: pen.setStyle(Qt::SolidLine); break;
    case PenStyle::Dot: pen.setStyle(Qt::DotLine); break;
    case PenStyle::Dash: pen.setStyle(Qt::DashLine); break;
  }
  painter_.setPen(pen);
}

void QtSurface::line(Point from, Point to) { painter_.drawLine(from.x, from.y, to.x, to.y); }

void QtSurface::polyline(std::span<const Point> points) {
  if (points.size() < 2) return;
  QPolygon polygon(static_cast<int>(points.size()));
  for (size_t i = 0; i < points.size(); ++i) polygon.setPoint(static_cast<int>(i), points[i].x, points[i].y);
  painter_.drawPolyline(polygon);
}

void QtSurface::fillRect(const Rect& rect, Colour colour) {
  painter_.fillRect(QRect(rect.left, rect.top, rect.width(), rect.height()), toQColor(colour));
}

void QtSurface::rectangle(const Rect& rect) {
  painter_.save();
  painter_.setBrush(Qt::NoBrush);
  // QPainter's outline covers width+1 pixels: the right and bottom edges stay just inside.
  painter_.drawRect(QRect(rect.left, rect.top, rect.width() - 1, rect.height() - 1));
  painter_.restore();
}

void QtSurface::ellipse(const Rect& bounds, std::optional<Colour> fill) {
  painter_.save();
  painter_.setBrush(fill ? QBrush(toQColor(*fill)) : QBrush(Qt::NoBrush));
  painter_.drawEllipse(QRect(bounds.left, bounds.top, bounds.width() - 1, bounds.height() - 1));
  painter_.restore();
}

// Keyed by the plot's own Font, searched linearly. Appending to a deque leaves references to its
// elements valid, so a returned font survives later additions.
const QFont& QtSurface::qFont(const Font& font) {
  for (const auto& [key, value] : fonts_)
    if (key == font) return value;
  fonts_.emplace_back(font, toQFont(font));
  return fonts_.back().second;
}

void QtSurface::text(Point at, std::string_view text, const TextStyle& style) {
  painter_.save();
  const QFont& font = qFont(style.font);
  painter_.setFont(font);
  const QFontMetrics metrics(font);
  const QString string = toQString(text);
  // With the origin moved to the anchor, rotation turns the text and its background together about
  // that point; a rotation of 900 becomes rotate(-90) and reads upwards.
  painter_.translate(at.x, at.y);
  // Tenths of a degree counter-clockwise; Qt turns clockwise.
  if (style.rotation != 0) painter_.rotate(-style.rotation / 10.0);
  if (style.background)
    painter_.fillRect(QRect(0, 0, metrics.horizontalAdvance(string), metrics.height()),
                      toQColor(*style.background));
  painter_.setPen(toQColor(style.colour));
  // drawText places the baseline, so the ascent puts the top of the character cell at the anchor.
  painter_.drawText(0, metrics.ascent(), string);
  painter_.restore();
}

Size QtSurface::textExtent(std::string_view text, const Font& font) {
  const QFontMetrics metrics(qFont(font));
  return Size{metrics.horizontalAdvance(toQString(text)), metrics.height()};
}

}  // namespace kelta
