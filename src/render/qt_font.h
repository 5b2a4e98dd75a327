#pragma once
// The app layer's font descriptions as Qt fonts: the plots' fonts for the QPainter surface, and
// the text windows' fonts for their editors and their printed pages.
#include <QFont>

#include "app/plots/surface.h"
#include "app/text/text_window.h"

namespace kelta {

// The face at the size whose character cell (ascent + descent) is the font's height.
QFont toQFont(const Font& font);
// A text window's font; a negative height is the character height without the internal
// leading, in pixels, and is taken as its size.
QFont toQFont(const TextFont& font);
// The font chosen in the font dialog as a text window's font; the fields Qt has no word for
// come from base.
TextFont toTextFont(const QFont& font, TextFont base);

}  // namespace kelta
