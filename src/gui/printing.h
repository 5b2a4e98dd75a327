#pragma once
// What File|Print and Print Preview put on paper: the pages of a text window with the date,
// the lattice window's title and page numbers, and a plot window's picture in its printed
// layout. Both lay out in screen pixels (1/96 inch), so a page looks like the window.
#include <QPagedPaintDevice>
#include <ctime>
#include <optional>
#include <string>

namespace kelta {

class Drawing;
class TextWindow;

struct PrintHeader {
  std::time_t time = 0;
  std::optional<std::string> latticeTitle;  // when a lattice window exists
};

// The number of pages printed; 0 when the device could not be painted on.
int printTextWindow(QPagedPaintDevice& device, const TextWindow& window, const PrintHeader& header);
bool printPlotWindow(QPagedPaintDevice& device, Drawing& plot);

}  // namespace kelta
