/*
 * Checks how the 4D_BetaBlock of a lattice text is read and written, and how Nu_1, Nu_2 and U are
 * solved from the beta-functions and alphas. A read searches from the "end list" line and fills a
 * TwissState4D; one flag makes it rewrite the lines in a uniform format, the other makes it
 * replace the phases and U by solved ones. Problems are shown as a message and reported by a
 * result of 1. The update tests derive consistent states from coupled ring matrices through their
 * eigenvectors, write them to a block and read them back.
 */
#include "coupled/beta_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/text_buffer.h"
#include "common/units.h"
#include "coupled/twiss4d.h"
#include "lattice/analysis.h"
#include "lattice/calculator.h"
#include "ring_matrices.h"

namespace kelta {
namespace {

using namespace kelta::test;

// The end of a lattice text; the block is looked for from "end list" on.
constexpr const char* kListEnd = "begin list\nO1 L[cm]=100\nend list\n";

std::string defaultBlockText() {
  std::string text;
  for (const char* line : defaultBetaBlock()) text += std::string(line) + "\n";
  return text;
}

struct BlockFixture {
  TextDocument text;
  ScriptedUi ui;
  BetaBlockText block{text, ui, nullptr, "", 2};

  explicit BlockFixture(const std::string& content) : text(content) {}
  std::vector<std::string> captions() const {
    std::vector<std::string> out;
    for (const auto& m : ui.messages) out.push_back(m.caption);
    return out;
  }
};

TEST(Read4DBetaBlock, DefaultBlockIsValidInput) {
  BlockFixture f(std::string(kListEnd) + defaultBlockText());
  TwissState4D s;
  // The first flag asks for rewriting and the second for an update of the phases; with both off
  // the text must come through untouched.
  ASSERT_EQ(read4DBetaBlock(f.block, false, false, s), 0);
  EXPECT_TRUE(f.ui.messages.empty());
  EXPECT_EQ(s.betaX1, 100);
  EXPECT_EQ(s.alfaX1, 0.1);
  EXPECT_EQ(s.betaY2, 100);
  EXPECT_EQ(s.alfaY2, 0.1);
  EXPECT_EQ(s.betaX2, 0);
  EXPECT_EQ(s.betaY1, 0);
  EXPECT_EQ(s.emit1, 1e-5);
  EXPECT_EQ(s.emit2, 1e-5);
  EXPECT_EQ(f.text.text(), std::string(kListEnd) + defaultBlockText());  // nothing rewritten
  // e1 has no y part and e2 no x part.
  const EigenVectors4D e = eigenvectorsFromTwiss4D(s);
  // A sum of absolute values is zero only if each term is, so one comparison covers the four
  // components. Indices 0 and 1 of a vector are the x part, 2 and 3 the y part.
  EXPECT_EQ(std::abs(e.v[0][2]) + std::abs(e.v[0][3]) + std::abs(e.v[2][0]) + std::abs(e.v[2][1]), 0);
}

TEST(Read4DBetaBlock, RewritesItsLinesCanonicallyAndSkipsComments) {
  // The input is irregular on purpose: 2.5e-3 must come back as 0.0025, 800.000 as 800, and the
  // missing Alfa_X_2 as a written 0. The header with its extra words, the comment and the empty
  // line are not value lines and must stay where they are.
  BlockFixture f(std::string(kListEnd) +
                 "4D_BetaBlock trailing words\n"
                 "\tBeta_X_1[cm]=1234.5 \tBeta_X_2[cm]=2.5e-3\n"
                 "# a comment inside the block\n"
                 "\tAlfa_X_1=-1.25\n"  // the second value is missing and reads as 0
                 "\n"
                 "\tBeta_Y_1[cm]=7 \tBeta_Y_2[cm]=800.000\n"
                 "\tAlfa_Y_1=0.5  \tAlfa_Y_2=-0.75\n"
                 "\tNu_1[deg]=30 \tNu_2[deg]=-45 \tU=0.125\n"
                 "\tEmit1[cm]=2e-6  \tEmit2[cm]=3e-7\n"
                 "\tDispX[cm]=120 \tDispY[cm]=-4\n"
                 "\tDispXpr[cm]=0.01 \tDispYpr[cm]=-0.002\n"
                 "End4DBetaBlock\n");
  TwissState4D s;
  ASSERT_EQ(read4DBetaBlock(f.block, true, false, s), 0);
  EXPECT_TRUE(f.ui.messages.empty());
  EXPECT_EQ(s.alfaX2, 0);
  // The text holds degrees and the state radians, so 30 becomes kPi / 6, about 0.5236.
  EXPECT_NEAR(s.nu1, 30 * kPi / 180, 1e-15);
  EXPECT_NEAR(s.nu2, -45 * kPi / 180, 1e-15);
  EXPECT_EQ(s.u, 0.125);
  EXPECT_EQ(s.dispYpr, -0.002);
  EXPECT_EQ(f.text.text(), std::string(kListEnd) +
                               "4D_BetaBlock trailing words\n"
                               "\tBeta_X_1[cm]=1234.5 \tBeta_X_2[cm]=0.0025\n"
                               "# a comment inside the block\n"
                               "\tAlfa_X_1=-1.25  \tAlfa_X_2=0\n"
                               "\n"
                               "\tBeta_Y_1[cm]=7 \tBeta_Y_2[cm]=800\n"
                               "\tAlfa_Y_1=0.5  \tAlfa_Y_2=-0.75\n"
                               "\tNu_1[deg]=30 \tNu_2[deg]=-45 \tU=0.125\n"
                               "\tEmit1[cm]=2e-06  \tEmit2[cm]=3e-07\n"
                               "\tDispX[cm]=120 \tDispY[cm]=-4\n"
                               "\tDispXpr[cm]=0.01 \tDispYpr[cm]=-0.002\n"
                               "End4DBetaBlock\n");
}

TEST(Read4DBetaBlock, MissingBlockIsOfferedForCreation) {
  struct Case {
    Answer answer;
    bool appended;
  };
  for (const Case c : {Case{Answer::Ok, true}, Case{Answer::Cancel, false}}) {
    // A block above "end list" does not count.
    BlockFixture f(std::string("4D_BetaBlock\n") + kListEnd);
    f.block.searchFrom = 3;
    f.ui.answers.push_back(c.answer);
    TwissState4D s;
    // The result is 1 even when the user agrees: the default block is only appended, and a caller
    // that wants its values has to read again.
    EXPECT_EQ(read4DBetaBlock(f.block, false, false, s), 1);
    ASSERT_EQ(f.ui.messages.size(), 1u);
    EXPECT_EQ(f.ui.messages[0].text, "There is no 4D_BetaBlock. Do you want to create it?");
    EXPECT_EQ(f.ui.messages[0].caption, "4D View");
    EXPECT_EQ(f.ui.messages[0].buttons, Buttons::OkCancel);
    // The default block follows the last line of the text, one line each.
    EXPECT_EQ(f.text.text(),
              std::string("4D_BetaBlock\n") + kListEnd + (c.appended ? defaultBlockText() : ""))
        << (c.appended ? "OK" : "Cancel");
  }
}

// Replaces the first line that begins with `from` by `to`.
std::string withLine(std::string text, const std::string& from, const std::string& to) {
  // The text to replace must be present, since replace throws when find has returned npos. The
  // newline stays in place, and a newline inside `to` adds a line to the text.
  const size_t at = text.find(from);
  const size_t end = text.find('\n', at);
  return text.replace(at, end - at, to);
}

TEST(Read4DBetaBlock, RejectsBadBlocksWithTheirMessages) {
  struct Case {
    const char* name;
    std::string block;
    const char* message;
    int caretLine;  // -1: the caret is not moved
  };
  const std::string good = defaultBlockText();
  // Beta_X_1 and Beta_Y_2 must be above zero, while Beta_X_2 and Beta_Y_1 may be zero, as in the
  // default block, but not negative. An error in either value of a pair points to their common
  // line, 4 for X and 6 for Y.
  const Case cases[] = {
      {"zero Beta_X_1", withLine(good, "\tBeta_X_1", "\tBeta_X_1[cm]=0. \tBeta_X_2[cm]=0."),
       "Zero or negative beta-function", 4},
      {"negative Beta_X_2", withLine(good, "\tBeta_X_1", "\tBeta_X_1[cm]=1. \tBeta_X_2[cm]=-1"),
       "Zero or negative beta-function", 4},
      {"negative Beta_Y_1", withLine(good, "\tBeta_Y_1", "\tBeta_Y_1[cm]=-2 \tBeta_Y_2[cm]=10"),
       "Zero or negative beta-function", 6},
      {"zero Beta_Y_2", withLine(good, "\tBeta_Y_1", "\tBeta_Y_1[cm]=2 \tBeta_Y_2[cm]=0"),
       "Zero or negative beta-function", 6},
      {"another line in place of the end", withLine(good, "End4DBetaBlock", "EndBlock"),
       "Error: There is no End4DBetaBlock statement", -1},
      {"no end before the end of the text", good.substr(0, good.find("End4DBetaBlock")),
       "Error: There is no End4DBetaBlock statement", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A rejected line has to look the same with rewriting on, so the user finds the text as typed
    // and not a reformatted version of it.
    for (const bool rewrite : {false, true}) {
      BlockFixture f(std::string(kListEnd) + c.block);
      // Starts the caret away from the block, so that finding it on the offending line proves that
      // the read moved it.
      f.text.setCaret(0, 0);
      TwissState4D s;
      // A value that occurs in none of the blocks, so a partly copied state would be noticed.
      s.betaX1 = 42;
      EXPECT_EQ(read4DBetaBlock(f.block, rewrite, false, s), 1);
      EXPECT_EQ(s.betaX1, 42);  // a failure leaves the caller's state alone
      ASSERT_EQ(f.ui.messages.size(), 1u);
      EXPECT_EQ(f.ui.messages[0].text, c.message);
      EXPECT_EQ(f.ui.messages[0].caption, "4D View");
      if (c.caretLine >= 0) {
        // The offending line is put back as it was written, the caret at its end.
        const std::string written =
            splitLines(std::string(kListEnd) + c.block)[static_cast<size_t>(c.caretLine)];
        EXPECT_EQ(f.text.line(c.caretLine), written);
        EXPECT_EQ(f.text.caretLine(), c.caretLine);
        // The column is the one after the last character: 33 for the first case, with each tab
        // counted as one character.
        EXPECT_EQ(f.text.caretColumn(), static_cast<int>(written.size()));
      }
    }
  }
}

TEST(Read4DBetaBlock, ReplacesVariablesAsTheAnalysisDoes) {
  SCalculator calculator;
  // A variable with a usable value, one whose value the beta check rejects, and below a name the
  // calculator does not know cover the three outcomes. On success the line keeps the variable's
  // name, so a later read can pick up a changed value.
  calculator.findOrCreateVariable("$bx").value = 250;
  calculator.findOrCreateVariable("$zero").value = 0;
  struct Case {
    const char* betaLine;
    int result;
    double betaX1;
    const char* message;
    const char* lineAfter;  // the Beta_X line after the read
  };
  const Case cases[] = {
      {"\tBeta_X_1[cm]=$bx \tBeta_X_2[cm]=0", 0, 250, nullptr, "\tBeta_X_1[cm]=$bx \tBeta_X_2[cm]=0"},
      // The line goes back as it was read, with the value in place of the variable.
      {"\tBeta_X_1[cm]=$zero \tBeta_X_2[cm]=0", 1, 0, "Zero or negative beta-function",
       "\tBeta_X_1[cm]=0.0000000000e+00 \tBeta_X_2[cm]=0"},
      {"\tBeta_X_1[cm]=$nobody \tBeta_X_2[cm]=0", 1, 0, "$nobody", "\tBeta_X_1[cm]=$nobody \tBeta_X_2[cm]=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.betaLine);
    BlockFixture f(std::string(kListEnd) + withLine(defaultBlockText(), "\tBeta_X_1", c.betaLine));
    f.block.calculator = &calculator;
    TwissState4D s;
    EXPECT_EQ(read4DBetaBlock(f.block, false, false, s), c.result);
    if (c.result == 0) {
      EXPECT_EQ(s.betaX1, c.betaX1);
    }
    // A null message means that the read must be silent. For the unknown variable the message is
    // just its name.
    if (c.message) {
      ASSERT_EQ(f.ui.messages.size(), 1u);
      EXPECT_EQ(f.ui.messages[0].text, c.message);
    } else {
      EXPECT_TRUE(f.ui.messages.empty());
    }
    EXPECT_EQ(f.text.line(4), c.lineAfter);
  }
}

TEST(Read4DBetaBlock, IsFoundAfterTheElementListOfAnAnalysedLattice) {
  // Binary mode hands over the line ends as they are in the file.
  std::ifstream file(KELTA_EXAMPLES "/ring.opt", std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  // The added newline makes the block header start a line of its own even if the file does not end
  // with one.
  TextDocument text(content.str() + "\n" + withLine(defaultBlockText(), "\tBeta_X_1", "\tBeta_X_1[cm]=$E"));
  ScriptedUi ui;
  SCalculator calculator;
  Lattice lattice;
  ControlParameters control;
  AnalysisContext context{&text, ui, calculator, lattice, control, KELTA_EXAMPLES "/", {}};
  // The analysis has to come first: it puts the variables of the lattice into the calculator, and
  // without $E the Beta_X line could not be read.
  ASSERT_EQ(analyseLattice(context, false), 0) << (ui.messages.empty() ? "" : ui.messages[0].text);
  BetaBlockText block = betaBlockText(context);
  EXPECT_EQ(text.line(block.searchFrom), "end list");
  TwissState4D s;
  // Success also shows that $E is positive, since a zero or negative value would be refused as a
  // beta-function.
  ASSERT_EQ(read4DBetaBlock(block, false, false, s), 0);
  EXPECT_EQ(s.betaX1, calculator.findVariable("$E")->value);  // the math header's variable
}

TEST(Read4DBetaBlock, DefaultBlockCannotBeUpdated) {
  // p = betaX2/betaX1 = 0 and q = betaY1/betaY2 = 0 leave no equation for the phases.
  for (const bool rewrite : {false, true}) {
    BlockFixture f(std::string(kListEnd) + defaultBlockText());
    TwissState4D s;
    EXPECT_EQ(read4DBetaBlock(f.block, rewrite, true, s), 1);
    ASSERT_EQ(f.ui.messages.size(), 1u);
    EXPECT_EQ(f.ui.messages[0].text, "Cannot correctly update Nu_1, Nu_2 and U for given 4-D beta-functions");
    EXPECT_EQ(f.ui.messages[0].caption, "4D View");
    // With rewriting the lines were rewritten before the message.
    EXPECT_EQ(f.text.line(4), rewrite ? "\tBeta_X_1[cm]=100 \tBeta_X_2[cm]=0" : defaultBetaBlock()[1]);
    EXPECT_EQ(f.text.line(11), rewrite ? "\tDispXpr[cm]=0 \tDispYpr[cm]=0" : defaultBetaBlock()[8]);
  }
}

TEST(Read4DBetaBlock, BetasWithoutARealPhaseCannotBeUpdated) {
  // p = 1/2, q = 1/4 with alfaY1 = -1: A1 exceeds the amplitude sqrt(W^2 + X^2), so no real
  // phase gives these betas and alphas.
  BlockFixture f(std::string(kListEnd) +
                 "4D_BetaBlock\n"
                 "\tBeta_X_1[cm]=100 \tBeta_X_2[cm]=50\n"
                 "\tAlfa_X_1=0  \tAlfa_X_2=0\n"
                 "\tBeta_Y_1[cm]=25 \tBeta_Y_2[cm]=100\n"
                 "\tAlfa_Y_1=-1  \tAlfa_Y_2=0\n"
                 "\tNu_1[deg]=10 \tNu_2[deg]=20 \tU=0.3\n"
                 "\tEmit1[cm]=1e-05  \tEmit2[cm]=1e-05\n"
                 "\tDispX[cm]=0 \tDispY[cm]=0\n"
                 "\tDispXpr[cm]=0 \tDispYpr[cm]=0\n"
                 "End4DBetaBlock\n");
  TwissState4D s;
  // Both flags are on, so the result of a failed solution could reach the text; the searches for
  // "nan" and "inf" below make sure that it does not.
  EXPECT_EQ(read4DBetaBlock(f.block, true, true, s), 1);
  ASSERT_EQ(f.ui.messages.size(), 1u);
  EXPECT_EQ(f.ui.messages[0].text, kCannotUpdateCoupling);
  EXPECT_EQ(f.text.text().find("nan"), std::string::npos) << f.text.text();
  EXPECT_EQ(f.text.text().find("inf"), std::string::npos) << f.text.text();
}

struct RingCase {
  const char* name;
  TransferMatrix m;
};

// Three focusing cells, each with one element that couples x and y: a solenoid, a quadrupole
// turned by 45 degrees and one turned by 0.3 rad. The cells get pointers to local matrices, so the
// products have to be formed before the function returns.
std::vector<RingCase> coupledRings() {
  const TransferMatrix sol = solenoid(2e-3, 150);
  const TransferMatrix skew = rotatedQuad(4e-5, 30, kPi / 4);
  const TransferMatrix tilted = rotatedQuad(-6e-5, 20, 0.3);
  return {{"solenoid", product(fodoCell(200, 300, 250, &sol))},
          {"skew quadrupole", product(fodoCell(200, 300, 250, &skew))},
          {"tilted quadrupole", product(fodoCell(150, 220, 260, &tilted))}};
}

// Goes from the ring matrix to its eigenvectors and from these to the Twiss state, which gives
// betas, alphas, phases and U that belong together. It uses EXPECT because ASSERT needs a function
// returning void; after a failure the state is still returned and the calling test goes on.
TwissState4D periodicState(const TransferMatrix& m) {
  ScriptedUi ui;
  Eigenvalues4D lambda;
  EigenVectors4D e;
  TwissState4D s;
  EXPECT_EQ(eigenAnalysis4D(m, lambda, e, ui), 0);
  EXPECT_EQ(twiss4DFromEigenvectors(e, s), "");
  return s;
}

TEST(SolveCouplingPhases, RecoversThePhasesAndUOfACoupledRing) {
  // The betas and alphas of both modes fix Nu_1, Nu_2 and U up to the choice among the four
  // candidates, which the given Nu_1 makes; two of them can lie close (0.03 rad apart for the
  // skew quadrupole), so the given Nu_1 has to be near.
  for (const RingCase& ring : coupledRings()) {
    SCOPED_TRACE(ring.name);
    const TwissState4D s = periodicState(ring.m);
    const CouplingPhases phases = solveCouplingPhases(s);
    ASSERT_EQ(phases.status, CouplingPhases::Status::Solved);
    EXPECT_FALSE(phases.degenerate);
    // The guess is 0.005 rad off, less than half of the 0.03 rad between close candidates, so the
    // right one is still the nearest.
    const CouplingCandidate& c =
        phases.candidates[static_cast<size_t>(chooseCouplingCandidate(phases, s.nu1 + 0.005))];
    EXPECT_NEAR(c.nu1, s.nu1, 1e-7);
    // Nu_2 may come out a full turn away from the original and still be the same phase, so the
    // difference is wrapped before it is compared.
    EXPECT_NEAR(wrapAngle(c.nu2 - s.nu2), 0, 1e-7);
    EXPECT_NEAR(c.u, s.u, 1e-8);
  }
}

TEST(Read4DBetaBlock, UpdateSolvesForThePhasesOfTheWrittenState) {
  for (const RingCase& ring : coupledRings()) {
    SCOPED_TRACE(ring.name);
    const TwissState4D s = periodicState(ring.m);
    BlockFixture f(std::string(kListEnd) + defaultBlockText());
    // Fills the default block with the ring's betas and alphas, from which the update has to find
    // the phases again.
    write4DBetaBlock(f.block, s);
    // Only Nu_1 guides the solution; the given Nu_2 and U are ignored.
    f.text.replaceLine(8, format("\tNu_1[deg]=%g \tNu_2[deg]=0 \tU=0", s.nu1 * kRadToDeg + 0.5));
    TwissState4D read;
    ASSERT_EQ(read4DBetaBlock(f.block, false, true, read), 0);
    // The block holds six digits.
    EXPECT_NEAR(read.nu1, s.nu1, 1e-4);
    // Rounding the betas and alphas to six digits shifts the solved phases, hence 1e-4 here
    // against 1e-7 when the state is passed directly.
    EXPECT_NEAR(wrapAngle(read.nu2 - s.nu2), 0, 1e-4);
    EXPECT_NEAR(read.u, s.u, 1e-4);
  }
}

TEST(ChooseCouplingCandidate, FirstCandidateByPlainDifferenceOthersWithinOneTurn) {
  const double deg = kPi / 180;
  struct Case {
    const char* name;
    std::array<double, 4> nu1;  // degrees
    double given;
    int chosen;
  };
  // In the first case -179 lies 358 degrees from 179 by plain difference, while -178 counts as 3
  // after wrapping, so index 1 wins. In the second, -179 is a later candidate and counts as 2,
  // against 279 for the first. In the last, 370 is reduced to 10, which matches index 2.
  const Case cases[] = {
      // 179 and -179 count 358 degrees apart for the first candidate only.
      {"first candidate across the turn", {-179, -178, 1, 2}, 179, 1},
      {"same across the turn for a later one", {-100, -179, 80, 1}, 179, 1},
      {"nearest wins", {10, 50, -170, -130}, 45, 1},
      {"a tie keeps the first", {10, -10, -170, 170}, 0, 0},
      {"the given phase is reduced to one turn first", {-170, 90, 10, -90}, 370, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CouplingPhases phases;
    // Only nu1 is filled in, because the choice must not depend on the rest of a candidate.
    for (size_t k = 0; k < 4; ++k) phases.candidates[k].nu1 = c.nu1[k] * deg;
    EXPECT_EQ(chooseCouplingCandidate(phases, c.given * deg), c.chosen);
  }
}

TEST(Write4DBetaBlock, CreatesAMissingBlock) {
  // The text stops at "end list", so the write has to append the whole block. Unlike a read it
  // does not ask: the message has only an Ok button.
  BlockFixture f(kListEnd);
  TwissState4D s;
  s.betaX1 = 1234.5;
  s.alfaX1 = -0.5;
  s.betaY1 = 12;
  s.alfaY1 = 0.25;
  // The phases are written in degrees, kPi / 4 as 45 and -kPi / 2 as -90, and 1e-7 shows the
  // exponent form of small values.
  s.nu1 = kPi / 4;
  s.betaX2 = 3.5;
  s.alfaX2 = 1e-7;
  s.betaY2 = 800;
  s.alfaY2 = -2;
  s.nu2 = -kPi / 2;
  s.u = 0.0625;
  s.dispX = 150;
  s.dispXpr = 0.5;
  s.dispY = -1;
  s.dispYpr = 0;
  s.emit1 = 7;  // a new block gets the default emittances
  write4DBetaBlock(f.block, s);
  ASSERT_EQ(f.ui.messages.size(), 1u);
  EXPECT_EQ(f.ui.messages[0].text, "There is no 4D_BetaBlock. It will be created.");
  EXPECT_EQ(f.ui.messages[0].caption, "4D View");
  EXPECT_EQ(f.ui.messages[0].buttons, Buttons::Ok);
  EXPECT_EQ(f.text.text(), std::string(kListEnd) +
                               "4D_BetaBlock\n"
                               "\tBeta_X_1[cm]=1234.5 \tBeta_X_2[cm]=3.5\n"
                               "\tAlfa_X_1=-0.5  \tAlfa_X_2=1e-07\n"
                               "\tBeta_Y_1[cm]=12 \tBeta_Y_2[cm]=800\n"
                               "\tAlfa_Y_1=0.25  \tAlfa_Y_2=-2\n"
                               "\tNu_1[deg]=45 \tNu_2[deg]=-90 \tU=0.0625\n"
                               "\tEmit1[cm]=1.e-5  \tEmit2[cm]=1.e-5\n"
                               "\tDispX[cm]=150 \tDispY[cm]=-1\n"
                               "\tDispXpr[cm]=0.5 \tDispYpr[cm]=0\n"
                               "End4DBetaBlock\n");
}

TEST(Write4DBetaBlock, RewritesAnExistingBlockButItsEmittances) {
  BlockFixture f(
      std::string(kListEnd) + "# the coupled start\n" +
      withLine(defaultBlockText(), "\tAlfa_X_1", "\tAlfa_X_1=.1\n# a comment line in the block stays") +
      "# after the block\n");
  TwissState4D s;
  s.betaX1 = 10;
  s.betaY2 = 20;
  s.nu1 = kPi;
  s.u = 1.5;
  s.dispX = 3;
  s.dispYpr = 4;
  // Must not reach the text: the emittance line of an existing block stays character for
  // character, including a spelling that differs from that of a newly created block.
  s.emit1 = 9;
  write4DBetaBlock(f.block, s);
  EXPECT_TRUE(f.ui.messages.empty());
  EXPECT_EQ(f.text.text(), std::string(kListEnd) +
                               "# the coupled start\n"
                               "4D_BetaBlock\n"
                               "\tBeta_X_1[cm]=10 \tBeta_X_2[cm]=0\n"
                               "\tAlfa_X_1=0  \tAlfa_X_2=0\n"
                               "# a comment line in the block stays\n"
                               "\tBeta_Y_1[cm]=0 \tBeta_Y_2[cm]=20\n"
                               "\tAlfa_Y_1=0  \tAlfa_Y_2=0\n"
                               "\tNu_1[deg]=180 \tNu_2[deg]=0 \tU=1.5\n"
                               "\tEmit1[cm]=1.e-5. \tEmit2[cm]=1.e-5\n"
                               "\tDispX[cm]=3 \tDispY[cm]=0\n"
                               "\tDispXpr[cm]=0 \tDispYpr[cm]=4\n"
                               "End4DBetaBlock\n"
                               "# after the block\n");
}

}  // namespace
}  // namespace kelta
