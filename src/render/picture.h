#pragma once
// A window's picture as it is printed, copied or saved: the printed layout over a white
// page, drawn through the QPainter surface into an image, SVG, PDF or a printer's page.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <optional>
#include <string>

#include "app/plots/picture_type.h"

class QPainter;

namespace kelta {

class Drawing;

// The picture on a painter already begun, filling size from the top left corner.
void drawPicture(Drawing& plot, QPainter& painter, QSize size);
QImage pictureImage(Drawing& plot, QSize size);
QByteArray pictureSvg(Drawing& plot, QSize size);

// Writes the picture to the file in the type its extension names; a PDF page is the picture's
// size in points. Gives the message when the name has no picture type or the file could not be
// written, none when it was.
std::optional<std::string> writePicture(Drawing& plot, const std::string& path, QSize size);

}  // namespace kelta
