/*
 * Compares the built-in lattice template with the example file on disk, then spot-checks lines by
 * index.
 */
#include "lattice/template.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/text_buffer.h"

namespace kelta {
namespace {

TEST(LatticeTemplate, IsTheExampleFile) {
  // Binary mode keeps the line ends as stored, so the comparison is byte for byte.
  std::ifstream in(KELTA_TEMPLATE_PATH, std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(latticeTemplate(), file.str());
}

TEST(LatticeTemplate, HasItsFortyLines) {
  const auto lines = splitLines(latticeTemplate());
  // An ASSERT, because the indexing below would run past a shorter list.
  ASSERT_GE(lines.size(), 40u);
  EXPECT_EQ(lines[0], "$E=200.");
  EXPECT_EQ(lines[1], "Kelta");
  EXPECT_EQ(lines[8], "Initial: BetaX[cm]=109.141 \tBetaY[cm]=843.674");
  EXPECT_EQ(lines[29], "#lines \"file reference start\" and \"file reference end\" ");
  EXPECT_EQ(lines[39], "end list of elements");
}

}  // namespace
}  // namespace kelta
