/*
 * Runs import and export on small decks and checks the exit status, the texts on the two streams
 * and the file written. The streams out and err and the scratch paths come from the fixture, and
 * out and err keep their contents from one call to the next within a test. Refusals matter as much
 * as successes: a refused import must return 1, give its reason and leave no output file behind.
 */
#include "cli/exchange_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "scratch_command_test.h"

namespace kelta::cli {
namespace {

const std::string kData = std::string(KELTA_TEST_DATA) + "/exchange/";

class ExchangeCommandTest : public support::ScratchCommandTest {};

TEST_F(ExchangeCommandTest, ImportPrintsTheWindowLinesAndWritesTheLattice) {
  ImportCommandOptions o;
  o.format = "mad";
  o.input = kData + "all_keywords.twiss";
  o.output = path("keys.opt");
  o.mass = "$Me";
  EXPECT_EQ(runImport(o, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("Conversion is finished to the file     " + *o.output + "\n"), std::string::npos);
  EXPECT_NE(out.str().find("Elements read: 23, written: 25; skipped: 1"), std::string::npos);
  const std::string written = kelta::testing::readFile(*o.output);
  EXPECT_NE(written.find("Energy[MeV]=1499.489   Mass[MeV]=0.5110034"), std::string::npos) << written;
}

TEST_F(ExchangeCommandTest, ImportFailsOnABadMassOrAFailedConversion) {
  ImportCommandOptions o;
  o.format = "mad";
  o.input = kData + "all_keywords.twiss";
  o.output = path("keys.opt");
  o.mass = "$Mu";
  EXPECT_EQ(runImport(o, out, err), 1);
  EXPECT_EQ(err.str(), "MAD import: Particle mass is not correctly determined\n");
  // The streams are not cleared after the first failure, so err still begins with the message
  // about the mass. This failure is therefore looked up in out, where the conversion reports its
  // own errors.
  o.format = "resolve";  // a twiss file is no RESOLVE file
  EXPECT_EQ(runImport(o, out, err), 1);
  EXPECT_NE(out.str().find("ERROR: The first line is not START_VALUES\n"), std::string::npos);
}

TEST_F(ExchangeCommandTest, AnImportThatIsRefusedLeavesNoFile) {
  kelta::testing::writeFile(path("bad.res"),
                            "START_VALUES, ENERGY=1.;\nD1: WIGGLER, LENGTH=1;\nEND_BEAM_LINE;\n");
  struct Case {
    std::string format, input;
    std::optional<double> energy;
    std::string said;
  };
  // An energy of 0.0 is a given value and is checked against the mass, here the default of 938.28
  // MeV since no mass is set; std::nullopt means that none was given.
  const std::vector<Case> cases{
      {"mad", kData + "all_keywords.twiss", 0.0,
       "Total energy (Ekin+mass) of 0 MeV must be above the particle mass of 938.28 MeV\n"},
      {"resolve", path("bad.res"), std::nullopt, "Error 4 in DecodeLine function at line 1.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ImportCommandOptions o;
    o.format = c.format;
    o.input = c.input;
    o.output = path("refused.opt");
    o.totalEnergy = c.energy;
    // Both cases share the fixture's streams, and err is compared whole below, so text left from
    // the previous case would fail it.
    out.str("");
    err.str("");
    EXPECT_EQ(runImport(o, out, err), 1);
    EXPECT_NE(out.str().find(c.said), std::string::npos) << out.str();
    EXPECT_EQ(err.str(), "Nothing was written to " + *o.output + "\n");
    EXPECT_FALSE(std::filesystem::exists(*o.output));
  }
}

TEST_F(ExchangeCommandTest, ExportWritesTheDeckAndPrintsTheSummary) {
  ExportCommandOptions o;
  o.format = "resolve";
  o.lattice = std::string(KELTA_EXAMPLES) + "/template.opt";
  o.output = path("template.res");
  // Dropping the first letter turns qF into F, but qD would become D, a name the lattice already
  // uses, so it stays whole and only one element counts as renamed.
  o.hideFirstLetter = true;
  EXPECT_EQ(runExport(o, out, std::cerr), 0);
  EXPECT_NE(
      out.str().find("Elements read: 4, written: 8; skipped: none; renamed: 1 (qD kept whole: D is taken)"),
      std::string::npos)
      << out.str();
  EXPECT_NE(kelta::testing::readFile(o.output).find("\nF : QUAD,  LENGTH=0.2,  B1=8;\n"), std::string::npos);
}

}  // namespace
}  // namespace kelta::cli
