// kelta-cli check, compress, scale-energy and inverse.
#include "cli/edit_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "cli_test_support.h"
#include "common/text_buffer.h"
#include "common/text_functions.h"

namespace kelta::cli {
namespace {

using support::captureRun;
using support::CliRun;
using support::kData;
using support::kExamples;

// runEdit takes its error stream as an argument. It has to be std::cerr here, because captureRun
// fills err from the captured standard error and a separate stream would leave err empty.
CliRun run(EditCommand command, const EditOptions& options) {
  return captureRun([&](std::ostream& out) { return runEdit(command, options, out, std::cerr); });
}

// Returns the first match, whole and with its trailing blanks, so the expected strings must carry
// those blanks too. When nothing matches, "(none)" makes the comparison fail with a readable
// value.
std::string lineStartingWith(const std::string& text, const std::string& start) {
  for (const std::string& line : splitLines(text))
    if (line.rfind(start, 0) == 0) return line;
  return "(none)";
}

TEST(EditCommand, CheckPrintsTheFindings) {
  EditOptions o;
  o.lattice = kExamples + "/template.opt";
  const CliRun r = run(EditCommand::Check, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Check is finished\n");

  o.lattice = kData + "/batch_magnets.opt";  // every element is used once at least
  EXPECT_EQ(run(EditCommand::Check, o).out, "Check is finished\n");

  o.lattice = kData + "/broken.opt";
  EXPECT_EQ(run(EditCommand::Check, o).status, 1);
}

TEST(EditCommand, ScaleEnergyAndInversePrintTheChangedText) {
  EditOptions o;
  o.lattice = kExamples + "/template.opt";
  o.energy = 400;
  CliRun r = run(EditCommand::ScaleEnergy, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineStartingWith(r.out, "Energy"), "Energy[MeV]=400        Mass[MeV]=0.511006 ");

  // The refused energy stays in o for the inverse calls below, which succeed all the same: inverse
  // does not depend on it.
  o.energy = -1;
  EXPECT_EQ(run(EditCommand::ScaleEnergy, o).status, 1);

  r = run(EditCommand::Inverse, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineStartingWith(r.out, "qD o D"), "qD o D o qF o D ");
  EXPECT_EQ(lineStartingWith(r.out, "D "), "D L[cm]=100. B[kG]=5.25298");  // no --fields

  // Besides the reversed order of elements, the field now changes sign: 5.25298 kG becomes
  // -5.25298 kG. In the call above it kept its sign.
  o.invertFields = true;
  const std::string file = (std::filesystem::temp_directory_path() / "kelta-cli-inverse.opt").string();
  o.output = file;
  r = run(EditCommand::Inverse, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(lineStartingWith(support::readFile(file), "D ").find("B[kG]=-5.25298"), std::string::npos);
  std::filesystem::remove(file);
}

TEST(EditCommand, CompressPrintsOrWritesTheCompressedLattice) {
  EditOptions o;
  o.lattice = kExamples + "/template.opt";
  // The offset ends up in the name of the new drift, oD3, which takes the place of o between the
  // magnets.
  o.offset = "3";
  CliRun r = run(EditCommand::Compress, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineStartingWith(r.out, "oD3 D"), "oD3 D oD3 qF oD3 D oD3 qD  ");
  EXPECT_EQ(lineStartingWith(r.out, "oD3 \t"), "oD3 \t L[cm]=10       ");

  const std::string file = (std::filesystem::temp_directory_path() / "kelta-cli-template.opc").string();
  // With a file given, the lattice goes there and standard output carries the two summary lines
  // instead. The counts are of distinct drifts, not of their places in the line: the single drift
  // stands there four times.
  o.output = file;
  r = run(EditCommand::Compress, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Source file " + o.lattice + " inculudes 1 drifts\nNew file " + file + " replaces them by 1\n");
  EXPECT_NE(support::readFile(file).find("end list\n"), std::string::npos);
  std::filesystem::remove(file);

  o.lattice = kData + "/missing.opt";
  r = run(EditCommand::Compress, o);
  EXPECT_EQ(r.status, 1);
  // Standard error takes the path whole: no blank inside it as a message box would put.
  EXPECT_EQ(r.err, "Error to open file -: " + o.lattice + "\n");
}

}  // namespace
}  // namespace kelta::cli
