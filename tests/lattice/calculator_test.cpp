/*
 * Checks SCalculator through evaluateLine and its lookup methods. Two parameterised tables cover
 * expression values and error messages, and the single tests cover state that lasts between lines:
 * variables, text values and the hash chains that hold them. Lines are sent through run(), which
 * presets the output parameters so that a written output can be told from an untouched one. Each
 * table row and each test builds its own calculator, so names made in one cannot leak into
 * another. Within a test the order of lines matters, because later lines read what earlier ones
 * assigned, or created by failing.
 */
#include "lattice/calculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/units.h"

namespace kelta {
namespace {

// Width 12 with nine significant digits, so short results are padded on the left: 5 becomes eleven
// blanks and the digit. The tests that compare result text depend on that padding.
constexpr const char* kFmt = "%12.9lg";

// Holds what one evaluateLine call hands back. run() fills it by aggregate initialisation, so the
// order of the fields must stay as it is.
struct Outcome {
  int rc = 0;
  double value = 0;
  std::string result;
  std::string error;
};

// Output parameters start from sentinels so that "left unchanged" is observable.
Outcome run(SCalculator& calc, const std::string& line) {
  // Since error starts as "stale", a test that expects it to be empty also proves that the call
  // cleared it.
  Outcome out{0, -12345.0, "untouched", "stale"};
  out.rc = calc.evaluateLine(line, kFmt, out.value, out.result, out.error);
  return out;
}

struct ValueCase {
  const char* line;
  double expected;
};

// GoogleTest finds this overload through the argument's namespace when it prints a parameter.
// Without it a failing row would be shown as raw bytes instead of its input line.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class CalculatorValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(CalculatorValues, EvaluatesToArithmeticResult) {
  SCalculator calc;
  const ValueCase& c = GetParam();
  const Outcome out = run(calc, c.line);
  EXPECT_EQ(out.rc, 0) << out.error;
  EXPECT_EQ(out.error, "");
  // The tolerance is relative above 1 and absolute below it: an expected 150 may be off by
  // 1.5e-10, an expected 0.5 by 1e-12. Without the floor of 1, a row that expects 0 would need an
  // exact match.
  EXPECT_NEAR(out.value, c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected)));
}

// Rows with ';' or a newline hold several statements that share variables: "$=3;$*2" stores 3
// under the bare name "$" and then yields 6. A number token is consumed whole even where just its
// start is readable: "3e+4e+5" counts as 3e+4, which is 30000, and the rest raises no error.
INSTANTIATE_TEST_SUITE_P(
    Grammar, CalculatorValues,
    ::testing::Values(
        ValueCase{"1+2*3", 7}, ValueCase{"(1+2)*3", 9}, ValueCase{"7-2-1", 4}, ValueCase{"8/4/2", 1},
        ValueCase{"2^3^2", 64},  // (2^3)^2, left to right
        ValueCase{"0^0", 0}, ValueCase{"0^-1", 0}, ValueCase{"4^0.5", 2}, ValueCase{"2*-3", -6},
        ValueCase{"--2", 2}, ValueCase{"-(2+1)", -3},
        ValueCase{"3+", 4},                                           // a missing last operand counts as 1
        ValueCase{"2*", 2}, ValueCase{"-", -1}, ValueCase{"1;2", 2},  // the last expression of the line wins
        ValueCase{"1\n5", 5}, ValueCase{" \t\r1 +\v2\f", 3},
        // Numbers: the longest leading part that reads as a decimal number.
        ValueCase{"1.5e2", 150}, ValueCase{"2.5E-1*4", 1}, ValueCase{".5", 0.5}, ValueCase{"1.2.3", 1.2},
        ValueCase{"1e", 1}, ValueCase{"2e-", 2}, ValueCase{"3e+4e+5", 3e4},
        ValueCase{"1e3-1", 999},  // '-' after a digit ends it
        // Functions.
        ValueCase{"sqrt(16)", 4}, ValueCase{"abs(-3)", 3}, ValueCase{"exp(0)", 1}, ValueCase{"log($e)", 1},
        ValueCase{"sin($pi/2)", 1}, ValueCase{"cos(0)", 1}, ValueCase{"tan(0)", 0},
        ValueCase{"atan(1)*4", kPi}, ValueCase{"asin(1)*2", kPi}, ValueCase{"acos(-1)", kPi},
        ValueCase{"acos(1)", 0}, ValueCase{"theta(0)", 0}, ValueCase{"theta(1e-9)", 1},
        ValueCase{"theta(-2)", 0}, ValueCase{"sqrt(sqrt(81))+1", 4},
        // Variables, constants and assignment.
        ValueCase{"$Mp/$Me", 938.2796 / 0.5110034},
        ValueCase{"$c*$PI/$E", 29979245800.0 * kPi / 2.718281828459045}, ValueCase{"$Mmu+0", 105.6},
        ValueCase{"$pi;", kPi}, ValueCase{"$a=(2+3)*2", 10}, ValueCase{"$a=$b=4", 4}, ValueCase{"$a=", 1},
        ValueCase{"$=3;$*2", 6}, ValueCase{"$a:b_c9=2;$a:b_c9+1", 3}));

// rc is the number of errors met in the line, so 2 means two errors and not another kind of
// failure.
struct ErrorCase {
  const char* line;
  int rc;
  const char* error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class CalculatorErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CalculatorErrors, ReportsFirstMessageAndCount) {
  // The calculator has to be fresh: an unknown name is created by its first failing use, so "1+$x"
  // would succeed the second time.
  SCalculator calc;
  const ErrorCase& c = GetParam();
  const Outcome out = run(calc, c.line);
  EXPECT_EQ(out.rc, c.rc);
  EXPECT_EQ(out.error, c.error);
}

// "$x;" is an error although "$x" alone is not: the semicolon makes the name an expression that is
// evaluated and looked up, while a line with nothing but a name is skipped. In "1;(2,," the good
// first statement does not hide the errors of the second.
INSTANTIATE_TEST_SUITE_P(
    Messages, CalculatorErrors,
    ::testing::Values(
        ErrorCase{"-2^2", 1, "negative argument in computing power"},  // (-2)^2
        ErrorCase{"(0-2)^0.5", 1, "negative argument in computing power"},
        ErrorCase{"sqrt(-1)", 1, "argument out of range in sqrt(...)"},
        ErrorCase{"asin(2)", 1, "argument out of range in asin(...)"},
        ErrorCase{"acos(-1.5)", 1, "argument out of range in acos(...)"},
        ErrorCase{"log(-1)", 1, "argument out of range in log(...)"}, ErrorCase{"1/0", 1, "dividing by zero"},
        ErrorCase{"1/(2-2)", 1, "dividing by zero"}, ErrorCase{"sinh(1)", 1, "not existing function:sinh"},
        ErrorCase{"SIN(1)", 1, "not existing function:SIN"}, ErrorCase{"2,3", 1, "bad token:<,>"},
        ErrorCase{"#", 1, "bad token:<#>"}, ErrorCase{"\"a\"", 1, "bad token:<\">"},
        ErrorCase{"sin 1", 1, "missed '(' after function name"}, ErrorCase{"sin(1", 1, "missed ')'"},
        ErrorCase{"(1+2", 1, "missed ')'"}, ErrorCase{"*3", 1, "must be a primary"},
        ErrorCase{"2+)", 1, "must be a primary"}, ErrorCase{"$a=2)", 1, "excessive ')'"},
        ErrorCase{"($a=2)", 1, "excessive ')'"}, ErrorCase{"1+$x", 1, "Name not found: $x"},
        ErrorCase{"$x;", 1, "Name not found: $x"},
        ErrorCase{"$s=\"qf o qd", 1, "no \" at the end of text string"},
        // Every error counts, only the first message survives.
        ErrorCase{"sqrt(-1),", 2, "argument out of range in sqrt(...)"}, ErrorCase{"1,,", 2, "bad token:<,>"},
        ErrorCase{"1+\"a\"", 2, "bad token:<\">"}, ErrorCase{"1;(2,,", 2, "bad token:<,>"}));

TEST(Calculator, AssignmentAndReuseAcrossLines) {
  SCalculator calc;
  Outcome out = run(calc, "$a=2");
  EXPECT_EQ(out.rc, 0);
  EXPECT_EQ(out.value, 2);
  // The power is taken before the division: 2^3 = 8, then 8/4 = 2. The 2 comes from the previous
  // line, so both lines need the same calculator.
  out = run(calc, "$b=$a^3/4");
  EXPECT_EQ(out.rc, 0);
  EXPECT_DOUBLE_EQ(out.value, 2);
  EXPECT_DOUBLE_EQ(calc.findVariable("$b")->value, 2);
}

// None of these lines evaluates anything, so value and result keep their sentinels, while error is
// still cleared and the return code is 0. A caller therefore cannot take a return code of 0 as
// proof that value was written.
TEST(Calculator, LineWithoutExpressionLeavesOutputsUnchanged) {
  SCalculator calc;
  for (const char* line : {"", "   ", "$b", "$b  ", "$undefined", ";", "\n"}) {
    const Outcome out = run(calc, line);
    EXPECT_EQ(out.rc, 0) << line;
    EXPECT_EQ(out.value, -12345.0) << line;
    EXPECT_EQ(out.result, "untouched") << line;
    EXPECT_EQ(out.error, "") << line;
  }
  // A lone name is not even looked up.
  EXPECT_EQ(calc.findVariable("$undefined"), nullptr);
}

// The first statement writes 5 and its text, then 1/0 fails and writes neither. The return code
// covers the whole line, so it can report an error while value and result hold a valid earlier
// answer.
TEST(Calculator, FailedExpressionKeepsOutputsOfTheLastGoodOne) {
  SCalculator calc;
  const Outcome out = run(calc, "5;1/0");
  EXPECT_EQ(out.rc, 1);
  EXPECT_EQ(out.value, 5);
  EXPECT_EQ(out.result, "           5");
}

// The failing use itself creates the variable, so the same text gives two outcomes: first an
// error, then 2*1 = 2.
TEST(Calculator, UndefinedVariableIsCreatedWithValueOne) {
  SCalculator calc;
  EXPECT_EQ(run(calc, "2*$x").error, "Name not found: $x");
  const SCalculator::Variable* x = calc.findVariable("$x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->value, 1);
  const Outcome again = run(calc, "2*$x");
  EXPECT_EQ(again.rc, 0);
  EXPECT_EQ(again.value, 2);
}

// An error does not always mean that nothing changed: the stray ')' is reported, yet the 7 to its
// left has been assigned.
TEST(Calculator, ExcessiveParenthesisStillStoresTheValue) {
  SCalculator calc;
  EXPECT_EQ(run(calc, "$a=7)").error, "excessive ')'");
  EXPECT_EQ(calc.findVariable("$a")->value, 7);
}

// Here the right side itself fails, so the name is not even created, unlike an unknown name that
// is read in an expression.
TEST(Calculator, FailedAssignmentStoresNothing) {
  SCalculator calc;
  EXPECT_EQ(run(calc, "$a=1/0").rc, 1);
  EXPECT_EQ(calc.findVariable("$a"), nullptr);
}

// Zero is accepted by log while -1 is an error, so a caller can receive an infinite value together
// with a return code of 0.
TEST(Calculator, LogOfZeroIsMinusInfinity) {
  SCalculator calc;
  const Outcome out = run(calc, "log(0)");
  EXPECT_EQ(out.rc, 0);
  EXPECT_EQ(out.value, -std::numeric_limits<double>::infinity());
}

TEST(Calculator, ResultTextUsesTheCallersFormat) {
  SCalculator calc;
  EXPECT_EQ(run(calc, "1+2*3").result, "           7");
  // Nine significant digits make 0.333333333, eleven characters, so one blank fills the width of
  // 12.
  EXPECT_EQ(run(calc, "1/3").result, " 0.333333333");
  EXPECT_EQ(run(calc, "$Mp").result, "untouched");  // a lone name is not evaluated
  EXPECT_EQ(run(calc, "$Mp;").result, "    938.2796");
  double value = 0;
  std::string result, error;
  // The width of 15 adds no padding here, because 2.0000000000e+00 is already 16 characters long.
  EXPECT_EQ(calc.evaluateLine("2", "%-15.10le", value, result, error), 0);
  EXPECT_EQ(result, "2.0000000000e+00");
}

// A return code of -1 marks a text and is not a failure: result receives the text itself, not a
// formatted number, and the variable's value becomes 1.
TEST(Calculator, TextAssignment) {
  SCalculator calc;
  Outcome out = run(calc, "$s = \"qf o qd\" anything after is ignored");
  EXPECT_EQ(out.rc, -1);
  EXPECT_EQ(out.result, "qf o qd");
  EXPECT_EQ(out.error, "");
  // The pointer stays in use through the later lines, so the checks also prove that a new
  // assignment updates this record in place.
  const SCalculator::Variable* s = calc.findVariable("$s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->value, 1);
  EXPECT_EQ(s->text, "qf o qd");

  // In arithmetic a text variable is worth its value.
  EXPECT_EQ(run(calc, "$s*3").value, 3);

  // A later number changes the value only; the text stays.
  out = run(calc, "$s=5");
  EXPECT_EQ(out.rc, 0);
  EXPECT_EQ(s->value, 5);
  EXPECT_EQ(s->text, "qf o qd");

  // A new text replaces the old one and resets the value to 1.
  EXPECT_EQ(run(calc, "$s=\"\"").rc, -1);
  EXPECT_EQ(s->value, 1);
  EXPECT_EQ(s->text, "");
}

// The text read up to the end of the line still reaches result, although the call reports an error
// and creates no variable. The return code has to be checked before result is used.
TEST(Calculator, UnclosedTextStoresNothing) {
  SCalculator calc;
  const Outcome out = run(calc, "$s=  \"qf o qd");
  EXPECT_EQ(out.rc, 1);
  EXPECT_EQ(out.error, "no \" at the end of text string");
  EXPECT_EQ(out.result, "qf o qd");
  EXPECT_EQ(calc.findVariable("$s"), nullptr);
}

TEST(Calculator, QuoteAfterNewlineIsNotAText) {
  SCalculator calc;
  // Only blanks may stand between "=" and the quote; the newline ends the statement.
  EXPECT_EQ(run(calc, "$s=\n\"x\"").error, "must be a primary");
}

// The sign of the return code tells what text holds: 0 means the formatted number, -1 the
// variable's own text, and a positive code the error message.
TEST(Calculator, LookupVariableOutcomes) {
  SCalculator calc;
  double value = 0;
  std::string text;
  EXPECT_EQ(calc.lookupVariable("$Mp", kFmt, value, text), 0);
  EXPECT_EQ(value, 938.2796);
  EXPECT_EQ(text, "    938.2796");

  run(calc, "$q=\"qd1\"");
  EXPECT_EQ(calc.lookupVariable("$q", kFmt, value, text), -1);
  EXPECT_EQ(text, "qd1");

  EXPECT_GT(calc.lookupVariable("$nothing", kFmt, value, text), 0);
  EXPECT_EQ(text, "Name not found: $nothing");
  EXPECT_EQ(calc.findVariable("$nothing"), nullptr);  // looking up creates nothing
}

TEST(Calculator, FindOrCreateVariable) {
  SCalculator calc;
  SCalculator::Variable& v = calc.findOrCreateVariable("$new");
  EXPECT_EQ(v.name, "$new");
  EXPECT_EQ(v.value, 1);
  // A variable without a text differs from one with an empty text, which is why the field is
  // optional.
  EXPECT_FALSE(v.text.has_value());
  v.value = 4;
  // Adding more variables to the same chain keeps earlier references valid.
  for (int i = 0; i < 200; ++i) calc.findOrCreateVariable("$n" + std::to_string(i));
  // Compares addresses: the second call has to find the existing record, and must not put its
  // value back from 4 to the initial 1.
  EXPECT_EQ(&calc.findOrCreateVariable("$new"), &v);
  EXPECT_EQ(v.value, 4);
  EXPECT_EQ(calc.findOrCreateVariable("$pi").value, kPi);  // existing one, unchanged
}

TEST(Calculator, ResetRestoresConstantsAndDropsVariables) {
  SCalculator calc;
  // The constants are ordinary variables that a line can overwrite, so reset() has to restore
  // their values as well as drop the added names.
  EXPECT_EQ(run(calc, "$E=200.").value, 200);
  EXPECT_EQ(calc.findVariable("$E")->value, 200);
  run(calc, "$mine=3");
  calc.reset();
  EXPECT_EQ(calc.findVariable("$E")->value, 2.718281828459045);
  EXPECT_EQ(calc.findVariable("$mine"), nullptr);

  const std::pair<const char*, double> constants[] = {
      {"$pi", kPi},       {"$e", 2.718281828459045}, {"$PI", kPi},    {"$E", 2.718281828459045},
      {"$Me", 0.5110034}, {"$Mp", 938.2796},         {"$Mmu", 105.6}, {"$c", 29979245800.0}};
  // Adding up the chain lengths counts all stored names, which would expose a leftover variable
  // that the checks by name below cannot see.
  size_t total = 0;
  for (int i = 0; i < SCalculator::kChainCount; ++i) total += calc.chain(i).size();
  EXPECT_EQ(total, std::size(constants));
  for (const auto& [name, value] : constants) {
    ASSERT_NE(calc.findVariable(name), nullptr) << name;
    EXPECT_EQ(calc.findVariable(name)->value, value) << name;
  }
}

// The hash starts at 0; each character is XORed into twice the previous hash, and the absolute
// value modulo 23 picks the chain.
TEST(Calculator, HashChains) {
  // "$a": 0*2^'$'(36) = 36; 72^'a'(97) = 41; 41 mod 23 = 18.
  EXPECT_EQ(SCalculator::chainOf("$a"), 18);
  // "$b": 72^98 = 42 -> 19.  "$Me": 72^'M'(77) = 5; 10^'e'(101) = 111 -> 111 mod 23 = 19.
  EXPECT_EQ(SCalculator::chainOf("$b"), 19);
  EXPECT_EQ(SCalculator::chainOf("$Me"), 19);
  // Characters are signed: "$\xe9" is 72 ^ -23 = -95 -> |-95| mod 23 = 3 (unsigned 233 would
  // give 161 mod 23 = 0).
  EXPECT_EQ(SCalculator::chainOf("$\xe9"), 3);
  // "$pi": 72^'p'(112) = 56; 112^'i'(105) = 25 -> 2.  "$x": 72^120 = 48 -> 2.
  EXPECT_EQ(SCalculator::chainOf("$pi"), 2);

  SCalculator calc;
  EXPECT_EQ(calc.chain(18), std::vector<std::string>{});
  EXPECT_EQ(calc.chain(19), std::vector<std::string>{"$Me"});
  // These lines must follow the checks above, because each puts a new name in front of a constant:
  // "$b" joins "$Me" in chain 19 and "$x" joins "$pi" in chain 2.
  run(calc, "$b=1");
  run(calc, "$x=1");
  EXPECT_EQ(calc.chain(19), (std::vector<std::string>{"$b", "$Me"}));  // newest at the head
  EXPECT_EQ(calc.chain(2), (std::vector<std::string>{"$x", "$pi"}));
  run(calc, "$a=1;$es=2");  // "$es": 72^101 = 45; 90^115 = 41 -> 18, the chain of "$a"
  EXPECT_EQ(calc.chain(18), (std::vector<std::string>{"$es", "$a"}));
  // An index outside the chains gives an empty list at both ends; kChainCount is one past the last
  // chain.
  EXPECT_EQ(calc.chain(-1), std::vector<std::string>{});
  EXPECT_EQ(calc.chain(SCalculator::kChainCount), std::vector<std::string>{});
}

TEST(Calculator, LongVariableNamesAreCutToTwentyThreeCharacters) {
  SCalculator calc;
  const std::string stem = "$abcdefghijklmnopqrstuvw";  // "$" and 23 characters
  // Guards the literal: the test works only if stem sits exactly at the limit, so that whatever is
  // appended gets cut.
  ASSERT_EQ(stem.size(), 24u);
  // The whole name is one token: nothing of its tail is read as something else.
  const Outcome out = run(calc, stem + "xyz0123456789=5");
  EXPECT_EQ(out.rc, 0) << out.error;
  const SCalculator::Variable* v = calc.findVariable(stem);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->name, stem);
  EXPECT_EQ(v->value, 5);
  // Lookup cuts its argument just as assignment does, so names that differ only after the limit
  // are one variable.
  EXPECT_EQ(calc.findVariable(stem + "other"), v);
  EXPECT_EQ(&calc.findOrCreateVariable(stem + "q"), v);
  EXPECT_EQ(run(calc, stem + "different+1").value, 6);
  // The hash must be taken over the cut name. Otherwise two spellings of one variable could land
  // in different chains and never meet.
  EXPECT_EQ(SCalculator::chainOf(stem + "tail"), SCalculator::chainOf(stem));
  EXPECT_EQ(calc.chain(SCalculator::chainOf(stem)).front(), stem);
  double value = 0;
  std::string text;
  EXPECT_EQ(calc.lookupVariable(stem + "zz", kFmt, value, text), 0);
  EXPECT_EQ(value, 5);
}

TEST(Calculator, LongTokens) {
  SCalculator calc;
  Outcome out = run(calc, "1" + std::string(299, '0'));
  EXPECT_EQ(out.rc, 0);
  EXPECT_DOUBLE_EQ(out.value, 1e299);
  out = run(calc, "0." + std::string(300, '0') + "1");
  EXPECT_EQ(out.rc, 0);
  EXPECT_DOUBLE_EQ(out.value, 1e-301);
  // A thousand sevens are about 7.78e999, far beyond a double, and e-999 brings them back to 7.78,
  // which is 70/9. The token must be converted as a whole; reading the digits first and scaling
  // afterwards would overflow.
  out = run(calc, std::string(1000, '7') + "e-999");
  EXPECT_EQ(out.rc, 0);
  EXPECT_DOUBLE_EQ(out.value, 70.0 / 9.0);

  // The limit on variable names does not apply to function names: the message repeats all 301
  // characters.
  const std::string identifier = std::string(300, 'q') + "1";
  out = run(calc, identifier + "(1)");
  EXPECT_EQ(out.rc, 1);
  EXPECT_EQ(out.error, "not existing function:" + identifier);
}

// Wraps -3 in depth calls of the function: for "abs" and 2 it builds "abs(abs(-3))".
std::string nested(const char* function, int depth) {
  std::string line;
  for (int i = 0; i < depth; ++i) line += std::string(function) + "(";
  line += "-3";
  line += std::string(static_cast<size_t>(depth), ')');
  return line;
}

TEST(Calculator, AtMostTenFunctionCallsOpen) {
  SCalculator calc;
  Outcome out = run(calc, nested("abs", 10));
  EXPECT_EQ(out.rc, 0) << out.error;
  EXPECT_EQ(out.value, 3);
  out = run(calc, nested("abs", 11));
  EXPECT_EQ(out.rc, 1);
  EXPECT_EQ(out.error, "too many nested functions");
  // Calls that are closed no longer count.
  std::string sequential;
  // Thirty closed calls add up to 30 and the ten nested ones add 1, giving 31. If closed calls
  // still counted, the eleventh term would already fail.
  for (int i = 0; i < 30; ++i) sequential += "abs(1)+";
  out = run(calc, sequential + "abs(abs(abs(abs(abs(abs(abs(abs(abs(abs(1))))))))))");
  EXPECT_EQ(out.rc, 0) << out.error;
  EXPECT_EQ(out.value, 31);
}

// Two hundred levels have to work, while a hundred thousand have to come back as an ordinary error
// instead of exhausting the stack.
TEST(Calculator, DeepNestingFailsCleanly) {
  SCalculator calc;
  Outcome out = run(calc, std::string(200, '(') + "2" + std::string(200, ')'));
  EXPECT_EQ(out.rc, 0);
  EXPECT_EQ(out.value, 2);
  // An even number of minus signs cancels out, so the result is plus 2.
  out = run(calc, std::string(200, '-') + "2");
  EXPECT_EQ(out.value, 2);

  for (const char opener : {'(', '-'}) {
    out = run(calc, std::string(100000, opener) + "1");
    EXPECT_GT(out.rc, 0);
    EXPECT_EQ(out.error, "must be a primary");
  }
  out = run(calc, "$a=" + std::string(100000, '(') + "1");
  EXPECT_EQ(out.error, "must be a primary");
}

TEST(Calculator, EmbeddedNulEndsTheText) {
  SCalculator calc;
  // The explicit length of 5 keeps the NUL and the comma in the string. If the comma were read, it
  // would be reported as a bad token.
  const Outcome out = run(calc, std::string("1+2\0,", 5));
  EXPECT_EQ(out.rc, 0);
  EXPECT_EQ(out.value, 3);
}

}  // namespace
}  // namespace kelta
