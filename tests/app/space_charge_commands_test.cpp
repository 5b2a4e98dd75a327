// The SpaceCharge menu through the session: the CW plots in their slots, the CW Functions table
// in the window, in a file and from batch option -I, the blocks they start from, and Control.
#include "app/commands/space_charge_commands.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/batch_mode.h"
#include "app/plots/plot_window.h"
#include "session_test_support.h"

namespace kelta::testing {
namespace {

const std::string kData = KELTA_TEST_DATA;

// The expected tables of cw_drift.opt were computed from free flight from a waist:
// beta = b0 + s^2/b0, alfa = -s/b0, phase advance atan(s/b0)/(2 pi), sigma = sqrt(emit beta).
class SpaceChargeCommandsTest : public SessionTest {
 protected:
  // The lines of a file without their line ends.
  static std::vector<std::string> fileLines(const std::string& file) {
    std::vector<std::string> lines;
    std::string text = readFile(file), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }
};

TEST_F(SpaceChargeCommandsTest, PlotsLandInTheirSlotsAndStartFromTheBlocksInEitherMode) {
  struct Case {
    CommandId command;
    PlotSlot slot;
    std::string title;
    std::vector<std::string> curves;
    std::array<std::string, 2> axes;
    std::vector<double> first;  // point 0 from the blocks
  };
  const double sx = std::sqrt(1e-5 * 100), sy = std::sqrt(4e-5 * 200);
  const Case cases[] = {
      {CommandId::CwBetas,
       PlotSlot::CwBetasPlot,
       "Space charge 4D bet-functions ",
       {"BETA_1X", "BETA_2Y", "BETA_1Y", "BETA_2X"},
       {"BETA_X&Y[m]", " "},
       {1, 2, 0, 0}},
      {CommandId::CwSizes,
       PlotSlot::CwSizesPlot,
       "Space charge betatron envelopes ",
       {"Ax", "Ay", "Angle[deg]"},
       {"Betatron size X&Y[cm]", "Angle[deg][-90,+90]"},
       {sy, sx, 90}},  // the larger axis first, upright
      {CommandId::CwProjections,
       PlotSlot::CwSizesPlot,
       "Space charge betatron envelopes ",
       {"Ax", "Ay", " AlphaXY  "},
       {"Betatron project.[cm]", " AlphaXY  [ -1, +1]"},
       {sx, sy, 0}},
      {CommandId::CwPhases,
       PlotSlot::CwPhasesPlot,
       "Space charge 4D phases ",
       {"Q_1", "Q_2", "Teta1", "Teta2"},
       {"PHASE/(2*PI)", " "},
       {0, 0, 0, 0}},
  };
  open(kData + "/cw_drift.opt");
  for (const char* mode : {"LINE", "RING"}) {
    session->control.mode = mode;
    session->control.plotPoints = 100;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.title + mode);
      ASSERT_TRUE(session->execute(c.command));
      EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
      const PlotModel& p = plot(c.slot);
      const std::string title = host.title(session->plotSlot(c.slot));
      EXPECT_EQ(title.rfind(c.title, 0), 0u) << title;
      for (size_t i = 0; i < kPlotCurves; ++i) {
        EXPECT_EQ(p.curves[i].name, i < c.curves.size() ? c.curves[i] : "") << i;
        if (i < c.first.size()) {
          EXPECT_NEAR(p.curves[i].y[0], c.first[i], 1e-6) << i;
        }
      }
      EXPECT_EQ(p.axisLabel, c.axes);
      EXPECT_NEAR(p.x[static_cast<size_t>(p.pointCount - 1)], 1.0, 0.011);
    }
    // CW Betas at the last point of the drift: b0 + s^2/b0.
    const PlotModel& betas = plot(PlotSlot::CwBetasPlot);
    const size_t last = static_cast<size_t>(betas.pointCount - 1);
    const double s = 100.0 * betas.x[last];
    EXPECT_NEAR(betas.curves[0].y[last], (100 + s * s / 100) / 100, 1e-5);
    EXPECT_NEAR(betas.curves[1].y[last], (200 + s * s / 200) / 100, 1e-5);
  }
}

TEST_F(SpaceChargeCommandsTest, FunctionsTableInTheWindowAndInFiles) {
  open(kData + "/cw_drift.opt");
  FunctionTableOptions& o = session->functionReport.options;
  o.step = 50;
  session->spaceChargeStep = 25;
  // The window: the table with its lines.
  ASSERT_TRUE(session->execute(CommandId::CwFunctions));
  EXPECT_TRUE(ui.messages.empty());
  const std::vector<std::string> golden = fileLines(kData + "/cw_drift_functions.txt");
  std::vector<std::string> window = tableLines(text(session->textOutput));
  if (!window.empty() && window.front().empty()) window.erase(window.begin());
  ASSERT_EQ(window.size(), golden.size());
  for (size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(window[i] + " ", golden[i]) << i;

  // Files with and without names, byte for byte.
  for (const bool names : {true, false}) {
    o.printNames = names;
    std::string message;
    const std::string file = path("cw.txt");
    ASSERT_TRUE(writeCwFunctionsTable(*session, file, message)) << message;
    EXPECT_EQ(readFile(file),
              readFile(kData + (names ? "/cw_drift_functions.txt" : "/cw_drift_functions_plain.txt")));
  }
  std::string message;
  EXPECT_FALSE(writeCwFunctionsTable(*session, path("missing/cw.txt"), message));
  EXPECT_EQ(message, "Error to open file for save. File name - " + path("missing/cw.txt"));
}

TEST_F(SpaceChargeCommandsTest, BatchOptionIWritesTheTable) {
  const std::string out = path("batch.txt");
  // Filter *, match case, names kept whole, step 0: one row at the end of the drift.
  EXPECT_EQ(runBatch({"kelta", "-I", kData + "/cw_drift.opt", out, "*", "y", "n", "0"}, ui), 0);
  const std::vector<std::string> golden = fileLines(kData + "/cw_drift_functions.txt");
  EXPECT_EQ(fileLines(out), (std::vector<std::string>{golden[0], golden[1], golden[3]}));
}

TEST_F(SpaceChargeCommandsTest, AMissingSpaceChargeBlockIsOfferedAndEndsTheCommand) {
  std::string lattice = readFile(kData + "/cw_drift.opt");
  lattice.erase(lattice.find("SpaceChargeBlock"));
  openLattice("noblock.opt", lattice);
  session->control.mode = "LINE";
  ui.answers.push_back(Answer::Ok);
  ASSERT_TRUE(session->execute(CommandId::CwBetas));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "There is no SpaceChargeBlock. Do you want to create it?");
  EXPECT_EQ(ui.messages[0].caption, "Space charge");
  EXPECT_EQ(session->plotWindow(PlotSlot::CwBetasPlot), nullptr);
  // The block appended with its defaults: the next run draws.
  const std::vector<std::string> lines = tableLines(*session->latticeText());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], "SpaceChargeBlock");
  EXPECT_EQ(lines.back(), "EndSpaceChargeBlock");
  ui.messages.clear();
  ASSERT_TRUE(session->execute(CommandId::CwBetas));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_NE(session->plotWindow(PlotSlot::CwBetasPlot), nullptr);
}

// The input line of Control, as it was shown.
class InputRecordingUi : public ScriptedUi {
 public:
  std::vector<std::array<std::string, 3>> shown;  // title, prompt, initial text
  std::optional<std::string> inputLine(const std::string& title, const std::string& prompt,
                                       const std::string& initial, int maxLength) override {
    shown.push_back({title, prompt, initial});
    return ScriptedUi::inputLine(title, prompt, initial, maxLength);
  }
};

TEST_F(SpaceChargeCommandsTest, ControlKeepsTheStepAboveAMillionthOfTheLength) {
  struct Case {
    bool lattice;  // the 1 m drift open; without a lattice the length counts as 100 m
    std::optional<std::string> typed;
    double step;          // afterwards
    const char* refusal;  // the message, or empty
  };
  const Case cases[] = {
      {false, "2.5", 2.5, ""},
      {false, "1e-5", 0.01, ""},  // a positive step below a millionth is raised to it
      {false, "0", 1.0, "Integration step[cm]: 0 must be positive"},
      {false, "-3", 1.0, "Integration step[cm]: -3 must be positive"},
      {false, "abc", 1.0, "Integration step[cm]: \"abc\" is not a number"},
      {true, "1e-5", 1e-4, ""},
      {true, "0.5", 0.5, ""},
      {true, std::nullopt, 1.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.value_or("(cancelled)"));
    if (c.lattice && !session->latticeText()) open(kData + "/cw_drift.opt");
    session->spaceChargeStep = 1.0;
    ui.messages.clear();
    ui.inputs.push_back(c.typed);
    ASSERT_TRUE(session->execute(CommandId::SpaceChargeControl));
    EXPECT_DOUBLE_EQ(session->spaceChargeStep, c.step);
    if (*c.refusal) {
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0].text, c.refusal);
    } else {
      EXPECT_TRUE(ui.messages.empty());
    }
  }

  InputRecordingUi recording;
  HeadlessWindowHost otherHost;
  Session other(recording, otherHost);
  other.spaceChargeStep = 0.25;
  other.execute(CommandId::SpaceChargeControl);
  ASSERT_EQ(recording.shown.size(), 1u);
  EXPECT_EQ(recording.shown[0],
            (std::array<std::string, 3>{"Input an integration step", "Integration step[cm]=", "0.25"}));
}

}  // namespace
}  // namespace kelta::testing
