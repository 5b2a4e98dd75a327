// File|Import|from MAD-X TFS, File|Export|to MAD-X and the Functions table saved as a TFS table,
// driven through the session's commands.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/exchange_commands.h"
#include "exchange/exchange_session_test.h"
#include "exchange/tfs_table.h"
#include "lattice/template.h"

namespace kelta {
namespace {

using testing::readFile;

class MadxCommandsTest : public test::ExchangeSessionTest {};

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
  size_t last = lines.size() - 1;
  while (last > 0 && lines[last].empty()) --last;
  EXPECT_EQ(lines[last], "QUADRUPOLE   read 6, written 4, renamed 2, skipped 0");
  EXPECT_EQ(lines[last - 1], "MARKER       read 1, written 1, renamed 0, skipped 0");
  EXPECT_EQ(lines[last - 2], "DRIFT        read 2, written 1, renamed 0, skipped 0");
  EXPECT_EQ(lines[last - 3], "Elements read: 9, written: 6; skipped: none");
}

TEST_F(MadxCommandsTest, TfsImportOfAFileThatCannotBeReadSaysSoAndWritesNothing) {
  ui.fileNames = {path("missing.tfs")};
  session->execute(CommandId::ImportTfs);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, path("missing.tfs"));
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
  EXPECT_NE(deck.find("FILE=\"template.tfs\";\n"), std::string::npos);

  ui.fileNames = {path("no/such/folder/line.madx")};
  session->execute(CommandId::ExportMadx);
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].caption, "Error to open file for save. File name -");
}

TEST_F(MadxCommandsTest, SavingTheFunctionsUnderATfsNameWritesATfsTable) {
  typeLattice(latticeTemplate());
  const std::string out = path("functions.TFS");
  ui.fileNames = {out};
  ASSERT_TRUE(session->execute(CommandId::SaveFunctions));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "Save is done to file -");
  const std::string text = readFile(out);
  TfsReader t(text);
  ASSERT_TRUE(t.readHeader()) << t.error();
  EXPECT_EQ(t.column("BETX"), 4);
  int rows = 0;
  while (t.nextRow()) ++rows;
  EXPECT_TRUE(t.error().empty());
  EXPECT_EQ(rows, 10);  // start, eight positions, end
}

}  // namespace
}  // namespace kelta
