/*
 * Lays out a text buffer as printable pages made of strings with coordinates, without drawing
 * anything. The options give the lines per page and the header text, then the lines are dealt out
 * page by page, each page closing with its number. Tab stops are computed separately, because the
 * strings keep their tab characters.
 */
#include "app/plots/page_layout.h"

#include <algorithm>

#include "common/format.h"

namespace kelta {

int linesPerPage(const PageLayoutOptions& options) {
  const int lineHeight = options.lineHeight > 0 ? options.lineHeight : 10;
  // A page too small for the header and margins still takes one line, so printing ends.
  return std::max(1, options.pageHeight / lineHeight - 6);
}

std::vector<int> printTabStops(const PageLayoutOptions& options) {
  // The product is truncated only at the end: 3 * 7 * 1.2 = 25.2 gives stops at 25, 50, 75 and so
  // on.
  const int spacing = options.editor ? static_cast<int>(options.tabWidth * options.averageCharWidth * 1.2)
                                     : 8 * options.averageCharWidth;
  std::vector<int> stops(kPrintTabStops);
  for (int i = 0; i < kPrintTabStops; ++i) stops[static_cast<size_t>(i)] = (i + 1) * spacing;
  return stops;
}

std::vector<PrintedPage> layoutPages(const TextBuffer& text, const PageLayoutOptions& options) {
  const int lineHeight = options.lineHeight > 0 ? options.lineHeight : 10;
  const int perPage = linesPerPage(options);
  std::string header = options.dateTime;
  if (options.latticeTitle)
    header += format("       Kelta - %s", options.latticeTitle->substr(0, kPrintedTitleLength).c_str());

  // A final empty line is the text's last line break, not a line to print.
  int count = text.lineCount();
  if (count > 0 && text.line(count - 1).empty()) --count;

  std::vector<PrintedPage> pages;
  int next = 0;
  // The body runs before the test, so a text with no lines still yields a page.
  do {
    PrintedPage page;
    page.number = static_cast<int>(pages.size()) + 1;
    page.items.push_back({kPrintHeaderX, 0, header});
    int k = 0;
    for (; k < perPage && next < count; ++k, ++next)
      page.items.push_back({0, (k + 2) * lineHeight, text.line(next)});
    // After the loop k is the number of lines placed. With 60 lines of height 10 the last one is
    // at 610 and the number at 630, which leaves a blank row between them.
    page.items.push_back({0, (k + 3) * lineHeight, format("\t\t\t\t\t -%d-", page.number)});
    pages.push_back(std::move(page));
  } while (next < count);
  return pages;
}

TextFont defaultPrintFont() {
  TextFont font;
  font.height = 10;
  font.weight = 400;
  font.face = "Times New Roman";
  return font;
}

}  // namespace kelta
