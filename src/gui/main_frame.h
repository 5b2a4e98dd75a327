#pragma once
// The frame: menus, toolbar and status bar built from the command table, the multiple-document
// area of child windows, and the window host and user interface of the one Session it owns.
#include <QMainWindow>
#include <QPoint>
#include <map>
#include <memory>
#include <optional>

#include "app/plots/frame_rules.h"
#include "app/session/session.h"
#include "app/session/window_host.h"
#include "common/ui.h"
#include "gui/find_dialog.h"

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBar;

namespace kelta {

class HelpWindow;
class LockIndicators;
class PlotWidget;
class ModelWidget;
class TextView;

class MainFrame : public QMainWindow, public WindowHost, public Ui {
  Q_OBJECT
 public:
  explicit MainFrame(std::vector<std::string> arguments = {});
  ~MainFrame() override;

  Session& session() { return *session_; }
  QMdiArea* mdiArea() const { return mdi_; }
  QAction* action(CommandId id) const;
  // The frame's own keys beside the table's: close the active child window, fit the active
  // plot's limits to its curves.
  QAction* closeChildAction() const { return closeChild_; }
  QAction* fitLimitsAction() const { return fitLimits_; }
  // Alt+letter keys of the table that are also a menu title's mnemonic: the menu bar owns the
  // shortcut and hands it to the command.
  const std::map<std::string, CommandId>& menuBarKeys() const { return menuKeys_; }
  QMenu* menu(const std::string& name) const;
  QToolBar* toolBar() const { return toolBar_; }
  LockIndicators* lockIndicators() const { return locks_; }
  // Search|Find and Search|Replace show their modeless dialog; Search|Next repeats the last
  // search in the active text window. False (after the message) when nothing was found.
  enum class SearchStep { Find, Replace, ReplaceAll };
  void showSearchDialog(bool replace);
  bool searchActive(SearchStep step);
  // The dialog, created on first use.
  FindDialog* searchDialog(bool replace);
  const SearchOptions& lastSearch() const { return search_; }
  // Enables the actions by the current state, as when a menu opens.
  void updateEnabling();
  QWidget* widgetOf(WindowId id) const;
  TextView* textView(WindowId id) const;
  PlotWidget* plotWidget(WindowId id) const;
  // The guide's window once Help has opened it.
  HelpWindow* helpWindow() const { return help_; }
  ModelWidget* modelWidget(WindowId id) const;

  // WindowHost.
  WindowId createTextWindow(const std::string& title, bool isLatticeText) override;
  WindowId createWindow(WindowKind kind, const std::string& title) override;
  TextWindow* textWindow(WindowId id) const override;
  WindowId createPlotWindow(std::unique_ptr<PlotWindow> plot) override;
  PlotWindow* plotWindow(WindowId id) const override;
  WindowId windowOf(const PlotWindow& plot) const override;
  WindowId createModelWindow(std::unique_ptr<ModelWindow> model) override;
  ModelWindow* modelWindow(WindowId id) const override;
  bool exists(WindowId id) const override { return windows_.count(id) != 0; }
  std::string title(WindowId id) const override;
  void setTitle(WindowId id, const std::string& title) override;
  void show(WindowId id) override;
  void ensureMinimumSize(WindowId id, int width, int height) override;
  WindowId activeWindow() const override;
  void close(WindowId id) override;
  void setFrameCaption(const std::string& caption) override;
  std::vector<WindowId> windows() const override;

  // Ui.
  std::optional<std::string> inputLine(const std::string& title, const std::string& prompt,
                                       const std::string& initial, int maxLength) override;
  std::optional<std::string> openFileName(const std::string& filter) override;
  std::optional<std::string> saveFileName(const std::string& filter, const std::string& suggested) override;
  bool runDialog(DialogDescription& dialog) override;
  void setBusy(bool busy) override;
  void processPendingEvents() override;
  void status(const std::string& text) override;

 protected:
  Answer showMessage(const std::string& text, const std::string& caption, Buttons buttons) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Child {
    WindowKind kind = WindowKind::Text;
    QMdiSubWindow* sub = nullptr;
    std::unique_ptr<TextWindow> text;
    TextView* view = nullptr;
    std::unique_ptr<PlotWindow> plot;
    PlotWidget* plotWidget = nullptr;
    std::unique_ptr<ModelWindow> model;
    ModelWidget* modelWidget = nullptr;
    bool closing = false;
    bool placed = false;
  };

  void buildMenus();
  void buildToolBar();
  void installFrameCommands();
  void updateRecentFiles();
  void run(CommandId id);
  WindowId add(Child child, QWidget* widget, const std::string& title);
  WindowId idOf(const QMdiSubWindow* sub) const;
  void forget(WindowId id);
  void showLineIndicator();
  void place(QMdiSubWindow* sub);
  void copyActive();
  void printActive(bool preview);
  void showHelp(const std::string& file);
  void updateWindowList();
  void cascade();
  void tile();

  std::unique_ptr<Session> session_;
  QMdiArea* mdi_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  LockIndicators* locks_ = nullptr;
  QMenu* fileMenu_ = nullptr;
  std::vector<QAction*> recentActions_;
  QAction* recentSeparator_ = nullptr;
  std::map<CommandId, QAction*> actions_;
  // Alt+letter keys that are a menu's mnemonic too, and the command each runs.
  std::map<std::string, CommandId> menuKeys_;
  QMenu* windowMenu_ = nullptr;
  std::vector<QAction*> windowEntries_;  // the list of open windows in the Window menu
  QAction* closeChild_ = nullptr;
  QAction* fitLimits_ = nullptr;
  std::optional<QPoint> lastPlace_;
  std::map<std::string, QMenu*> menus_;
  std::map<WindowId, Child> windows_;
  WindowId nextId_ = 1;
  int busyDepth_ = 0;
  HelpWindow* help_ = nullptr;
  SearchOptions search_;
  FindDialog* findDialog_ = nullptr;
  FindDialog* replaceDialog_ = nullptr;
};

// Carries out the start-up decision once the frame is set up: opens the file it names. Gives
// the exit status when the program is to end (the file cannot be read), none to go on.
std::optional<int> startUp(MainFrame& frame, const StartUp& start);

}  // namespace kelta
