#include "render/qt_font.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <algorithm>
#include <cstdlib>

namespace kelta {

QFont toQFont(const Font& font) {
  QFont f(QString::fromStdString(font.face));
  f.setBold(font.bold);
  // Heights are character cells in pixels, as the plots lay out their labels in 12-pixel rows;
  // Qt sizes a face by its em, whose cell is taller: take the largest size whose cell fits.
  const int cell = font.height > 0 ? font.height : 10;
  int pixels = cell;
  f.setPixelSize(pixels);
  while (pixels > 1 && QFontMetrics(f).height() > cell) f.setPixelSize(--pixels);
  if (font.width > 0) {
    // Stretch the face so that its average width matches the requested one.
    const QFontMetrics metrics(f);
    const int natural = metrics.averageCharWidth();
    if (natural > 0) f.setStretch(std::clamp(100 * font.width / natural, 25, 400));
  }
  return f;
}

QFont toQFont(const TextFont& font) {
  QFont f(QString::fromStdString(font.face));
  f.setPixelSize(std::max(1, std::abs(font.height)));
  f.setWeight(font.weight >= 600 ? QFont::Bold : QFont::Normal);
  f.setItalic(font.italic);
  f.setUnderline(font.underline);
  f.setStrikeOut(font.strikeOut);
  return f;
}

TextFont toTextFont(const QFont& font, TextFont base) {
  base.face = font.family().toStdString();
  base.height = -(font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize());
  base.weight = font.bold() ? 700 : 400;
  base.italic = font.italic();
  base.underline = font.underline();
  base.strikeOut = font.strikeOut();
  return base;
}

}  // namespace kelta
