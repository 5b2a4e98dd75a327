// Fitting|Betas, Stop and Undo through the session: the fitted text analysed again meets the
// targets, commands chosen during a fit stop it, and Undo brings every element line back.
#include "app/commands/fit_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/session/session.h"
#include "app/session/window_host.h"
#include "session_test_support.h"

namespace kelta {
namespace {

using testing::linesOf;
using testing::readFile;

std::string fodoWith(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::string text = readFile(std::string(KELTA_TEST_DATA) + "/fit_fodo.opt");
  for (const auto& [from, to] : changes) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// The user of the tests, who may choose commands while a fit lets events run.
class FitUserUi : public ScriptedUi {
 public:
  std::function<void()> duringFit;
  int eventRounds = 0;
  void processPendingEvents() override {
    ++eventRounds;
    if (duringFit) duringFit();
  }
};

class FitCommandsTest : public testing::SessionTestWith<FitUserUi> {
 protected:
  TextWindow& open(const std::string& text) {
    testing::writeFile(scratch / "fit.opt", text);
    EXPECT_NE(session->openDocument((scratch / "fit.opt").string(), DocumentKind::Lattice), kNoWindow);
    return *session->latticeText();
  }
  TextWindow& openFodo() { return open(readFile(std::string(KELTA_TEST_DATA) + "/fit_fodo.opt")); }
  std::string output() {
    const TextWindow* w = host.textWindow(session->textOutput);
    return w ? w->text() : std::string();
  }
  // The element lines between "begin list" and "end list".
  std::vector<std::string> elementLines(const TextBuffer& text) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : linesOf(text)) {
      if (line.rfind("end list", 0) == 0) break;
      if (inside) lines.push_back(line);
      if (line.rfind("begin list", 0) == 0) inside = true;
    }
    return lines;
  }
  std::vector<std::string> captions() const {
    std::vector<std::string> c;
    for (const auto& m : ui.messages) c.push_back(m.caption + ": " + m.text);
    return c;
  }
};

// Lattice functions of one plane through thick quadrupoles and drifts, from the equations of
// motion: u'' + K u = 0 with K = G / (B rho).
struct Plane {
  double beta, alfa;
  void through(double K, double L) {
    double c = 1, s = L, cp = 0;  // [[c, s], [cp, c]]
    if (K > 0) {
      const double k = std::sqrt(K);
      c = std::cos(k * L), s = std::sin(k * L) / k, cp = -k * std::sin(k * L);
    } else if (K < 0) {
      const double k = std::sqrt(-K);
      c = std::cosh(k * L), s = std::sinh(k * L) / k, cp = k * std::sinh(k * L);
    }
    const double gamma = (1 + alfa * alfa) / beta;
    const double b = c * c * beta - 2 * c * s * alfa + s * s * gamma;
    const double a = -c * cp * beta + (c * c + s * cp) * alfa - s * c * gamma;
    beta = b;
    alfa = a;
  }
};

TEST_F(FitCommandsTest, AFodoLineFittedAndAnalysedAgainMeetsItsTargets) {
  TextWindow& text = openFodo();
  EXPECT_TRUE(session->execute(CommandId::FitBetas));
  const std::string out = output();
  EXPECT_NE(out.find("Initial error "), std::string::npos);
  EXPECT_NE(out.find("\nn=1  Q0="), std::string::npos) << out;
  EXPECT_NE(out.find("\nDone. Q0="), std::string::npos) << out;
  EXPECT_NE(
      out.find("Final and Initial parameters of elements\nGroup 1: Fitting param. - G; \n\t QF \tG[kG/cm]="),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("  (Old)=0.2\nGroup 2"), std::string::npos);
  EXPECT_TRUE(ui.messages.empty()) << captions()[0];  // a line: no question
  EXPECT_TRUE(session->idle);
  EXPECT_GT(ui.eventRounds, 20);  // events ran between iterations
  EXPECT_EQ(ui.busyDepth, 0);

  // The text as written, analysed again.
  ASSERT_TRUE(session->analyseBeforeCommand());
  const ElementTable& e = session->lattice.elements;
  const double gF = e[1].G, gD = e[2].G;
  EXPECT_NE(gF, 0.2);
  const double rigidity = kelta::rigidity(200, 0.511006);
  Plane x{100, 0}, y{100, 0};
  for (auto [g, length] : std::vector<std::pair<double, double>>{{gF, 10}, {0, 100}, {gD, 10}, {0, 100}}) {
    x.through(g / rigidity, length);
    y.through(-g / rigidity, length);
  }
  // Q < 1: every term below 1, each value within its accuracy.
  EXPECT_NEAR(x.beta, 749.969, 1.0);
  EXPECT_NEAR(x.alfa, -3.97152, 0.01);
  EXPECT_NEAR(y.beta, 418.399, 1.0);
  EXPECT_TRUE(text.line(16).rfind("QF \tL[cm]=10 ", 0) == 0) << text.line(16);
}

TEST_F(FitCommandsTest, NothingToFitPrintsTheInitialErrorAndEnds) {
  TextWindow& text = open(fodoWith({{"dBeta_X[cm]=1.", "dBeta_X[cm]=-1"},
                                    {"dAlfa_X=0.01", "dAlfa_X=0"},
                                    {"dBeta_Y[cm]=1.", "dBeta_Y[cm]=-2"}}));
  const std::vector<std::string> before = elementLines(text);
  EXPECT_TRUE(fitBetas(*session));
  const std::string out = output();
  EXPECT_EQ(out.substr(out.size() - 16), "Initial error 0\n");
  EXPECT_EQ(ui.eventRounds, 0);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(elementLines(text).size(), before.size());
  EXPECT_NE(elementLines(text)[1].find("0.2"), std::string::npos);
}

TEST_F(FitCommandsTest, ACommandChosenDuringTheFitStopsItAndDoesNothingElse) {
  for (CommandId chosen : {CommandId::FitStop, CommandId::CloseLattice, CommandId::FitBetas}) {
    SCOPED_TRACE(static_cast<int>(chosen));
    TearDown();
    ui = FitUserUi();
    SetUp();
    TextWindow& text = openFodo();
    bool nestedFit = false;
    int windowsDuringFit = 0;
    ui.duringFit = [&] {
      if (ui.eventRounds != 3) return;
      windowsDuringFit = static_cast<int>(host.windows().size());
      // Fitting|Betas is disabled while a fit runs; the others ask the fit to stop.
      nestedFit = session->execute(chosen) && chosen == CommandId::FitBetas;
      if (chosen == CommandId::FitBetas) session->execute(CommandId::FitStop);
    };
    ui.answers.push_back(Answer::Cancel);  // do not write
    const std::vector<std::string> before = elementLines(text);
    EXPECT_FALSE(fitBetas(*session));
    EXPECT_FALSE(nestedFit);
    EXPECT_EQ(ui.eventRounds, 3);
    const std::string out = output();
    // The result follows the step marks on their line.
    EXPECT_NE(out.find("Calculation was stopped\nQ0="), std::string::npos) << out;
    // Close Lattice did not run: no other window, no closing printout.
    EXPECT_EQ(host.windows().size(), static_cast<size_t>(windowsDuringFit));
    EXPECT_EQ(out.find("Beta"), out.find("Beta_X[cm]=749.969"));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Do you want to write this fitting to main file?");
    EXPECT_EQ(ui.messages[0].caption, "FITTING");
    EXPECT_EQ(elementLines(text), before);  // Cancel: the text keeps its lines
    EXPECT_TRUE(session->idle);
    // Chosen again after the fit, Close Lattice runs.
    if (chosen == CommandId::CloseLattice) {
      session->execute(CommandId::CloseLattice);
      EXPECT_NE(output().find("Beta"), output().find("Beta_X[cm]=749.969"));
    }
  }
}

TEST_F(FitCommandsTest, UndoRestoresEveryElementLine) {
  TextWindow& text = openFodo();
  EXPECT_FALSE(session->isEnabled(CommandId::FitUndo));
  ui.answers.push_back(Answer::Yes);
  ASSERT_TRUE(session->execute(CommandId::AnalyzeLattice));  // the lines in their written form
  ui.messages.clear();
  const std::vector<std::string> before = elementLines(text);
  ASSERT_TRUE(fitBetas(*session));
  const std::vector<std::string> fitted = elementLines(text);
  ASSERT_EQ(fitted.size(), before.size());
  EXPECT_EQ(fitted[0], before[0]);  // the drift is in no group
  EXPECT_NE(fitted[1], before[1]);
  EXPECT_NE(fitted[2], before[2]);
  // Edited by hand after the fit, the drift comes back too.
  text.replaceLine(15, "O L[cm]=90");
  EXPECT_TRUE(session->isEnabled(CommandId::FitUndo));
  EXPECT_TRUE(session->execute(CommandId::FitUndo));
  EXPECT_EQ(elementLines(text), before);
  EXPECT_TRUE(session->isEnabled(CommandId::FitUndo));  // the copy lives until the next fit
}

TEST_F(FitCommandsTest, UndoWritesNothingIntoALatticeWithOtherElements) {
  TextWindow& text = openFodo();
  ASSERT_TRUE(fitBetas(*session));
  // An element more: the copy no longer belongs to this lattice.
  std::string changed = text.text();
  changed.replace(changed.find("end list"), 0, "QX L[cm]=5 G[kG/cm]=0.1\n");
  text.setText(changed);
  const std::string expected = text.text();
  EXPECT_FALSE(undoFitCommand(*session));
  EXPECT_EQ(elementLines(text), elementLines(TextDocument(expected)));
  EXPECT_FALSE(session->isEnabled(CommandId::FitUndo));
}

TEST_F(FitCommandsTest, ANegativeLengthStopsTheFitAndAsksAboutWriting) {
  TextWindow& text = open(fodoWith({{"dG[kG/cm]=0.001", "dG[kG/cm]=500"}, {"G: QF\nG: QD", "L: O"}}));
  ui.answers.push_back(Answer::Ok);  // write what there is
  EXPECT_FALSE(fitBetas(*session));
  ASSERT_EQ(ui.messages.size(), 2u) << captions()[0];
  EXPECT_EQ(ui.messages[0].text, "Fitting is stopped because the element length became negative ");
  EXPECT_EQ(ui.messages[0].caption, "FITTING");
  EXPECT_EQ(ui.messages[1].text, "Do you want to write this fitting to main file?");
  const std::string out = output();
  // The step's message stands for the result: the closing line follows the set-up directly.
  EXPECT_NE(out.find("Initial error "), std::string::npos);
  EXPECT_NE(out.find("Q0=", out.find("Initial error ")), std::string::npos) << out;
  EXPECT_EQ(out.find("n=1 "), std::string::npos);
  EXPECT_EQ(out.find("Calculation"), std::string::npos);
  EXPECT_EQ(text.line(15).rfind("O \tL[cm]=-", 0), 0u) << text.line(15);
  EXPECT_TRUE(session->idle);
}

TEST_F(FitCommandsTest, ARingFitOffersTheNewInitialBetas) {
  // The FODO cell as a ring, its tunes moved to 0.1 and 0.12 turns.
  open(fodoWith({{"dBeta_X[cm]=1.", "dBeta_X[cm]=0"},
                 {"dAlfa_X=0.01", "dAlfa_X=0"},
                 {"dBeta_Y[cm]=1.", "dBeta_Y[cm]=0"},
                 {"Qx=0.             dQx=0.", "Qx=0.1 dQx=0.001"},
                 {"Qy=0.             dQy=0.", "Qy=0.12 dQy=0.001"}}));
  session->control.mode = "RING";
  ui.answers.push_back(Answer::Ok);  // substitute the betas
  EXPECT_TRUE(fitBetas(*session)) << output();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Do you want to substitude new initial betas");
  // The header now holds the periodic solution of the fitted ring: closing it again changes
  // nothing and its tunes are those asked for.
  ASSERT_TRUE(session->analyseBeforeCommand());
  const PeriodicSolution s = initialState(session->lattice, session->control);
  ASSERT_EQ(s.status, kClosed);
  EXPECT_NEAR(s.twiss.nuX, 0.1, 0.001);
  EXPECT_NEAR(s.twiss.nuY, 0.12, 0.001);
  EXPECT_NEAR(session->lattice.header.BetaX, s.twiss.betaX, 1e-4 * s.twiss.betaX);
  EXPECT_NEAR(session->lattice.header.AlfaX, s.twiss.alfaX, 1e-4);
  EXPECT_NEAR(session->lattice.header.BetaY, s.twiss.betaY, 1e-4 * s.twiss.betaY);
}

}  // namespace
}  // namespace kelta
