// kelta-cli plot: the Betas picture of the example ring in each file type, and the failures
// that must end with status 1.
#include "cli/plot_command.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace kelta::cli {
namespace {

using support::kData;
using support::kExamples;
using support::readFile;

// The directory has a fixed name and outlives the run, so files of an earlier run may still lie in
// it. A test that concludes something from a file being there removes it first.
std::filesystem::path outputDir() {
  const auto dir = std::filesystem::temp_directory_path() / "kelta_cli_plot_test";
  std::filesystem::create_directories(dir);
  return dir;
}

// A plot that succeeds as it stands; a test changes just the fields it is about. Width and height
// are left at their defaults, 1000x700.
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
  // Without this a picture left by an earlier run could pass the checks below even if runPlot
  // wrote nothing.
  std::filesystem::remove(path);
  PlotOptions o = ringBetas(path.string());
  o.width = 640;
  o.height = 480;
  // GoogleTest allows one capture of stderr at a time, so every CaptureStderr here is ended by a
  // GetCapturedStderr before the next one starts.
  testing::internal::CaptureStderr();
  const int status = runPlot(o);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  // A file that is missing or can't be decoded gives a null image, so the ASSERT below covers both
  // before the pixels are read.
  const QImage image(QString::fromStdString(path.string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(640, 480));
  // BETA_X is drawn in colour 0 (pure red), BETA_Y in colour 1 (pure green) and the
  // quadrupoles' boxes in red along the bottom edge.
  int red = 0, green = 0, white = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The comparison adds 0 or 1. It is exact, so pixels blended with the background at the edge
      // of a curve don't count.
      red += c == QColor(255, 0, 0);
      green += c == QColor(0, 255, 0);
      white += c == QColor(Qt::white);
    }
  // The counts are lower bounds with room to spare rather than exact numbers, which would change
  // with the line width or the fonts. White must cover more than half of the picture, 153600 of
  // its 307200 pixels.
  EXPECT_GT(red, 500);
  EXPECT_GT(green, 500);
  EXPECT_GT(white, 640 * 480 / 2);
  // The middle of the top row lies outside the drawing and must show the background.
  EXPECT_EQ(image.pixelColor(320, 0), QColor(Qt::white));
}

// The file type follows from the extension of the output name, and the capitals of betas.PDF show
// that case doesn't matter there. Each file is known by its first bytes and by one mark further
// inside.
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
    // rfind with position 0 can match at the very start and nowhere else, so this is a "starts
    // with" test that doesn't search the whole file.
    EXPECT_EQ(bytes.rfind(c.start, 0), 0u) << c.file;
    EXPECT_NE(bytes.find(c.contains), std::string::npos) << c.file;
  }
}

TEST(PlotCommand, EveryKindOfPlotIsDrawn) {
  for (const char* kind : {"sizes", "phases", "trajectory"}) {
    const auto path = outputDir() / (std::string(kind) + ".png");
    // The ring and its lattice stay those of the Betas plot; the kind and a small size are what
    // change.
    PlotOptions o = ringBetas(path.string());
    o.kind = kind;
    o.width = 300;
    o.height = 200;
    testing::internal::CaptureStderr();
    const int status = runPlot(o);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << kind << ": " << err;
    // A null image has the size 0x0, so this also fails when the file wasn't written or can't be
    // read.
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
    // ringBetas asks for a ring, but these lattices are lines whose coupled start comes from the
    // file and not from a periodic solution.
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
  // The check at the end wants the file to be absent, so a leftover has to go before the run.
  std::filesystem::remove(path);
  PlotOptions o = ringBetas(path.string());
  o.kind = "betas4d";
  o.lattice = std::string(KELTA_TEST_DATA) + "/batch_drifts.opt";
  o.ring = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(runPlot(o), 1);
  // Fetching the text also ends the capture, so it has to happen even though the status was
  // checked already.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("4D_BetaBlock"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PlotCommand, FailuresEndWithStatusOneAndAMessage) {
  const std::string dir = outputDir().string();
  // The message is compared as a prefix of stderr. An entry can thus stop before a part that
  // varies, such as a path, and one that ends in a newline fixes its whole first line.
  struct Case {
    const char* what;
    PlotOptions options;
    const char* message;
  };
  // Starts from the options of a plot that works and changes one thing, so the failure must come
  // from that change. It is generic because each lambda has a type of its own.
  auto with = [&](auto change) {
    PlotOptions o = ringBetas(dir + "/failure.png");
    change(o);
    return o;
  };
  // The size message shows both numbers: width 0 with the default height 700 gives 0x700. The case
  // with a.png has its dot in a directory name, which must not be taken for the file's extension.
  const Case cases[] = {
      {"unknown kind", with([](PlotOptions& o) { o.kind = "gammas"; }),
       "Plot Error: Unknown plot \"gammas\": betas, sizes, phases, trajectory, betas4d, dispersion4d, "
       "sizes4d, projections4d, phases4d, cw-betas, cw-sizes, cw-projections, cw-phases, beat, "
       "phase-difference, tune-diagram or external\n"},
      {"beat without a reference", with([](PlotOptions& o) { o.kind = "beat"; }),
       "Plot Error: The beat plot needs --reference FILE\n"},
      {"missing reference", with([](PlotOptions& o) { o.reference = kData + "/drift_ring.opt.missing"; }),
       "Error to open file -: "},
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
  // EXPECT keeps the loop going after a wrong case, and the name in what tells which one it was.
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

// What a written SVG file holds, read with an XML parser: its title, its texts in order and
// the rows spanned by the curves drawn in one colour.
struct SvgContent {
  // Starts as false so that a file that can't be opened is reported as not well formed.
  bool wellFormed = false;
  std::string error;
  QString title;
  QStringList texts;
  // The range starts inside out, so the first point replaces both ends. Rows grow downwards in
  // SVG, which makes the top the smaller number. If no curve has the colour the range stays
  // inverted, and a check that top lies above bottom fails.
  double curveTop = 1e9, curveBottom = -1e9;
};

// Walks the file once and keeps a stack with the stroke in force for each open element, because a
// polyline may take its colour from a group around it. Rows are read as written in the points;
// transforms are not applied.
SvgContent readSvg(const std::filesystem::path& path, const QString& curveColour) {
  SvgContent content;
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return content;
  QXmlStreamReader xml(&file);
  // The bottom entry is SVG's own default stroke. It gives the root element something to inherit
  // and keeps back() valid.
  std::vector<QString> strokes{"none"};
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const QString stroke = xml.attributes().value("stroke").toString();
      // Each start element pushes one entry, its own stroke or the inherited one, so that each end
      // element can pop one.
      strokes.push_back(stroke.isEmpty() ? strokes.back() : stroke);
      if (xml.name() == u"title") {
        // readElementText reads past the matching end tag. The loop never sees that end element,
        // so its stack entry is popped here. A child element inside the text would count as a
        // parser error.
        content.title = xml.readElementText();
        strokes.pop_back();
      } else if (xml.name() == u"text") {
        content.texts << xml.readElementText();
        strokes.pop_back();
      } else if (xml.name() == u"polyline" && strokes.back() == curveColour) {
        // The points are pairs "x,y" separated by blanks, and field 1 is the row. For "10,20 30,5"
        // the rows are 20 and 5, so curveTop becomes 5 and curveBottom 20.
        for (const QString& point :
             xml.attributes().value("points").toString().split(' ', Qt::SkipEmptyParts)) {
          const double row = point.section(',', 1, 1).toDouble();
          content.curveTop = std::min(content.curveTop, row);
          content.curveBottom = std::max(content.curveBottom, row);
        }
      }
    } else if (xml.isEndElement()) {
      strokes.pop_back();
    }
  }
  // atEnd is also true after an error, so leaving the loop says nothing by itself; hasError tells
  // a complete document from a broken one.
  content.wellFormed = !xml.hasError();
  content.error = xml.errorString().toStdString();
  return content;
}

// The parser turns an escaped ampersand back into "&", while a raw one would stop it with an
// error. The Betas title therefore checks the escaping as well as the text.
TEST(PlotCommand, EverySvgIsWellFormedXmlWithItsTitle) {
  // Each plot's title is its slot's; the Betas plot's has an ampersand.
  const struct {
    const char* kind;
    const char* titleStart;
  } cases[] = {{"betas", "Beta&Disp "}, {"sizes", ""}, {"phases", ""}, {"trajectory", ""}};
  for (const auto& c : cases) {
    const auto path = outputDir() / (std::string(c.kind) + "-xml.svg");
    std::filesystem::remove(path);
    PlotOptions o = ringBetas(path.string());
    o.kind = c.kind;
    testing::internal::CaptureStderr();
    const int status = runPlot(o);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << c.kind << ": " << err;
    const SvgContent svg = readSvg(path, "#ff0000");
    EXPECT_TRUE(svg.wellFormed) << c.kind << ": " << svg.error;
    EXPECT_FALSE(svg.title.isEmpty()) << c.kind;
    // An empty titleStart matches any title; for those kinds it is the check above that requires
    // one.
    EXPECT_TRUE(svg.title.startsWith(c.titleStart)) << c.kind << ": " << svg.title.toStdString();
    EXPECT_GT(svg.texts.size(), 4) << c.kind;
  }
}

// The ring with its quadrupoles 2 % stronger, beside a copy of their include file.
std::string strongerRing() {
  const std::filesystem::path dir = outputDir() / "stronger";
  std::filesystem::create_directories(dir);
  // The directory survives between runs, and without overwrite_existing the second run would end
  // in an exception.
  std::filesystem::copy_file(kExamples + "/ring_quadrupoles.inc", dir / "ring_quadrupoles.inc",
                             std::filesystem::copy_options::overwrite_existing);
  std::string text = readFile(kExamples + "/ring.opt");
  // The blank after 0.2 belongs to the pattern, so that a value such as 0.25 isn't taken for it.
  // These are the 7 characters replaced below, and 0.204 / 0.2 = 1.02 gives the 2 %.
  const size_t at = text.find("$G=0.2 ");
  // ASSERT can't be used in a function that returns a value. If the text isn't found, replace
  // throws on the position npos and the test still fails.
  EXPECT_NE(at, std::string::npos);
  text.replace(at, 7, "$G=0.204");
  // The stream is a temporary: it is flushed and closed at the end of this statement, before a
  // caller gets the path.
  std::ofstream((dir / "ring.opt").string(), std::ios::binary) << text;
  return (dir / "ring.opt").string();
}

// Polyline groups drawn dashed in the colour.
int dashedGroups(const std::filesystem::path& svg, const std::string& colour) {
  // Works line by line, so the stroke and its dash pattern have to stand on the same line of the
  // SVG to be counted.
  int count = 0;
  std::istringstream lines(readFile(svg));
  for (std::string line; std::getline(lines, line);)
    if (line.find("stroke=\"" + colour + "\"") != std::string::npos &&
        line.find("stroke-dasharray") != std::string::npos)
      ++count;
  return count;
}

TEST(PlotCommand, TheReferenceIsDrawnDashedAndItsDifferencesPlotted) {
  const std::string stronger = strongerRing();
  // The run without a reference shows that dashed red lines don't appear by themselves, so those
  // of the second run come from the reference.
  for (const bool withReference : {false, true}) {
    const auto path = outputDir() / "betas-reference.svg";
    PlotOptions o = ringBetas(path.string());
    o.lattice = stronger;
    if (withReference) o.reference = kExamples + "/ring.opt";
    testing::internal::CaptureStderr();
    ASSERT_EQ(runPlot(o), 0) << testing::internal::GetCapturedStderr();
    // The message after an ASSERT is evaluated only when it fails. After a success the capture is
    // still open and has to be ended here.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dashedGroups(path, "#ff0000") > 0, withReference);
  }
  const struct {
    const char* kind;
    const char* title;
  } cases[] = {{"beat", "Beta-beat 1 - element by element"},
               {"phase-difference", "Phase difference 1 - element by element"}};
  for (const auto& c : cases) {
    const auto path = outputDir() / (std::string(c.kind) + ".svg");
    std::filesystem::remove(path);
    PlotOptions o = ringBetas(path.string());
    o.kind = c.kind;
    o.lattice = stronger;
    o.reference = kExamples + "/ring.opt";
    testing::internal::CaptureStderr();
    ASSERT_EQ(runPlot(o), 0) << c.kind << ": " << testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const SvgContent svg = readSvg(path, "#ff0000");
    EXPECT_EQ(svg.title, c.title);
    // The x difference is drawn, and not as a flat line.
    EXPECT_LT(svg.curveTop + 20, svg.curveBottom) << c.kind;
  }
}

TEST(PlotCommand, LimitsGivenOnTheCommandLineAreDrawn) {
  const auto path = outputDir() / "betas-limits.svg";
  PlotOptions o = ringBetas(path.string());
  // The three options mix integers, a fraction, blanks around the numbers and a negative limit;
  // the texts below must show the plain numbers.
  o.xlim = "1,6.5";
  o.ylim = " 2, 40";
  o.ylim2 = "-3,4";
  testing::internal::CaptureStderr();
  const int status = runPlot(o);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << err;
  const SvgContent svg = readSvg(path, "#ff0000");
  ASSERT_TRUE(svg.wellFormed) << svg.error;
  // contains compares whole texts of the list, so "4" isn't satisfied by "40", nor "5" below by
  // "6.5".
  for (const char* limit : {"1", "6.5", "2", "40", "-3", "4"})
    EXPECT_TRUE(svg.texts.contains(limit)) << limit << " in " << svg.texts.join('|').toStdString();
  // The defaults are gone: Betas 0 to 30 m, dispersion 0 to 5 m, the ring's 7.2 m.
  for (const char* limit : {"30", "5", "7.2"}) EXPECT_FALSE(svg.texts.contains(limit)) << limit;

  // A pointer to member lets one loop put each wrong value into its own option. The message must
  // name that option and quote the value as given.
  const struct {
    const char* option;
    std::string PlotOptions::*field;
    const char* value;
  } wrong[] = {{"--xlim", &PlotOptions::xlim, "1"},
               {"--ylim", &PlotOptions::ylim, "1,2x"},
               {"--ylim2", &PlotOptions::ylim2, "a,b"},
               {"--ylim", &PlotOptions::ylim, "1,nan"}};
  for (const auto& w : wrong) {
    PlotOptions bad = ringBetas((outputDir() / "wrong.svg").string());
    bad.*w.field = w.value;
    testing::internal::CaptureStderr();
    const int status = runPlot(bad);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << w.option;
    EXPECT_EQ(err, std::string("Plot Error: The limits ") + w.option + " \"" + w.value +
                       "\" are not two numbers A,B\n")
        << w.option;
  }
}

// The limits of a 1-2-5 step: both whole multiples of a step of 1, 2 or 5 times a power of
// ten, at most ten steps apart.
bool onOneTwoFiveSteps(double low, double high) {
  // Tries steps from 1e-6 to 5e6. For 0 to 30 a step of 1 makes 30 steps and 2 makes 15, both too
  // many, but 5 makes 6 and is accepted. The tolerance of 1e-6 absorbs the rounding of powers of
  // ten and of the division.
  for (int exponent = -6; exponent <= 6; ++exponent)
    for (const double factor : {1.0, 2.0, 5.0}) {
      const double step = factor * std::pow(10.0, exponent);
      const double a = low / step, b = high / step;
      if (std::fabs(a - std::round(a)) < 1e-6 && std::fabs(b - std::round(b)) < 1e-6 && b - a <= 10 + 1e-6 &&
          b > a)
        return true;
    }
  return false;
}

TEST(PlotCommand, FitDrawsTheCurvesOverTheHeightOfThePlot) {
  // Indexed by the bool of the loop: 0 is the default picture, 1 the fitted one.
  SvgContent pictures[2];
  for (const bool fit : {false, true}) {
    const auto path = outputDir() / (fit ? "betas-fit.svg" : "betas-default.svg");
    PlotOptions o = ringBetas(path.string());
    o.fit = fit;
    testing::internal::CaptureStderr();
    const int status = runPlot(o);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << err;
    pictures[fit] = readSvg(path, "#ff0000");
    ASSERT_TRUE(pictures[fit].wellFormed);
  }
  const SvgContent& fitted = pictures[1];
  // Texts: horizontal limits, date line, comment, then the left and right axis' upper and lower.
  ASSERT_GT(fitted.texts.size(), 7);
  // The upper limit is written before the lower one, so the two change places when they are passed
  // on as low and high.
  const double top = fitted.texts[4].toDouble(), bottom = fitted.texts[5].toDouble();
  EXPECT_TRUE(onOneTwoFiveSteps(bottom, top)) << bottom << ".." << top;
  EXPECT_TRUE(onOneTwoFiveSteps(fitted.texts[7].toDouble(), fitted.texts[6].toDouble()));
  EXPECT_EQ(fitted.texts[0], pictures[0].texts[0]);  // the whole ring, as before
  // BETA_X of this ring stays far below the default 30 m; fitted, it fills most of the height.
  const double defaultSpan = pictures[0].curveBottom - pictures[0].curveTop;
  const double fittedSpan = fitted.curveBottom - fitted.curveTop;
  EXPECT_GT(fittedSpan, 3 * defaultSpan);
  // That is 260 pixels. A factor against the default span alone would also be met by a curve that
  // is still small.
  EXPECT_GT(fittedSpan, 0.4 * 650);  // of a plot area about 650 pixels high
}

TEST(PlotCommand, LimitsAreTwoNumbers) {
  EXPECT_EQ(parseLimits("0,30"), (std::array<float, 2>{0, 30}));
  // Blanks around a number and an exponent are accepted. Both values are exact in a float, so
  // comparing with == is sound.
  EXPECT_EQ(parseLimits(" -1.5 , 2e1 "), (std::array<float, 2>{-1.5f, 20}));
  // Missing numbers, another separator, a third number and text are refused, and so is "inf",
  // which reads as a number but can't be the end of an axis.
  for (const char* wrong : {"", "1", "1,", ",2", "1;2", "1,2,3", "x,1", "1,inf"})
    EXPECT_FALSE(parseLimits(wrong).has_value()) << wrong;
}

}  // namespace
}  // namespace kelta::cli
