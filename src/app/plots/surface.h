#pragma once
// The drawing primitives the windows paint with. The QPainter surface draws them on a widget,
// an image, an SVG or PDF file or a printer; the recording surface keeps them for the tests.
// Coordinates are device pixels of the client area, y grows downwards.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelta {

struct Colour {
  int red = 0;
  int green = 0;
  int blue = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

inline constexpr Colour kBlack{0, 0, 0};
inline constexpr Colour kWhite{255, 255, 255};
inline constexpr Colour kLightGreen{0, 255, 0};
inline constexpr Colour kLightGray{192, 192, 192};

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Left and top are inside, right and bottom just outside, as a filled area covers them.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Font {
  std::string face = "Arial";
  bool bold = false;
  int height = 10;  // character cell height in pixels
  int width = 0;    // average character width; 0 lets the face choose
  friend bool operator==(const Font&, const Font&) = default;
};

enum class PenStyle { Solid, Dot, Dash };

struct TextStyle {
  Font font;
  Colour colour = kBlack;
  // Tenths of a degree, counter-clockwise: 900 makes the text read upwards.
  int rotation = 0;
  // The cell behind the characters is filled with it; none leaves what is there.
  std::optional<Colour> background;
};

class Surface {
 public:
  virtual ~Surface() = default;

  // The pen of every following line, polyline and outline.
  virtual void setPen(Colour colour, int width = 1, PenStyle style = PenStyle::Solid) = 0;
  virtual void line(Point from, Point to) = 0;
  virtual void polyline(std::span<const Point> points) = 0;
  virtual void fillRect(const Rect& rect, Colour colour) = 0;
  virtual void rectangle(const Rect& rect) = 0;  // outline in the pen
  // Inscribed in the rectangle; outline in the pen, inside filled when a fill is given.
  virtual void ellipse(const Rect& bounds, std::optional<Colour> fill = std::nullopt) = 0;
  // The point is the top-left corner of the text before it is turned around that point.
  virtual void text(Point at, std::string_view text, const TextStyle& style) = 0;
  // Width and height of the unturned text in the font.
  virtual Size textExtent(std::string_view text, const Font& font) = 0;
};

// A window that draws its whole picture itself: on screen, printed, copied or saved.
class Drawing {
 public:
  virtual ~Drawing() = default;
  virtual const std::string& title() const = 0;
  // erase fills the client area with white first; printing selects the layout of a printed
  // page (and of the clipboard picture).
  virtual void draw(Surface& surface, const Rect& client, bool erase, bool printing) = 0;
};

}  // namespace kelta
