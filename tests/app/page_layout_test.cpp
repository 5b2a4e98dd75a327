// The printed page of a text window: lines per page, positions, header and page numbers.
#include "app/plots/page_layout.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "session_test_support.h"

namespace kelta {
namespace {

using testing::SessionTest;

TextDocument numberedLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return TextDocument(text);
}

TEST(PageLayout, LinesGoToPagesBelowTheHeader) {
  PageLayoutOptions options;
  options.pageHeight = 1000;
  options.lineHeight = 20;  // (1000 / 20) - 6 = 44 lines a page
  options.dateTime = "Wed Jun 30 21:49:08 1993";
  options.latticeTitle = "MAIN:/lattices/booster.opt";
  EXPECT_EQ(linesPerPage(options), 44);

  const auto pages = layoutPages(numberedLines(100), options);  // the final line break adds no line
  ASSERT_EQ(pages.size(), 3u);
  const PrintedPage& first = pages[0];
  // The header comes first, then the text lines, then the page number; the indexes 0, 1 to 44 and
  // 45 below rest on that order.
  ASSERT_EQ(first.items.size(), 1u + 44u + 1u);
  EXPECT_EQ(first.items[0].x, 30);
  EXPECT_EQ(first.items[0].y, 0);
  EXPECT_EQ(first.items[0].text, "Wed Jun 30 21:49:08 1993       Kelta - MAIN:/lattices/booster.opt");
  EXPECT_EQ(first.items[1].text, "line 0");
  EXPECT_EQ(first.items[1].y, 2 * 20);  // line k at (k + 2) * line height
  EXPECT_EQ(first.items[44].text, "line 43");
  EXPECT_EQ(first.items[44].y, 45 * 20);
  EXPECT_EQ(first.items[45].text, "\t\t\t\t\t -1-");
  EXPECT_EQ(first.items[45].y, 47 * 20);  // one line below the last line

  const PrintedPage& last = pages[2];
  EXPECT_EQ(last.number, 3);
  ASSERT_EQ(last.items.size(), 1u + 12u + 1u);
  EXPECT_EQ(last.items[1].text, "line 88");
  EXPECT_EQ(last.items.back().text, "\t\t\t\t\t -3-");
  // The page number follows the text, not the foot of the page: the twelfth line stands at 13 *
  // 20, the number two line heights lower at 15 * 20 = 300.
  EXPECT_EQ(last.items.back().y, (12 + 3) * 20);
}

TEST(PageLayout, EdgeCases) {
  PageLayoutOptions options;
  options.pageHeight = 100;
  options.lineHeight = 0;  // metrics not known: 10
  options.dateTime = "Thu Jan  1 00:00:00 1970";
  // 100 / 10 - 6 = 4 with the substituted line height.
  EXPECT_EQ(linesPerPage(options), 4);
  // An empty text still gives one page, with the header and the page number, the latter at (0 + 3)
  // * 10 = 30.
  const auto empty = layoutPages(TextDocument(""), options);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].items.size(), 2u);
  EXPECT_EQ(empty[0].items[0].text, "Thu Jan  1 00:00:00 1970");  // no lattice window: date only
  EXPECT_EQ(empty[0].items[1].y, 30);

  options.pageHeight = 30;  // smaller than the margins: still one line a page
  // 30 / 10 - 6 = -3 is raised to 1; with no line a page the text could never be used up.
  EXPECT_EQ(linesPerPage(options), 1);
  EXPECT_EQ(layoutPages(numberedLines(3), options).size(), 3u);

  options.latticeTitle = std::string(100, 't');
  const auto pages = layoutPages(TextDocument("x"), options);
  // Of the 100 characters of the title 79 are kept; the date and the program name before it are
  // not counted in that limit.
  EXPECT_EQ(pages[0].items[0].text, options.dateTime + "       Kelta - " + std::string(79, 't'));
}

TEST(PageLayout, TabStops) {
  PageLayoutOptions options;
  options.averageCharWidth = 7;
  options.tabWidth = 13;
  const auto stops = printTabStops(options);
  ASSERT_EQ(stops.size(), 19u);
  EXPECT_EQ(stops[0], 109);  // 13 * 7 * 1.2 = 109.2, truncated
  // The stops are multiples of the truncated first one: 19 * 109 = 2071, where truncating 19 *
  // 109.2 would give 2074.
  EXPECT_EQ(stops[18], 19 * 109);
  options.editor = false;
  EXPECT_EQ(printTabStops(options)[0], 56);  // 8 average widths
}

TEST(PageLayout, DateAndTimeInTheStandardForm) {
  const char* oldTz = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(dateTime24(0), "Thu Jan  1 00:00:00 1970");
  EXPECT_EQ(dateTime24(741476948), "Wed Jun 30 21:49:08 1993");
  EXPECT_EQ(dateTime24(741476948).size(), 24u);
  // An unset TZ and an empty one can mean different zones, so a variable that was not there is
  // removed again, not set to "".
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(defaultPrintFont().height, 10);
  EXPECT_EQ(defaultPrintFont().face, "Times New Roman");
}

TEST_F(SessionTest, ThePageHeaderNamesTheLatticeWindow) {
  EXPECT_EQ(session->latticeWindowTitle(), std::nullopt);
  const std::string file = path("x.opt");
  testing::writeFile(file, "Kelta\n");
  session->openDocument(file, DocumentKind::Lattice);
  EXPECT_EQ(session->latticeWindowTitle(), "MAIN:" + file);
}

}  // namespace
}  // namespace kelta
