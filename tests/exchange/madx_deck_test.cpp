/*
 * Checks the reader of MAD-X decks from the bottom up: first single expressions against a small
 * made-up scope, then whole decks given as text or as files. Most deck tests go through machineOf,
 * which expects the read to succeed, and placedOf, which drops the elements the reader filled in.
 * Stored decks are compared row by row with TWISS tables, so the expansion is measured against
 * MAD-X itself. Refusals are compared with their full message, which starts with "deck.madx" and
 * the line of the statement for decks given as text. Tests with CALL replace the reading of files
 * by a lookup in a map.
 */
#include "exchange/madx_deck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "common/format.h"
#include "exchange/exchange_test_support.h"
#include "exchange/madx_expression.h"
#include "exchange/tfs_table.h"

namespace kelta {
namespace {

using A = MadxAttribute;

const std::string kMadxData = test::kExchangeData + "madx/";

// Nothing is read from a file named deck.madx; the name is what messages start with and what a
// CALL is resolved against.
MadxReadResult readText(const std::string& text, MadxReadOptions options = {}) {
  return readMadxText(text, "deck.madx", options);
}

// A deck whose machine must read; the failure shows the reader's message.
MadxMachine machineOf(const std::string& text, MadxReadOptions options = {}) {
  // A function that returns a value cannot use ASSERT, so a failed read is reported here and the
  // caller goes on with whatever machine the result holds.
  MadxReadResult r = readText(text, std::move(options));
  EXPECT_TRUE(r.ok) << r.error;
  return std::move(r.machine);
}

// The placed elements that are not drifts or markers filled in by the reader.
std::vector<MadxPlaced> placedOf(const MadxMachine& m) {
  // The reader marks the drifts in the gaps and the start and end markers as filled. A drift or
  // marker written in the deck is not marked and stays in the list.
  std::vector<MadxPlaced> out;
  std::copy_if(m.elements.begin(), m.elements.end(), std::back_inserter(out),
               [](const MadxPlaced& p) { return !p.filled; });
  return out;
}

// Joins the names with single blanks, so that an expected order can be written as one string.
std::string namesOf(const std::vector<MadxPlaced>& elements) {
  std::string s;
  for (const MadxPlaced& p : elements) s += (s.empty() ? "" : " ") + p.name;
  return s;
}

// --- The expression evaluator ------------------------------------------------------------------

// A scope of a few variables (a = 2, b = 3) and one element attribute (q->l = 0.5).
class TableScope : public MadxScope {
 public:
  // Gives each distinct name a number, its index in names. A name seen again gets its old number
  // and a new one is added at the end, so numbers already compiled into an expression stay valid.
  int symbol(std::string_view name) override {
    const std::string n(name);
    const auto it = std::find(names.begin(), names.end(), n);
    if (it != names.end()) return static_cast<int>(it - names.begin());
    names.push_back(n);
    return static_cast<int>(names.size()) - 1;
  }
  // -1 means that there is no such attribute; this is what makes "q->k9" fail.
  int attribute(std::string_view name) override { return name == "l" ? 0 : -1; }
  // Looks the number up as a name again and knows a and b only. Any other name sets the error and
  // returns false, which is how "c + 1" comes to its message.
  bool variable(int s, double& value, std::string& error) override {
    const std::map<std::string, double> values{{"a", 2}, {"b", 3}};
    const auto it = values.find(names[static_cast<size_t>(s)]);
    if (it == values.end()) {
      error = names[static_cast<size_t>(s)] + " undefined";
      return false;
    }
    value = it->second;
    return true;
  }
  // The attribute number can be ignored, because attribute() accepts no name but l.
  bool elementAttribute(int s, int, double& value, std::string& error) override {
    if (names[static_cast<size_t>(s)] != "q") {
      error = "no element";
      return false;
    }
    value = 0.5;
    return true;
  }
  // Position is meaning here: removing or sorting entries would change what the numbers handed out
  // by symbol() stand for.
  std::vector<std::string> names;
};

// One expression with its value, or with NAN and the exact message when it must fail. Cases that
// succeed leave error at its empty default.
struct ExpressionCase {
  const char* text;
  double value;  // NAN: an error is expected
  const char* error = "";
};

TEST(MadxExpression, EvaluatesTheLanguagesArithmeticAndReportsWhatItCannotRead) {
  const double pi = 3.141592653589793;
  // Some results hang on a rule: 2 ^ 3 ^ 2 is 2 ^ 9 = 512, floor(-1.5) + ceil(1.2) + round(2.5) is
  // -2 + 2 + 3 = 3, and comparisons give 1 or 0 that can be used as numbers. 1 / 0 is no error at
  // this level: it gives infinity, and the deck reader is the one to refuse a value that is not
  // finite.
  const ExpressionCase cases[] = {
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"2 ^ 3 ^ 2", 512},  // right to left
      {"-2 ^ 2", -4},      // the power binds before the sign
      {"2 ^ -1", 0.5},
      {"10 / 4 - 1", 1.5},
      {"- - 3", 3},
      {"+a * b", 6},
      {"a - b - 1", -2},  // left to right
      {".5e1 + 1.E-1", 5.1},
      {"sqrt(16) + abs(-2) + exp(0) + log(1) + log10(100)", 9},
      {"sin(0) + cos(0) + tan(0) + asin(0) + acos(1) + atan(0)", 1},
      {"sinh(0) + cosh(0) + tanh(0)", 1},
      {"floor(-1.5) + ceil(1.2) + round(2.5)", 3},
      {"atan2(1, 1)", pi / 4},
      {"max(a, b) - min(a, b) + mod(7, 4)", 4},
      {"SQRT(a)", std::sqrt(2.0)},  // function names in any case
      {"q->l * 4", 2},
      {"q[l] * 2", 1},
      {"a > 1 && b < 3", 0},
      {"a >= 2 || b <= 0", 1},
      {"a == 2", 1},
      {"a <> 2", 0},
      {"1 / 0", HUGE_VAL},
      {"(1 + 2", NAN, "a ')' is missing"},
      {"1 + ", NAN, "an expression is missing"},
      {"* 2", NAN, "an expression cannot begin with '*'"},
      {"sqrt(1, 2)", NAN, "sqrt() takes 1 argument"},
      {"atan2(1)", NAN, "atan2() takes 2 arguments"},
      {"q->", NAN, "an attribute name is missing after q"},
      {"c + 1", NAN, "c undefined"},
      {"table(twiss, ip1, betx)", NAN,
       "table() is not a function of the MAD-X language that can be read here"},
      {"q->k9", NAN, "q->k9: no such attribute"},
      {"r->l", NAN, "no element"},
  };
  // Scope, code pool and stack are new for every case, so no case can lean on names or code left
  // by the one before.
  for (const ExpressionCase& c : cases) {
    TableScope scope;
    MadxCodePool pool;
    const std::vector<MadxLexeme> tokens = madxTokens(c.text);
    size_t pos = 0;
    MadxExpression e;
    std::string error;
    double value = 0;
    std::vector<double> stack;
    const bool compiled = compileMadxExpression(tokens, pos, tokens.size(), scope, pool, e, error);
    // Evaluation runs only after a successful compile, and pos must have reached the last token.
    // An expression that compiles but leaves tokens unread counts as not evaluated.
    const bool evaluated =
        compiled && pos == tokens.size() && evaluateMadxExpression(pool, e, scope, stack, value, error);
    // NAN is not equal to itself, so the mark for an expected error has to be recognised by isnan.
    if (std::isnan(c.value)) {
      EXPECT_FALSE(evaluated) << c.text;
      EXPECT_EQ(error, c.error) << c.text;
    } else {
      ASSERT_TRUE(evaluated) << c.text << ": " << error;
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
      // The stack belongs to the caller, so an evaluation must take off everything it put on, the
      // result included.
      EXPECT_TRUE(stack.empty()) << c.text;
    }
  }
}

TEST(MadxExpression, RefusesNestingBeyondItsBound) {
  TableScope scope;
  MadxCodePool pool;
  // The text is well formed and would give 1; its 5000 brackets alone go beyond the bound. The
  // refusal comes from the compiler, before anything is evaluated.
  const std::string deep = std::string(5000, '(') + "1" + std::string(5000, ')');
  const std::vector<MadxLexeme> tokens = madxTokens(deep);
  size_t pos = 0;
  MadxExpression e;
  std::string error;
  EXPECT_FALSE(compileMadxExpression(tokens, pos, tokens.size(), scope, pool, e, error));
  EXPECT_EQ(error, "the expression is nested too deeply");
}

// The K1 of a quadrupole given as an expression, after a prelude of statements.
double strength(const std::string& prelude, const std::string& expression) {
  // The expression is assigned with ":=" to a quadrupole of length 1 in a line of one element, and
  // is read back from that element once it is placed.
  const MadxMachine m =
      machineOf(prelude + "\nq: quadrupole, l=1, k1 := " + expression + ";\nr: line=(q);\nuse, period=r;\n");
  const std::vector<MadxPlaced> placed = placedOf(m);
  // If nothing was placed, NAN is returned instead of indexing an empty list. It compares unequal
  // to any expected value, so the caller's check fails.
  return placed.empty() ? NAN : placed[0].value(A::K1);
}

TEST(MadxDeck, KnowsMadxConstantsAndDottedNames) {
  const double pi = 3.141592653589793;
  EXPECT_DOUBLE_EQ(strength("", "pi + twopi"), 3 * pi);
  // The two constants are inverse factors between degrees and radians, so their product is 1.
  EXPECT_DOUBLE_EQ(strength("", "degrad * raddeg"), 1);
  EXPECT_DOUBLE_EQ(strength("", "e"), std::exp(1.0));
  EXPECT_DOUBLE_EQ(strength("", "clight"), 299792458.0);
  // The constant is in GeV, like pmass below; the factor 1e3 brings it to MeV.
  EXPECT_DOUBLE_EQ(strength("", "emass * 1e3"), 0.51099895);
  EXPECT_DOUBLE_EQ(strength("", "pmass"), 0.93827208816);
  // const real with a dotted name; element attributes by ->, [] and the dotted form.
  EXPECT_DOUBLE_EQ(strength("const real l.mb = 14.3;", "l.mb"), 14.3);
  // Three ways to write the same attribute: 3 * 3.1 = 9.3. The dot is the ambiguous one, since
  // l.mb above is the name of a variable while mq.l here is l of the element mq.
  EXPECT_DOUBLE_EQ(strength("mq: quadrupole, l=3.1;", "mq->l + mq[l] + mq.l"), 9.3);
  // A constant keeps its value, with a note.
  const MadxMachine m = machineOf(
      "const c1 = 2; c1 = 3; pi = 3; beam;\nq: quadrupole, l=1, k1=c1*pi;\nr: line=(q); use, period=r;");
  // Both later assignments are ignored, so K1 is 2 * pi and not 3 * 3. The deck has a BEAM, which
  // keeps the note about a missing beam out of the exact list below.
  EXPECT_DOUBLE_EQ(placedOf(m)[0].value(A::K1), 2 * pi);
  EXPECT_EQ(m.warnings,
            (std::vector<std::string>{"deck.madx, line 1: C1 is a constant and keeps its value",
                                      "deck.madx, line 1: PI is a constant and keeps its value"}));
}

// --- Against MAD-X's own expansion: the TWISS tables MAD-X wrote from the decks ----------------

// The integrated strengths the TWISS table prints for an element.
double integrated(const MadxPlaced& p, const std::string& column) {
  // Works out what a TWISS column should hold for a placed element. The table has strengths
  // integrated over the length, while most elements hold them per metre, so a gradient of 0.3 over
  // 0.5 m must appear as 0.15.
  const double l = p.length();
  // The list of a multipole ends at the last order the deck gave, so an order beyond it counts as
  // 0.
  auto multipole = [&](size_t order) { return p.knl.size() > order ? p.knl[order] : 0.0; };
  // KNL values are integrated already and a multipole has no length to multiply with, so they are
  // taken as they are. The columns for K1 to K3 follow the same rule.
  if (column == "K0L") return p.type == MadxClass::Multipole ? multipole(0) : p.value(A::K0) * l;
  if (column == "K1L") return p.type == MadxClass::Multipole ? multipole(1) : p.value(A::K1) * l;
  if (column == "K2L") return p.type == MadxClass::Multipole ? multipole(2) : p.value(A::K2) * l;
  if (column == "K3L") return p.type == MadxClass::Multipole ? multipole(3) : p.value(A::K3) * l;
  if (column == "K1SL") return p.value(A::K1s) * l;
  if (column == "K2SL") return p.value(A::K2s) * l;
  if (column == "KSI") return p.value(A::Ks) * l;
  // The H1 column is shared: for a dipedge it holds the curvature H, for other elements the
  // attribute H1.
  if (column == "H1") return p.type == MadxClass::Dipedge ? p.value(A::H) : p.value(A::H1);
  // A kicker for one plane keeps its angle in KICK, one for both planes in HKICK and VKICK. The
  // column is the same in either case.
  if (column == "HKICK") return p.type == MadxClass::Hkicker ? p.value(A::Kick) : p.value(A::Hkick);
  if (column == "VKICK") return p.type == MadxClass::Vkicker ? p.value(A::Kick) : p.value(A::Vkick);
  // These columns are plain attributes. at() throws on a name missing from the map, so a column
  // added to the list of strengths also needs an entry here or a case above.
  const std::map<std::string, MadxAttribute> direct{
      {"L", A::L},       {"ANGLE", A::Angle}, {"E1", A::E1},       {"E2", A::E2},    {"H2", A::H2},
      {"HGAP", A::Hgap}, {"FINT", A::Fint},   {"FINTX", A::Fintx}, {"TILT", A::Tilt}};
  return p.value(direct.at(column));
}

// The parameter is the base name of a pair of files: the deck NAME.madx and the table NAME.tfs.
class MadxDeckTables : public ::testing::TestWithParam<const char*> {};

// Reads the deck, then walks through the table and the machine in step. The machine includes the
// filled drifts and markers here, because the table lists them too.
TEST_P(MadxDeckTables, EveryRowOfMadxsTwissTableComesOutOfTheDeck) {
  const std::string name = GetParam();
  const MadxReadResult r = readMadxDeck(kMadxData + name + ".madx");
  ASSERT_TRUE(r.ok) << r.error;
  const MadxMachine& m = r.machine;
  const std::string table = test::readData("madx/" + name + ".tfs");
  TfsReader t(table);
  ASSERT_TRUE(t.readHeader()) << t.error();

  // A header entry missing from the table becomes an empty text, and a missing number in the loop
  // below becomes NAN, so a missing entry does not match a machine that has a value.
  EXPECT_EQ(m.name, t.headerText("SEQUENCE").value_or(""));
  EXPECT_EQ(m.beam.particle, t.headerText("PARTICLE").value_or(""));
  for (const auto& [key, value] : std::vector<std::pair<const char*, double>>{{"MASS", m.beam.mass},
                                                                              {"CHARGE", m.beam.charge},
                                                                              {"ENERGY", m.beam.energy},
                                                                              {"PC", m.beam.pc},
                                                                              {"GAMMA", m.beam.gamma},
                                                                              {"LENGTH", m.length}})
    EXPECT_NEAR(value, t.headerNumber(key).value_or(NAN), 1e-9 * std::fabs(value)) << key;

  const std::vector<std::string> strengths{"ANGLE", "K0L",   "K1L",  "K2L", "K3L",   "K1SL",
                                           "K2SL",  "E1",    "E2",   "H1",  "H2",    "HGAP",
                                           "FINT",  "FINTX", "TILT", "KSI", "HKICK", "VKICK"};
  size_t row = 0;
  while (t.nextRow()) {
    // This has to be an ASSERT, as the next line uses row as an index.
    ASSERT_LT(row, m.elements.size()) << "the table has more rows than the machine";
    const MadxPlaced& p = m.elements[row];
    const std::string where =
        name + " row " + std::to_string(row + 1) + " " + std::string(t.field(t.column("NAME")));
    // Names are compared before numbers, so a shift by one element shows up as a wrong name first.
    EXPECT_EQ(p.name, t.field(t.column("NAME"))) << where;
    EXPECT_EQ(std::string(p.keyword()), t.field(t.column("KEYWORD"))) << where;
    double s = 0, l = 0;
    ASSERT_TRUE(t.number(t.column("S"), s) && t.number(t.column("L"), l)) << t.error();
    // The table holds 10 significant digits.
    EXPECT_NEAR(p.exit(), s, 1e-9 * std::max(1.0, s)) << where;
    EXPECT_NEAR(p.length(), l, 1e-9 * std::max(1.0, l)) << where;
    for (const std::string& column : strengths) {
      double expected = 0;
      ASSERT_TRUE(t.number(t.column(column), expected)) << t.error();
      // The tolerance is absolute up to a size of 1 and relative above it: 1e-9 for an expected 0,
      // 1e-7 for an expected 100.
      EXPECT_NEAR(integrated(p, column), expected, 1e-9 * std::max(1.0, std::fabs(expected)))
          << where << " " << column;
    }
    ++row;
  }
  // The loop also ends at a row that cannot be read. Without this check and the count below, a
  // table cut short would pass.
  EXPECT_TRUE(t.error().empty()) << t.error();
  EXPECT_EQ(row, m.elements.size());
}

// A deck is added by storing its two files and putting their common name here.
INSTANTIATE_TEST_SUITE_P(Decks, MadxDeckTables,
                         ::testing::Values("sequence_ring", "line_reflection", "rbend_ring",
                                           "rbend_e1e2_ring", "bend_multipoles_ring", "dipedge_line",
                                           "srotation_ring"));

TEST(MadxDeck, ReportsEachStatementItReadsOver) {
  const MadxReadResult r = readMadxDeck(kMadxData + "sequence_ring.madx");
  ASSERT_TRUE(r.ok) << r.error;
  const std::string deck = kMadxData + "sequence_ring.madx";
  EXPECT_EQ(r.machine.skipped,
            (std::vector<std::string>{deck + ", line 30: SELECT skipped", deck + ", line 30: SELECT skipped",
                                      deck + ", line 31: TWISS skipped"}));
  EXPECT_TRUE(r.machine.warnings.empty());
}

// --- Sequences ---------------------------------------------------------------------------------

struct Span {
  // Name, entry and exit of an element in metres from the start of the machine.
  std::string name;
  double entry, exit;
};

std::vector<Span> spansOf(const MadxMachine& m) {
  std::vector<Span> out;
  for (const MadxPlaced& p : m.elements) out.push_back({p.name, p.entry, p.exit()});
  return out;
}

// Compares all elements, filled ones included, so the expected lists must name the gaps and the
// two end markers as well. The ASSERT on the size protects the indexing, but it ends this helper
// only and not the test that called it.
void expectSpans(const MadxMachine& m, const std::vector<Span>& expected) {
  const std::vector<Span> actual = spansOf(m);
  ASSERT_EQ(actual.size(), expected.size()) << namesOf(m.elements);
  for (size_t k = 0; k < actual.size(); ++k) {
    EXPECT_EQ(actual[k].name, expected[k].name) << k;
    EXPECT_NEAR(actual[k].entry, expected[k].entry, 1e-12) << actual[k].name;
    EXPECT_NEAR(actual[k].exit, expected[k].exit, 1e-12) << actual[k].name;
  }
}

// Gaps become drifts numbered from DRIFT_0. Elements that touch, such as Q2 and Q3 at 7 m, get no
// drift between them. In the second deck the exit at 3 m and the length of 2 m put the entry at 1
// m.
TEST(MadxDeck, PlacesByReferAndFrom) {
  // REFER=ENTRY: AT is the entry; FROM adds the centre of the element named; a FROM may name
  // an element placed after it.
  expectSpans(machineOf(R"(
    q: quadrupole, l=1;
    s: sequence, l=10, refer=entry;
      q1: q, at=1;
      m1: marker, at=2, from=q1;      ! q1's centre is 1.5
      q2: q, at=-1.5, from=q3;        ! q3's centre is 7.5: entry 6
      q3: q, at=7;
    endsequence;
    use, sequence=s;)"),
              {{"S$START", 0, 0},
               {"DRIFT_0", 0, 1},
               {"Q1", 1, 2},
               {"DRIFT_1", 2, 3.5},
               {"M1", 3.5, 3.5},
               {"DRIFT_2", 3.5, 6},
               {"Q2", 6, 7},
               {"Q3", 7, 8},
               {"DRIFT_3", 8, 10},
               {"S$END", 10, 10}});
  // REFER=EXIT: AT is the exit.
  expectSpans(
      machineOf(
          "q: quadrupole, l=2; s: sequence, l=5, refer=exit; q, at=3; q, at=5; endsequence; use, period=s;"),
      {{"S$START", 0, 0}, {"DRIFT_0", 0, 1}, {"Q", 1, 3}, {"Q", 3, 5}, {"S$END", 5, 5}});
}

TEST(MadxDeck, ExpandsANestedSequenceAtItsRefposOrByTheOuterRefer) {
  // CELL has its marker mid at 1.5 m, so AT = 2.5 starts it at 1 m and its length of 4 m ends it
  // at 5 m. PLAIN has no REFPOS: its centre at 7 m and length of 2 m give 6 to 8 m. The numbers of
  // the drifts run on through the nested sequences.
  const std::string cell = R"(
    q: quadrupole, l=1;
    cell: sequence, l=4, refpos=mid;
      qa: q, at=0.5;
      mid: marker, at=1.5;
      qb: q, at=3.5;
    endsequence;
    plain: sequence, l=2;
      qc: q, at=1;
    endsequence;
  )";
  // mid lands at AT; plain's centre lands at AT (REFER=CENTRE of the outer sequence).
  expectSpans(
      machineOf(cell + "ring: sequence, l=12; cell, at=2.5; plain, at=7; endsequence; use, sequence=ring;"),
      {{"RING$START", 0, 0},
       {"DRIFT_0", 0, 1},
       {"CELL$START", 1, 1},
       {"QA", 1, 2},
       {"DRIFT_1", 2, 2.5},
       {"MID", 2.5, 2.5},
       {"DRIFT_2", 2.5, 4},
       {"QB", 4, 5},
       {"CELL$END", 5, 5},
       {"DRIFT_3", 5, 6},
       {"PLAIN$START", 6, 6},
       {"DRIFT_4", 6, 6.5},
       {"QC", 6.5, 7.5},
       {"DRIFT_5", 7.5, 8},
       {"PLAIN$END", 8, 8},
       {"DRIFT_6", 8, 12},
       {"RING$END", 12, 12}});
}

TEST(MadxDeck, RefusesOverlapsWithBothNamesAndPositions) {
  // AT is the centre when REFER is not given: 2 - 0.5 to 2 + 0.5 is 1.5 to 2.5 m, and 2.8 gives
  // 2.3 to 3.3 m. The message carries the line of the second element, where the overlap begins.
  const MadxReadResult r = readText(
      "q: quadrupole, l=1;\ns: sequence, l=10;\n  qa: q, at=2;\n  qb: q, at=2.8;\nendsequence;\nuse, "
      "sequence=s;\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "deck.madx, line 4: QA (1.5 to 2.5 m) and QB (2.3 to 3.3 m) overlap in SEQUENCE S");
}

// --- Lines -------------------------------------------------------------------------------------

TEST(MadxDeck, ExpandsLinesWithRepetitionAndReflection) {
  // Markers make the order easy to read. The drift d is written in the deck, so it is not marked
  // as filled and placedOf keeps it as D.
  const std::string defs = "a: marker; b: marker; c: marker; d: drift, l=1;\n";
  // A minus reverses the order within what it stands before, and nested lines are reversed too.
  // Before a single element it changes nothing, so 2*(a, -b) is A B A B. A repetition of 0 leaves
  // the element out.
  const struct {
    const char* line;
    const char* names;
  } cases[] = {
      {"(a, b, 2*c, -d)", "A B C C D"},
      {"(-(a, b), c)", "B A C"},
      {"(2*(a, -b))", "A B A B"},
      {"(h, -h)", "A B C C B A"},
      {"(-h2)", "A C B A"},  // -h2 = -(h, a): a, then -h
      {"(0*a, b)", "B"},
  };
  for (const auto& c : cases) {
    const MadxMachine m =
        machineOf(defs + "h: line=(a, b, c);\nh2: line=(h, a);\nx: line=" + c.line + ";\nuse, period=x;\n");
    EXPECT_EQ(namesOf(placedOf(m)), c.names) << c.line;
  }
  // Elements follow one another; the line is as long as they are.
  const MadxMachine m =
      machineOf("q: quadrupole, l=0.5; d: drift, l=1;\nx: line=(3*(q, d));\nuse, period=x;\n");
  // Three cells of 0.5 + 1 m give 4.5 m, which is also where the end marker stands. Index 0 is the
  // start marker, so index 5 is the third q, behind two cells of 1.5 m.
  EXPECT_DOUBLE_EQ(m.length, 4.5);
  EXPECT_DOUBLE_EQ(m.elements.back().entry, 4.5);
  EXPECT_DOUBLE_EQ(m.elements[5].entry, 3.0);
}

// --- Values ------------------------------------------------------------------------------------

TEST(MadxDeck, DeferredExpressionsTakeTheValuesOfTheLastStrengthFile) {
  // The keys carry the folder of the deck, so a CALL finds its file only if its name is resolved
  // against lattice/. The three calls below also use the three ways to write a name: in double
  // quotes, bare and in single quotes.
  const std::map<std::string, std::string> files{
      {"lattice/machine.seq", "q: quadrupole, l=2, k1 := kq;\nk2 := kq * 2;\nr: line=(q);\n"},
      {"lattice/first.str", "kq := base * scale;\nbase = 0.1;\nscale = 1;\nfixed = kq;\n"},
      {"lattice/second.str", "scale = 3;\n"},
  };
  MadxReadOptions options;
  // Takes the place of reading from the disk. Returning false is how it says that a file does not
  // exist. The map is captured by reference and has to outlive the read.
  options.readFile = [&](const std::string& path, std::string& text) {
    const auto it = files.find(path);
    if (it == files.end()) return false;
    text = it->second;
    return true;
  };
  MadxReadResult r = readMadxText(
      "call, file=\"machine.seq\";\ncall, file=first.str;\nm: marker, l := fixed;\nx: line=(r, m);\ncall, "
      "file='second.str';\nuse, period=x;\n",
      "lattice/deck.madx", options);
  ASSERT_TRUE(r.ok) << r.error;
  const std::vector<MadxPlaced> placed = placedOf(r.machine);
  ASSERT_EQ(placed.size(), 2u);
  // base is 0.1 and scale ends as 3, so the deferred kq is 0.3. fixed took kq with "=" while scale
  // was still 1, so the marker's length stays 0.1.
  EXPECT_NEAR(placed[0].value(A::K1), 0.3, 1e-15);  // deferred: the scale of the last file
  EXPECT_NEAR(placed[1].length(), 0.1, 1e-15);      // "=": the value when it was read
}

TEST(MadxDeck, ChangesOfAParentReachItsChildrenUnlessTheyGiveTheirOwn) {
  const MadxMachine m = machineOf(R"(
    mq: quadrupole, l=1, k1=0.1, tilt=0.2;
    qf: mq, k1=0.5;
    qd: mq;
    mq, l=2, k1=0.3;      ! later change of the parent
    qd, tilt=0;
    qf: qf, k1s=0.01;     ! a definition that names itself as parent keeps the old one
    qf->k1 = 0.7;
    r: line=(qf, qd);
    use, period=r;)");
  const std::vector<MadxPlaced> p = placedOf(m);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].type, MadxClass::Quadrupole);
  // The length comes from the later change of mq, although qf was defined before it and is defined
  // again after it: the new qf hangs on the old one, and that on mq. K1 was set to 0.7 last and no
  // longer follows mq.
  EXPECT_DOUBLE_EQ(p[0].length(), 2);
  EXPECT_DOUBLE_EQ(p[0].value(A::K1), 0.7);
  EXPECT_DOUBLE_EQ(p[0].value(A::K1s), 0.01);
  EXPECT_DOUBLE_EQ(p[0].value(A::Tilt), 0.2);
  // qd gave no K1 of its own, so it follows mq from 0.1 to 0.3.
  EXPECT_DOUBLE_EQ(p[1].value(A::K1), 0.3);
  EXPECT_DOUBLE_EQ(p[1].value(A::Tilt), 0);
  // A tilt of 0 that the deck gave is different from no tilt: value() alone could not show this,
  // has() does. K1s was given to the new qf and must not reach qd.
  EXPECT_TRUE(p[1].has(A::Tilt));
  EXPECT_FALSE(p[1].has(A::K1s));
}

TEST(MadxDeck, DeferredValuesFollowChangesOfElementsAndOptions) {
  // y is taken while RBARC holds, so mb->l is the arc: 2 * 0.1 / sin 0.1 + 1 = 3.0033. After the
  // option is switched off z is 2 + 1 = 3, and the final x sees mq with 3 m, which is 5. The IF
  // evaluates x in between, so a value remembered there must not outlive a change of an option or
  // an element.
  const MadxMachine m = machineOf(R"(
    mb: rbend, l=2, angle=0.2;
    mq: quadrupole, l=1;
    x := mb->l + mq->l;
    y = x;              ! the arc of mb
    if (x > 0) { }      ! evaluates x, changing nothing
    option, -rbarc;
    z = x;              ! its chord, now its length
    mq, l=3;
    q: quadrupole, l := x, k1 := y, k2 := z;
    r: line=(q); use, period=r;)");
  const MadxPlaced q = placedOf(m).at(0);
  EXPECT_DOUBLE_EQ(q.length(), 2 + 3);
  EXPECT_DOUBLE_EQ(q.value(A::K1), 2 * 0.1 / std::sin(0.1) + 1);
  EXPECT_DOUBLE_EQ(q.value(A::K2), 2 + 1);
}

TEST(MadxDeck, PlacesTheFirstDefinitionOfANameDefinedTwiceInASequence) {
  const MadxMachine m = machineOf(
      "beam;\ns: sequence, l=4;\n  m: monitor, at=1;\n  m: monitor, at=3, l=0.5;\nendsequence;\nuse, "
      "sequence=s;\n");
  EXPECT_EQ(namesOf(placedOf(m)), "M M");
  // Both places are kept, at 1 m and 3 m, but the second M has the length 0 of the first
  // definition and not the 0.5 m given with it.
  EXPECT_DOUBLE_EQ(placedOf(m)[1].entry, 3);
  EXPECT_DOUBLE_EQ(placedOf(m)[1].length(), 0);
  // The L of the second definition has nowhere to go, so it is also reported as not read.
  EXPECT_EQ(m.warnings,
            (std::vector<std::string>{
                "deck.madx, line 4: M is defined again inside a SEQUENCE: the first definition is placed",
                "deck.madx, line 4: the attribute L is not read (1 time)"}));
}

TEST(MadxDeck, RbendLengthIsTheChordUnderRbarcAndTheArcWithout) {
  // The bend has l = 2 and half an angle of 0.1. Under RBARC 2 m is the chord and the arc is 2 *
  // 0.1 / sin 0.1 = 2.0033 m. Without it 2 m is the arc and the chord is 2 * sin 0.1 / 0.1 =
  // 1.9967 m.
  const double angle = 0.2, half = 0.1;
  const std::string deck = "mb: rbend, l=2, angle=0.2, e1=0.01, k1=0.05;\nr: line=(mb);\nuse, period=r;\n";
  for (const bool rbarc : {true, false}) {
    const MadxMachine m = machineOf((rbarc ? "" : "option, -echo, rbarc=false;\n") + deck);
    EXPECT_EQ(m.rbarc, rbarc);
    const MadxPlaced b = placedOf(m).at(0);
    const double arc = rbarc ? 2 * half / std::sin(half) : 2.0;
    EXPECT_NEAR(b.length(), arc, 1e-15) << rbarc;
    EXPECT_NEAR(b.chord, arc * std::sin(half) / half, 1e-15) << rbarc;  // chord = 2 rho sin(a/2)
    // Half the bend angle is added to both edges, whichever way the length is meant: E1 becomes
    // 0.01 + 0.1 = 0.11, and E2, not given, becomes 0.1.
    EXPECT_NEAR(b.value(A::E1), 0.01 + angle / 2, 1e-15);
    EXPECT_NEAR(b.value(A::E2), angle / 2, 1e-15);
    EXPECT_DOUBLE_EQ(b.value(A::K1), 0.05);
    EXPECT_NEAR(m.length, arc, 1e-15);
  }
  // The other forms of the option.
  EXPECT_FALSE(machineOf("option, -rbarc;\n" + deck).rbarc);
  // The later of two options wins, so RBARC is on again.
  EXPECT_TRUE(machineOf("option, -rbarc; option, rbarc;\n" + deck).rbarc);
}

TEST(MadxDeck, ReadsEveryClassWithItsAttributes) {
  // One element of each of 26 classes, placed in a single line. The order in that line fixes the
  // names, the keywords and the indexes used below, so a new class is best added at its end.
  const MadxMachine m = machineOf(R"(
    d: drift, l=1;          q: quadrupole, l=1, k1=0.1, k1s=0.2, tilt=0.3;
    sb: sbend, l=1, angle=0.1, k0=0.09, k1=0.01, k2=0.02, e1=0.03, e2=0.04, fint=0.5, fintx=0.4, hgap=0.02, h1=0.1, h2=0.2;
    sx: sextupole, l=0.2, k2=1.5, k2s=0.1;   oc: octupole, l=0.2, k3=10, k3s=1;
    mu: multipole, knl={0.001, 0.02, 0.3}, ksl:={0, 0.01}, lrad=0.1;
    so: solenoid, l=2, ks=0.3, ksi=0.01;
    hk: hkicker, l=0.1, kick=1e-3;  vk: vkicker, kick=2e-3;  k: kicker, hkick=1e-4, vkick=2e-4;
    tk: tkicker, hkick=3e-4;
    rf: rfcavity, l=0.5, volt=2, lag=0.25, freq=500, harmon=100;
    mk: marker;  mo: monitor;  hm: hmonitor;  vm: vmonitor;  in: instrument, l=0.3;  pl: placeholder, l=0.2;
    co: collimator, l=0.4;  ec: ecollimator, l=0.1;  rc: rcollimator, l=0.1;
    es: elseparator, l=1, ex=1.5;
    de: dipedge, h=0.1, e1=0.05, fint=0.5, hgap=0.03, tilt=0.01;
    sr: srotation, angle=0.05;  yr: yrotation, angle=0;
    mx: matrix, l=0.5, rm11=1, rm12=0.5, rm66=1, kick1=1e-3;
    all: line=(d, q, sb, sx, oc, mu, so, hk, vk, k, tk, rf, mk, mo, hm, vm, in, pl, co, ec, rc, es, de, sr, yr, mx);
    use, period=all;)");
  const std::vector<MadxPlaced> p = placedOf(m);
  EXPECT_EQ(namesOf(p), "D Q SB SX OC MU SO HK VK K TK RF MK MO HM VM IN PL CO EC RC ES DE SR YR MX");
  const char* const keywords[] = {
      "DRIFT",       "QUADRUPOLE", "SBEND",      "SEXTUPOLE",   "OCTUPOLE",   "MULTIPOLE",   "SOLENOID",
      "HKICKER",     "VKICKER",    "KICKER",     "TKICKER",     "RFCAVITY",   "MARKER",      "MONITOR",
      "HMONITOR",    "VMONITOR",   "INSTRUMENT", "PLACEHOLDER", "COLLIMATOR", "ECOLLIMATOR", "RCOLLIMATOR",
      "ELSEPARATOR", "DIPEDGE",    "SROTATION",  "YROTATION",   "MATRIX"};
  // Without equal sizes the loop below would run past one of the two lists.
  ASSERT_EQ(p.size(), std::size(keywords));
  for (size_t k = 0; k < p.size(); ++k) EXPECT_STREQ(p[k].keyword(), keywords[k]);
  struct Expected {
    size_t element;
    MadxAttribute attribute;
    double value;
  };
  // The index counts from 0 in the line: 1 is Q, 2 is SB, 22 is DE and 25 is MX. The last two rows
  // ask for a FINTX that the deck does not give: it is -1 for the sextupole and 0 for the dipedge.
  const Expected expected[] = {
      {1, A::K1s, 0.2},
      {1, A::Tilt, 0.3},
      {2, A::K0, 0.09},
      {2, A::K2, 0.02},
      {2, A::E2, 0.04},
      {2, A::Fintx, 0.4},
      {2, A::H2, 0.2},
      {3, A::K2s, 0.1},
      {4, A::K3, 10},
      {5, A::Lrad, 0.1},
      {6, A::Ks, 0.3},
      {6, A::Ksi, 0.01},
      {7, A::Kick, 1e-3},
      {8, A::Kick, 2e-3},
      {9, A::Vkick, 2e-4},
      {10, A::Hkick, 3e-4},
      {11, A::Volt, 2},
      {11, A::Lag, 0.25},
      {11, A::Freq, 500},
      {11, A::Harmon, 100},
      {21, A::Ex, 1.5},
      {22, A::H, 0.1},
      {22, A::Hgap, 0.03},
      {23, A::Angle, 0.05},
      {25, madxMatrixTerm(1, 2), 0.5},
      {25, madxMatrixTerm(6, 6), 1},
      {25, A::Kick1, 1e-3},
      {2, A::Fint, 0.5},
      {3, A::Fintx, -1},
      {22, A::Fintx, 0},
  };
  for (const Expected& e : expected)
    EXPECT_DOUBLE_EQ(p[e.element].value(e.attribute), e.value)
        << p[e.element].name << " " << madxAttributeName(e.attribute);
  EXPECT_EQ(p[5].knl, (std::vector<double>{0.001, 0.02, 0.3}));
  EXPECT_EQ(p[5].ksl, (std::vector<double>{0, 0.01}));
  // The names of matrix terms follow from row and column: (3, 4) is RM34.
  EXPECT_STREQ(madxAttributeName(madxMatrixTerm(3, 4)), "RM34");
}

TEST(MadxDeck, FollowsTheSimpleConditional) {
  // brho starts at 0.0005, is below 0.001 and becomes 0.001. That misses the first IF, matches the
  // ELSEIF, and the nested IF lifts x from 2 to 3. x is not negative, so y is 5 and the sum is 1 +
  // 30 + 500 = 531.
  const std::string prelude = R"(
    brho = 0.0005;
    if (0.001 > brho) { brho := 0.001; }
    if (brho > 1) { x = 1; } elseif (brho == 0.001) { x = 2; if (x == 2) { x = 3; } } else { x = 4; }
    if (x < 0) { y = 1; } else { y = 5; })";
  EXPECT_DOUBLE_EQ(strength(prelude, "brho * 1000 + x * 10 + y * 100"), 1 + 30 + 500);
}

TEST(MadxDeck, ReadsTheBeam) {
  // Some rules behind the cases: gamma 1000 of an electron gives 1000 * 0.00051099895 = 0.51099895
  // GeV. A second BEAM changes what it names, so the electron keeps the energy 7000. A BEAM for
  // the sequence in use goes before the general one, while one for another sequence has no effect.
  const struct {
    const char* beam;
    const char* particle;
    double mass, charge, energy;
  } cases[] = {
      {"beam, particle=proton, pc=20;", "PROTON", 0.93827208816, 1, std::hypot(20, 0.93827208816)},
      {"beam, particle=electron, gamma=1000;", "ELECTRON", 0.51099895e-3, -1, 0.51099895},
      {"beam, particle=\"antiproton\", energy=2;", "ANTIPROTON", 0.93827208816, -1, 2},
      {"beam, particle=ion, mass=12*nmass, charge=6, energy=24;", "ION", 12 * 0.93149410242, 6, 24},
      {"beam, particle=proton, energy=7000; beam, particle=electron;", "ELECTRON", 0.51099895e-3, -1, 7000},
      // one tesla metre of protons: pc = 0.299792458 GeV
      {"beam, particle=proton, brho=1;", "PROTON", 0.93827208816, 1, std::hypot(0.299792458, 0.93827208816)},
      {"beam, energy:=e0; e0 = 3;", "POSITRON", 0.51099895e-3, 1, 3},
      {"beam, sequence=other, particle=proton, energy=9; beam, energy=5;", "POSITRON", 0.51099895e-3, 1, 5},
      {"beam, sequence=r, particle=proton, energy=9; beam, energy=5;", "PROTON", 0.93827208816, 1, 9},
  };
  for (const auto& c : cases) {
    const MadxMachine m = machineOf(std::string(c.beam) + "\nq: marker; r: line=(q); use, period=r;");
    const MadxBeam& b = m.beam;
    EXPECT_EQ(b.particle, c.particle) << c.beam;
    EXPECT_DOUBLE_EQ(b.mass, c.mass) << c.beam;
    EXPECT_DOUBLE_EQ(b.charge, c.charge) << c.beam;
    EXPECT_NEAR(b.energy, c.energy, 1e-12 * c.energy) << c.beam;
    // Whatever the BEAM gives, be it ENERGY, PC, GAMMA or BRHO, the other quantities must agree
    // with it: pc follows from energy and mass, gamma is their ratio.
    EXPECT_NEAR(b.pc, std::sqrt(c.energy * c.energy - c.mass * c.mass), 1e-12 * c.energy) << c.beam;
    EXPECT_NEAR(b.gamma, c.energy / c.mass, 1e-9 * b.gamma) << c.beam;
    // The rigidity takes the size of the charge without its sign, so it stays positive for
    // electrons and antiprotons and is divided by 6 for the ion.
    EXPECT_NEAR(b.brho, b.pc / 0.299792458 / std::fabs(c.charge), 1e-12 * b.brho) << c.beam;
  }
  // Without a BEAM the read still succeeds, with positrons and a warning that carries no line, as
  // there is no statement to point to.
  const MadxMachine none = machineOf("q: marker; r: line=(q); use, period=r;");
  EXPECT_EQ(none.beam.particle, "POSITRON");
  EXPECT_EQ(none.warnings,
            (std::vector<std::string>{"deck.madx: no BEAM: MAD-X's beam is taken, positrons of 1 GeV"}));
}

TEST(MadxDeck, ChoosesTheMachineByOptionThenUseThenTheOnlyOuterSequence) {
  // Three machines to choose from: inner, outer, which holds inner, and the line l1. With no USE,
  // outer is the single sequence that no other one holds.
  const std::string deck = R"(
    q: quadrupole, l=1;
    inner: sequence, l=2; q, at=1; endsequence;
    outer: sequence, l=4; inner, at=1; q, at=3; endsequence;
    l1: line=(q, q);
  )";
  EXPECT_EQ(machineOf(deck).name, "OUTER");  // inner is held by outer
  // With two USE statements the later one decides.
  EXPECT_EQ(machineOf(deck + "use, period=l1; use, sequence=inner;").name, "INNER");
  EXPECT_EQ(machineOf(deck + "use, sequence=inner, range=#S/#E;").name, "INNER");  // the whole
  MadxReadOptions options;
  // The option goes before the USE in the deck, and its name is found in any case of letters: "l1"
  // selects L1, two quadrupoles of 1 m.
  options.sequence = "l1";
  const MadxMachine m = machineOf(deck + "use, sequence=inner;", options);
  EXPECT_EQ(m.name, "L1");
  EXPECT_DOUBLE_EQ(m.length, 2);
}

TEST(MadxDeck, ReturnEndsTheCalledFileAndStopEndsTheDeck) {
  // The files tell their effects apart by size: k adds 1, j adds 10 and i adds 100 to K1. The 2
  // after RETURN in a.str would show as a 12.
  const std::map<std::string, std::string> files{{"opt/a.str", "k = 1; return; k = 2;"},
                                                 {"opt/b.str", "call, file=c.str;"},  // beside b.str
                                                 {"opt/c.str", "j = 10;"},
                                                 {"opt/e.str", "call, file=d.str;"},
                                                 {"d.str", "i = 100;"}};  // beside the deck
  MadxReadOptions options;
  // Captures the map by reference and leaves text alone when the path is unknown. The reader tries
  // more than one folder, so returning false is a normal answer here.
  options.readFile = [&](const std::string& path, std::string& text) {
    const auto it = files.find(path);
    if (it != files.end()) text = it->second;
    return it != files.end();
  };
  const std::string deck =
      "call, file=opt/a.str; call, file=\"opt/b.str\";\nq: quadrupole, l=1, k1 := k + j + i;\nr: line=(q); "
      "use, period=r;\n";
  auto k1 = [&](const std::string& text) {
    const MadxReadResult r = readMadxText(text, "deck.madx", options);
    EXPECT_TRUE(r.ok) << r.error;
    // A failed read gives NAN instead of touching a machine that may have no elements; the
    // comparison with a number then fails.
    return r.ok ? placedOf(r.machine)[0].value(A::K1) : NAN;
  };
  // k = 1 and j = 10 give 11, and i, which no file has set, counts as 0.
  EXPECT_DOUBLE_EQ(k1(deck), 11);
  // The CALL stands after the USE and still changes K1 to 111, so deferred values are taken at the
  // end of the deck. In the next line STOP comes first, and the file is not read.
  EXPECT_DOUBLE_EQ(k1(deck + "call, file=\"d.str\";"), 111);
  EXPECT_DOUBLE_EQ(k1(deck + "stop; call, file=\"d.str\";"), 11);
  // A file that opt/e.str calls and that is not beside it is looked for beside the deck.
  EXPECT_DOUBLE_EQ(k1("call, file=\"opt/e.str\";\nq: quadrupole, l=1, k1 := i;\nr: line=(q); use, period=r;"),
                   100);
}

TEST(MadxDeck, CallsAFileFromTheDiskRelativeToTheCallingFile) {
  const MadxReadResult r = readMadxDeck(kMadxData + "sequence_ring.madx");
  ASSERT_TRUE(r.ok) << r.error;
  // Uses the real file reader in place of the map. The K1 of 0.306 comes from a file in a
  // subfolder of the deck's own.
  EXPECT_DOUBLE_EQ(placedOf(r.machine)[0].value(A::K1), 0.30 * 1.02);  // from strengths/optics.str
}

// --- Statements read over, and refusals --------------------------------------------------------

TEST(MadxDeck, ListsTheStatementsItSkips) {
  // A mix of statements that do not change the machine, each starting on its own line so that the
  // numbers below can be counted. The SEQEDIT only flattens; one that installs an element is
  // refused instead, as the table of errors further down shows.
  const MadxMachine m = machineOf(R"(title, "a ring";
q: quadrupole, l=1;
r: line=(q);
use, period=r;
m1: macro = { value, 1; };
exec, m1;
while (n < 3) { n = n + 1; }
match, sequence=r;
  vary, name=kq;
  lmdif, calls=10;
endmatch;
seqedit, sequence=r; flatten; endedit;
tw: twiss, file="t.tfs";
ealign, dx=0.001;
system, "rm -rf /";
plot, haxis=s;
)");
  EXPECT_EQ(m.skipped, (std::vector<std::string>{
                           "deck.madx, line 1: TITLE skipped",
                           "deck.madx, line 6: EXEC, M1 skipped",
                           "deck.madx, line 7: WHILE skipped",
                           "deck.madx, line 8: MATCH ... ENDMATCH skipped",
                           "deck.madx, line 12: SEQEDIT ... ENDEDIT skipped",
                           "deck.madx, line 13: TWISS skipped",
                           "deck.madx, line 14: EALIGN skipped",
                           "deck.madx, line 15: SYSTEM skipped",
                           "deck.madx, line 16: PLOT skipped",
                       }));
  EXPECT_EQ(namesOf(placedOf(m)), "Q");
}

TEST(MadxDeck, NotesUndefinedVariablesAndAttributesItDoesNotRead) {
  // APERTYPE is used on two elements, but there is one note for it, at its first line and with a
  // count of 2. Variables that are not defined have a note each and count as 0, so the read
  // succeeds.
  const MadxMachine m = machineOf(
      "q: quadrupole, l=1, k1 := kq + kq2, apertype=circle, aperture={0.1, 0.2};\nq2: q, "
      "apertype=ellipse;\nr: line=(q, q2);\nuse, period=r;\n");
  EXPECT_EQ(m.warnings,
            (std::vector<std::string>{"deck.madx: no BEAM: MAD-X's beam is taken, positrons of 1 GeV",
                                      "deck.madx, line 1: the variable KQ is not defined: taken as 0",
                                      "deck.madx, line 1: the variable KQ2 is not defined: taken as 0",
                                      "deck.madx, line 1: the attribute APERTYPE is not read (2 times)",
                                      "deck.madx, line 1: the attribute APERTURE is not read (1 time)"}));
}

// A deck and the full message it must be refused with, file and line included.
struct ErrorCase {
  std::string deck;
  std::string error;
};

TEST(MadxDeck, RefusesWhatItCannotReadWithFileAndLine) {
  const std::string q = "q: quadrupole, l=1;\n";
  const std::string use = "\nr: line=(q);\nuse, period=r;\n";
  // The positions in the messages follow from centre and length: q of 1 m at 2.9 ends at 3.4 m,
  // beyond the 3 m of the sequence, and at 0 it begins at -0.5 m. Where two elements lead to each
  // other by FROM, the message names the first.
  const ErrorCase cases[] = {
      {"q: quadrupol, l=1;", "deck.madx, line 1: QUADRUPOL: no such class"},
      {q + "s: sequence, l=3;\nq, at=1;\n", "deck.madx, line 2: SEQUENCE S has no ENDSEQUENCE"},
      {q + "s: sequence, l=3;\nq, at=2.9;\nendsequence;\nuse, sequence=s;",
       "deck.madx, line 3: Q (to 3.4 m) goes beyond the end of SEQUENCE S (L = 3 m)"},
      {q + "s: sequence, l=3;\nq, at=0;\nendsequence;\nuse, sequence=s;",
       "deck.madx, line 3: Q (-0.5 to 0.5 m) begins before the start of SEQUENCE S"},
      {q + "s: sequence, l=3;\nq;\nendsequence;", "deck.madx, line 3: Q is placed without AT"},
      {q + "s: sequence, l=3;\nq, at=1, from=nowhere;\nendsequence;\nuse, sequence=s;",
       "deck.madx, line 3: FROM=NOWHERE: NOWHERE is not placed in SEQUENCE S"},
      {q + "s: sequence, l=3;\nqa: q, at=1, from=qb;\nqb: q, at=1, from=qa;\nendsequence;\nuse, sequence=s;",
       "deck.madx, line 3: the FROM of QA leads back to it"},
      {q + "s: sequence, l=3, refer=middle;", "deck.madx, line 2: REFER takes CENTRE, ENTRY or EXIT"},
      {q + "s: sequence, l=3;\nq, at=1;\nendsequence;\nuse, sequence=t;",
       "deck.madx, line 5: USE: T is neither a SEQUENCE nor a LINE"},
      {q + "a := b;\nb := 2 * a;\nq, k1 := a;" + use, "deck.madx, line 2: A is defined by itself"},
      {q + "q, k1 := 1 / zero;" + use, "deck.madx, line 2: K1 of Q is not a finite number"},
      {q + "q, k1 := 1 +;" + use, "deck.madx, line 2: K1: an expression is missing"},
      {q + "q, k1 := 1 2;" + use, "deck.madx, line 2: K1: '2' cannot follow the expression"},
      {q + "bx = table(twiss, ip1, betx);\nq, k1 := bx;" + use,
       "deck.madx, line 2: table() is not a function of the MAD-X language that can be read here"},
      {q + "q, k1 := other->k1;" + use, "deck.madx, line 2: OTHER->K1: OTHER is not an element"},
      {q + "r: line=(q, s);\nuse, period=r;", "deck.madx, line 2: S is not defined"},
      {q + "r: line=(q, r);\nuse, period=r;", "deck.madx, line 2: LINE R contains itself"},
      {q + "r: line=(q, 2*(q, );", "deck.madx, line 2: a name or '(' is expected in the LINE"},
      {q + "r: line=(1.5*q);",
       "deck.madx, line 2: a repetition in a LINE must be a whole number from 0 to 1000000"},
      {q + "s: sequence, l=3;\nq, at=1;\nendsequence;\nseqedit, sequence=s;\ninstall, element=q, "
           "at=2;\nendedit;\nuse, sequence=s;",
       "deck.madx, line 5: SEQEDIT changes SEQUENCE S, which cannot be followed here: read the sequence that "
       "MAD-X "
       "saves after it (SAVE, SEQUENCE=S, FILE=...)"},
      {q + "r: line=(q);\nmakethin, sequence=r;\nuse, period=r;",
       "deck.madx, line 3: MAKETHIN changes SEQUENCE R, which cannot be followed here: read the sequence "
       "that MAD-X "
       "saves after it (SAVE, SEQUENCE=R, FILE=...)"},
      {q + "mk: macro = { qx: quadrupole, l=1; };\nexec, mk;",
       "deck.madx, line 3: EXEC, MK: the macro defines elements or edits a sequence, which cannot be read "
       "here"},
      {q + "beam, particle=proton, energy=0.5;" + use,
       "deck.madx, line 2: BEAM: the energy 0.5 GeV is not above the rest mass 0.938272 GeV"},
      {q + "beam, particle=muonium, energy=5;" + use,
       "deck.madx, line 2: BEAM: the mass of PARTICLE=muonium is not known: give MASS"},
      {q + "call, file=\"missing.str\";",
       "deck.madx, line 2: CALL, FILE=\"missing.str\": the file cannot be read (looked for missing.str)"},
      {q + "use, period=r, range=#s/q;",
       "deck.madx, line 2: USE with RANGE: a part of a sequence cannot be read; USE the whole of it"},
      {q + "if (x > 1) { y = 1;", "deck.madx, line 2: the block of IF has no '}'"},
      {q + "else { y = 1; }", "deck.madx, line 2: ELSE without IF"},
      {q + "12 = 3;", "deck.madx, line 2: a statement cannot begin with '12'"},
      {q + "a = (1;\nb = 2;", "deck.madx, line 2: A: a ')' is missing"},
      {q + "q, k1=1 k2=3;", "deck.madx, line 2: K1: 'k2' cannot follow the expression"},
      {"\n\nq: quadrupole l=1;", "deck.madx, line 3: a ',' is expected before 'l'"},
      {q + "mu: multipole, knl=0.1;", "deck.madx, line 2: KNL takes a list in braces: {k0l, k1l, ...}"},
      {q + "c(x): line=(x);", "deck.madx, line 2: C has arguments: a LINE with arguments cannot be read"},
      {q + "a: sequence, l=1;\nb: sequence, l=1;", "deck.madx, line 3: SEQUENCE B begins inside SEQUENCE A"},
      {q, "deck.madx: the deck defines no SEQUENCE and USEs no LINE"},
      {q + "a: sequence, l=2; endsequence; b: sequence, l=2; endsequence;",
       "deck.madx: the deck has no USE; choose one of A, B"},
      {q + "r: line=(1000*q);\nr2: line=(1000*r);\nuse, period=r2;",
       "deck.madx, line 4: R2 expands to more than 100000 elements"},
      {q + "s: sequence, l=3;\nq, at=1;\nnone, at=2;\nendsequence;",
       "deck.madx, line 4: NONE is not defined"},
  };
  MadxReadOptions options;
  // The bound is set low so that 1000 * 1000 = 1000000 elements go beyond it. The message quotes
  // this number, so the two must change together.
  options.maxElements = 100000;
  // No file can be read in these cases, which gives the CALL case its error without touching the
  // disk.
  options.readFile = [](const std::string&, std::string&) { return false; };
  for (const ErrorCase& c : cases) {
    const MadxReadResult r = readText(c.deck, options);
    EXPECT_FALSE(r.ok) << c.deck;
    EXPECT_EQ(r.error, c.error) << c.deck;
  }
}

TEST(MadxDeck, BoundsTheDepthOfDefinitionsThatReferToEachOther) {
  std::string chain = "beam;\nq: quadrupole, l=1, k1 := a2500;\nr: line=(q); use, period=r;\na0 := 1;\n";
  // Every variable refers to the one before it, so a2500 needs 2500 steps down to a0, and its
  // value would be 2501.
  for (int k = 1; k <= 2500; ++k) chain += format("a%d := a%d + 1;\n", k, k - 1);
  const MadxReadResult deep = readText(chain);
  EXPECT_FALSE(deep.ok);
  // Only the main part of the message is looked for, since the line and variable at which the
  // bound is hit are not fixed here.
  EXPECT_NE(deep.error.find("definitions refer to each other too deeply"), std::string::npos) << deep.error;
  // A chain well within the bound reads.
  chain.replace(chain.find("a2500;"), 6, "a1500;");
  // The replaced text, "a2500;" with its semicolon, is found in the definition of q. K1 now starts
  // at a1500, which is 1 + 1500 = 1501.
  EXPECT_DOUBLE_EQ(placedOf(machineOf(chain)).at(0).value(A::K1), 1501);
  // An element attribute that refers to itself is caught by the same bound on depth, while a loop
  // of variables has its own message, "A is defined by itself".
  const MadxReadResult self = readText("q: quadrupole, l=1, k1 := q->k1;\nr: line=(q); use, period=r;");
  EXPECT_EQ(self.error,
            "deck.madx, line 1: definitions refer to each other too deeply (is one defined by itself?)");
}

TEST(MadxDeck, ReadsAFileItCannotOpenAsAFailure) {
  const MadxReadResult r = readMadxDeck(kMadxData + "no-such-deck.madx");
  EXPECT_FALSE(r.ok);
  // The message has the path but no line, because no statement was read.
  EXPECT_EQ(r.error, kMadxData + "no-such-deck.madx: the file cannot be read");
}

TEST(MadxDeck, ReadsCommentsOfEveryKindAndCaseFreeNames) {
  // The "qf: drift;" stands behind a '!', so it must not redefine QF; the comment ends with its
  // line and the Ring after it counts. QF and qf are the same element, placed twice, which gives
  // the length of 2 * 0.5 = 1 m.
  const MadxMachine m = machineOf(
      "/* a comment\n over lines; */ QF: QUADRUPOLE, L=0.5, K1=+0.25; // a line comment\r\n"
      "! an old comment; qf: drift;\r\nRing: LINE = (qf, QF);  USE, PERIOD = RING;");
  const std::vector<MadxPlaced> p = placedOf(m);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].name, "QF");
  EXPECT_DOUBLE_EQ(p[1].value(A::K1), 0.25);
  EXPECT_DOUBLE_EQ(m.length, 1);
}

}  // namespace
}  // namespace kelta
