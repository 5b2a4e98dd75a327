// kelta-cli import tfs, import madx, export madx and functions --tfs.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "cli/exchange_command.h"
#include "cli/report_command.h"
#include "common/text_functions.h"
#include "lattice/template.h"
#include "scratch_command_test.h"

namespace kelta::cli {
namespace {

const std::string kData = std::string(KELTA_TEST_DATA) + "/exchange/";

class MadxCommandTest : public support::ScratchCommandTest {};

TEST_F(MadxCommandTest, TfsImportPrintsItsReportAndTheCountsByKeywordToStandardError) {
  ImportCommandOptions o;
  o.format = "tfs";
  o.input = kData + "protons.tfs";
  o.output = path("protons.opt");
  EXPECT_EQ(runImport(o, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("Conversion is finished to the file     " + *o.output + "\n"), std::string::npos);
  // The rows by keyword add up to the first line: 2+1+6 = 9 read and 1+1+4 = 6 written. The whole
  // of err is compared, so a new line or a change in column width shows here.
  EXPECT_EQ(err.str(),
            "Elements read: 9, written: 6; skipped: none\n"
            "DRIFT        read 2, written 1, renamed 0, skipped 0\n"
            "MARKER       read 1, written 1, renamed 0, skipped 0\n"
            "QUADRUPOLE   read 6, written 4, renamed 2, skipped 0\n");
  EXPECT_NE(kelta::testing::readFile(*o.output).find("qQF_2 \tL[cm]=25"), std::string::npos);

  // A broken table fails and writes nothing.
  o.input = kData + "madx_line.opt";
  // A fresh name is needed, because protons.opt exists from the import above and would defeat the
  // check that nothing was written. The missing table below can reuse this name, since it is still
  // absent.
  o.output = path("broken.opt");
  EXPECT_EQ(runImport(o, out, err), 1);
  EXPECT_FALSE(std::filesystem::exists(*o.output));

  // So does a table that is not there.
  o.input = path("missing.tfs");
  EXPECT_EQ(runImport(o, out, err), 1);
  EXPECT_FALSE(std::filesystem::exists(*o.output));
}

TEST_F(MadxCommandTest, DeckImportWritesTheSequenceTheDeckUsesOrTheOneNamed) {
  struct Case {
    std::string sequence, comment;
    const char* counts;
  };
  // An empty name leaves the choice to the deck, which uses RING. The name cell is given in small
  // letters and still finds the sequence reported as CELL.
  const Case cases[] = {
      {"", "# SEQUENCE: RING\n", "Elements read: 120, written: 64; skipped: none\n"},
      {"cell", "# SEQUENCE: CELL\n", "Elements read: 15, written: 15; skipped: none\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence);
    ImportCommandOptions o;
    o.format = "madx";
    o.input = kData + "madx/sequence_ring.madx";
    o.output = path("ring.opt");
    o.sequence = c.sequence;
    // The counts must stand at the very start of err, so what the previous case wrote has to go
    // first.
    out.str("");
    err.str("");
    EXPECT_EQ(runImport(o, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("Conversion is finished to the file     " + *o.output + "\n"),
              std::string::npos);
    EXPECT_EQ(err.str().rfind(c.counts, 0), 0u) << err.str();
    EXPECT_NE(err.str().find("\nQUADRUPOLE   read"), std::string::npos) << err.str();
    EXPECT_NE(kelta::testing::readFile(*o.output).find(c.comment), std::string::npos);
  }
}

TEST_F(MadxCommandTest, DeckImportThatIsRefusedSaysWhereOnStandardErrorAndWritesNothing) {
  // The element that cannot be converted sits on the third line of this deck, the line number the
  // first message below has to name.
  ASSERT_TRUE(writeWholeFile(path("turn.madx"),
                             "beam;\nq: quadrupole, l=1;\ny: yrotation, angle=0.1;\n"
                             "l1: line=(q, y); use, period=l1;\n"));
  struct Case {
    std::string format, input, sequence, said;
  };
  // The cases fail for different reasons: an element that cannot be converted, an unknown
  // sequence, a file that is absent and an option that does not fit the format. In the last one
  // protons.tfs itself is good, as the TFS import test shows, so the sequence name alone causes
  // the refusal.
  const Case cases[] = {
      {"madx", path("turn.madx"), "", "turn.madx, line 3: YROTATION Y of ANGLE = 0.1 rad"},
      {"madx", kData + "madx/sequence_ring.madx", "nope",
       "sequence_ring.madx: the deck has no SEQUENCE or LINE nope\n"},
      {"madx", path("missing.madx"), "", "Error to open file - : " + path("missing.madx") + "\n"},
      {"tfs", kData + "protons.tfs", "ring", "--sequence is read for a MAD-X deck (madx) only\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ImportCommandOptions o;
    o.format = c.format;
    o.input = c.input;
    o.output = path("refused.opt");
    o.sequence = c.sequence;
    err.str("");
    EXPECT_EQ(runImport(o, out, err), 1);
    EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
    // All cases share this output path, so a file written by one of them would also fail those
    // after it.
    EXPECT_FALSE(std::filesystem::exists(*o.output));
  }
}

TEST_F(MadxCommandTest, MadxExportAndTheFunctionsAsATfsTable) {
  ExportCommandOptions e;
  e.format = "madx";
  e.lattice = std::string(KELTA_EXAMPLES) + "/ring.opt";
  e.output = path("ring.madx");
  e.ring = true;
  EXPECT_EQ(runExport(e, out, std::cerr), 0);
  EXPECT_NE(out.str().find("Elements read: 4, written: 4; skipped: none"), std::string::npos) << out.str();
  const std::string deck = kelta::testing::readFile(e.output);
  // Here ring.tfs is only text in the exported deck; the table read further down is written by
  // runReport.
  EXPECT_NE(deck.find("TWISS, FILE=\"ring.tfs\";\n"), std::string::npos) << deck;

  ReportOptions r;
  r.lattice = e.lattice;
  r.ring = true;
  r.tfs = path("ring.tfs");
  // The filter applies to the TFS table as well: the quadrupole qfa stays and the drift o1a is
  // left out.
  r.dialog.filter = "q*";
  EXPECT_EQ(runReport(CommandId::Functions, r, out), 0);
  const std::string table = kelta::testing::readFile(*r.tfs);
  EXPECT_NE(table.find("\"qfa\""), std::string::npos);
  EXPECT_EQ(table.find("\"o1a\""), std::string::npos);

  // A ring of one drift does not close, and nothing is written.
  std::string drift = latticeTemplate();
  // The 17 characters replaced are the whole sequence of elements, leaving a single o. A drift has
  // no focusing: its matrix has trace 2, while periodic beta functions need a trace between -2 and
  // 2. The ring option is still set from above, so the lattice has to close.
  drift.replace(drift.find("o D o qF o D o qD"), 17, "o");
  r.lattice = path("drift.opt");
  ASSERT_TRUE(writeWholeFile(r.lattice, drift));
  // Another name than ring.tfs, which already exists, so that the check for a missing file tells
  // something.
  r.tfs = path("unstable.tfs");
  EXPECT_EQ(runReport(CommandId::Functions, r, out), 1);
  EXPECT_FALSE(std::filesystem::exists(*r.tfs));
}

}  // namespace
}  // namespace kelta::cli
