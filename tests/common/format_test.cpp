/*
 * Checks that the project's formatting functions give the same bytes as the C library's printf
 * family. cFormat produces the reference text with snprintf, and most tests run a grid of formats
 * and values through both sides and compare the strings; a few compare with literal text instead.
 * The value lists concentrate on places where digits, exponents or signs change. The append
 * functions are also checked for leaving the text already in the string alone, and the last test
 * covers outputs longer than a first buffer.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kelta {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// snprintf returns the length the whole output needs, even when it had to cut it, and that length
// is used here to copy from the buffer. The buffer must therefore be larger than any output the
// tests ask for. The longest come from DBL_MAX in %f form, with 309 digits before the point and up
// to 40 after it.
std::string cFormat(const char* fmt, double value) {
  std::vector<char> buffer(4096);
  const int n = std::snprintf(buffer.data(), buffer.size(), fmt, value);
  return std::string(buffer.data(), static_cast<size_t>(n));
}
#pragma GCC diagnostic pop

// Gives vformat a real va_list, which a test body cannot make by itself. The result is complete
// before va_end, because the list may not be used after it.
std::string viaVformat(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::string out = vformat(fmt, args);
  va_end(args);
  return out;
}

// The fixed formats of the program: lattice values, calculator results, substituted variables,
// dialog fields and plain "%g".
TEST(FormatDouble, MatchesPrintfForTheProgramsFormats) {
  // The l in %lg or %le changes nothing for a double; printf accepts it, so formatDouble has to
  // accept it too.
  const char* formats[] = {"%-8.8lg", "%12.9lg", "%-15.10le", "%6.1e", "%g", "%f", "%.3f"};
  const double values[] = {
      0.0,     -0.0,   1.0,   -1.0,   0.1,        20.0,     0.08, 1e-9, 1e10, 123456789.0, 3.335640951981521,
      -2.5e-7, 1e-300, 5e300, 0.0123, 99999999.5, 1.0 / 3.0};
  for (const char* fmt : formats)
    for (double v : values) EXPECT_EQ(formatDouble(fmt, v), cFormat(fmt, v)) << fmt << " " << v;
}

// These literals do not depend on snprintf. %-8.8lg fills "20" with six blanks to a width of 8,
// while %-15.10le gets no fill because 1.5000000000e+00 already has 16 characters: a width is a
// minimum and never cuts.
TEST(FormatDouble, KnownOutputs) {
  EXPECT_EQ(formatDouble("%-8.8lg", 20.0), "20      ");
  EXPECT_EQ(formatDouble("%-8.8lg", 0.08), "0.08    ");
  EXPECT_EQ(formatDouble("%12.9lg", 3.335640951981521), "  3.33564095");
  EXPECT_EQ(formatDouble("%-15.10le", 1.5), "1.5000000000e+00");
  EXPECT_EQ(formatDouble("%6.1e", 0.0123), "1.2e-02");
  EXPECT_EQ(formatDouble("%g", 1e-9), "1e-09");
}

TEST(Format, MixedArgumentsMatchPrintf) {
  char expected[256];
  std::snprintf(expected, sizeof expected, "%s in file %s at line %d", "Unknown variable", "a.inc", 12);
  EXPECT_EQ(format("%s in file %s at line %d", "Unknown variable", "a.inc", 12), expected);
  EXPECT_EQ(format("begin lattice. Number of periods=%d ", 4), "begin lattice. Number of periods=4 ");
  // 0.5 prints plainly but 1e-5 turns to exponent form, since %g leaves plain notation below 1e-4.
  EXPECT_EQ(format("%g\t%g\t%g\t%g\t%g\t%g ", 1.0, 0.0, 0.0, 0.5, 0.0, 1e-5), "1\t0\t0\t0.5\t0\t1e-05 ");
  EXPECT_EQ(format("%s", ""), "");
  EXPECT_EQ(format("100%%"), "100%");
}

// Every flag, width and precision the writers may use, over the values where printf's rules turn:
// the %g switch to exponents at 1e-5 and 10^precision, rounding that carries into a new digit,
// the largest and smallest doubles, signed zeros, infinities and NaNs.
TEST(FormatDouble, MatchesPrintfOverFlagsWidthsPrecisionsAndTrickyValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Two of the turns, in numbers: 999999.5 has no exact six-digit form and %g rounds it up to
  // 1e+06, changing notation as it rounds; 2.5 lies exactly between two integers, and %.0f gives 2
  // because ties go to the even digit.
  const double values[] = {0.0,      -0.0,     1e-5,      9.9999e-6,  0.0001, 0.00010000001, 123456.0,
                           999999.0, 999999.5, 1e6,       9.9999995,  0.5,    1.5,           2.5,
                           0.125,    1e15,     1e16,      1e22,       1e23,   DBL_MAX,       -DBL_MAX,
                           DBL_MIN,  4.9e-324, 1.0 / 3.0, -2.0 / 3.0, 5e-5,   0.05,          99.95,
                           inf,      -inf,     nan,       -nan,       1e100,  123.456e-100};
  const char* conversions[] = {"f", "F", "e", "E", "g", "G"};
  const char* flags[] = {"", "-", "+", " ", "0", "-+", "+0", " 0", "#"};
  const char* widths[] = {"", "1", "8", "12", "25"};
  const char* precisions[] = {"", ".0", ".1", ".3", ".6", ".9", ".17", ".40"};
  for (const char* c : conversions)
    for (const char* f : flags)
      for (const char* w : widths)
        for (const char* p : precisions) {
          // One piece from each list makes a format, for example "%" + "+0" + "12" + ".3" + "l" +
          // "e" = "%+012.3le". That is 6 * 9 * 5 * 8 = 2160 formats, each run over all the values,
          // so the check below stops at the first mismatch instead of printing thousands.
          const std::string fmt = std::string("%") + f + w + p + "l" + c;
          for (double v : values)
            ASSERT_EQ(formatDouble(fmt.c_str(), v), cFormat(fmt.c_str(), v)) << fmt << " " << v;
        }
}

// Numbers of every size the tables meet, and the doubles on both sides of every power of ten and
// of every half-way point of the precision, where a digit may round either way.
std::vector<double> manyMagnitudesAndRoundingEdges() {
  std::vector<double> values;
  // The fixed seed repeats the same values on each run, so a mismatch can be reproduced.
  std::mt19937_64 random(12345);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  for (int e = -30; e <= 30; ++e)
    for (int i = 0; i < 300; ++i) values.push_back(mantissa(random) * std::pow(10.0, e));
  for (int e = -30; e <= 30; ++e) {
    const double power = std::pow(10.0, e);
    // 9.5 and 9.9999995 times a power of ten carry into a new leading digit when rounded to few
    // digits. The neighbouring doubles on either side show whether the rounding looks at the exact
    // value or at one already rounded.
    for (double v : {power, 0.5 * power, 9.5 * power, 9.9999995 * power, 1.25 * power})
      values.insert(values.end(), {std::nextafter(v, 0.0), v, std::nextafter(v, 1e300)});
  }
  for (int digits = 1; digits <= 15; ++digits)
    for (int i = 0; i < 200; ++i) {
      // A decimal number ending in 5 just after the precision.
      const double base = std::floor(mantissa(random) * std::pow(10.0, digits)) + 0.5;
      // With digits = 3 and a mantissa of 4.5678, base is 4567 + 0.5 and v is 4567.5 / 100 =
      // 45.675, which is half-way for four significant digits. Most such decimals have no exact
      // double, so the stored value lies slightly to one side and that side decides the digit.
      const double v = base / std::pow(10.0, digits - 1);
      values.insert(values.end(), {std::nextafter(v, 0.0), v, std::nextafter(v, 1e300)});
    }
  return values;
}

TEST(FormatDouble, MatchesPrintfOverManyMagnitudesAndRoundingEdges) {
  const std::vector<double> values = manyMagnitudesAndRoundingEdges();
  const char* formats[] = {"%g",    "%lg",     "%.1g",    "%.3g", "%.4lg", "%.8g",  "%12.9lg",
                           "%.15g", "%-8.4lg", "%f",      "%.0f", "%.2f",  "%.4lf", "%6.2f",
                           "%.9f",  "%.15f",   "%-8.4lf", "%G",   "%.10G", "%+g",   "% f"};
  for (const char* fmt : formats)
    for (double v : values) {
      // The negative value is tried with the same format, as the sign takes up width and must not
      // alter the digits.
      ASSERT_EQ(formatDouble(fmt, v), cFormat(fmt, v)) << fmt << " " << v;
      ASSERT_EQ(formatDouble(fmt, -v), cFormat(fmt, -v)) << fmt << " " << -v;
    }
}

// The field writers of the row-by-row tables give printf's bytes, appended after what is there.
TEST(FormatFields, MatchPrintfAndAppend) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = manyMagnitudesAndRoundingEdges();
  values.insert(values.end(), {0.0, -0.0, 1e-5, 9.9999e-6, 999999.5, DBL_MAX, DBL_MIN, 4.9e-324, inf, -inf,
                               std::numeric_limits<double>::quiet_NaN()});
  // Text already in the string: each writer has to add after it and leave it unchanged.
  const std::string before = "x\t";
  for (double magnitude : values)
    for (double v : {magnitude, -magnitude}) {
      // Precision 0 is a case of its own, since %g treats it as 1.
      for (int precision : {6, 1, 0, 12}) {
        std::string out = before;
        appendGeneral(out, v, precision);
        const std::string fmt = "%." + std::to_string(precision) + "g";
        ASSERT_EQ(out, before + cFormat(fmt.c_str(), v)) << fmt << " " << v;
      }
      // Width 1 is smaller than any output with a sign, so it checks that a field grows and is not
      // cut.
      for (auto [width, precision] : {std::pair{6, 2}, {5, 1}, {1, 0}, {12, 9}}) {
        std::string out = before;
        appendFixed(out, v, width, precision);
        const std::string fmt = "%" + std::to_string(width) + "." + std::to_string(precision) + "f";
        ASSERT_EQ(out, before + cFormat(fmt.c_str(), v)) << fmt << " " << v;
      }
    }
  char expected[64];
  // 10000 has five digits and overflows the width of 4, which must print it whole. LLONG_MIN has
  // no positive counterpart in long long, so a writer that simply negates its argument would
  // overflow on it.
  for (long long v : {0ll, 7ll, -3ll, 9999ll, 10000ll, -123456ll, LLONG_MAX, LLONG_MIN})
    for (int width : {1, 4, 12}) {
      std::string out = before;
      appendDecimal(out, v, width);
      // The * takes the width from the argument list, as an int placed before the value.
      std::snprintf(expected, sizeof expected, "%*lld", width, v);
      EXPECT_EQ(out, before + expected) << width << " " << v;
    }
  std::string out = before;
  appendFormat(out, "%4d\t%s\t%6.2f", 12, "QF", 3.14159);
  EXPECT_EQ(out, before + "  12\tQF\t  3.14");
}

TEST(Format, IntegersStringsAndCharactersMatchPrintf) {
  char expected[512];
  // Zero matters for more than its digit: %.0d prints nothing for it, and %#x leaves out the 0x.
  // Negative values given to %x, %o and %u print as their unsigned bit pattern.
  const int ints[] = {0, 1, -1, 7, -42, 1000, INT_MAX, INT_MIN};
  const char* intFormats[] = {"%d",    "%5d",    "%-5d|", "%05d", "%+d",     "% d", "%.3d",
                              "%8.3d", "%-+6d|", "%.0d",  "%1d",  "%4d\t%s", "%x",  "%#x",
                              "%X",    "%#X",    "%o",    "%#o",  "%08x",    "%u",  "%i"};
  for (const char* fmt : intFormats)
    for (int v : ints) {
      // A format with %s would read a second argument, and this loop passes just the integer.
      if (std::string(fmt).find("%s") != std::string::npos) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat"
      std::snprintf(expected, sizeof expected, fmt, v);
      EXPECT_EQ(format(fmt, v), expected) << fmt << " " << v;
#pragma GCC diagnostic pop
    }
  // Sizes are mixed in one call, so an argument fetched with the wrong width can also spoil those
  // after it. Short and char values arrive promoted to int, and %hd, %hhd and %hu have to narrow
  // them again.
  std::snprintf(expected, sizeof expected, "%ld %lld %zu %lu %llx %hd %hhd %hu", LONG_MIN, LLONG_MAX,
                static_cast<size_t>(SIZE_MAX), 12ul, 0xdeadbeefcafeull, static_cast<short>(-3),
                static_cast<signed char>(-4), static_cast<unsigned short>(65535));
  EXPECT_EQ(format("%ld %lld %zu %lu %llx %hd %hhd %hu", LONG_MIN, LLONG_MAX, static_cast<size_t>(SIZE_MAX),
                   12ul, 0xdeadbeefcafeull, static_cast<short>(-3), static_cast<signed char>(-4),
                   static_cast<unsigned short>(65535)),
            expected);
  // Each * takes an int from the list before the value itself: [%*.*e] uses 12, 3 and 2.5e-7 and
  // gives 2.500e-07 with three blanks in front. %.2s cuts "abc" to "ab".
  std::snprintf(expected, sizeof expected, "[%10s][%-10s][%.2s][%c][%3c][%-3c][%*d][%-*d][%.*f][%*.*e]",
                "abc", "abc", "abc", 'x', 'y', 'z', 6, 42, 6, 42, 2, 3.14159, 12, 3, 2.5e-7);
  EXPECT_EQ(format("[%10s][%-10s][%.2s][%c][%3c][%-3c][%*d][%-*d][%.*f][%*.*e]", "abc", "abc", "abc", 'x',
                   'y', 'z', 6, 42, 6, 42, 2, 3.14159, 12, 3, 2.5e-7),
            expected);
  // The digits of %a may differ between C libraries, so the expected text comes from snprintf. L
  // marks a long double, which is passed differently from a double.
  std::snprintf(expected, sizeof expected, "%a %A %.3a %Lg %10.4Lf", 1.0, 0.1, 3.0, 1.5L, 2.25L);
  EXPECT_EQ(format("%a %A %.3a %Lg %10.4Lf", 1.0, 0.1, 3.0, 1.5L, 2.25L), expected);
}

// Outputs around and beyond the size of the first buffer must come out whole.
TEST(Format, LongOutputsAreNotTruncated) {
  // The lengths step across 256 one at a time, where the closing zero byte also needs room. The
  // angle brackets add two characters, so 254 in the list already gives 256 there.
  for (size_t length : {254u, 255u, 256u, 257u, 300u, 5000u}) {
    const std::string word(length, 'x');
    EXPECT_EQ(format("%s", word.c_str()), word) << length;
    EXPECT_EQ(format("<%s>", word.c_str()), "<" + word + ">") << length;
    EXPECT_EQ(viaVformat("%s|%d", word.c_str(), 7), word + "|7") << length;
  }
  EXPECT_EQ(formatDouble("%300.3f", 2.5), cFormat("%300.3f", 2.5));
  EXPECT_EQ(formatDouble("%300.3f", 2.5).size(), 300u);
  // Here the precision makes the text long instead of the width: 1 digit, the point, 280 decimals
  // and a four-character exponent are 286 characters.
  EXPECT_EQ(formatDouble("%.280e", 1.0 / 3.0), cFormat("%.280e", 1.0 / 3.0));
}

}  // namespace
}  // namespace kelta
