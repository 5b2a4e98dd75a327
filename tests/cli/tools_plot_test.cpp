// kelta-cli plot tune-diagram and plot external: the pictures and the failures that end with
// status 1.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <string>

#include "cli/plot_command.h"
#include "cli_test_support.h"

namespace kelta::cli {
namespace {

using support::kData;
using support::readFile;

// The folder has a fixed name and stays after the run, so pictures of an earlier run may still be
// there. Creating it again when it exists is no error.
std::filesystem::path outputDir() {
  const auto dir = std::filesystem::temp_directory_path() / "kelta_cli_tools_plot_test";
  std::filesystem::create_directories(dir);
  return dir;
}

struct PlotRun {
  int status;
  std::string err;
};

// The capture has to start before runPlot, and reading it back also ends it, so each run sees its
// own messages and nothing from the run before.
PlotRun run(const PlotOptions& o) {
  testing::internal::CaptureStderr();
  const int status = runPlot(o);
  return {status, testing::internal::GetCapturedStderr()};
}

PlotOptions tuneDiagram(const std::string& output) {
  PlotOptions o;
  o.kind = "tune-diagram";
  o.output = output;
  o.width = 640;
  o.height = 420;
  return o;
}

TEST(ToolsPlot, TuneDiagramWithCouplingLinesAndCaptions) {
  const auto path = outputDir() / "tunes.svg";
  PlotOptions o = tuneDiagram(path.string());
  // Both captions looked for below belong to second-order lines: the coefficients of 1Qx+-1Qy=0
  // add up to 1 + 1 = 2 in magnitude, and 2Qy=1 has the single coefficient 2.
  o.orders = {2, 2};
  o.coupling = true;
  o.captions = true;
  const PlotRun r = run(o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string svg = readFile(path);
  EXPECT_NE(svg.find("1Qx+-1Qy=0"), std::string::npos);
  EXPECT_NE(svg.find("2Qy=1"), std::string::npos);
  EXPECT_EQ(svg.find("REDRAW"), std::string::npos);  // the printed layout
}

TEST(ToolsPlot, TuneDiagramMarksTheTunesOfTheLatticeGiven) {
  const auto path = outputDir() / "fodo-tunes.svg";
  PlotOptions o = tuneDiagram(path.string());
  o.lattice = kData + "/batch_fodo_ring.opt";
  o.ring = true;
  const PlotRun r = run(o);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = readFile(path);
  // The text is matched up to the decimal point, so the check asks that a tune is printed and
  // leaves its digits open.
  EXPECT_NE(svg.find("Qx=0."), std::string::npos);
  EXPECT_NE(svg.find("Q1=0."), std::string::npos);

  // The same options with another lattice. Tunes that cannot be marked are reported on the error
  // stream, yet the diagram still counts as drawn and the status stays 0.
  o.lattice = kData + "/drift_ring.opt";
  const PlotRun drifts = run(o);
  EXPECT_EQ(drifts.status, 0);
  EXPECT_EQ(drifts.err, "Plot Error: The lattice does not close: its tunes are not marked\n");
}

TEST(ToolsPlot, ExternalColumnsAreDrawnInTheCurveColours) {
  const auto path = outputDir() / "columns.png";
  // A picture left by an earlier run would let the checks below pass even if nothing were written
  // now.
  std::filesystem::remove(path);
  PlotOptions o;
  o.kind = "external";
  o.lattice = kData + "/external_comments.dat";
  o.output = path.string();
  o.width = 400;
  o.height = 300;
  o.yColumns = {2};
  o.y2Columns = {3};
  o.fit = true;
  const PlotRun r = run(o);
  ASSERT_EQ(r.status, 0) << r.err;
  // QImage does not throw on a file it cannot read; it becomes a null image of size 0 x 0, which
  // the size check then catches.
  const QImage image(QString::fromStdString(path.string()));
  ASSERT_EQ(image.size(), QSize(400, 300));
  int red = 0, green = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      // A comparison adds 0 or 1. The match is exact, so pixels blended with the background at the
      // edge of a curve do not count.
      red += image.pixelColor(x, y) == QColor(255, 0, 0);
      green += image.pixelColor(x, y) == QColor(0, 255, 0);
    }
  // 100 pixels out of 400 * 300 = 120000 is a low bar: it tells a drawn curve from a missing one
  // without fixing its shape.
  EXPECT_GT(red, 100);    // curve 1, on the left axis
  EXPECT_GT(green, 100);  // curve 2, on the right axis
}

TEST(ToolsPlot, ExternalFailuresEndWithStatusOne) {
  const std::string output = (outputDir() / "failure.png").string();
  const struct {
    const char* what;
    std::string file;
    std::vector<int> y;
    const char* message;
  } cases[] = {
      {"missing file",
       "/nonexistent/data.dat",
       {},
       "External Plot: Cannot plot file /nonexistent/data.dat\n"},
      {"no file", "", {}, "Plot Error: The external plot needs a data file\n"},
      {"five curves",
       kData + "/external_two_columns.dat",
       {2, 2, 2, 2, 2},
       "Plot Error: An external plot has four curves at most\n"},
  };
  // The data file travels in the lattice field, as in the test above. Column 2 given five times
  // counts as five curves, one more than the four allowed, so repeats are not merged. The message
  // is compared whole, which also shows that nothing else was printed.
  for (const auto& c : cases) {
    PlotOptions o;
    o.kind = "external";
    o.lattice = c.file;
    o.output = output;
    o.yColumns = c.y;
    const PlotRun r = run(o);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, c.message) << c.what;
  }
}

}  // namespace
}  // namespace kelta::cli
