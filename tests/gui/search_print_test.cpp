// Text windows as a user drives them: the lock panes of the status bar, the Find and Replace
// dialogs with Next, and printing of text and plot windows to PDF through QPrinter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/plots/plot_window.h"
#include "gui/find_dialog.h"
#include "gui/lock_indicators.h"
#include "gui/main_frame.h"
#include "gui/printing.h"
#include "gui/text_view.h"
#include "gui_test_support.h"
#include "render/qt_font.h"

namespace kelta {
namespace {

// --- Status bar ------------------------------------------------------------------------------

TEST(StatusBar, CapAndNumPanesFollowTheLockKeys) {
  MainFrame frame;
  frame.QMainWindow::show();
  LockIndicators* locks = frame.lockIndicators();
  ASSERT_NE(locks, nullptr);
  // Both panes sit at the right of the status bar, beside the hints.
  EXPECT_EQ(locks->capsPane()->parentWidget(), frame.statusBar());
  EXPECT_EQ(locks->numPane()->parentWidget(), frame.statusBar());
  auto key = [&](int code, bool autoRepeat = false) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(frame.windowHandle(), &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(frame.windowHandle(), &release);
  };
  // The offscreen platform cannot report the lights, so the panes count the keys from off.
  const struct {
    int key;
    bool autoRepeat;
    const char* caps;
    const char* num;
  } steps[] = {
      {Qt::Key_A, false, "", ""},
      {Qt::Key_CapsLock, false, "CAP", ""},
      {Qt::Key_CapsLock, true, "CAP", ""},  // a held key toggles once
      {Qt::Key_NumLock, false, "CAP", "NUM"},
      {Qt::Key_CapsLock, false, "", "NUM"},
      {Qt::Key_NumLock, false, "", ""},
  };
  EXPECT_EQ(locks->capsPane()->text(), "");
  EXPECT_EQ(locks->numPane()->text(), "");
  for (const auto& step : steps) {
    key(step.key, step.autoRepeat);
    EXPECT_EQ(locks->capsPane()->text(), step.caps) << step.key;
    EXPECT_EQ(locks->numPane()->text(), step.num) << step.key;
  }
}

// --- Find and Replace ------------------------------------------------------------------------

struct Match {
  int line, column;
  friend bool operator==(const Match&, const Match&) = default;
};

std::ostream& operator<<(std::ostream& out, const Match& m) { return out << m.line << ':' << m.column; }

// Every match a run of Find Next selects, from the start (or the end when searching up).
std::vector<Match> allMatches(TextView& view, const SearchOptions& options) {
  QTextCursor start(view.document());
  start.movePosition(options.down ? QTextCursor::Start : QTextCursor::End);
  view.setTextCursor(start);
  std::vector<Match> matches;
  while (findNext(view, options)) {
    const QTextCursor c = view.textCursor();
    EXPECT_EQ(c.selectedText().compare(options.findText, Qt::CaseInsensitive), 0);
    QTextCursor begin(view.document());
    begin.setPosition(c.selectionStart());
    matches.push_back({begin.blockNumber(), begin.positionInBlock()});
    if (matches.size() > 10) break;
  }
  return matches;
}

TEST(Search, FindNextHonoursCaseWholeWordAndDirection) {
  TextView view;
  view.setPlainText("Quad q1\nquad QUADRUPOLE\nend quad");
  const struct {
    const char* what;
    SearchOptions options;
    std::vector<Match> expected;
  } cases[] = {
      {"any case", {"quad", "", false, false, true}, {{0, 0}, {1, 0}, {1, 5}, {2, 4}}},
      {"match case", {"quad", "", true, false, true}, {{1, 0}, {2, 4}}},
      {"whole word", {"quad", "", false, true, true}, {{0, 0}, {1, 0}, {2, 4}}},
      {"up", {"quad", "", false, true, false}, {{2, 4}, {1, 0}, {0, 0}}},
      {"up with case", {"QUAD", "", true, false, false}, {{1, 5}}},
      {"absent", {"sext", "", false, false, true}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(allMatches(view, c.options), c.expected) << c.what;
}

TEST(Search, ReplaceAllIsOneUndoStepAndDoesNotSearchItsOwnReplacements) {
  const struct {
    const char* what;
    SearchOptions options;
    int count;
    const char* result;
  } cases[] = {
      {"whole words", {"a", "aa", false, true, true}, 2, "aa b aa ab\nB"},
      {"the replacement holds the text", {"a", "aa", false, false, true}, 3, "aa b aa aab\nB"},
      {"match case", {"b", "x", true, false, true}, 2, "a x a ax\nB"},
      {"any case, across lines", {"b", "x", false, false, true}, 3, "a x a ax\nx"},
      {"absent", {"q", "x", false, false, true}, 0, "a b a ab\nB"},
  };
  for (const auto& c : cases) {
    TextView view;
    view.setPlainText("a b a ab\nB");
    // The caret at the end: Replace All still covers the whole text.
    view.moveCursor(QTextCursor::End);
    EXPECT_EQ(replaceAll(view, c.options), c.count) << c.what;
    EXPECT_EQ(view.toPlainText(), c.result) << c.what;
    view.undo();
    EXPECT_EQ(view.toPlainText(), "a b a ab\nB") << c.what;
  }
}

TEST(Search, ReplaceChangesTheSelectedMatchAndSelectsTheNext) {
  TextView view;
  view.setPlainText("qf qd qf qd");
  const SearchOptions options{"qd", "QD", false, false, true};
  // Nothing selected yet: the first press only finds.
  EXPECT_TRUE(replaceNext(view, options));
  EXPECT_EQ(view.toPlainText(), "qf qd qf qd");
  EXPECT_EQ(view.textCursor().selectionStart(), 3);
  EXPECT_TRUE(replaceNext(view, options));
  EXPECT_EQ(view.toPlainText(), "qf QD qf qd");
  EXPECT_EQ(view.textCursor().selectionStart(), 9);
  // The last match is replaced, and then there is no next one.
  EXPECT_FALSE(replaceNext(view, options));
  EXPECT_EQ(view.toPlainText(), "qf QD qf QD");
}

TEST(Search, FindDialogIsModelessAndNextRepeatsTheLastSearch) {
  MainFrame frame;
  frame.QMainWindow::show();
  const WindowId id = testing::newTextWindow(frame);
  TextView* view = frame.textView(id);
  ASSERT_NE(view, nullptr);
  frame.textWindow(id)->setText("QF1 qf2\nQD1 qf3");
  frame.updateEnabling();
  EXPECT_FALSE(frame.action(CommandId::FindNext)->isEnabled());  // nothing searched yet

  frame.action(CommandId::Find)->trigger();
  FindDialog* dialog = frame.searchDialog(false);
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(dialog->windowTitle(), "Find");
  EXPECT_EQ(dialog->replaceEdit(), nullptr);
  EXPECT_TRUE(dialog->downButton()->isChecked());
  EXPECT_FALSE(dialog->findNextButton()->isEnabled());  // no text to find

  dialog->findEdit()->setText("qf");
  dialog->matchCaseBox()->setChecked(true);
  dialog->findNextButton()->click();
  EXPECT_EQ(view->textCursor().selectedText(), "qf");
  EXPECT_EQ(view->textCursor().selectionStart(), 4);
  // F3 finds the next match with the same options, without the dialog.
  dialog->hide();
  frame.updateEnabling();
  ASSERT_TRUE(frame.action(CommandId::FindNext)->isEnabled());
  frame.action(CommandId::FindNext)->trigger();
  EXPECT_EQ(view->textCursor().selectionStart(), 12);

  // At the last match Next reports it found nothing and keeps the selection.
  testing::MessageBoxAnswer shown;
  testing::acceptNextMessageBox(shown);
  EXPECT_FALSE(frame.searchActive(MainFrame::SearchStep::Find));
  EXPECT_EQ(shown.caption + "|" + shown.text, "Kelta5.0|Cannot find \"qf\"");
  EXPECT_EQ(view->textCursor().selectionStart(), 12);

  // A selection on one line is offered as the text to find.
  QTextCursor select(view->document());
  select.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
  view->setTextCursor(select);
  frame.action(CommandId::Find)->trigger();
  EXPECT_EQ(dialog->findEdit()->text(), "QF1 ");
  EXPECT_TRUE(dialog->matchCaseBox()->isChecked());
}

TEST(Search, ReplaceDialogReplacesInTheActiveWindow) {
  MainFrame frame;
  frame.QMainWindow::show();
  const WindowId id = testing::newTextWindow(frame);
  TextView* view = frame.textView(id);
  frame.textWindow(id)->setText("o1 L[cm]=30.\nqf L[cm]=10.\no1 L[cm]=30.");
  frame.action(CommandId::Replace)->trigger();
  FindDialog* dialog = frame.searchDialog(true);
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(dialog->windowTitle(), "Replace");
  ASSERT_NE(dialog->replaceEdit(), nullptr);
  dialog->findEdit()->setText("30.");
  dialog->replaceEdit()->setText("35.");
  dialog->replaceAllButton()->click();
  EXPECT_EQ(view->toPlainText(), "o1 L[cm]=35.\nqf L[cm]=10.\no1 L[cm]=35.");
  EXPECT_TRUE(frame.textWindow(id)->isModified());
  // Opening Find hides Replace; both share the last search.
  frame.action(CommandId::Find)->trigger();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(frame.searchDialog(false)->findEdit()->text(), "30.");
}

// --- Printing --------------------------------------------------------------------------------

int pdfPageCount(const std::string& path) {
  const QByteArray bytes = QByteArray::fromStdString(testing::readFile(path));
  if (!bytes.startsWith("%PDF")) return -1;
  // Page objects, not the page tree ("/Type /Pages").
  static const QRegularExpression page("/Type\\s*/Page(?!s)");
  return static_cast<int>(QString::fromLatin1(bytes).count(page));
}

std::string pdfPath(const char* name) { return testing::freshPath("kelta_print_test", name); }

void toPdf(QPrinter& printer, const std::string& path) {
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(path));
  printer.setPageSize(QPageSize(QPageSize::A4));
}

TEST(Printing, TextWindowPagesHoldThePageHeightOverTheLineHeightLessSix) {
  MainFrame frame;
  TextWindow* window = frame.textWindow(testing::newTextWindow(frame));
  ASSERT_NE(window, nullptr);

  // Lines per page from the page and the window's font, in screen pixels (1/96 inch).
  QPrinter probe(QPrinter::HighResolution);
  toPdf(probe, pdfPath("probe.pdf"));
  const double inchHeight = probe.pageLayout().paintRect(QPageLayout::Inch).height();
  const int lineHeight = QFontMetrics(toQFont(window->font)).lineSpacing();
  const int perPage = static_cast<int>(inchHeight * 96) / lineHeight - 6;
  ASSERT_GT(perPage, 10);

  const struct {
    int lines;
    int pages;
  } cases[] = {{0, 1}, {1, 1}, {perPage, 1}, {perPage + 1, 2}, {2 * perPage + perPage / 2, 3}};
  for (const auto& c : cases) {
    window->setText(
        testing::manyLines(c.lines, [](int i) { return "line " + std::to_string(i + 1) + "\tQF\t1.5"; }));
    QPrinter printer(QPrinter::HighResolution);
    const std::string path = pdfPath("text.pdf");
    toPdf(printer, path);
    EXPECT_EQ(printTextWindow(printer, *window, PrintHeader{0, std::string("MAIN:ring.opt")}), c.pages)
        << c.lines;
    EXPECT_EQ(pdfPageCount(path), c.pages) << c.lines;
  }
}

TEST(Printing, PlotWindowPrintsOnePageAndPreviewShowsThePages) {
  MainFrame frame;
  PlotWindow& plot = testing::showPlot(frame, "Beta&Disp %d", {0, 5, 10}, {1, 3, 1}, 4);
  QPrinter printer(QPrinter::HighResolution);
  const std::string path = pdfPath("plot.pdf");
  toPdf(printer, path);
  printer.setPageOrientation(QPageLayout::Landscape);
  ASSERT_TRUE(printPlotWindow(printer, plot));
  EXPECT_EQ(pdfPageCount(path), 1);
  EXPECT_GT(std::filesystem::file_size(path), 1000u);

  // The preview draws through the same functions: two pages of text, one of the plot.
  TextWindow* text = frame.textWindow(
      frame.session().openDocument(std::string(KELTA_EXAMPLES) + "/ring.opt", DocumentKind::Text));
  ASSERT_NE(text, nullptr);
  text->setText(testing::manyLines(80, [](int) { return "line"; }));
  QPrinter previewPrinter(QPrinter::HighResolution);
  QPrintPreviewWidget preview(&previewPrinter);
  QObject::connect(&preview, &QPrintPreviewWidget::paintRequested, [&](QPrinter* p) {
    printTextWindow(*p, *text, PrintHeader{0, std::nullopt});
  });
  preview.updatePreview();
  EXPECT_EQ(preview.pageCount(), 2);
}

// Printing at the printer's resolution must not change how the window's font measures on the
// screen: the tab stops of the lattice window spread while a preview was open.
TEST(Printing, APreviewLeavesTheWindowsFontAsItWas) {
  MainFrame frame;
  frame.QMainWindow::show();
  const WindowId id = testing::newTextWindow(frame);
  TextWindow* window = frame.textWindow(id);
  window->setText(
      testing::manyLines(60, [](int i) { return "q" + std::to_string(i) + "\tL[cm]=30.\tG=0.2"; }));
  TextView* view = frame.textView(id);
  view->applyFormat(*window);
  const double tabs = view->tabStopDistance();
  const double average = QFontMetricsF(view->font()).averageCharWidth();
  const double line = QFontMetricsF(view->font()).horizontalAdvance("$E=200.  ; # kinetic energy [MeV]");
  QPrinter printer(QPrinter::HighResolution);
  QPrintPreviewWidget preview(&printer);
  QObject::connect(&preview, &QPrintPreviewWidget::paintRequested, [&](QPrinter* p) {
    printTextWindow(*p, *window, PrintHeader{0, std::nullopt});
  });
  preview.resize(600, 500);
  preview.show();  // the pages painted small on the screen
  preview.updatePreview();
  QApplication::processEvents();
  preview.grab();
  view->applyFormat(*window);  // as after every command
  EXPECT_DOUBLE_EQ(QFontMetricsF(view->font()).averageCharWidth(), average);
  EXPECT_DOUBLE_EQ(QFontMetricsF(view->font()).horizontalAdvance("$E=200.  ; # kinetic energy [MeV]"), line);
  EXPECT_DOUBLE_EQ(view->tabStopDistance(), tabs);
}

TEST(Printing, PrintPreviewOfTheFrameShowsTheActiveWindowsPages) {
  MainFrame frame;
  frame.QMainWindow::show();
  TextWindow* window = frame.textWindow(testing::newTextWindow(frame));
  window->setText(testing::manyLines(200, [](int i) { return "o" + std::to_string(i) + "\tL[cm]=30."; }));
  frame.updateEnabling();
  ASSERT_TRUE(frame.action(CommandId::PrintPreview)->isEnabled());
  int pages = -1;
  QString title;
  QTimer::singleShot(100, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QPrintPreviewDialog*>(w); dialog && dialog->isVisible()) {
        title = dialog->windowTitle();
        if (auto* preview = dialog->findChild<QPrintPreviewWidget*>()) pages = preview->pageCount();
        dialog->reject();
      }
  });
  frame.action(CommandId::PrintPreview)->trigger();
  EXPECT_FALSE(title.isEmpty());
  // 200 lines at 12 pixels take more than two pages and fewer than five on any paper size.
  EXPECT_GT(pages, 2);
  EXPECT_LT(pages, 5);
}

}  // namespace
}  // namespace kelta
