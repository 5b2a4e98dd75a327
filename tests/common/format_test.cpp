#include "common/format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace kelta {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string cFormat(const char* fmt, double value) {
  std::vector<char> buffer(4096);
  const int n = std::snprintf(buffer.data(), buffer.size(), fmt, value);
  return std::string(buffer.data(), static_cast<size_t>(n));
}
#pragma GCC diagnostic pop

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
  const char* formats[] = {"%-8.8lg", "%12.9lg", "%-15.10le", "%6.1e", "%g", "%f", "%.3f"};
  const double values[] = {
      0.0,     -0.0,   1.0,   -1.0,   0.1,        20.0,     0.08, 1e-9, 1e10, 123456789.0, 3.335640951981521,
      -2.5e-7, 1e-300, 5e300, 0.0123, 99999999.5, 1.0 / 3.0};
  for (const char* fmt : formats)
    for (double v : values) EXPECT_EQ(formatDouble(fmt, v), cFormat(fmt, v)) << fmt << " " << v;
}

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
  EXPECT_EQ(format("%g\t%g\t%g\t%g\t%g\t%g ", 1.0, 0.0, 0.0, 0.5, 0.0, 1e-5), "1\t0\t0\t0.5\t0\t1e-05 ");
  EXPECT_EQ(format("%s", ""), "");
  EXPECT_EQ(format("100%%"), "100%");
}

// Outputs around and beyond the size of the first buffer must come out whole.
TEST(Format, LongOutputsAreNotTruncated) {
  for (size_t length : {254u, 255u, 256u, 257u, 300u, 5000u}) {
    const std::string word(length, 'x');
    EXPECT_EQ(format("%s", word.c_str()), word) << length;
    EXPECT_EQ(format("<%s>", word.c_str()), "<" + word + ">") << length;
    EXPECT_EQ(viaVformat("%s|%d", word.c_str(), 7), word + "|7") << length;
  }
  EXPECT_EQ(formatDouble("%300.3f", 2.5), cFormat("%300.3f", 2.5));
  EXPECT_EQ(formatDouble("%300.3f", 2.5).size(), 300u);
  EXPECT_EQ(formatDouble("%.280e", 1.0 / 3.0), cFormat("%.280e", 1.0 / 3.0));
}

}  // namespace
}  // namespace kelta
