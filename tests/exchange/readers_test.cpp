// What every reader of a foreign file promises: a lattice that analyses, or a refusal that names
// the file, the line and the field, with the conversion marked as failed so that nothing is written.
#include <gtest/gtest.h>

#include <functional>

#include "exchange/dimad_import.h"
#include "exchange/exchange_test_support.h"
#include "exchange/mad_import.h"
#include "exchange/resolve_import.h"

namespace kelta {
namespace {

using test::readData;

using Reader = std::function<ConversionResult(const std::string&)>;

// These wrappers give the importers one signature, so that a table of cases can hold any of them.
// The text is passed in memory, and the input name matters because the expected messages quote it.
// The callback supplies a fixed beam, so the test needs no answer from a user.
ConversionResult readMad(const std::string& text) {
  return importMad(text, {"in.twiss", "out.opt"}, [](const std::string&) {
    return std::optional<MadBeam>(MadBeam{1500, kMadElectronMass});
  });
}
ConversionResult readDimad(const std::string& text) {
  return importDimad(text, {"in.out", "out.opt"}, kDimadDefaultMass);
}
ConversionResult readResolve(const std::string& text) { return importResolve(text, {"in.res", "out.opt"}); }

TEST(Readers, EveryFixtureBecomesALatticeThatAnalyses) {
  const std::vector<std::pair<std::string, Reader>> fixtures{{"all_keywords.twiss", readMad},
                                                             {"fixed_width.twiss", readMad},
                                                             {"fodo.out", readDimad},
                                                             {"line.res", readResolve}};
  // An ASSERT that fails here ends the whole test, so the fixtures after it are not tried; the
  // EXPECTs let the loop go on.
  for (const auto& [name, read] : fixtures) {
    SCOPED_TRACE(name);
    const ConversionResult r = read(readData(name));
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.windowLines);
    Lattice l;
    EXPECT_TRUE(test::analyseText(r.output, l)) << r.output;
    EXPECT_FALSE(l.positions.empty());
  }
}

struct Refusal {
  std::string fixture;  // the file changed, or empty for a text of its own
  std::string from, to;
  std::string lastLine;
};

// Only the first occurrence of the searched text is replaced, so it must be long enough to hit the
// intended field. With no fixture, the replacement is the whole input and the search text is
// unused.
std::string changed(const Refusal& c) {
  if (c.fixture.empty()) return c.to;
  std::string text = readData(c.fixture);
  const size_t at = text.find(c.from);
  // An ASSERT cannot stand in a function that returns a value, hence the EXPECT and the separate
  // test below: replace with npos would throw.
  EXPECT_NE(at, std::string::npos) << c.from;
  if (at != std::string::npos) text.replace(at, c.from.size(), c.to);
  return text;
}

const std::string kResolveStart = "START_VALUES, ENERGY=1.;\n";

TEST(Readers, AValueThatIsNoFiniteNumberIsRefusedWithFileLineAndField) {
  const std::vector<std::pair<Refusal, Reader>> cases{
      {{"fixed_width.twiss", "0.000000000E+00-1.500000000E+00", "0.000000000E+00            -nan",
        "<-nan> is not a finite number: in.twiss, line 23, field 4"},
       readMad},
      {{"fixed_width.twiss", "-5.000000000E-01 1.000000000E+01", "-5.000000000E-01           1e999",
        "<1e999> is not a finite number: in.twiss, line 5, field 2"},
       readMad},
      {{"fixed_width.twiss", "QUADQF               5.000000000E-01 0.000000000E+00 1.200000000E+00",
        "QUADQF               5.000000000E-01 0.000000000E+00 1.2O0000000E+00",
        "Cannot read <1.2O0000000E+00> as a number: in.twiss, line 13, field 4"},
       readMad},
      {{"fodo.out", "LENGTH = 0.25 (M)   STRENGTH = 1.6", "LENGTH = nan (M)   STRENGTH = 1.6",
        "<nan> is not a finite number: in.out, line 13, field LENGTH"},
       readDimad},
      {{"fodo.out", "STRENGTH = 2.5 (/M**3)", "STRENGTH = -inf (/M**3)",
        "<-inf> is not a finite number: in.out, line 21, field STRENGTH"},
       readDimad},
      {{"fodo.out", "   1.000511006   0.000", "   inf   0.000",
        "<inf> is not a finite number: in.out, line 8, field 1"},
       readDimad},
      {{"fodo.out", " 2    QF1            0.750000", " 2    QF1            0.75m",
        "Cannot read <0.75m> as a number: in.out, line 35, field 3"},
       readDimad},
      {{"", "", kResolveStart + "D1: DRIFT, LENGTH=nan;\nEND_BEAM_LINE;\n",
        "<nan> is not a finite number: in.res, line 2, field LENGTH"},
       readResolve},
      {{"", "", kResolveStart + "\nB1: BEND, LENGTH=1,\n  B0=5, B1=1e999;\nEND_BEAM_LINE;\n",
        "<1e999> is not a finite number: in.res, line 3, field B1"},
       readResolve},
      {{"", "", kResolveStart + "D1: DRIFT, LENGTH=1.0.0;\nEND_BEAM_LINE;\n",
        "Cannot read <1.0.0> as a number: in.res, line 2, field LENGTH"},
       readResolve},
      {{"", "", "START_VALUES, ENERGY=inf, DISTANCE=0.;\nEND_BEAM_LINE;\n",
        "<inf> is not a finite number: in.res, line 1, field ENERGY"},
       readResolve},
  };
  for (const auto& [c, read] : cases) {
    SCOPED_TRACE(c.lastLine);
    const ConversionResult r = read(changed(c));
    EXPECT_FALSE(r.ok);
    // Must stop here when there are no lines, because back() on an empty vector is undefined.
    ASSERT_FALSE(r.windowLines.empty());
    // Only the last line is fixed; a reader may report other things before it.
    EXPECT_EQ(r.windowLines.back(), c.lastLine);
  }
}

}  // namespace
}  // namespace kelta
