// The picture writer: a plot window's picture in the file type its name asks for, the same
// picture on the clipboard, and the refusals that kelta-cli reports.
#include "render/picture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <filesystem>

#include "gui/main_frame.h"
#include "gui_test_support.h"

namespace kelta {
namespace {

// The tests share the small plot made here, so that only the path, type and size vary.
// writePicture returns nullopt on success and the message on refusal; the files it writes are read
// back as raw bytes and through Qt's own readers. pictureImage and pictureSvg need no file and are
// compared pixel by pixel.
PlotWindow& trianglePlot(MainFrame& frame) {
  return testing::showPlot(frame, "Betas %d", {0, 5, 10}, {1, 3, 1}, 4);
}

TEST(Picture, TheExtensionChoosesTheFileType) {
  MainFrame frame;
  PlotWindow& plot = trianglePlot(frame);
  const QSize size(320, 200);
  // Each case gives a name, the bytes the file must start with and bytes it must hold somewhere.
  // The mixed-case names show that the extension's case does not matter.
  const struct {
    const char* name;
    const char* start;
    const char* contains;
  } cases[] = {
      {"picture.png", "\x89PNG\r\n\x1a\n", "IHDR"},
      {"picture.PNG", "\x89PNG\r\n\x1a\n", "IHDR"},
      {"picture.svg", "<?xml", "viewBox=\"0 0 320 200\""},
      {"picture.Svg", "<?xml", "<svg"},
      // One point per pixel, the page the picture's size.
      {"picture.pdf", "%PDF-", "/MediaBox [0 0 320"},
  };
  for (const auto& c : cases) {
    const std::string path = testing::freshPath("kelta_picture_test", c.name);
    EXPECT_EQ(writePicture(plot, path, size), std::nullopt) << c.name;
    const std::string bytes = testing::readFile(path);
    // Searching backwards from position 0 can match only there, so this tests the prefix.
    EXPECT_EQ(bytes.rfind(c.start, 0), 0u) << c.name;
    EXPECT_NE(bytes.find(c.contains), std::string::npos) << c.name;
    // The optional is dereferenced unchecked, so each name in the table needs a known extension.
    switch (*pictureTypeOf(c.name)) {
      case PictureType::Png: {
        const QImage image(QString::fromStdString(path), "PNG");
        EXPECT_EQ(image.size(), size) << c.name;
        // The corner lies outside the drawing and must be opaque white; a transparent background
        // would not equal this colour.
        EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white)) << c.name;
        break;
      }
      case PictureType::Svg:
        EXPECT_TRUE(QSvgRenderer(QString::fromStdString(path)).isValid()) << c.name;
        break;
      case PictureType::Pdf:
        // The five-byte end marker must lie in the last eight bytes, which leaves room for line
        // ends and shows the file was written to its end.
        EXPECT_NE(bytes.find("%%EOF", bytes.size() - 8), std::string::npos) << c.name;
        break;
    }
  }
}

TEST(Picture, FileNamesWithoutAPictureTypeOrPlaceAreRefused) {
  MainFrame frame;
  PlotWindow& plot = trianglePlot(frame);
  const std::string dir = testing::scratchDirectory("kelta_picture_test").string();
  // Two kinds of refusal: a name without a known type, where a dot in a directory such as a.png
  // does not count, and a place that cannot be written.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir + "/picture.jpg",
       "Cannot write \"" + dir + "/picture.jpg\": the file name must end in .png, .svg or .pdf"},
      {dir + "/picture",
       "Cannot write \"" + dir + "/picture\": the file name must end in .png, .svg or .pdf"},
      {dir + "/a.png/picture",
       "Cannot write \"" + dir + "/a.png/picture\": the file name must end in .png, .svg or .pdf"},
      {"/nonexistent/dir/picture.png", "Cannot write the file /nonexistent/dir/picture.png"},
      {"/nonexistent/dir/picture.svg", "Cannot write the file /nonexistent/dir/picture.svg"},
      {"/nonexistent/dir/picture.pdf", "Cannot write the file /nonexistent/dir/picture.pdf"},
  };
  for (const auto& c : cases) {
    // A nullopt equals no message, so an unexpected success fails here as well.
    EXPECT_EQ(writePicture(plot, c.path, QSize(200, 150)), c.message) << c.path;
    EXPECT_FALSE(std::filesystem::exists(c.path)) << c.path;
  }
}

TEST(Picture, TheImageAndTheSvgShowTheSamePicture) {
  MainFrame frame;
  PlotWindow& plot = trianglePlot(frame);
  const QSize size(300, 200);
  const QImage image = pictureImage(plot, size);
  QImage fromSvg(size, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, and the SVG need not paint all of them.
  fromSvg.fill(Qt::white);
  {
    QPainter painter(&fromSvg);
    QSvgRenderer(pictureSvg(plot, size)).render(&painter);
  }
  // The curve and the frame in the same places: count the pixels that are not white.
  int inked = 0, both = 0;
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) {
      const bool a = image.pixelColor(x, y) != QColor(Qt::white);
      const bool b = fromSvg.pixelColor(x, y) != QColor(Qt::white);
      inked += a;
      both += a && b;
    }
  EXPECT_GT(inked, 500);
  // With 1000 inked pixels in the image, at least 801 must be inked in the SVG's rendering too;
  // the slack allows for edges drawn differently.
  EXPECT_GT(both, inked * 8 / 10);
}

}  // namespace
}  // namespace kelta
