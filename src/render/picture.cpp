/*
 * Renders one Drawing to an image, an SVG or a PDF by changing only the device under the QPainter.
 * Each route ends in drawPicture, so the formats share one layout and differ only in page setup.
 * writePicture picks the route from the file name and turns a false result into a message.
 */
#include "render/picture.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>

#include "app/plots/surface.h"
#include "common/format.h"
#include "render/qt_surface.h"

namespace kelta {

namespace {

// The generator writes to a file or a buffer; the rest is the same for both.
bool drawSvg(Drawing& plot, QSvgGenerator& generator, QSize size) {
  generator.setSize(size);
  generator.setViewBox(QRect(QPoint(0, 0), size));
  // The generator writes the title into the XML as it is; "Beta&Disp 1" would break the file.
  generator.setTitle(QString::fromStdString(plot.title()).toHtmlEscaped());
  QPainter painter;
  // begin fails when the output cannot be opened, so nothing is drawn and the caller gets false.
  if (!painter.begin(&generator)) return false;
  drawPicture(plot, painter, size);
  return painter.end();
}

bool writePdf(Drawing& plot, const QString& path, QSize size) {
  QPdfWriter writer(path);
  // One point per pixel: the page is the picture's size, without margins.
  writer.setResolution(72);
  // At 72 dpi a pixel is one point: an 800x600 picture gives an 800x600 point page. Portrait keeps
  // width and height unswapped.
  writer.setPageLayout(
      QPageLayout(QPageSize(QSizeF(size), QPageSize::Point), QPageLayout::Portrait, QMarginsF()));
  writer.setTitle(QString::fromStdString(plot.title()));
  QPainter painter;
  if (!painter.begin(&writer)) return false;
  drawPicture(plot, painter, size);
  return painter.end();
}

}  // namespace

void drawPicture(Drawing& plot, QPainter& painter, QSize size) {
  QtSurface surface(painter);
  plot.draw(surface, Rect{0, 0, size.width(), size.height()}, true, true);
}

QImage pictureImage(Drawing& plot, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  // A new QImage holds uninitialised pixels, so the page must be filled before drawing.
  image.fill(Qt::white);
  {
    // The inner scope ends the painter before the image is returned.
    QPainter painter(&image);
    drawPicture(plot, painter, size);
  }
  return image;
}

QByteArray pictureSvg(Drawing& plot, QSize size) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator generator;
  generator.setOutputDevice(&buffer);
  drawSvg(plot, generator, size);
  return bytes;
}

std::optional<std::string> writePicture(Drawing& plot, const std::string& path, QSize size) {
  const std::optional<PictureType> type = pictureTypeOf(path);
  // An unknown type returns before any file is opened.
  if (!type) return unknownPictureTypeMessage(path);
  const QString file = QString::fromStdString(path);
  bool written = false;
  switch (*type) {
    case PictureType::Png: written = pictureImage(plot, size).save(file, "PNG"); break;
    case PictureType::Svg: {
      QSvgGenerator generator;
      generator.setFileName(file);
      written = drawSvg(plot, generator, size);
      break;
    }
    case PictureType::Pdf: written = writePdf(plot, file, size); break;
  }
  if (!written) return format("Cannot write the file %s", path.c_str());
  return std::nullopt;
}

}  // namespace kelta
