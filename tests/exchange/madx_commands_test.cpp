// File|Import|from MAD-X TFS, File|Import|from MAD-X Sequence, File|Export|to MAD-X and the Functions table
// saved as a TFS table, driven through the session's commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/commands/exchange_commands.h"
#include "common/text_functions.h"
#include "exchange/exchange_session_test.h"
#include "exchange/tfs_table.h"
#include "lattice/template.h"

namespace kelta {
namespace {

using testing::readFile;

class MadxCommandsTest : public test::ExchangeSessionTest {};

// The keyword counts add up to the summary: 2 + 1 + 6 = 9 elements read and 1 + 1 + 4 = 6 written.
// Repeated elements share a definition, which is why 9 positions need only 6 elements.
TEST_F(MadxCommandsTest, TfsImportWritesTheLatticeAndEndsItsWindowWithTheCountsByKeyword) {
  ui.fileNames = {fixture("protons.tfs")};
  ASSERT_TRUE(session->execute(CommandId::ImportTfs));
  EXPECT_TRUE(ui.messages.empty());
  Lattice l;
  ASSERT_TRUE(test::analyseText(readFile(path("protons.opt")), l));
  EXPECT_EQ(l.positions.size(), 9u);
  TextWindow* window = windowTitled("Import from MAD-X 1");
  ASSERT_NE(window, nullptr);
  const std::vector<std::string> lines = splitLines(window->text());
  ASSERT_GE(lines.size(), 4u);
  // Splitting the window text can leave empty lines at its end. They are stepped over first, so
  // that the last four lines with text can be counted backwards.
  size_t last = lines.size() - 1;
  while (last > 0 && lines[last].empty()) --last;
  EXPECT_EQ(lines[last], "QUADRUPOLE   read 6, written 4, renamed 2, skipped 0");
  EXPECT_EQ(lines[last - 1], "MARKER       read 1, written 1, renamed 0, skipped 0");
  EXPECT_EQ(lines[last - 2], "DRIFT        read 2, written 1, renamed 0, skipped 0");
  EXPECT_EQ(lines[last - 3], "Elements read: 9, written: 6; skipped: none");
}

TEST_F(MadxCommandsTest, TfsImportOfAFileThatCannotBeReadSaysSoAndWritesNothing) {
  ui.fileNames = {path("missing.tfs")};
  // The return value is not looked at; what counts is the single message with the path and the
  // absence of a lattice file beside it.
  session->execute(CommandId::ImportTfs);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, path("missing.tfs"));
  EXPECT_EQ(ui.messages[0].caption, kOpenErrorCaption);
  EXPECT_FALSE(std::filesystem::exists(path("missing.opt")));
}

TEST_F(MadxCommandsTest, DeckImportReadsTheCalledStrengthsAndWritesBesideTheDeck) {
  std::filesystem::create_directory(path("optics"));
  // kqf is deferred and stands before scale is defined, so it gives 0.4 only if it is evaluated
  // after the whole file has been read. The file lies in a subfolder, which makes the CALL path
  // relative to the deck.
  ASSERT_TRUE(writeWholeFile(path("optics/strengths.str"), "kqf := 0.4 * scale;\nscale = 1;\n"));
  ASSERT_TRUE(writeWholeFile(path("ring.madx"), R"(beam, particle=proton, pc=1;
call, file="optics/strengths.str";
qf: quadrupole, l=0.5, k1:=kqf;
qd: quadrupole, l=0.5, k1:=-kqf;
d: drift, l=2;
ring: line=(4*(qf, d, qd, d));
use, period=ring;
)"));
  ui.fileNames = {path("ring.madx")};
  ASSERT_TRUE(session->execute(CommandId::ImportMadx));
  EXPECT_TRUE(ui.messages.empty());
  Lattice l;
  ASSERT_TRUE(test::analyseText(readFile(path("ring.opt")), l));
  // The line repeats a cell of four elements four times, which gives 16 positions, while qf, qd
  // and d are written once each.
  EXPECT_EQ(l.positions.size(), 16u);
  // KQF from the CALLed file: G = B rho K1 [kG/cm], B rho = 3.3356 p [kG cm] at p = 1000 MeV/c.
  EXPECT_NEAR(test::elementNamed(l, "qQF").G, 3.335640951981521 * 1000 * 0.4 * 1e-4, 1e-9);
  TextWindow* window = windowTitled("Import from MAD-X 1");
  ASSERT_NE(window, nullptr);
  const std::vector<std::string> lines = splitLines(window->text());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Elements read: 16, written: 3; skipped: none"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "QUADRUPOLE   read 8, written 2, renamed 0, skipped 0"),
            lines.end());
}

TEST_F(MadxCommandsTest, DeckImportThatIsRefusedWritesNothingAndSaysWhy) {
  ASSERT_TRUE(writeWholeFile(path("bad.madx"),
                             "beam;\nq: quadrupole, l=1, k1:=kq;\nr: line=(q, p);\nuse, period=r;\n"));
  ui.fileNames = {path("bad.madx")};
  session->execute(CommandId::ImportMadx);
  // A deck that opens but is refused explains itself in the text window, without a message box.
  // The missing deck further down takes the other way and raises a box.
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_FALSE(std::filesystem::exists(path("bad.opt")));
  TextWindow* window = windowTitled("Import from MAD-X 1");
  ASSERT_NE(window, nullptr);
  // Empty lines at the end are dropped, so the window closes with the reason, the summary and the
  // "Nothing was written" line, in that order.
  std::vector<std::string> lines = splitLines(window->text());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "Nothing was written to " + path("bad.opt"));
  // The reason, with the deck and the line, before the summary.
  EXPECT_EQ(lines[lines.size() - 3].rfind(path("bad.madx") + ", line 3: ", 0), 0u) << window->text();

  // The same session runs a second command. The message count was 0 until now, so exactly one
  // message must come from this run.
  ui.fileNames = {path("missing.madx")};
  session->execute(CommandId::ImportMadx);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, kOpenErrorCaption);
  EXPECT_FALSE(std::filesystem::exists(path("missing.opt")));
}

TEST_F(MadxCommandsTest, MadxExportWritesTheDeckWithATwissOfItsName) {
  typeLattice(latticeTemplate());
  const std::string out = path("template.madx");
  ui.fileNames = {out};
  ASSERT_TRUE(session->execute(CommandId::ExportMadx));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, out);
  EXPECT_EQ(ui.messages[0].caption, "Export is done to file");
  const std::string deck = readFile(out);
  EXPECT_NE(deck.find("MACHINE: LINE=(o, D, o, qF, o, D, o, qD);\n"), std::string::npos);
  // The deck names its TWISS file after itself, without the folder: template.madx asks for
  // template.tfs.
  EXPECT_NE(deck.find("FILE=\"template.tfs\";\n"), std::string::npos);

  // The folder does not exist, so opening the file fails. Messages pile up over both exports,
  // hence the count of 2 and index 1.
  ui.fileNames = {path("no/such/folder/line.madx")};
  session->execute(CommandId::ExportMadx);
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].caption, "Error to open file for save. File name -");
}

TEST_F(MadxCommandsTest, SavingTheFunctionsUnderATfsNameWritesATfsTable) {
  typeLattice(latticeTemplate());
  // The ending is in capitals on purpose: the choice of the TFS format must not depend on its
  // case.
  const std::string out = path("functions.TFS");
  ui.fileNames = {out};
  ASSERT_TRUE(session->execute(CommandId::SaveFunctions));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "Save is done to file -");
  const std::string text = readFile(out);
  // Reading the file back with the importer's own table reader checks its header and rows without
  // fixing their layout.
  TfsReader t(text);
  ASSERT_TRUE(t.readHeader()) << t.error();
  EXPECT_EQ(t.column("BETX"), 4);
  int rows = 0;
  while (t.nextRow()) ++rows;
  // The loop can also end at a row that cannot be read, so the error is looked at before the row
  // count is trusted.
  EXPECT_TRUE(t.error().empty());
  EXPECT_EQ(rows, 10);  // start, eight positions, end
}

}  // namespace
}  // namespace kelta
