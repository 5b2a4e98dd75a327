#pragma once
// What a printed page of a text window shows, as positioned texts: the printing machinery of
// the frame only draws them (expanding tabs at the given stops).
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/text/text_window.h"
#include "common/text_buffer.h"
#include "common/text_functions.h"

namespace kelta {

struct PageLayoutOptions {
  int pageHeight = 0;        // printable height, device units
  int lineHeight = 10;       // font height plus external leading; 10 when unknown
  int averageCharWidth = 0;  // of the printing font
  int tabWidth = TextWindow::kDefaultTabWidth;
  bool editor = true;                       // false: a window that is not a text editor
  std::string dateTime;                     // the 24-character local date and time (dateTime24)
  std::optional<std::string> latticeTitle;  // when a lattice window exists
};

struct PrintedText {
  int x = 0;
  int y = 0;
  std::string text;
};

struct PrintedPage {
  int number = 1;
  std::vector<PrintedText> items;  // header, the page's lines, page number
};

inline constexpr int kPrintTabStops = 19;
inline constexpr int kPrintHeaderX = 30;
inline constexpr size_t kPrintedTitleLength = 79;

// (page height / line height) - 6, at least one.
int linesPerPage(const PageLayoutOptions& options);

// Tab stops of the printout: every tabWidth * average width * 1.2 (truncated), or 8 average
// widths for windows that are not editors; 19 of them.
std::vector<int> printTabStops(const PageLayoutOptions& options);

// Line k of a page at height (k + 2) * line height; the header at (30, 0); one line below the
// last line the page number made with "\t\t\t\t\t -%d-". An empty text gives one page.
std::vector<PrintedPage> layoutPages(const TextBuffer& text, const PageLayoutOptions& options);

// The font a page is printed with when the window has none.
TextFont defaultPrintFont();

}  // namespace kelta
