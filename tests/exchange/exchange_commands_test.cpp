/*
 * Runs the import and export commands through a scripted user interface. Each test first queues
 * its answers (file names, dialog edits, typed inputs, dialog results), then executes one command
 * and checks the dialogs and messages recorded, the files in the scratch folder and the text
 * windows. The queues must be filled before execute, since the command takes its answers while it
 * runs. Converted lattices are read back through the analysis, so an import passes only if its
 * output is a valid lattice.
 */
#include "app/commands/exchange_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "exchange/exchange_session_test.h"
#include "lattice/template.h"

namespace kelta {
namespace {

using testing::readFile;

class ExchangeCommandsTest : public test::ExchangeSessionTest {};

TEST_F(ExchangeCommandsTest, MadImportAsksTheBeamAgainAfterAnUnknownMass) {
  const std::string input = fixture("all_keywords.twiss");
  ui.fileNames = {input};
  // One edit is applied to each dialog in turn: $Mx names no known mass and brings the question
  // back, $Me then ends it. That gives two dialogs and one message.
  ui.dialogEdits = {[](DialogDescription& d) { d.find("Particle mass [MeV]")->text = "$Mx"; },
                    [](DialogDescription& d) { d.find("Particle mass [MeV]")->text = "$Me"; }};
  ASSERT_TRUE(session->execute(CommandId::ImportMad));
  ASSERT_EQ(ui.dialogs.size(), 2u);
  EXPECT_EQ(ui.dialogs[0].title, "Import from MAD");
  EXPECT_EQ(ui.dialogs[0].find("Total energy (Ekin+mass) [MeV]")->text, "1500");
  EXPECT_NE(ui.dialogs[0].find("$Mp or $Me can be used to determine the proton or electron masses"), nullptr);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Particle mass is not correctly determined");
  EXPECT_EQ(ui.messages[0].caption, "MAD import");

  Lattice l;
  ASSERT_TRUE(test::analyseText(readFile(path("all_keywords.opt")), l));
  // The tolerance is tight enough to tell this electron mass from the 0.511006 used in the export
  // tests, which is 2.6e-6 away.
  EXPECT_NEAR(l.header.Mass, 0.5110034, 1e-7);
  TextWindow* window = windowTitled("Import from MAD 1");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->isModified());
  EXPECT_NE(window->text().find("Conversion is finished to the file     " + path("all_keywords.opt")),
            std::string::npos);
  // The written count may exceed the read count, because one foreign element can become several
  // lattice elements.
  EXPECT_NE(window->text().find("Elements read: 23, written: 25; skipped: 1"), std::string::npos);
}

TEST_F(ExchangeCommandsTest, MadImportAsksAgainForATotalEnergyNotAboveTheMass) {
  ui.fileNames = {fixture("all_keywords.twiss")};
  ui.dialogEdits = {[](DialogDescription& d) { d.find("Total energy (Ekin+mass) [MeV]")->text = "0"; },
                    [](DialogDescription& d) { d.find("Total energy (Ekin+mass) [MeV]")->text = "2000"; }};
  ASSERT_TRUE(session->execute(CommandId::ImportMad));
  ASSERT_EQ(ui.dialogs.size(), 2u);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            "Total energy (Ekin+mass) of 0 MeV must be above the particle mass of 938.28 MeV");
  EXPECT_EQ(ui.messages[0].caption, "MAD import");
  Lattice l;
  ASSERT_TRUE(test::analyseText(readFile(path("all_keywords.opt")), l));
  // The dialog takes total energy but the header holds kinetic energy: 2000 - 938.2796 = 1061.7204
  // MeV.
  EXPECT_NEAR(l.header.Energy, 2000 - 938.2796, 1e-4);
}

TEST_F(ExchangeCommandsTest, AFailedImportWritesNoFileAndSaysSo) {
  // The nan stands on the second line of the text, which is the line number the refusal must give.
  testing::writeFile(path("broken.res"),
                     "START_VALUES, ENERGY=1.;\nD1: DRIFT, LENGTH=nan;\nEND_BEAM_LINE;\n");
  ui.fileNames = {path("broken.res")};
  session->execute(CommandId::ImportResolve);
  EXPECT_FALSE(std::filesystem::exists(path("broken.opt")));
  TextWindow* window = windowTitled("Import from RESOLVE 1");
  ASSERT_NE(window, nullptr);
  EXPECT_NE(
      window->text().find("<nan> is not a finite number: " + path("broken.res") + ", line 2, field LENGTH\n"),
      std::string::npos)
      << window->text();
  EXPECT_NE(window->text().find("Nothing was written to " + path("broken.opt")), std::string::npos);
}

TEST_F(ExchangeCommandsTest, AnExistingOutputIsNamedAgainOrTheImportCancelled) {
  const std::string input = fixture("line.res");
  testing::writeFile(path("line.opt"), "keep me");
  // The second answer goes to the question for another output name, asked because line.opt already
  // exists; nullopt cancels it.
  ui.fileNames = {input, std::nullopt};
  session->execute(CommandId::ImportResolve);
  EXPECT_EQ(readFile(path("line.opt")), "keep me");
  EXPECT_EQ(windowTitled("Import from RESOLVE 1"), nullptr);

  // The same input again, now with a new name for the output. The window is still number 1 because
  // the cancelled run opened none.
  ui.fileNames = {input, path("other.opt")};
  session->execute(CommandId::ImportResolve);
  EXPECT_EQ(readFile(path("line.opt")), "keep me");
  Lattice l;
  EXPECT_TRUE(test::analyseText(readFile(path("other.opt")), l));
  EXPECT_NE(windowTitled("Import from RESOLVE 1"), nullptr);
}

TEST_F(ExchangeCommandsTest, DimadImportTakesTheMassOfItsQuestion) {
  ui.fileNames = {fixture("fodo.out")};
  // DIMAD import asks for the mass as a single typed input, not in a dialog.
  ui.inputs = {std::string("938.272")};
  session->execute(CommandId::ImportDimad);
  Lattice l;
  ASSERT_TRUE(test::analyseText(readFile(path("fodo.opt")), l));
  EXPECT_NEAR(l.header.Mass, 938.272, 1e-9);
  EXPECT_NE(windowTitled("Import from DIMAD 1"), nullptr);
}

TEST_F(ExchangeCommandsTest, AForeignFileThatCannotBeReadIsNamedInTheMessage) {
  ui.fileNames = {path("missing.twiss")};
  session->execute(CommandId::ImportMad);
  ASSERT_EQ(ui.messages.size(), 1u);
  // The path is the message text and the error itself is the caption, so both are checked.
  EXPECT_EQ(ui.messages[0].text, path("missing.twiss"));
  EXPECT_EQ(ui.messages[0].caption, "Error to open file - ");
}

TEST_F(ExchangeCommandsTest, ExportWritesTheFileAndSaysWhere) {
  typeLattice(latticeTemplate());
  const std::string out = path("template.mad");
  ui.fileNames = {out};
  ASSERT_TRUE(session->execute(CommandId::ExportMad));
  ASSERT_EQ(ui.dialogs.size(), 1u);
  EXPECT_EQ(ui.dialogs[0].title, "Export Dialog");
  EXPECT_FALSE(ui.dialogs[0].find("Hide the first letter of element names")->checked);
  EXPECT_FALSE(ui.dialogs[0].find("Convert RF cavities to the linac style cavity (LCAV)")->checked);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, out);
  EXPECT_EQ(ui.messages[0].caption, "Export is done to file");
  EXPECT_NE(readFile(out).find("MACHINE: LINE=(o, D, o, qF, o, D, o, qD)"), std::string::npos);
  // The export summary goes to the session's text output window, not to a window titled after the
  // command as with the imports.
  TextWindow* summary = host.textWindow(session->textOutput);
  ASSERT_NE(summary, nullptr);
  EXPECT_NE(summary->text().find("Elements read: 4, written: 4; skipped: none"), std::string::npos);
}

TEST_F(ExchangeCommandsTest, ExportEndsWithoutWritingWhenCancelledOrUnwritable) {
  typeLattice(latticeTemplate());
  // False cancels the export dialog. It is used up by this command, so the DIMAD export below gets
  // past its own dialog and reaches the file.
  ui.dialogResults = {false};
  session->execute(CommandId::ExportResolve);
  EXPECT_TRUE(ui.messages.empty());

  ui.fileNames = {path("no/such/folder/line.dmd")};
  session->execute(CommandId::ExportDimad);
  // The cancelled export left no message, so this one can only come from the folder that does not
  // exist.
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "Error to open file for save. File name -");
}

}  // namespace
}  // namespace kelta
