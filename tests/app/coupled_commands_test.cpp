// The coupled optics commands through the session: Close 4D on uncoupled, coupled and unstable
// rings, Update 4D-betas, the start state of the coupled views, the idle test and the 4D
// control dialog.
#include "app/commands/coupled_commands.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/commands/views_commands.h"
#include "common/format.h"
#include "common/units.h"
#include "optics/twiss.h"
#include "session_test_support.h"

namespace kelta::testing {
namespace {

// Drives the coupled optics commands through a session and compares their results with one
// another: the printed 4D text, the 4D_BetaBlock in the lattice text, and values computed
// separately from the period matrix. The fixture opens or types a lattice and sets the mode, then
// a command or its underlying function runs, and small parsers turn the two texts back into
// numbers. Because printed text is the source of those numbers, comparisons allow for its
// rounding. Messages collect in the scripted user interface, so tests clear them between steps to
// count only those of the next command.
const std::string kData = KELTA_TEST_DATA;
const std::string kExamples = KELTA_EXAMPLES;

class CoupledCommandsTest : public SessionTest {
 protected:
  void openRing(const std::string& file) {
    ASSERT_NE(session->openDocument(file, DocumentKind::Lattice), kNoWindow);
    // The mode decides where the start state comes from: a ring is solved for its periodic
    // solution, while a line takes its state from the block.
    session->control.mode = "RING";
  }
  // The coupled ring with its focusing quadrupole made ten times stronger.
  void openUnstableRing() {
    std::string text = readFile(kData + "/coupled_ring.opt");
    // 13 is the length of "G[kG/cm]=0.15". If the data file no longer holds that text, find()
    // returns npos and replace() throws, so the test cannot go on with a stable ring by mistake.
    text.replace(text.find("G[kG/cm]=0.15"), 13, "G[kG/cm]=1.5");
    openLattice("unstable.opt", text);
    session->control.mode = "RING";
  }
  // Dereferences without a test, so a lattice must be open before this is used.
  TextWindow& latticeText() { return *session->latticeText(); }
  // Without an output window the result is empty rather than an error, which lets parsePrinted
  // report the missing lines.
  std::vector<std::string> printed() {
    TextWindow* window = host.textWindow(session->textOutput4D);
    return window ? tableLines(*window) : std::vector<std::string>{};
  }
  // Index of the first printed line that begins with head; the line count when none does.
  size_t printedAt(const std::vector<std::string>& lines, const std::string& head) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(head, 0) == 0) return i;
    return lines.size();
  }
  // The block as the lattice text now holds it.
  TwissState4D blockState() {
    // The block is located and parsed anew on each call, so edits made to the lattice text in
    // between are seen.
    BetaBlockText block = sessionBetaBlock(*session);
    TwissState4D s;
    EXPECT_EQ(read4DBetaBlock(block, false, false, s), 0);
    return s;
  }
  // Returns -1 when nothing matches. That is below every line number, so a test that the block
  // comes after "end list" also fails when the block is missing.
  int lineStarting(const std::string& head) {
    const TextWindow& text = latticeText();
    for (int n = 0; n < text.lineCount(); ++n)
      if (text.line(n).rfind(head, 0) == 0) return n;
    return -1;
  }
};

// The state printed under "4D beta-functions:", phases in radians.
struct PrintedState {
  TwissState4D s;
  double qx = 0, qy = 0, compaction = 0;
};

PrintedState parsePrinted(const std::vector<std::string>& lines, size_t heading) {
  PrintedState p;
  TwissState4D& s = p.s;
  // The last line read is heading + 11. The check is repeated as a plain condition because a
  // function that returns a value cannot use ASSERT; on short output the caller gets a default
  // state.
  EXPECT_LT(heading + 11, lines.size());
  if (heading + 11 >= lines.size()) return p;
  // sscanf returns the number of values converted, so a wrong label stops the count early and
  // fails the comparison. Blanks in the form match any run of blanks and tabs. Text after the last
  // number is not checked.
  auto scan = [&](size_t k, const char* form, auto*... values) {
    EXPECT_EQ(std::sscanf(lines[heading + k].c_str(), form, values...), static_cast<int>(sizeof...(values)))
        << lines[heading + k];
  };
  scan(1, "  Beta_X_1[cm]=%lf \tBeta_X_2[cm]=%lf", &s.betaX1, &s.betaX2);
  scan(2, "  Alfa_X_1=%lf  \tAlfa_X_2=%lf", &s.alfaX1, &s.alfaX2);
  scan(3, "  Beta_Y_1[cm]=%lf \tBeta_Y_2[cm]=%lf", &s.betaY1, &s.betaY2);
  scan(4, "  Alfa_Y_1=%lf  \tAlfa_Y_2=%lf", &s.alfaY1, &s.alfaY2);
  scan(5, "  Nu_1[deg]=%lf \tNu_2[deg]=%lf \tU=%lf", &s.nu1, &s.nu2, &s.u);
  scan(7, "  DispX[cm]=%lf \tDispY[cm]=%lf", &s.dispX, &s.dispY);
  scan(8, "  DispPrX=%lf  \tDispPrY=%lf", &s.dispXpr, &s.dispYpr);
  scan(10, "  Qx=%lf \tQy=%lf", &p.qx, &p.qy);
  scan(11, "  Momentum compaction=%lf", &p.compaction);
  // The text gives degrees, while the states compared with it hold radians.
  s.nu1 *= kDegToRad;
  s.nu2 *= kDegToRad;
  return p;
}

// Applies only the first four rows and columns of the matrix, the transverse part. The result must
// start at zero because the products are summed into it.
ComplexVector4 transverseProduct(const TransferMatrix& m, const ComplexVector4& v) {
  ComplexVector4 w{};
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j) w[i] += m[i][j] * v[j];
  return w;
}

TEST_F(CoupledCommandsTest, CloseFourDOfAnUncoupledRingGivesTheUncoupledPeriodicSolution) {
  openRing(kExamples + "/ring.opt");
  ASSERT_TRUE(session->execute(CommandId::Close4D));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "There is no 4D_BetaBlock. It will be created.");
  EXPECT_EQ(ui.messages[0].caption, "4D View");

  // The reference comes from the uncoupled solver, applied to the period matrix of the same
  // analysed lattice, so agreement is not just the coupled code confirming itself.
  const PeriodicSolution uncoupled =
      periodicSolution(periodMatrix(session->lattice).matrix, session->lattice.totalLength);
  ASSERT_EQ(uncoupled.status, kClosed);
  const TwissState& t = uncoupled.twiss;

  const std::vector<std::string> lines = printed();
  EXPECT_EQ(host.title(session->textOutput4D).rfind("4D Text ", 0), 0u);
  EXPECT_EQ(lines.at(0), "Eigen-values:");
  const size_t heading = printedAt(lines, "4D beta-functions:");
  ASSERT_EQ(heading, 10u);  // four eigenvalues with their vectors and an empty line
  const PrintedState p = parsePrinted(lines, heading);
  // No coupling: mode 1 lives in x and mode 2 in y alone.
  EXPECT_NEAR(p.s.betaX1, t.betaX, 1e-5 * t.betaX);
  // Betas are compared relative to their size, alphas absolutely, since an alpha may be close to
  // zero, where a relative limit would become too strict.
  EXPECT_NEAR(p.s.alfaX1, t.alfaX, 1e-5);
  EXPECT_NEAR(p.s.betaY2, t.betaY, 1e-5 * t.betaY);
  EXPECT_NEAR(p.s.alfaY2, t.alfaY, 1e-5);
  EXPECT_NEAR(p.s.betaX2, 0, 1e-8);
  EXPECT_NEAR(p.s.betaY1, 0, 1e-8);
  EXPECT_EQ(p.s.u, 0);
  EXPECT_EQ(p.s.alfaY1, 0);
  EXPECT_EQ(p.s.alfaX2, 0);
  EXPECT_NEAR(p.s.dispX, t.dispX, 1e-5 * std::fabs(t.dispX));
  EXPECT_NEAR(p.s.dispY, 0, 1e-12);
  // Only the fractional part of the tune is printed: a tune of 6.25 would appear as 0.25.
  EXPECT_NEAR(p.qx, t.nuX - std::floor(t.nuX), 1e-5);
  EXPECT_NEAR(p.qy, t.nuY - std::floor(t.nuY), 1e-5);
  EXPECT_NEAR(p.compaction, uncoupled.momentumCompaction, 1e-5 * std::fabs(uncoupled.momentumCompaction));

  // The block holds the same state.
  ASSERT_GT(lineStarting("4D_BetaBlock"), lineStarting("end list"));
  const TwissState4D block = blockState();
  EXPECT_NEAR(block.betaX1, t.betaX, 1e-5 * t.betaX);
  EXPECT_NEAR(block.betaY2, t.betaY, 1e-5 * t.betaY);
  EXPECT_NEAR(block.dispX, t.dispX, 1e-5 * std::fabs(t.dispX));
  EXPECT_EQ(block.emit1, 1e-5);  // a new block's emittances
  EXPECT_FALSE(host.textWindow(session->textOutput4D)->isModified());
}

TEST_F(CoupledCommandsTest, CloseFourDOfACoupledRingWritesAPeriodicBlockThatUpdateReadsBack) {
  openRing(kData + "/coupled_ring.opt");
  ASSERT_TRUE(session->execute(CommandId::Close4D));
  ASSERT_EQ(ui.messages.size(), 1u) << ui.messages.back().text;  // the new block
  const PrintedState p = parsePrinted(printed(), printedAt(printed(), "4D beta-functions:"));
  // These lower limits make sure the ring is really coupled. Without them the periodicity test
  // below could pass on a lattice where the second mode has no share in x.
  EXPECT_GT(p.s.betaX2, 1e-3);  // the tilted quadrupole couples the planes
  EXPECT_GT(p.s.betaY1, 1e-3);
  EXPECT_GT(std::fabs(p.s.dispY), 1e-3);  // the bend's dispersion leaks into y

  // Periodicity: the eigenvectors built from the written block come back through one period
  // with the same lattice functions.
  const TwissState4D s = blockState();
  EXPECT_NEAR(s.u, p.s.u, 1e-5);
  const TransferMatrix m = periodMatrix(session->lattice).matrix;
  const EigenVectors4D e = eigenvectorsFromTwiss4D(s);
  EigenVectors4D after;
  // One period multiplies an eigenvector by its eigenvalue, a factor common to all four
  // components. The lattice functions derived from the vector, including the phases between its
  // planes, must therefore come back unchanged.
  for (size_t k = 0; k < 4; ++k) after.v[k] = transverseProduct(m, e.v[k]);
  TwissState4D passed;
  EXPECT_EQ(twiss4DFromEigenvectors(after, passed), "");
  // The phases enter as wrapped differences with an expected 0, because values such as 359 and -1
  // degrees describe the same angle.
  const std::pair<double, double> pairs[] = {
      {passed.betaX1, s.betaX1},          {passed.alfaX1, s.alfaX1},         {passed.betaY1, s.betaY1},
      {passed.alfaY1, s.alfaY1},          {passed.betaX2, s.betaX2},         {passed.alfaX2, s.alfaX2},
      {passed.betaY2, s.betaY2},          {passed.alfaY2, s.alfaY2},         {passed.u, s.u},
      {wrapAngle(passed.nu1 - s.nu1), 0}, {wrapAngle(passed.nu2 - s.nu2), 0}};
  // The limit is relative for large values and absolute below 1: a beta of 500 may differ by 0.05,
  // an alpha of 0.2 by 1e-4.
  for (const auto& [got, want] : pairs) EXPECT_NEAR(got, want, 1e-4 * std::max(1.0, std::fabs(want)));

  // Update 4D-betas solves for the phases and U from the betas and alphas alone: with U and
  // Nu_2 wiped out and Nu_1 given to the degree, it finds the closed solution again.
  const int nuLine = lineStarting("\tNu_1[deg]=");
  ASSERT_GT(nuLine, 0);
  // Rounding to whole degrees can shift Nu_1 by up to half a degree, about 0.0087 rad. That is far
  // above the 1e-4 allowed below, so merely keeping the given phase would generally not pass.
  latticeText().replaceLine(nuLine, format("\tNu_1[deg]=%.0f \tNu_2[deg]=0 \tU=0", s.nu1 * kRadToDeg));
  const std::string betasBefore = latticeText().line(nuLine - 4);
  ui.messages.clear();
  ASSERT_TRUE(session->execute(CommandId::Update4DBetas));
  EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
  EXPECT_EQ(latticeText().line(nuLine - 4), betasBefore);  // already canonical
  const TwissState4D updated = blockState();
  EXPECT_NEAR(updated.u, s.u, 1e-4);
  EXPECT_NEAR(wrapAngle(updated.nu1 - s.nu1), 0, 1e-4);
  EXPECT_NEAR(wrapAngle(updated.nu2 - s.nu2), 0, 1e-4);
  // A second update starts from the solved values and must succeed as well.
  EXPECT_TRUE(update4DBetas(*session));
}

TEST_F(CoupledCommandsTest, CloseFourDOfAnUnstableRingPrintsOnlyTheEigenvalues) {
  openUnstableRing();
  // Copied before the command, so that the lattice text can be compared in full afterwards.
  const std::string before = latticeText().text();
  EXPECT_FALSE(close4D(*session));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Cannot close lattice.");
  EXPECT_EQ(ui.messages[0].caption, "4D View");
  const std::vector<std::string> lines = printed();
  // One heading and two lines for each of four eigenvalues. A tenth line would mean that
  // beta-functions were printed for a ring that has none.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "Eigen-values:");
  double largest = 0;
  for (size_t i = 0; i < 4; ++i) {
    double re = 0, im = 0, growth = 0;
    int k = -1, k2 = -1;
    // Value lines stand at 1, 3, 5 and 7, each followed by its vector line. The last number is the
    // distance of the eigenvalue from the unit circle: for ( 3, 4 ) the modulus is 5 and the
    // number 4.
    ASSERT_EQ(std::sscanf(lines[1 + 2 * i].c_str(), "  Lambda[%d] = ( %lf, %lf )  \tabs(Lambda[%d])-1. = %lf",
                          &k, &re, &im, &k2, &growth),
              5)
        << lines[1 + 2 * i];
    EXPECT_EQ(k, static_cast<int>(i));
    EXPECT_NEAR(growth, std::hypot(re, im) - 1, 1e-5 * std::max(1.0, std::hypot(re, im)));
    largest = std::max(largest, growth);
    EXPECT_EQ(lines[2 + 2 * i].rfind(format("  V[%d]={ ", static_cast<int>(i)), 0), 0u);
  }
  // Looking at the largest value is enough, because the eigenvalues of a symplectic matrix come in
  // reciprocal pairs: one inside the unit circle implies one outside.
  EXPECT_GT(largest, 1e-8);                 // an eigenvalue off the unit circle
  EXPECT_EQ(latticeText().text(), before);  // no block written

  // A coupled view stops at the same place.
  ui.messages.clear();
  EXPECT_EQ(start4DState(*session).status, Start4DResult::Status::Failed);
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages.back().text, "Cannot close lattice.");
}

TEST_F(CoupledCommandsTest, ReadingWithoutABlockOffersTheDefaultBlock) {
  const struct {
    Answer answer;
    bool appended;
  } cases[] = {{Answer::Ok, true}, {Answer::Cancel, false}};
  const std::string lattice = readFile(kData + "/coupled_ring.opt");
  TextWindow& text = typeLattice(lattice);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appended ? "OK" : "Cancel");
    session->control.mode = "LINE";
    // Both cases share one window. Restoring the text removes the block that the OK case appended,
    // without which the Cancel case would have no question to answer.
    text.setText(lattice);
    ASSERT_TRUE(session->analyseBeforeCommand());
    // Taken after the analysis, so the comparison shows only what the update itself does to the
    // text.
    const std::vector<std::string> before = linesOf(text);
    ui.messages.clear();
    ui.answers = {c.answer};
    // The result is false for OK too: the command stops after creating the block and does not go
    // on to solve with it.
    EXPECT_FALSE(update4DBetas(*session));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "There is no 4D_BetaBlock. Do you want to create it?");
    EXPECT_EQ(ui.messages[0].caption, "4D View");
    EXPECT_EQ(ui.messages[0].buttons, Buttons::OkCancel);
    std::vector<std::string> want = before;
    if (c.appended) {
      // After the last line of the text, before the line end that closes the file.
      ASSERT_EQ(want.back(), "");
      want.pop_back();
      for (const char* line : defaultBetaBlock()) want.emplace_back(line);
      want.emplace_back();
    }
    EXPECT_EQ(linesOf(text), want);
  }
}

TEST_F(CoupledCommandsTest, StartStateOfALineComesFromTheBlock) {
  std::string text = readFile(kData + "/coupled_ring.opt");
  for (const char* line : defaultBetaBlock()) text += std::string(line) + "\n";
  // Makes the first emittance differ from the second, so the checks below can tell that each is
  // read from its own place in the block. 16 is the length of the text replaced.
  text.replace(text.find("Emit1[cm]=1.e-5."), 16, "Emit1[cm]=3e-5");
  const struct {
    const char* mode;
    bool update;
    bool emittances;
    Start4DResult::Status status;
  } cases[] = {
      {"LINE", false, false, Start4DResult::Status::Ready},
      // The default block has no coupling to solve for.
      {"LINE", true, false, Start4DResult::Status::Failed},
      {"RING", false, true, Start4DResult::Status::Ready},
  };
  typeLattice(text);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.update ? " update" : "") + (c.emittances ? " emittances" : ""));
    ui.messages.clear();
    session->control.mode = c.mode;
    session->coupledOpticsUpdate = c.update;
    // All cases use the same text and differ only in mode, update flag and the emittance request.
    // In the ring case the betas come from the closed solution, but the emittances still come from
    // the block.
    const Start4DResult r = start4DState(*session, c.emittances);
    EXPECT_EQ(r.status, c.status);
    if (c.status == Start4DResult::Status::Failed) {
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0].text, "Cannot correctly update Nu_1, Nu_2 and U for given 4-D beta-functions");
      // A failed start is judged by its status and message alone; its state is not examined.
      continue;
    }
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
    EXPECT_EQ(r.state.emit1, 3e-5);
    EXPECT_EQ(r.state.emit2, 1e-5);
    if (std::string(c.mode) == "LINE") {
      EXPECT_EQ(r.state.betaX1, 100);
      EXPECT_EQ(r.state.alfaX1, 0.1);
      EXPECT_EQ(r.state.betaY2, 100);
      EXPECT_EQ(r.state.alfaY2, 0.1);
    } else {
      // The ring's own solution, not the block's betas.
      EXPECT_NE(r.state.betaX1, 100);
      EXPECT_GT(r.state.betaY1, 1e-3);
    }
  }
}

TEST_F(CoupledCommandsTest, ACommandWhileAFitRunsOnlyStopsTheFit) {
  openRing(kData + "/coupled_ring.opt");
  const std::string before = latticeText().text();
  for (const CommandId id : {CommandId::Close4D, CommandId::Update4DBetas}) {
    // Has to be cleared for each command, since the one before has set it again. Execute still
    // returns true, although the command did nothing beyond stopping the fit.
    session->idle = false;
    EXPECT_TRUE(session->execute(id));
    EXPECT_TRUE(session->idle);
  }
  session->idle = false;
  // Stopping a fit has a status of its own, which lets a caller tell it from a failure.
  EXPECT_EQ(start4DState(*session).status, Start4DResult::Status::FitStopped);
  EXPECT_TRUE(session->idle);
  EXPECT_EQ(session->textOutput4D, kNoWindow);
  EXPECT_EQ(latticeText().text(), before);
  EXPECT_TRUE(ui.messages.empty());
  // The idle test comes before the analysis, so even that has not been started.
  EXPECT_FALSE(session->analysed());
}

TEST_F(CoupledCommandsTest, UpdateWithoutALatticeWindowDoesNothing) {
  // The command is enabled always; without a lattice there is nothing to read.
  EXPECT_TRUE(session->execute(CommandId::Update4DBetas));
  // The function reports false while execute() returned true for the same situation, so the result
  // of execute() does not tell whether the update succeeded.
  EXPECT_FALSE(update4DBetas(*session));
  // This failure is silent: a caller that needs a message without a lattice has to show it itself.
  EXPECT_EQ(start4DState(*session).status, Start4DResult::Status::Failed);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(host.windows().empty());
}

TEST_F(CoupledCommandsTest, ControlDialogStoresTheCheckBoxOnOkOnly) {
  // All four combinations of old flag and button. OK stores the inverted flag, because the edit
  // flips the box; Cancel keeps the old one.
  const struct {
    bool before;
    bool ok;
    bool after;
  } cases[] = {{false, true, true}, {false, false, false}, {true, true, false}, {true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(format("flag %d, %s", c.before, c.ok ? "OK" : "Cancel"));
    session->coupledOpticsUpdate = c.before;
    session->idle = false;  // the dialog has no idle test: a running fit goes on
    // Starts at the opposite of the expected value, so the later comparison fails if the dialog
    // never appears.
    bool shownChecked = !c.before;
    ui.dialogResults = {c.ok};
    // Assigned rather than appended, so nothing is left over from the previous case. The edit
    // refers to locals of this loop pass and runs inside execute(), while they still exist.
    ui.dialogEdits = {[&](DialogDescription& d) {
      DialogField* box = d.find("Update 4D parameters before calculations");
      // Leaves only the lambda when the box is missing; the comparison of shownChecked then fails
      // as well.
      ASSERT_NE(box, nullptr);
      shownChecked = box->checked;
      box->checked = !box->checked;  // the user clicks the box
    }};
    EXPECT_TRUE(session->execute(CommandId::Control4D));
    EXPECT_FALSE(session->idle);
    EXPECT_EQ(shownChecked, c.before);
    EXPECT_EQ(session->coupledOpticsUpdate, c.after);
    const DialogDescription& shown = ui.dialogs.back();
    EXPECT_EQ(shown.title, "4D control dialog");
    ASSERT_EQ(shown.fields.size(), 1u);
    EXPECT_EQ(shown.fields[0].kind, DialogField::Kind::CheckBox);
  }
}

}  // namespace
}  // namespace kelta::testing
