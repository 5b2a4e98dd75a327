// The desktop frame under Qt's offscreen platform: menus and toolbar against the command
// table, the lattice and text windows, dialogs, a plot picture and numbers under a comma locale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/commands/control_dialogs.h"
#include "app/plots/plot_model.h"
#include "app/plots/plot_window.h"
#include "common/format.h"
#include "gui/dialogs.h"
#include "gui/main_frame.h"
#include "gui/plot_widget.h"
#include "gui/text_view.h"
#include "gui_test_support.h"
#include "render/qt_surface.h"

namespace kelta {
namespace {

using testing::readFile;

// The length goes along with the pointer, so the conversion does not rely on a terminating zero
// after the label.
QString labelOf(const Command& c) {
  return QString::fromUtf8(c.label.data(), static_cast<qsizetype>(c.label.size()));
}

TEST(Frame, StartsWithTheApplicationNameAndNoWindow) {
  MainFrame frame;
  EXPECT_EQ(frame.windowTitle(), "Kelta5.0");
  EXPECT_TRUE(frame.windows().empty());
  EXPECT_EQ(frame.activeWindow(), kNoWindow);
}

TEST(Frame, MenusShowTheTableLabelsAndKeyTexts) {
  MainFrame frame;
  for (const Command& c : commandTable()) {
    QAction* action = frame.action(c.id);
    ASSERT_NE(action, nullptr);
    // A command without a menu must still have an action, checked above, but it has no menu entry
    // to compare.
    if (c.menu.empty()) continue;
    QString expected = labelOf(c);
    // Qt shows what follows a tab in a menu text in the shortcut column. The key is thus part of
    // the text, and it shows even when the action itself holds no shortcut.
    if (!c.keyText().empty()) expected += '\t' + QString::fromStdString(c.keyText());
    EXPECT_EQ(action->text(), expected);
    QMenu* menu = frame.menu(std::string(c.menu));
    ASSERT_NE(menu, nullptr) << c.menu;
    EXPECT_TRUE(menu->actions().contains(action)) << c.label;
  }
  // A submenu is looked up by its whole path, parent and child joined by " > ".
  ASSERT_NE(frame.menu("File > Import"), nullptr);
  ASSERT_NE(frame.menu("File > Export"), nullptr);
}

TEST(Frame, SeparatorsStandWhereTheTableStartsAGroup) {
  MainFrame frame;
  for (const Command& c : commandTable()) {
    if (c.menu.empty()) continue;
    const auto actions = frame.menu(std::string(c.menu))->actions();
    const qsizetype at = actions.indexOf(frame.action(c.id));
    ASSERT_GE(at, 0) << c.label;
    // The comparison works both ways: a missing separator fails, and so does one the table does
    // not ask for. At index 0 the && stops before actions[-1] would be read, so a first entry
    // counts as having no separator.
    EXPECT_EQ(at > 0 && actions[at - 1]->isSeparator(), c.separatorBefore) << c.label;
  }
}

TEST(Frame, EveryKeyBelongsToOneActionAndTheFirstRowWins) {
  MainFrame frame;
  // Maps the portable text of a key to the command whose action holds it. emplace() refuses a text
  // already present, which is how a key given to two actions is noticed.
  std::map<QString, CommandId> owners;
  for (const Command& c : commandTable())
    for (const QKeySequence& key : frame.action(c.id)->shortcuts()) {
      const QString text = key.toString(QKeySequence::PortableText);
      EXPECT_TRUE(owners.emplace(text, c.id).second) << text.toStdString() << " twice";
    }
  // Two rows name Ctrl+Shift+D. Qt treats a shortcut held by two enabled actions as ambiguous and
  // triggers neither, so the later row, Dispersion4D, shows the key in its text but holds no
  // shortcut.
  EXPECT_EQ(owners.at("Ctrl+Shift+D"), CommandId::TuneDiagram);
  EXPECT_TRUE(frame.action(CommandId::Dispersion4D)->shortcuts().isEmpty());
  EXPECT_TRUE(frame.action(CommandId::Dispersion4D)->text().endsWith("\tCtrl+Shift+D"));
  // Every key of the table runs some command, through an action or through the menu bar.
  for (const Command& c : commandTable())
    for (std::string_view key : c.keys) {
      if (key.empty()) continue;
      // toString() uses the portable form by default, the same form as the keys of owners, so the
      // two texts can be compared directly.
      const QString text = QKeySequence(QString::fromUtf8(key.data(), key.size())).toString();
      EXPECT_TRUE(owners.count(text) || frame.menuBarKeys().count(text.toStdString())) << key;
    }
  // The menu bar hands on only Alt+T, the letter every one of whose "Tools" takes.
  EXPECT_EQ(frame.menuBarKeys(), (std::map<std::string, CommandId>{{"Alt+T", CommandId::IntegrationStep}}));
}

TEST(Frame, MenuTitlesHaveLettersOfTheirOwnThatLeaveTheAltKeysToTheirCommands) {
  MainFrame frame;
  // A menu title with one of these letters as its mnemonic would claim Alt plus that letter. With
  // Alt+T as the sole entry of menuBarKeys(), T is the one letter of this set a title may use.
  const QString altLetters = "BSPFIMTLOC";
  std::set<QChar> mnemonics;
  for (QAction* top : frame.menuBar()->actions()) {
    const QString text = top->text();
    const qsizetype at = text.indexOf('&');
    ASSERT_GE(at, 0) << text.toStdString();
    // Upper case makes "&f" and "&F" count as the same mnemonic, since Alt with a letter does not
    // tell them apart.
    const QChar letter = text[at + 1].toUpper();
    // An Alt letter only where the menu bar hands its key on to the command.
    if (altLetters.contains(letter)) {
      EXPECT_TRUE(frame.menuBarKeys().count("Alt+" + QString(letter).toStdString())) << text.toStdString();
    }
    EXPECT_TRUE(mnemonics.insert(letter).second) << text.toStdString();
  }
}

TEST(Frame, ToolbarFollowsTheLayoutWithGaps) {
  MainFrame frame;
  const auto actions = frame.toolBar()->actions();
  const auto layout = toolbarLayout();
  // A gap takes a place of its own as a separator action, so layout and actions match index by
  // index. Equal sizes must be asserted first, or the loop could read past the end of actions.
  ASSERT_EQ(static_cast<size_t>(actions.size()), layout.size());
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].command)
      EXPECT_EQ(actions[static_cast<qsizetype>(i)], frame.action(*layout[i].command));
    else
      EXPECT_TRUE(actions[static_cast<qsizetype>(i)]->isSeparator());
  }
}

TEST(Frame, NewPutsTheTemplateInTheLatticeWindowAndDisablesNewAndOpen) {
  MainFrame frame;
  // Enabling is computed on request here, to fix the state before any lattice exists: New and Open
  // are available, the export is not.
  frame.updateEnabling();
  EXPECT_TRUE(frame.action(CommandId::New)->isEnabled());
  EXPECT_TRUE(frame.action(CommandId::Open)->isEnabled());
  EXPECT_FALSE(frame.action(CommandId::ExportMad)->isEnabled());
  frame.action(CommandId::New)->trigger();
  const WindowId lattice = frame.session().latticeWindow;
  ASSERT_NE(lattice, kNoWindow);
  EXPECT_EQ(frame.activeWindow(), lattice);
  TextView* view = frame.textView(lattice);
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->toPlainText().isEmpty());
  // The text held by the window object and the text in the widget must agree, because commands
  // read the one and the user edits the other.
  EXPECT_EQ(frame.textWindow(lattice)->text(), view->toPlainText().toStdString());
  // There is no updateEnabling() call between the trigger and these checks, so running a command
  // has to refresh the enabled states by itself.
  EXPECT_FALSE(frame.action(CommandId::New)->isEnabled());
  EXPECT_FALSE(frame.action(CommandId::Open)->isEnabled());
  // With a lattice present the export must be enabled, unless the session has no handler for it;
  // in that case a disabled action is accepted too.
  EXPECT_TRUE(frame.action(CommandId::ExportMad)->isEnabled() ||
              !frame.session().hasHandler(CommandId::ExportMad));
}

TEST(Frame, OpenedLatticeIsTitledMainAndClosingForgetsIt) {
  MainFrame frame;
  const std::string path = std::string(KELTA_EXAMPLES) + "/ring.opt";
  const WindowId id = frame.session().openDocument(path, DocumentKind::Lattice);
  ASSERT_NE(id, kNoWindow);
  EXPECT_EQ(frame.title(id), "MAIN:" + path);
  EXPECT_EQ(frame.textWindow(id)->text(), frame.textView(id)->toPlainText().toStdString());
  frame.close(id);
  // Closing must reset the session's lattice id. If the old id stayed, New would remain disabled
  // although no lattice is open.
  EXPECT_EQ(frame.session().latticeWindow, kNoWindow);
  frame.updateEnabling();
  EXPECT_TRUE(frame.action(CommandId::New)->isEnabled());
}

TEST(Frame, TogglesChangeTheCaption) {
  MainFrame frame;
  frame.action(CommandId::ToggleLineRing)->trigger();
  EXPECT_EQ(frame.windowTitle(), "Kelta5.0 (RING)");
  frame.action(CommandId::ToggleOrbitMode)->trigger();
  EXPECT_EQ(frame.windowTitle(), "Kelta5.0 (RING, reference orbit mode)");
  // The third toggle returns to LINE, and the caption now names it because the orbit mode still
  // needs its bracket; the caption of a new frame has no bracket at all.
  frame.action(CommandId::ToggleLineRing)->trigger();
  EXPECT_EQ(frame.windowTitle(), "Kelta5.0 (LINE, reference orbit mode)");
}

TEST(TextWindows, EditorTextSavesAndReadsBack) {
  MainFrame frame;
  const std::string path = (testing::scratchDirectory("kelta_gui_test") / "notes.txt").string();
  { std::ofstream(path) << "first\n"; }
  // The stream above is a temporary that ends with its statement, so the file is flushed and
  // closed before it is opened here.
  const WindowId id = frame.session().openDocument(path, DocumentKind::Text);
  TextWindow* window = frame.textWindow(id);
  ASSERT_NE(window, nullptr);
  window->appendLines({"second\tcolumn", "third"});
  window->replaceLine(0, "FIRST");
  EXPECT_EQ(frame.textView(id)->toPlainText().toStdString(), "FIRST\nsecond\tcolumn\nthird\n");
  window->setCaret(1, 6);
  EXPECT_EQ(window->lineIndicator(), "Line 2 of 4");
  EXPECT_TRUE(window->isModified());
  ASSERT_TRUE(frame.session().save(id));
  EXPECT_FALSE(window->isModified());
  EXPECT_EQ(readFile(path), "FIRST\nsecond\tcolumn\nthird\n");
  frame.close(id);
  // Opening the file anew makes the next check read what was saved, not what the closed window
  // held; the tab must survive the trip.
  const WindowId again = frame.session().openDocument(path, DocumentKind::Text);
  EXPECT_EQ(frame.textWindow(again)->line(1), "second\tcolumn");
}

TEST(PlotWindows, PictureShowsTheElementBoxesInTheTableColours) {
  MainFrame frame;
  PlotWindow& plot = frame.session().createPlotWindow("Betas %d");
  PlotModel& model = plot.model();
  // Room for two points and one curve has to exist before x and y are written. pointCount is set
  // separately, once the values are in place.
  model.allocatePoints(2, 1);
  model.x[0] = 0;
  model.x[1] = 12;
  model.curves[0].y[0] = 1;
  model.curves[0].y[1] = 2;
  model.pointCount = 2;
  model.xMin = 0;
  model.xMax = 12;
  model.yMin = {0, 0};
  model.yMax = {3, 3};
  // Each pair gives the position where an element ends and its name; an element begins where the
  // one before it ended, the first at 0.
  const std::vector<std::pair<float, std::string>> elements = {{3, "QF"}, {6, "O1"}, {9, "BEND"}, {12, "QD"}};
  for (const auto& [end, name] : elements) model.addElement(end, name);
  frame.session().showPlotWindow(plot);
  const WindowId id = frame.windowOf(plot);
  PlotWidget* widget = frame.plotWidget(id);
  ASSERT_NE(widget, nullptr);
  widget->resize(600, 400);

  // PNG is lossless, so the colours read back from the file can be compared exactly.
  const auto png = (testing::scratchDirectory("kelta_gui_test") / "plot.png").string();
  ASSERT_TRUE(widget->grab().save(QString::fromStdString(png), "PNG"));
  const QImage image(QString::fromStdString(png));
  ASSERT_EQ(image.size(), QSize(600, 400));

  const Rect client = widget->clientRect();
  const PlotGeometry g = plot.geometry(client);
  float entry = 0;
  for (const auto& [end, name] : elements) {
    // The sample is taken in the middle of the element, away from the box edges: QF spans 0 to 3
    // and is read at 1.5, O1 spans 3 to 6 and is read at 4.5.
    const int column = g.column.toPixel((entry + end) / 2);
    entry = end;
    // The style depends on the first letter of the name alone, so "QF" and "QD" share one.
    const ElementBoxStyle style = elementBoxStyle(name[0]);
    // Boxes stand on the bottom row but one of the client area.
    const QColor pixel = image.pixelColor(column, client.bottom - 2);
    if (!style.drawn) {
      EXPECT_EQ(pixel, QColor(Qt::white)) << name;
      continue;
    }
    const Colour expected = kPlotColours[static_cast<size_t>(style.colour)];
    EXPECT_EQ(pixel, QColor(expected.red, expected.green, expected.blue)) << name;
    // A box of height h fills h rows upwards from client.bottom - 2, so the pixel h rows higher
    // must be white again; a box drawn too tall fails here.
    EXPECT_EQ(image.pixelColor(column, client.bottom - 2 - style.height), QColor(Qt::white)) << name;
  }
}

TEST(TextWindows, StatusBarShowsTheCaretLineAfterAKey) {
  MainFrame frame;
  const WindowId id = testing::newTextWindow(frame);
  TextView* view = frame.textView(id);
  ASSERT_NE(view, nullptr);
  frame.textWindow(id)->setText("a\nb\nc");
  frame.textWindow(id)->setCaret(2, 0);
  emit view->caretMoved();
  EXPECT_EQ(frame.statusBar()->currentMessage(), "Line 3 of 3");
  frame.updateEnabling();
  EXPECT_TRUE(frame.action(CommandId::Save)->isEnabled());
  EXPECT_TRUE(frame.action(CommandId::Execute)->isEnabled());
}

TEST(TextWindows, EnabledAcceleratorsWinOverTheEditorsOwnKeys) {
  MainFrame frame;
  TextView* view = frame.textView(testing::newTextWindow(frame));
  ASSERT_NE(view, nullptr);
  // isAccelerator is a callable stored in the view, so it must be set before the calls below can
  // be made.
  ASSERT_TRUE(view->isAccelerator);
  // Ctrl+X is Cut's second key; Ctrl+Right (Increment) needs a lattice window.
  EXPECT_TRUE(view->isAccelerator(QKeySequence("Ctrl+X")));
  EXPECT_FALSE(view->isAccelerator(QKeySequence("Ctrl+Right")));
  EXPECT_FALSE(view->isAccelerator(QKeySequence("Ctrl+Q")));
}

TEST(Render, TextWithItsBackgroundStaysInItsCharacterCell) {
  // Labels are laid out in 12-pixel rows: a 10-pixel font must not paint over the row below,
  // where the printed comment would cut the plot's frame line.
  for (const Font& font : {plotLabelFont(), plotReadoutFont(), Font{"Times New Roman", false, 16, 0}}) {
    QImage image(200, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      // The enclosing block ends the painter before the image is read, so the drawing is complete
      // and the image no longer in use.
      QPainter painter(&image);
      QtSurface surface(painter);
      TextStyle style;
      style.font = font;
      // A filled background makes the whole cell visible in the image, not just the strokes of the
      // letters, so its height can be measured.
      style.background = Colour{0, 255, 0};
      surface.text(Point{10, 20}, "Wg|QF1 -0.25", style);
      EXPECT_LE(surface.textExtent("Wg|QF1 -0.25", font).height, font.height) << font.height;
    }
    // These start values describe an empty range. If nothing is painted, top stays at 60 and the
    // comparison with 20 fails.
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y) != QColor(Qt::white)) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    EXPECT_EQ(top, 20) << font.height;
    // For the 16-pixel font the cell covers rows 20 to 35, so the last painted row must be 34 or
    // 35.
    EXPECT_LT(bottom, 20 + font.height) << font.height;
    EXPECT_GE(bottom, 20 + font.height - 2) << font.height;  // the cell is filled, not shrunk away
  }
}

TEST(PlotWindows, CopyPutsSvgAndImageOnTheClipboard) {
  MainFrame frame;
  PlotWindow& plot = frame.session().createPlotWindow("Sizes %d");
  plot.model().xMax = 10;
  plot.model().yMax = {1, 1};
  frame.session().showPlotWindow(plot);
  // A disabled QAction ignores trigger(), so the states are refreshed and Copy is asserted enabled
  // before it is run.
  frame.updateEnabling();
  ASSERT_TRUE(frame.action(CommandId::Copy)->isEnabled());
  frame.action(CommandId::Copy)->trigger();
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->data("image/svg+xml").startsWith("<?xml"));
  EXPECT_TRUE(data->hasImage());
}

TEST(Dialogs, DescriptionRoundTripsThroughTheRenderedDialog) {
  DialogDescription d;
  d.title = "Control";
  d.fields = {
      {DialogField::Kind::Text, "Number:", "0123456789", 4, "12", false, 0},
      {DialogField::Kind::CheckBox, "Check", "", 0, "", false, 0},
      {DialogField::Kind::Radio, "One", "", 0, "", true, 1},
      {DialogField::Kind::Radio, "Two", "", 0, "", false, 1},
      {DialogField::Kind::Caption, "Note", "", 0, "", false, 0},
  };
  DescribedDialog dialog(d);
  EXPECT_EQ(dialog.windowTitle(), "Control");
  // control() takes the index of the field in d.fields, so the numbers here must follow the order
  // of the list above.
  auto* edit = qobject_cast<QLineEdit*>(dialog.control(0));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), "12");
  EXPECT_EQ(edit->maxLength(), 4);
  // Characters outside the accepted set are refused as typed.
  edit->clear();
  edit->insert("7a8");
  edit->insert("99999");
  qobject_cast<QCheckBox*>(dialog.control(1))->setChecked(true);
  // Checking "Two" must also uncheck "One", which began checked; the stored description shows both
  // changes.
  qobject_cast<QRadioButton*>(dialog.control(3))->setChecked(true);
  dialog.store(d);
  // "7a8" is refused whole; of "99999" the first four fit.
  EXPECT_EQ(d.fields[0].text, "9999");
  EXPECT_TRUE(d.fields[1].checked);
  EXPECT_FALSE(d.fields[2].checked);
  EXPECT_TRUE(d.fields[3].checked);
}

TEST(Dialogs, FiltersBecomeQtFilters) {
  // The input is a chain of description and pattern pairs separated by "|". A description that
  // already shows its pattern in brackets is used as it is; otherwise, as with "Lattice", the
  // patterns are added in brackets with spaces for semicolons.
  EXPECT_EQ(toQtFilter("(*.opt)|*.opt|(*.opc)|*.opc|All Files (*.*)|*.*|"),
            "(*.opt);;(*.opc);;All Files (*.*)");
  EXPECT_EQ(toQtFilter("Lattice|*.opt;*.opc|"), "Lattice (*.opt *.opc)");
}

// A suffix is added when the last part of the path has no extension and the filter offers exactly
// one definite one. An empty name stays empty and does not become a bare ".opt".
TEST(Dialogs, ANameWithoutExtensionTakesTheChosenFiltersOne) {
  const struct {
    const char *name, *filter, *expected;
  } cases[] = {
      {"/d/ring", "TFS table (*.tfs)", "/d/ring.tfs"},
      {"/d/ring.dat", "TFS table (*.tfs)", "/d/ring.dat"},  // an extension typed stays
      {"/d/ring", "All Files (*.*)", "/d/ring"},            // no single extension to add
      {"/d/ring", "Lattice (*.opt *.opc)", "/d/ring"},      // two: the user decides
      {"/d.v2/ring", "(*.opt)", "/d.v2/ring.opt"},          // a dot in the folder is no extension
      {"", "(*.opt)", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(withFilterSuffix(c.name, c.filter), c.expected) << c.name << " " << c.filter;
}

TEST(Locale, NumbersUseTheDecimalPointUnderACommaLocale) {
  // The test runs under LC_ALL=de_DE.UTF-8, and QApplication took it over like the program.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  // Proves that the comma locale really took effect; without this the checks below could pass on a
  // system that never used a comma.
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
  std::setlocale(LC_NUMERIC, "C");  // what the program does after creating QApplication
  EXPECT_EQ(format("%6.1e", 0.01), "1.0e-02");
  EXPECT_EQ(std::strtod("2.5", nullptr), 2.5);
  ControlParameters control;
  ScriptedUi ui;
  // The edit stands in for the user and finds its field by label, so a renamed label would leave
  // the value unedited. Under the comma locale strtod would stop at the point and read "2.5e-3" as
  // 2.
  ui.dialogEdits.push_back([](DialogDescription& d) {
    for (DialogField& f : d.fields)
      if (f.label == "Coupling threshold for betas") f.text = "2.5e-3";
  });
  runControlDialog(ui, control);
  EXPECT_DOUBLE_EQ(control.couplingThreshold, 2.5e-3);
}

TEST(CommandLine, ThreeArgumentsRunWithoutADisplay) {
  // Batch runs are decided before Qt starts: without any platform or display the program
  // still ends normally, here with status 1 and its message for a lattice it cannot read.
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // main() may have set QT_QPA_PLATFORM for this process, and a child inherits it. It has to be
  // removed along with the display variables, or the program would still find a platform.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.remove(name);
  program.setProcessEnvironment(environment);
  program.start(KELTA_GUI_BINARY, {"-F", "/nonexistent/in.opt", "out.txt"});
  ASSERT_TRUE(program.waitForFinished(30000));
  // The exit code means something only after a normal exit, so a crash is ruled out first.
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 1);
  EXPECT_TRUE(program.readAllStandardError().startsWith("Incorrect command line: "));
}

TEST(CommandLine, UnreadableArgumentIsReportedAndEndsWithStatusOne) {
  MainFrame frame({"/nonexistent/lattice.opt"});
  testing::MessageBoxAnswer shown;
  // The answer must be arranged before startUp(), which does not return while the message box is
  // open. The timer fires in the box's own event loop and writes to shown by reference, so shown
  // has to live until then.
  testing::acceptNextMessageBox(shown);
  // A value is the status to end with; std::nullopt, as in the next test, means that the program
  // goes on running.
  EXPECT_EQ(startUp(frame, decideStartUp({"kelta", "/nonexistent/lattice.opt"})), std::optional<int>(1));
  EXPECT_EQ(shown.caption, "Incorrect command line");
  // The message repeats the whole command line, program name included, with each argument in
  // quotes and followed by a space.
  EXPECT_EQ(shown.text, "\"kelta\" \"/nonexistent/lattice.opt\" ");
  EXPECT_EQ(frame.session().latticeWindow, kNoWindow);
}

TEST(CommandLine, OneReadableArgumentOpensTheLattice) {
  const std::string ring = std::string(KELTA_EXAMPLES) + "/ring.opt";
  MainFrame frame({ring});
  EXPECT_EQ(startUp(frame, decideStartUp({"kelta", ring})), std::nullopt);
  EXPECT_NE(frame.session().latticeWindow, kNoWindow);
  MainFrame none;
  EXPECT_EQ(startUp(none, decideStartUp({"kelta"})), std::nullopt);
  EXPECT_TRUE(none.windows().empty());
}

}  // namespace
}  // namespace kelta

// The test program has its own main because the order matters: platform and settings directory are
// put into the environment before QApplication is created, and the numeric locale is reset after
// it.
int main(int argc, char** argv) {
  // A platform chosen by the caller is kept; offscreen is just the default when none is given.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  kelta::testing::useScratchSettings();
  QApplication application(argc, argv);
  // On Unix QApplication takes over the locale of the environment, so a reset made before it would
  // be undone.
  std::setlocale(LC_NUMERIC, "C");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
