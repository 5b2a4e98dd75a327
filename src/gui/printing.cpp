/*
 * Paints a text window or a plot onto a paged device. Both printers go through beginPage, which
 * scales the painter so that later coordinates are screen pixels. Text is then laid out into pages
 * with metrics of the print font and drawn piece by piece between tabs, while a plot is drawn as
 * one picture filling the page.
 */
#include "gui/printing.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

#include "app/plots/page_layout.h"
#include "app/plots/plot_window.h"
#include "app/text/text_window.h"
#include "render/picture.h"
#include "render/qt_font.h"

namespace kelta {

namespace {

constexpr double kScreenDpi = 96.0;

// Starts painting scaled to screen pixels; the printable size in those pixels.
bool beginPage(QPainter& painter, QPagedPaintDevice& device, QSize& page) {
  if (!painter.begin(&device)) return false;
  const int dpi = device.logicalDpiY() > 0 ? device.logicalDpiY() : static_cast<int>(kScreenDpi);
  // At 600 dpi the scale is 6.25, so a printable width of 4800 device pixels is reported as 768
  // screen pixels.
  const double scale = dpi / kScreenDpi;
  const QRect printable = device.pageLayout().paintRectPixels(dpi);
  painter.scale(scale, scale);
  page = QSize(static_cast<int>(printable.width() / scale), static_cast<int>(printable.height() / scale));
  return true;
}

// Tabs move to the next stop right of the text written so far, stops counted from x.
void drawTabbedText(QPainter& painter, const QFontMetrics& metrics, const PrintedText& item,
                    const std::vector<int>& stops) {
  int x = item.x;
  const QStringList pieces = QString::fromStdString(item.text).split('\t');
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      // Fallback for text already past the last stop: the tab is then one average character wide.
      int next = x + metrics.averageCharWidth();
      for (int stop : stops)
        if (item.x + stop > x) {
          // With item.x 10, stops 40 and 80 and text written up to 55, the stop at 50 is already
          // passed and the next piece starts at 90.
          next = item.x + stop;
          break;
        }
      x = next;
    }
    painter.drawText(x, item.y + metrics.ascent(), pieces[i]);
    x += metrics.horizontalAdvance(pieces[i]);
  }
}

}  // namespace

int printTextWindow(QPagedPaintDevice& device, const TextWindow& window, const PrintHeader& header) {
  QPainter painter;
  QSize page;
  if (!beginPage(painter, device, page)) return 0;
  const QFont font = toQFont(window.font.face.empty() ? defaultPrintFont() : window.font);
  painter.setFont(font);
  const QFontMetrics metrics(font);
  PageLayoutOptions options;
  options.pageHeight = page.height();
  // The fallback of 10 keeps the line height above zero for the page layout.
  options.lineHeight = metrics.lineSpacing() > 0 ? metrics.lineSpacing() : 10;
  options.averageCharWidth = metrics.averageCharWidth();
  options.tabWidth = window.tabWidth();
  options.dateTime = dateTime24(header.time);
  options.latticeTitle = header.latticeTitle;
  const std::vector<int> stops = printTabStops(options);
  const std::vector<PrintedPage> pages = layoutPages(window, options);
  for (size_t p = 0; p < pages.size(); ++p) {
    // Starting the painter already opened the first page, so a new one is needed only before the
    // later ones.
    if (p > 0) device.newPage();
    for (const PrintedText& item : pages[p].items) drawTabbedText(painter, metrics, item, stops);
  }
  painter.end();
  return static_cast<int>(pages.size());
}

bool printPlotWindow(QPagedPaintDevice& device, Drawing& plot) {
  QPainter painter;
  QSize page;
  if (!beginPage(painter, device, page)) return false;
  drawPicture(plot, painter, page);
  return painter.end();
}

}  // namespace kelta
