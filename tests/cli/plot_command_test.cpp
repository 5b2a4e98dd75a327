// kelta-cli plot: the Betas picture of the example ring in each file type, and the failures
// that must end with status 1.
#include "cli/plot_command.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <string>

#include "cli_test_support.h"

namespace kelta::cli {
namespace {

using support::kData;
using support::kExamples;
using support::readFile;

std::filesystem::path outputDir() {
  const auto dir = std::filesystem::temp_directory_path() / "kelta_cli_plot_test";
  std::filesystem::create_directories(dir);
  return dir;
}

PlotOptions ringBetas(const std::string& output) {
  PlotOptions o;
  o.kind = "betas";
  o.lattice = kExamples + "/ring.opt";
  o.output = output;
  o.ring = true;
  return o;
}

TEST(PlotCommand, PngOfTheRingBetasHasTheSizeAndTheCurveColours) {
  const auto path = outputDir() / "betas.png";
  std::filesystem::remove(path);
  PlotOptions o = ringBetas(path.string());
  o.width = 640;
  o.height = 480;
  testing::internal::CaptureStderr();
  const int status = runPlot(o);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  const QImage image(QString::fromStdString(path.string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(640, 480));
  // BETA_X is drawn in colour 0 (pure red), BETA_Y in colour 1 (pure green) and the
  // quadrupoles' boxes in red along the bottom edge.
  int red = 0, green = 0, white = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      red += c == QColor(255, 0, 0);
      green += c == QColor(0, 255, 0);
      white += c == QColor(Qt::white);
    }
  EXPECT_GT(red, 500);
  EXPECT_GT(green, 500);
  EXPECT_GT(white, 640 * 480 / 2);
  EXPECT_EQ(image.pixelColor(320, 0), QColor(Qt::white));
}

TEST(PlotCommand, SvgAndPdfFilesAreWritten) {
  const struct {
    const char* file;
    const char* start;
    const char* contains;
  } cases[] = {
      {"betas.svg", "<?xml", "<svg"},
      {"betas.PDF", "%PDF", "/MediaBox [0 0 1000"},  // one point per pixel of the 1000x700 default
  };
  for (const auto& c : cases) {
    const auto path = outputDir() / c.file;
    std::filesystem::remove(path);
    testing::internal::CaptureStderr();
    const int status = runPlot(ringBetas(path.string()));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << c.file << ": " << err;
    const std::string bytes = readFile(path);
    EXPECT_EQ(bytes.rfind(c.start, 0), 0u) << c.file;
    EXPECT_NE(bytes.find(c.contains), std::string::npos) << c.file;
  }
}

TEST(PlotCommand, EveryKindOfPlotIsDrawn) {
  for (const char* kind : {"sizes", "phases", "trajectory"}) {
    const auto path = outputDir() / (std::string(kind) + ".png");
    PlotOptions o = ringBetas(path.string());
    o.kind = kind;
    o.width = 300;
    o.height = 200;
    testing::internal::CaptureStderr();
    const int status = runPlot(o);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << kind << ": " << err;
    EXPECT_EQ(QImage(QString::fromStdString(path.string())).size(), QSize(300, 200)) << kind;
  }
}

TEST(PlotCommand, EveryCoupledPlotIsDrawn) {
  for (const char* kind : {"betas4d", "dispersion4d", "sizes4d", "projections4d", "phases4d"}) {
    const auto path = outputDir() / (std::string(kind) + ".png");
    std::filesystem::remove(path);
    PlotOptions o = ringBetas(path.string());
    o.kind = kind;
    o.lattice = std::string(KELTA_TEST_DATA) + "/coupled_line.opt";
    o.ring = false;
    o.width = 300;
    o.height = 200;
    testing::internal::CaptureStderr();
    const int status = runPlot(o);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << kind << ": " << err;
    EXPECT_EQ(err, "") << kind;
    EXPECT_EQ(QImage(QString::fromStdString(path.string())).size(), QSize(300, 200)) << kind;
  }
  // A line without its 4D_BetaBlock has no coupled start: no picture.
  const auto path = outputDir() / "no_block.png";
  std::filesystem::remove(path);
  PlotOptions o = ringBetas(path.string());
  o.kind = "betas4d";
  o.lattice = std::string(KELTA_TEST_DATA) + "/batch_drifts.opt";
  o.ring = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(runPlot(o), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("4D_BetaBlock"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PlotCommand, FailuresEndWithStatusOneAndAMessage) {
  const std::string dir = outputDir().string();
  struct Case {
    const char* what;
    PlotOptions options;
    const char* message;
  };
  auto with = [&](auto change) {
    PlotOptions o = ringBetas(dir + "/failure.png");
    change(o);
    return o;
  };
  const Case cases[] = {
      {"unknown kind", with([](PlotOptions& o) { o.kind = "gammas"; }),
       "Plot Error: Unknown plot \"gammas\": betas, sizes, phases or trajectory\n"},
      {"unknown extension", with([&](PlotOptions& o) { o.output = dir + "/betas.jpg"; }),
       "Plot Error: Cannot write"},
      {"no extension", with([&](PlotOptions& o) { o.output = dir + "/betas"; }), "Plot Error: Cannot write"},
      {"dot in a directory only", with([&](PlotOptions& o) { o.output = dir + "/a.png/betas"; }),
       "Plot Error: Cannot write"},
      {"size too small", with([](PlotOptions& o) { o.width = 0; }), "Plot Error: The picture size 0x700"},
      {"missing lattice", with([](PlotOptions& o) { o.lattice = "/nonexistent/ring.opt"; }),
       "Kelta5.0: Unable to read file /nonexistent/ring.opt from disk.\n"},
      // A ring of drifts has no periodic solution: the command's own message, no file.
      {"command fails", with([](PlotOptions& o) { o.lattice = kData + "/drift_ring.opt"; }),
       "Close Error: Cannot close for X&Y\n"},
      {"unwritable file", with([](PlotOptions& o) { o.output = "/nonexistent/dir/betas.png"; }),
       "Plot Error: Cannot write the file /nonexistent/dir/betas.png\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir + "/failure.png");
    testing::internal::CaptureStderr();
    const int status = runPlot(c.options);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << c.what;
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.what << ": " << err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/failure.png")) << c.what;
  }
}

}  // namespace
}  // namespace kelta::cli
