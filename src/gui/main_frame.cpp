/*
 * Joins the Session, which holds the program's logic, to a Qt multiple-document window. The
 * command table yields the actions of menus, toolbar and keys; triggering one goes through run(),
 * which checks it again, lets the session execute it and refreshes the editors. Commands that need
 * widgets have handlers here that the session calls back. Child windows live in windows_ under
 * their ids: add() enters them, show() places them and forget() takes them out. The constructor
 * needs its order: session first, then the actions, then the menus and toolbar that look them up.
 */
#include "gui/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPainterPath>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QShortcutEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <ctime>

#include "app/commands/editing_commands.h"
#include "app/plots/frame_rules.h"
#include "app/plots/plot_window.h"
#include "app/session/model_window.h"
#include "common/format.h"
#include "gui/dialogs.h"
#include "gui/find_dialog.h"
#include "gui/help_viewer.h"
#include "gui/lock_indicators.h"
#include "gui/model_widget.h"
#include "gui/plot_widget.h"
#include "gui/printing.h"
#include "gui/text_view.h"
#include "render/picture.h"
#include "render/qt_font.h"

namespace kelta {

namespace {

// The length is passed on because a string_view need not end in a null character.
QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A little picture for a toolbar button: the command's initials in a frame.
QIcon drawnIcon(const QString& letters) {
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(40, 40, 120), 1));
  painter.setBrush(QColor(230, 236, 250));
  // The half-pixel offset centres the one-pixel pen on a pixel row, which keeps the straight edges
  // sharp despite antialiasing.
  painter.drawRoundedRect(QRectF(1.5, 1.5, 21, 21), 3, 3);
  QFont font;
  // Three or more letters are set smaller so that they stay inside the frame.
  font.setPixelSize(letters.size() > 2 ? 8 : 10);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, letters);
  return QIcon(pixmap);
}

// The icons of the frame and of its child windows: a page of text lines, or a framed curve.
QIcon childIcon(WindowKind kind) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(40, 40, 120), 1));
  painter.setBrush(Qt::white);
  painter.drawRect(QRectF(1.5, 1.5, 13, 13));
  if (kind == WindowKind::Text) {
    painter.setPen(QPen(QColor(90, 90, 90), 1));
    // Draws lines at y = 5, 8 and 11; the last stops at x = 9 instead of 12, like the end of a
    // paragraph.
    for (int y = 5; y <= 11; y += 3) painter.drawLine(4, y, y == 11 ? 9 : 12, y);
  } else {
    QPainterPath curve;
    curve.moveTo(3, 11);
    curve.cubicTo(6, 1, 9, 15, 13, 4);
    // Without this the white brush of the frame would also fill the area under the curve.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(220, 0, 0), 1.5));
    painter.drawPath(curve);
  }
  return QIcon(pixmap);
}

// QInputDialog lays itself out when shown, so its title gets its width then.
class InputDialog : public QInputDialog {
 public:
  using QInputDialog::QInputDialog;

 protected:
  // The title is fitted before the base class handles the event, and only at the first showing, so
  // a dialog shown again keeps its size.
  void showEvent(QShowEvent* event) override {
    if (!titleFitted_) fitTitle(*this);
    titleFitted_ = true;
    QInputDialog::showEvent(event);
  }

 private:
  bool titleFitted_ = false;
};

// Text windows show a "*" in the title while modified: Qt's placeholder, replaced when shown.
constexpr const char* kModifiedMark = "[*]";

// Only text windows carry the placeholder. title() takes it off again, so the rest of the program
// does not see it.
QString shownTitle(const std::string& title, WindowKind kind) {
  QString shown = toQString(title);
  if (kind == WindowKind::Text) shown += QLatin1String(kModifiedMark);
  return shown;
}

// A menu shows what follows the tab in its shortcut column. The key therefore appears even for a
// command whose shortcut is held back in installFrameCommands().
QString actionText(const Command& command) {
  QString text = toQString(command.label);
  const std::string keys = command.keyText();
  if (!keys.empty()) text += '\t' + toQString(keys);
  return text;
}

}  // namespace

MainFrame::MainFrame(std::vector<std::string> arguments) {
  mdi_ = new QMdiArea(this);
  mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(mdi_);
  setAcceptDrops(true);
  setWindowIcon(childIcon(WindowKind::Plot));
  // As large as it was, but never larger than the screen (800x600 leaves the status bar below).
  resize(QSize(1000, 720).boundedTo(dialogRoom(this)));

  session_ = std::make_unique<Session>(*this, *this, std::move(arguments));
  mdi_->setBackground(QColor(session_->backgroundColour.red, session_->backgroundColour.green,
                             session_->backgroundColour.blue));
  // Loaded before buildMenus(), which fills the recent entries of the File menu at once.
  session_->recentFiles.load();
  // Reports success only when a guide was found. showHelp() creates the window even without one,
  // so the pointer alone would not tell.
  session_->helpViewer.show = [this](const std::string& file) {
    showHelp(file);
    return help_ != nullptr && help_->hasGuide();
  };
  session_->helpViewer.close = [this] {
    if (help_) help_->close();
  };
  // Creates the actions that buildMenus() and buildToolBar() fetch with at(), which throws when
  // one is missing.
  installFrameCommands();
  buildMenus();
  buildToolBar();
  statusBar()->showMessage("Ready");
  locks_ = new LockIndicators(statusBar());
  // The area sends a null pointer when no child is active. The session is not told of that, but
  // the line indicator and the commands still have to follow.
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
    if (sub) notifyActivated(idOf(sub));
    showLineIndicator();
    updateEnabling();
  });
  updateEnabling();
}

MainFrame::~MainFrame() {
  // Nothing may reach the session while the windows go.
  mdi_->disconnect(this);
  for (auto& [id, child] : windows_) {
    child.sub->removeEventFilter(this);
    if (child.view) {
      child.view->disconnect(this);
      child.view->document()->disconnect(this);
    }
    // The plot objects outlive their widgets here, as windows_ still owns them, so they must let
    // go of the canvas before the widgets are deleted.
    if (child.plot) child.plot->setCanvas(nullptr);
  }
  delete mdi_;
  mdi_ = nullptr;
  // Reset by hand after the widgets, while the other members of the frame, to which the session
  // was given access, still exist.
  session_.reset();
}

// --- Menus and toolbar -------------------------------------------------------------------

void MainFrame::buildMenus() {
  const MenuMnemonics mnemonics;
  auto menuFor = [&](const std::string& path) -> QMenu* {
    // Menus are cached under their full path, so rows of the table that name the same path share
    // one menu.
    if (auto it = menus_.find(path); it != menus_.end()) return it->second;
    // A submenu looks up its parent with at(), so the table must have a row directly in the parent
    // menu before the first row of the submenu.
    const MenuPath place = splitMenuPath(path);
    QMenu* created = nullptr;
    if (place.parent.empty())
      created = menuBar()->addMenu(toQString(mnemonics.title(place.name)));
    else
      created = menus_.at(std::string(place.parent))->addMenu(toQString(submenuTitle(place.name)));
    // Each menu refreshes the enabling as it opens, which covers changes that sent no signal to
    // the frame.
    connect(created, &QMenu::aboutToShow, this, &MainFrame::updateEnabling);
    menus_[path] = created;
    return created;
  };

  for (const Command& command : commandTable()) {
    // A command without a menu is reached by its key or toolbar button only.
    if (command.menu.empty()) continue;
    QMenu* menu = menuFor(std::string(command.menu));
    if (command.separatorBefore) menu->addSeparator();
    menu->addAction(actions_.at(command.id));
  }
  fileMenu_ = menus_.at("File");
  recentSeparator_ = fileMenu_->addSeparator();
  // All entries are made once and then only renamed, shown or hidden by updateRecentFiles(). Each
  // captures its index, not a file name, and so opens whatever stands at that place when it is
  // chosen.
  for (size_t i = 0; i < RecentFiles::kMaxEntries; ++i) {
    QAction* recent = fileMenu_->addAction(QString());
    connect(recent, &QAction::triggered, this, [this, i] {
      session_->openRecentFile(i);
      updateEnabling();
    });
    recentActions_.push_back(recent);
  }
  connect(fileMenu_, &QMenu::aboutToShow, this, &MainFrame::updateRecentFiles);
  updateRecentFiles();
  windowMenu_ = menus_.at("Window");
  connect(windowMenu_, &QMenu::aboutToShow, this, &MainFrame::updateWindowList);
  // Lets eventFilter() see the Alt+letter shortcuts that reach the menu bar.
  menuBar()->installEventFilter(this);
}

void MainFrame::updateWindowList() {
  // The open windows, numbered, the active one checked, as a multiple-document frame lists them.
  for (QAction* entry : windowEntries_) {
    windowMenu_->removeAction(entry);
    // The entry leaves the menu now but is deleted from the event loop, so an action that is still
    // delivering its signal is not destroyed under it.
    entry->deleteLater();
  }
  windowEntries_.clear();
  const QList<QMdiSubWindow*> subs = mdi_->subWindowList();
  int number = 0;
  for (QMdiSubWindow* sub : subs) {
    // Skips children that add() has hidden and show() has not shown yet, while minimised ones stay
    // listed.
    if (!sub->isVisible() && !sub->isMinimized()) continue;
    // The separator is added with the first listed window and kept among the entries, so it goes
    // with them next time and does not appear above an empty list.
    if (number == 0) windowEntries_.push_back(windowMenu_->addSeparator());
    ++number;
    QString title = sub->windowTitle();
    // windowTitle() returns the text with Qt's placeholder still in it, so the mark is put in or
    // taken out here.
    title.replace(QLatin1String("[*]"), sub->isWindowModified() ? QStringLiteral("*") : QString());
    // A single ampersand would mark a mnemonic: "A&B" has to be passed as "A&&B" to be shown as
    // written.
    title.replace('&', QLatin1String("&&"));
    // Windows 1 to 9 get their digit as mnemonic; from 10 on it would repeat the 1. The title is
    // inserted last, so a "%1" inside it is not taken for a place to fill.
    QAction* entry = windowMenu_->addAction(number < 10 ? QString("&%1 %2").arg(number).arg(title)
                                                        : QString("%1 %2").arg(number).arg(title));
    entry->setCheckable(true);
    entry->setChecked(sub == mdi_->activeSubWindow());
    connect(entry, &QAction::triggered, this, [this, sub] {
      // The window may have gone since the menu was built. The pointer is only compared with the
      // open windows before it is used.
      if (!mdi_->subWindowList().contains(sub)) return;
      if (sub->isMinimized()) sub->showNormal();
      mdi_->setActiveSubWindow(sub);
    });
    windowEntries_.push_back(entry);
  }
}

void MainFrame::updateRecentFiles() {
  const auto& entries = session_->recentFiles.entries();
  recentSeparator_->setVisible(!entries.empty());
  for (size_t i = 0; i < recentActions_.size(); ++i) {
    QAction* recent = recentActions_[i];
    recent->setVisible(i < entries.size());
    // Shown numbers start at 1, indices at 0: entries[0] reads "1 name" with the 1 as mnemonic.
    if (i < entries.size()) recent->setText(QString("&%1 %2").arg(i + 1).arg(toQString(entries[i])));
  }
}

void MainFrame::buildToolBar() {
  toolBar_ = addToolBar("Toolbar");
  toolBar_->setObjectName("toolbar");
  toolBar_->setIconSize(QSize(24, 24));
  for (const ToolbarButton& button : toolbarLayout()) {
    if (!button.command) {
      toolBar_->addSeparator();
      continue;
    }
    // The button shares the QAction of the menu entry, so enabling, hint and trigger are the same
    // for both.
    QAction* action = actions_.at(*button.command);
    action->setIcon(drawnIcon(toQString(button.text)));
    toolBar_->addAction(action);
  }
}

void MainFrame::installFrameCommands() {
  // An Alt+letter that is also a menu's mnemonic belongs to the menu bar's shortcut; the menu bar
  // hands it on to the command (see eventFilter), so that the two do not make it ambiguous.
  const MenuMnemonics mnemonics;
  for (const Command& command : commandTable()) {
    const MenuPath place = splitMenuPath(command.menu);
    // Only commands directly in a top-level menu count, and only when that menu's letter is shared
    // with an accelerator.
    if (command.menu.empty() || !place.parent.empty() || !mnemonics.sharesAccelerator(place.name)) continue;
    const std::string key = std::string("Alt+") + mnemonics.mnemonic(place.name);
    // For a menu with mnemonic T this looks up "Alt+T" and records the command that owns the key
    // in the table.
    if (const auto id = commandForKey(key)) menuKeys_[key] = *id;
  }
  // One action per command; the first row of the table with a key gets that key.
  for (const Command& command : commandTable()) {
    auto* action = new QAction(actionText(command), this);
    action->setStatusTip(toQString(command.hint));
    // A command without a label still needs a text, and its hint serves as one.
    if (command.label.empty()) action->setText(action->statusTip());
    QList<QKeySequence> shortcuts;
    // A key is given to this action only if the table's lookup names this very command and the
    // menu bar does not handle it. Two actions with the same shortcut would be ambiguous to Qt,
    // and neither would be triggered.
    for (std::string_view key : command.keys)
      if (!key.empty() && commandForKey(key) == command.id && !menuKeys_.count(std::string(key)))
        shortcuts << QKeySequence(toQString(key));
    action->setShortcuts(shortcuts);
    action->setShortcutContext(Qt::WindowShortcut);
    const CommandId id = command.id;
    connect(action, &QAction::triggered, this, [this, id] { run(id); });
    addAction(action);  // shortcuts of toolbar-only commands work too
    actions_[id] = action;
  }

  // The frame's own keys, which the table leaves free.
  closeChild_ = new QAction("Close", this);
  closeChild_->setShortcut(QKeySequence(toQString(kCloseChildKey)));
  closeChild_->setShortcutContext(Qt::WindowShortcut);
  connect(closeChild_, &QAction::triggered, this, [this] {
    // Goes through the child's close event, so eventFilter() asks about unsaved changes as it does
    // for the title bar's button.
    if (QMdiSubWindow* sub = mdi_->activeSubWindow()) sub->close();
  });
  addAction(closeChild_);
  fitLimits_ = new QAction(toQString(kFitLimitsLabel), this);
  fitLimits_->setShortcut(QKeySequence(toQString(kFitLimitsKey)));
  fitLimits_->setShortcutContext(Qt::WindowShortcut);
  connect(fitLimits_, &QAction::triggered, this, [this] {
    if (PlotWindow* plot = plotWindow(activeWindow()))
      plot->fitLimits();
    else if (ModelWindow* model = modelWindow(activeWindow()))
      model->fitLimits();
  });
  addAction(fitLimits_);

  using C = CommandId;
  // Looks up the active editor each time a command runs; a pointer taken now would go stale as
  // windows come and go. It is null when the active window is not a text window, hence the test in
  // each handler.
  auto view = [this] { return textView(activeWindow()); };
  // Wraps a function without parameters as a session handler, so that execute() reaches the frame
  // for commands that work on widgets.
  auto frame = [this](C id, std::function<void()> f) {
    session_->setCommandHandler(id, [f = std::move(f)](Session&) { f(); });
  };
  // The qualified name is needed because the frame's own close(WindowId) hides the one of
  // QMainWindow.
  frame(C::Exit, [this] { QMainWindow::close(); });
  frame(C::Undo, [view] {
    if (auto* v = view()) v->undo();
  });
  frame(C::Redo, [view] {
    if (auto* v = view()) v->redo();
  });
  frame(C::Cut, [view] {
    if (auto* v = view()) v->cut();
  });
  frame(C::Copy, [this] { copyActive(); });
  frame(C::Paste, [view] {
    if (auto* v = view()) v->paste();
  });
  frame(C::ClearAll, [view] {
    if (auto* v = view()) {
      // Removes the text through the cursor as an ordinary edit that Undo can take back; the
      // editor's clear() would also drop the undo history.
      v->selectAll();
      v->textCursor().removeSelectedText();
    }
  });
  frame(C::Delete, [view] {
    if (auto* v = view()) {
      QTextCursor cursor = v->textCursor();
      // Without a selection the character after the caret is taken. At the end of the text the
      // move fails, the selection stays empty and nothing is removed.
      if (!cursor.hasSelection()) cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
    }
  });
  frame(C::Find, [this] { showSearchDialog(false); });
  frame(C::Replace, [this] { showSearchDialog(true); });
  frame(C::FindNext, [this] { searchActive(SearchStep::Find); });
  frame(C::Print, [this] { printActive(false); });
  frame(C::PrintPreview, [this] { printActive(true); });
  frame(C::PrintSetup, [this] {
    QPrinter printer;
    QPageSetupDialog dialog(&printer, this);
    dialog.exec();
  });
  frame(C::ChooseFont, [this] {
    TextWindow* window = textWindow(activeWindow());
    bool ok = false;
    const QFont initial = window ? textView(activeWindow())->font() : QFont("Times New Roman", 9);
    const QFont chosen = QFontDialog::getFont(&ok, initial, this, "Font");
    if (!ok) return;
    session_->chooseFont(activeWindow(), toTextFont(chosen, session_->defaultTextFont));
  });
  frame(C::Cascade, [this] { cascade(); });
  frame(C::Tile, [this] { tile(); });
  frame(C::ArrangeIcons, [this] {
    // Minimised windows in a row along the bottom of the client area.
    int x = 0;
    for (QMdiSubWindow* sub : mdi_->subWindowList()) {
      if (!sub->isMinimized()) continue;
      // Placed against the bottom edge; x advances by the width of each window, so they stand side
      // by side.
      sub->move(x, mdi_->viewport()->height() - sub->height());
      x += sub->width();
    }
  });
  frame(C::CloseAll, [this] {
    // windows() returns a copy of the ids, so closing may change windows_ during the loop. Each id
    // is checked again because closing one window can take others with it. A refusal keeps that
    // window, and the loop goes on to the next.
    for (WindowId id : windows())
      if (exists(id) && askClose(id)) close(id);
  });
}

QAction* MainFrame::action(CommandId id) const {
  const auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

QMenu* MainFrame::menu(const std::string& name) const {
  const auto it = menus_.find(name);
  return it == menus_.end() ? nullptr : it->second;
}

// Works out the state of every command anew from the active window and the session. It keeps no
// state between calls, so it can be called whenever something may have changed.
void MainFrame::updateEnabling() {
  const WindowId active = activeWindow();
  const TextView* view = textView(active);
  FrameState state;
  state.textWindow = view != nullptr;
  // The test for a view comes first because it is null unless the active window is a text window.
  state.readOnly = view && view->isReadOnly();
  state.canUndo = view && view->document()->isUndoAvailable();
  state.canRedo = view && view->document()->isRedoAvailable();
  // Windows that draw themselves copy and print their picture like plot windows.
  state.plotWindow = plotWidget(active) != nullptr || modelWidget(active) != nullptr;
  state.searchText = !search_.findText.isEmpty();
  state.anyWindow = !windows_.empty();
  for (const Command& command : commandTable()) {
    QAction* action = actions_.at(command.id);
    // All three must agree: the session's own state, the presence of a handler, and the kind and
    // state of the active window.
    const bool enabled =
        session_->isEnabled(command.id) && session_->hasHandler(command.id) && frameAllows(command, state);
    action->setEnabled(enabled);
    // A disabled entry says why in its hint, which the status bar shows.
    const std::string_view reason = enabled ? std::string_view() : disabledReason(command.enabling);
    // Built from the table's hint each time, so a reason shown earlier is not appended twice.
    action->setStatusTip(toQString(command.hint) + (reason.empty() ? QString() : " - " + toQString(reason)));
  }
}

void MainFrame::keyPressEvent(QKeyEvent* event) {
  // The key of a disabled command reaches no action: say why instead of doing nothing.
  const QString key = QKeySequence(event->keyCombination()).toString(QKeySequence::PortableText);
  if (const auto id = commandForKey(key.toStdString())) {
    // Brings the actions up to date first, so that a command which has just become available is
    // not reported as disabled.
    updateEnabling();
    if (!actions_.at(*id)->isEnabled()) {
      const Command* command = findCommand(*id);
      const std::string_view reason = disabledReason(command->enabling);
      if (!reason.empty()) {
        QString label = toQString(command->label).remove('&').trimmed();
        statusBar()->showMessage(label + " (" + key + ") is not available: " + toQString(reason));
        // Accepting ends the handling here; keys that are not reported go on to the base class.
        event->accept();
        return;
      }
    }
  }
  QMainWindow::keyPressEvent(event);
}

void MainFrame::tile() {
  std::vector<QMdiSubWindow*> subs;
  std::vector<Size> minimums;
  // Creation order keeps each window's place when Tile is chosen again, whichever window is
  // active.
  for (QMdiSubWindow* sub : mdi_->subWindowList(QMdiArea::CreationOrder)) {
    if (!sub->isVisible() || sub->isMinimized()) continue;
    // Restored before its size limits are read and before the new geometry is set.
    if (sub->isMaximized()) sub->showNormal();
    subs.push_back(sub);
    // Takes the larger of the layout's hint and the explicit minimum, separately for width and
    // height: 200 by 150 and 300 by 100 give 300 by 150.
    const QSize least = sub->minimumSizeHint().expandedTo(sub->minimumSize());
    minimums.push_back(Size{least.width(), least.height()});
  }
  const QSize area = mdi_->viewport()->size();
  const std::vector<Rect> placed = tileWindows(Size{area.width(), area.height()}, minimums);
  // minimums and subs run in step, so placed[i] belongs to subs[i]. The second test covers a
  // result with fewer places than windows.
  for (size_t i = 0; i < subs.size() && i < placed.size(); ++i)
    subs[i]->setGeometry(placed[i].left, placed[i].top, placed[i].width(), placed[i].height());
}

void MainFrame::cascade() {
  std::vector<QMdiSubWindow*> subs;
  // This order runs from the bottom window to the top one, so raising them in turn below leaves
  // the topmost window on top.
  for (QMdiSubWindow* sub : mdi_->subWindowList(QMdiArea::StackingOrder))
    if (sub->isVisible() && !sub->isMinimized()) subs.push_back(sub);
  std::vector<Size> sizes;
  for (QMdiSubWindow* sub : subs) {
    if (sub->isMaximized()) sub->showNormal();
    // Read after showNormal(), so a maximised window counts with its restored size.
    sizes.push_back(Size{sub->width(), sub->height()});
  }
  const QSize area = mdi_->viewport()->size();
  const std::vector<Rect> placed = cascadeWindows(Size{area.width(), area.height()}, sizes);
  for (size_t i = 0; i < subs.size(); ++i) {
    subs[i]->setGeometry(placed[i].left, placed[i].top, placed[i].width(), placed[i].height());
    subs[i]->raise();
  }
  // The next new window continues from the last step of the cascade.
  if (!subs.empty()) lastPlace_ = QPoint(placed.back().left, placed.back().top);
}

void MainFrame::run(CommandId id) {
  // The state is renewed before the check, because a key or the menu bar's shortcut can arrive
  // after something has changed without a refresh.
  updateEnabling();
  if (!actions_.at(id)->isEnabled()) return;
  session_->execute(id);
  // Set Tabs and Choose Font change the models; the editors follow.
  for (auto& [wid, child] : windows_)
    if (child.view && child.text) child.view->applyFormat(*child.text);
  // The command may have opened, closed or changed windows, so the enabling worked out at the
  // start no longer holds.
  updateEnabling();
}

// --- Windows -----------------------------------------------------------------------------

WindowId MainFrame::add(Child child, QWidget* widget, const std::string& title) {
  const WindowId id = nextId_++;
  auto* sub = new QMdiSubWindow;
  sub->setWidget(widget);
  // Deletion on close is switched off because forget() decides when the window goes; Qt deleting
  // it would leave a dangling pointer in windows_.
  sub->setAttribute(Qt::WA_DeleteOnClose, false);
  sub->setWindowTitle(shownTitle(title, child.kind));
  // Sends the child's close event to eventFilter(), which asks before anything is lost.
  sub->installEventFilter(this);
  sub->setWindowIcon(childIcon(child.kind));
  mdi_->addSubWindow(sub);
  // The system menu's own keys (Ctrl+W closes) would make the table's keys ambiguous.
  if (QMenu* system = sub->systemMenu())
    for (QAction* entry : system->actions()) entry->setShortcuts({});
  // Hidden until show(), which gives the caller time to set size, text and title.
  sub->hide();
  child.sub = sub;
  windows_.emplace(id, std::move(child));
  return id;
}

WindowId MainFrame::createTextWindow(const std::string& title, bool isLatticeText) {
  auto* view = new TextView;
  Child child;
  child.kind = WindowKind::Text;
  child.view = view;
  // QtText works on this editor by reference, so the editor must exist before the text model is
  // made.
  child.text = std::make_unique<TextWindow>(isLatticeText, std::make_unique<QtText>(*view));
  const WindowId id = add(std::move(child), view, title);
  // True only for a key whose command is enabled at this moment; the table's key alone is not
  // enough. The inner id is the command's and hides the window's.
  view->isAccelerator = [this](const QKeySequence& key) {
    const std::string text = key.toString(QKeySequence::PortableText).toStdString();
    const auto id = commandForKey(text);
    if (!id) return false;
    updateEnabling();
    return actions_.at(*id)->isEnabled();
  };
  // Only lattice text windows can step a value; in other text windows the function stays unset.
  if (isLatticeText)
    view->stepValue = [this](int line, int column, int sign) {
      return stepValueAt(*session_, line, column, sign);
    };
  connect(view, &TextView::caretMoved, this, [this] { showLineIndicator(); });
  QMdiSubWindow* sub = windows_.at(id).sub;
  // The subwindow pointer is captured because the document knows nothing of the window around it.
  // Undo and redo can change the modified state too, so the commands are refreshed along with the
  // mark.
  connect(view->document(), &QTextDocument::modificationChanged, this, [this, sub](bool modified) {
    sub->setWindowModified(modified);  // the "*" of the title
    updateEnabling();
  });
  return id;
}

WindowId MainFrame::createWindow(WindowKind kind, const std::string& title) {
  auto* widget = new QWidget;
  widget->setAutoFillBackground(true);
  widget->setMinimumSize(300, 200);
  Child child;
  child.kind = kind;
  return add(std::move(child), widget, title);
}

WindowId MainFrame::createPlotWindow(std::unique_ptr<PlotWindow> plot) {
  // The widget refers to the plot object itself. Moving the unique_ptr below passes on the
  // ownership without moving the object, so the reference stays valid.
  auto* widget = new PlotWidget(*plot);
  Child child;
  child.kind = WindowKind::Plot;
  // Read before the move below, after which plot is empty.
  const std::string title = plot->title();
  child.plot = std::move(plot);
  child.plotWidget = widget;
  const WindowId id = add(std::move(child), widget, title);
  // Set after add(), which creates the subwindow and enters it under the id.
  windows_.at(id).sub->resize(640, 420);
  return id;
}

WindowId MainFrame::createModelWindow(std::unique_ptr<ModelWindow> model) {
  auto* widget = new ModelWidget(*model);
  Child child;
  child.kind = model->kind();
  // Like the kind above and the size below, taken while model still owns the object.
  const std::string title = model->title();
  const Size size = model->preferredSize();
  child.model = std::move(model);
  child.modelWidget = widget;
  const WindowId id = add(std::move(child), widget, title);
  windows_.at(id).sub->resize(size.width, size.height);
  return id;
}

ModelWindow* MainFrame::modelWindow(WindowId id) const {
  const auto it = windows_.find(id);
  // Null for an unknown id as well as for a window of another kind, so callers use the result as a
  // test of the kind. The neighbouring lookups work the same way.
  return it == windows_.end() ? nullptr : it->second.model.get();
}

ModelWidget* MainFrame::modelWidget(WindowId id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.modelWidget;
}

TextWindow* MainFrame::textWindow(WindowId id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.text.get();
}

PlotWindow* MainFrame::plotWindow(WindowId id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.plot.get();
}

// Compares addresses, so it finds the window that owns this very object, not one with equal
// contents.
WindowId MainFrame::windowOf(const PlotWindow& plot) const {
  for (const auto& [id, child] : windows_)
    if (child.plot.get() == &plot) return id;
  return kNoWindow;
}

QWidget* MainFrame::widgetOf(WindowId id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.sub->widget();
}

TextView* MainFrame::textView(WindowId id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.view;
}

PlotWidget* MainFrame::plotWidget(WindowId id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.plotWidget;
}

std::string MainFrame::title(WindowId id) const {
  const auto it = windows_.find(id);
  if (it == windows_.end()) return {};
  QString title = it->second.sub->windowTitle();
  // Takes off the mark that shownTitle() added, so the caller gets back the title it set.
  if (it->second.kind == WindowKind::Text && title.endsWith(QLatin1String(kModifiedMark)))
    title.chop(QLatin1String(kModifiedMark).size());
  return title.toStdString();
}

void MainFrame::setTitle(WindowId id, const std::string& title) {
  if (const auto it = windows_.find(id); it != windows_.end())
    it->second.sub->setWindowTitle(shownTitle(title, it->second.kind));
}

void MainFrame::show(WindowId id) {
  const auto it = windows_.find(id);
  if (it == windows_.end()) return;
  Child& child = it->second;
  if (child.view && child.text) child.view->applyFormat(*child.text);
  // Must come before place(), which works with the current size. A text window that is already
  // visible keeps the size the user gave it.
  if (child.kind == WindowKind::Text && !child.sub->isVisible()) child.sub->resize(560, 400);
  // A window is placed once; later calls bring it forward where the user has left it.
  if (!child.placed) {
    place(child.sub);
    child.placed = true;
  }
  if (child.sub->isMinimized()) child.sub->showNormal();
  child.sub->show();
  // A window that is opened or receives output comes to the front, even when it was active.
  child.sub->raise();
  mdi_->setActiveSubWindow(child.sub);
  // Output comes after the window is shown: the line count is read once it is written.
  QTimer::singleShot(0, this, [this] { showLineIndicator(); });
  updateEnabling();
}

void MainFrame::place(QMdiSubWindow* sub) {
  const QSize area = mdi_->viewport()->size();
  // Before the frame is shown the area has no size yet; the area's own placing then applies.
  if (!mdi_->isVisible() || area.isEmpty()) return;
  std::optional<Point> last;
  // Without an earlier window last stays empty, and placeNewWindow() chooses the start.
  if (lastPlace_) last = Point{lastPlace_->x(), lastPlace_->y()};
  const Rect r = placeNewWindow(Size{area.width(), area.height()}, Size{sub->width(), sub->height()}, last);
  sub->setGeometry(r.left, r.top, r.width(), r.height());
  // Remembered as the point from which the next new window is placed.
  lastPlace_ = QPoint(r.left, r.top);
}

void MainFrame::showLineIndicator() {
  // The line indicator belongs to text windows; any other window shows none.
  const WindowId active = activeWindow();
  if (const TextWindow* text = textWindow(active))
    statusBar()->showMessage(toQString(text->lineIndicator()));
  else if (active == kNoWindow)
    statusBar()->showMessage("Ready");
  else
    statusBar()->clearMessage();
}

void MainFrame::ensureMinimumSize(WindowId id, int width, int height) {
  const auto it = windows_.find(id);
  if (it == windows_.end()) return;
  QMdiSubWindow* sub = it->second.sub;
  // Only enlarges: for a minimum of 640 by 480 a window of 800 by 300 becomes 800 by 480.
  sub->resize(std::max(sub->width(), width), std::max(sub->height(), height));
}

// currentSubWindow() still answers while another program is in front, when activeSubWindow() can
// be null.
WindowId MainFrame::activeWindow() const { return idOf(mdi_->currentSubWindow()); }

WindowId MainFrame::idOf(const QMdiSubWindow* sub) const {
  if (!sub) return kNoWindow;
  for (const auto& [id, child] : windows_)
    if (child.sub == sub) return id;
  return kNoWindow;
}

// Closes without asking; a caller that must protect unsaved text calls askClose() first.
void MainFrame::close(WindowId id) { forget(id); }

void MainFrame::forget(WindowId id) {
  const auto it = windows_.find(id);
  if (it == windows_.end()) return;
  if (it->second.closing) return;
  // Set before anything else is called: the model's closing() or the session's notice may lead
  // back to close() for the same id, and that second call has to return at once.
  it->second.closing = true;
  it->second.sub->removeEventFilter(this);
  it->second.sub->hide();
  if (it->second.plot) {
    // The canvas is taken away before closing(), so the object can no longer draw into a widget
    // that is about to go.
    it->second.plot->setCanvas(nullptr);
    it->second.plot->closing();
  }
  if (it->second.model) {
    it->second.model->setCanvas(nullptr);
    it->second.model->closing();
  }
  // The session is told while the window can still be asked for its text and title.
  notifyClosed(id);
  // Looked up by id again instead of through the iterator, because the notice above runs other
  // code that may change windows_. The entry is moved out, so the models live until the end of
  // this function.
  Child child = std::move(windows_.at(id));
  windows_.erase(id);
  mdi_->removeSubWindow(child.sub);
  // Deleted from the event loop, since this call may come from the filter that is handling the
  // window's own close event.
  child.sub->deleteLater();
  if (child.text && child.view) {
    // The model goes now; its editor a moment later, and nothing reads the text in between.
    child.view->disconnect(this);
  }
  updateEnabling();
}

// Serves two kinds of watched object: the menu bar, for Alt+letter keys that belong to commands,
// and the child windows, for their close events. The rest goes on to the base class.
bool MainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == menuBar() && event->type() == QEvent::Shortcut) {
    // Alt+T opens no menu: the accelerator of the table runs its command.
    const auto* shortcut = static_cast<QShortcutEvent*>(event);
    // Only keys entered by installFrameCommands() are found; for the others the menu bar opens its
    // menu as usual.
    const auto it = menuKeys_.find(shortcut->key().toString(QKeySequence::PortableText).toStdString());
    if (it != menuKeys_.end()) {
      run(it->second);
      return true;
    }
  }
  if (event->type() == QEvent::Close) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(watched)) {
      const WindowId id = idOf(sub);
      if (id != kNoWindow) {
        // Qt must not hide the child itself: after a refusal it stays as it was, and after consent
        // forget() does the whole removal.
        event->ignore();
        if (askClose(id)) forget(id);
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainFrame::setFrameCaption(const std::string& caption) { setWindowTitle(toQString(caption)); }

std::vector<WindowId> MainFrame::windows() const {
  std::vector<WindowId> ids;
  // Copies the ids, so a caller may close windows while it goes through the list.
  for (const auto& [id, child] : windows_) ids.push_back(id);
  return ids;
}

// --- User interface ----------------------------------------------------------------------

Answer MainFrame::showMessage(const std::string& text, const std::string& caption, Buttons buttons) {
  MessageBox box(QMessageBox::NoIcon, toQString(caption), toQString(text), QMessageBox::NoButton, this);
  switch (buttons) {
    case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case Buttons::YesNo: {
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      // Escape and the close button would answer No and lose the edits; they cancel instead.
      QPushButton* cancel = box.addButton(QMessageBox::Cancel);
      cancel->hide();
      box.setEscapeButton(cancel);
      break;
    }
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    // Covers Cancel, including the hidden button that stands for Escape in a Yes/No question, so a
    // dismissed question is not taken for No.
    default: return Answer::Cancel;
  }
}

std::optional<std::string> MainFrame::inputLine(const std::string& title, const std::string& prompt,
                                                const std::string& initial, int maxLength) {
  InputDialog dialog(this);
  dialog.setWindowTitle(toQString(title));
  dialog.setLabelText(toQString(prompt));
  dialog.setTextValue(toQString(initial));
  // A cancelled dialog gives nullopt, which callers can tell from an empty line that was
  // confirmed.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  QString value = dialog.textValue();
  // A limit of zero or less leaves the text at full length.
  if (maxLength > 0) value.truncate(maxLength);
  return value.toStdString();
}

std::optional<std::string> MainFrame::openFileName(const std::string& filter) {
  const QString name = QFileDialog::getOpenFileName(this, "Open", QString(), toQtFilter(filter));
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

std::optional<std::string> MainFrame::saveFileName(const std::string& filter, const std::string& suggested) {
  // Receives the filter the user picked, from which withFilterSuffix() completes the name.
  QString chosenFilter;
  const QString name =
      QFileDialog::getSaveFileName(this, "Save As", toQString(suggested), toQtFilter(filter), &chosenFilter);
  if (name.isEmpty()) return std::nullopt;
  return withFilterSuffix(name, chosenFilter).toStdString();
}

bool MainFrame::runDialog(DialogDescription& dialog) { return runDescribedDialog(dialog, this); }

void MainFrame::setBusy(bool busy) {
  if (busy) {
    // Calls may nest, and only the outermost pair touches the cursor: true, true, false leaves the
    // wait cursor, and the second false restores it. A false without a matching true is ignored,
    // so no foreign override cursor is taken off.
    if (busyDepth_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (busyDepth_ > 0 && --busyDepth_ == 0) {
    QApplication::restoreOverrideCursor();
  }
}

// Delivers waiting events from inside a running calculation, so commands and close requests can
// arrive before it has returned; closeEvent() tests for that.
void MainFrame::processPendingEvents() { QCoreApplication::processEvents(); }

void MainFrame::status(const std::string& text) { statusBar()->showMessage(QString::fromStdString(text)); }

// --- Frame events ------------------------------------------------------------------------

void MainFrame::closeEvent(QCloseEvent* event) {
  // Closing during a fit or a tracking run first stops it, like any command; the frame and its
  // session stay until the calculation has returned.
  if (!session_->passesIdleTest() || !session_->canExit()) {
    event->ignore();
    return;
  }
  // Runs only after both tests have passed, and before the event is accepted.
  session_->shutdown();
  event->accept();
}

void MainFrame::dragEnterEvent(QDragEnterEvent* event) {
  // Accepts anything with addresses; dropEvent() sorts out the local files.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainFrame::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  // Addresses that are not local files have been left out, so the list can be empty.
  session_->dropFiles(paths);
  event->acceptProposedAction();
  updateEnabling();
}

// --- Clipboard, printing, search, help ---------------------------------------------------

void MainFrame::copyActive() {
  const WindowId active = activeWindow();
  if (TextView* view = textView(active)) {
    view->copy();
    return;
  }
  // Plot and model windows share the Drawing interface, so the same code copies either kind.
  Drawing* picture = plotWindow(active);
  if (!picture) picture = modelWindow(active);
  if (picture) {
    auto* data = new QMimeData;
    const QSize size = widgetOf(active)->size();
    // The same picture is offered as scalable and as pixel graphics, both at the size seen on
    // screen; the receiving program takes the form it can use.
    data->setData("image/svg+xml", pictureSvg(*picture, size));
    data->setImageData(pictureImage(*picture, size));
    // The clipboard takes ownership of the data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(data);
  }
}

void MainFrame::printActive(bool preview) {
  const WindowId active = activeWindow();
  TextWindow* text = textWindow(active);
  Drawing* plot = plotWindow(active);
  if (!plot) plot = modelWindow(active);
  if (!text && !plot) return;
  QPrinter printer(QPrinter::HighResolution);
  // A plot is wider than high, like its window.
  if (plot) printer.setPageOrientation(QPageLayout::Landscape);
  // Preview and print share this function, so both give the same pages. The preview calls it again
  // whenever it needs them anew, for instance after a change of paper.
  auto render = [&](QPrinter* target) {
    if (text)
      printTextWindow(*target, *text, PrintHeader{std::time(nullptr), session_->latticeWindowTitle()});
    else
      printPlotWindow(*target, *plot);
  };
  if (preview) {
    QPrintPreviewDialog dialog(&printer, this);
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, render);
    dialog.exec();
  } else {
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted) render(&printer);
  }
}

FindDialog* MainFrame::searchDialog(bool replace) {
  // A reference to the member pointer, so the dialog created below is stored in the frame. Each
  // dialog is made and connected once and then reused.
  FindDialog*& dialog = replace ? replaceDialog_ : findDialog_;
  if (!dialog) {
    dialog = new FindDialog(replace, this);
    FindDialog* self = dialog;
    // Copies the fields into search_ before each search, so Find Next still repeats it after the
    // dialog has gone.
    auto take = [this, self] { search_ = self->options(); };
    connect(dialog, &FindDialog::findNextRequested, this, [this, take] {
      take();
      searchActive(SearchStep::Find);
    });
    connect(dialog, &FindDialog::replaceRequested, this, [this, take] {
      take();
      searchActive(SearchStep::Replace);
    });
    connect(dialog, &FindDialog::replaceAllRequested, this, [this, take] {
      take();
      searchActive(SearchStep::ReplaceAll);
    });
  }
  return dialog;
}

void MainFrame::showSearchDialog(bool replace) {
  TextView* view = textView(activeWindow());
  if (!view) return;
  // A selection on one line is what the user most likely looks for.
  const QString selected = view->textCursor().selectedText();
  // selectedText() separates lines by the paragraph separator instead of a newline, so its
  // presence means the selection spans several lines; the previous search text is then kept.
  if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator)) search_.findText = selected;
  FindDialog* dialog = searchDialog(replace);
  // One dialog at a time, as both act on the same search.
  if (FindDialog* other = replace ? findDialog_ : replaceDialog_) other->hide();
  // Loaded at each opening, because search_ may have been changed by the other dialog or by the
  // selection above.
  dialog->load(search_);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  dialog->findEdit()->setFocus();
}

bool MainFrame::searchActive(SearchStep step) {
  updateEnabling();
  TextView* view = textView(activeWindow());
  // Without an editor or a search text it returns quietly; the message below is for a search that
  // was really attempted.
  if (!view || search_.findText.isEmpty()) return false;
  bool found = false;
  switch (step) {
    case SearchStep::Find: found = findNext(*view, search_); break;
    // The read-only test comes first, so the replacing function is not called for a text that must
    // not change.
    case SearchStep::Replace: found = !view->isReadOnly() && replaceNext(*view, search_); break;
    // The number of replacements is reduced to whether there was at least one.
    case SearchStep::ReplaceAll: found = !view->isReadOnly() && replaceAll(*view, search_) > 0; break;
  }
  if (!found) message("Cannot find \"" + search_.findText.toStdString() + "\"", session_->applicationName);
  updateEnabling();
  return found;
}

// The guide is built into the program; the help file name of the session is not read.
void MainFrame::showHelp(const std::string& /*file*/) {
  // Noted before the window is created: only the first showing places it, and later ones leave it
  // where the user has moved it.
  const bool first = !help_;
  if (!help_) help_ = new HelpWindow(this);
  if (!help_->hasGuide()) return;
  if (first) {
    // Inside the screen, over the frame: the window manager would put it where the frame's
    // corner is, partly below the screen.
    if (const QScreen* screen = this->screen()) {
      const QRect a = screen->availableGeometry();
      const QPoint centre = frameGeometry().center();
      // Rect takes edges one past the last pixel, so they are computed as left plus width: from 0
      // with a width of 1920 the edge is 1920, where QRect::right() would give 1919.
      const Rect r = placeOnScreen(Rect{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()},
                                   Size{help_->width(), help_->height()}, Point{centre.x(), centre.y()},
                                   Size{kWindowFrameWidth, kWindowFrameHeight});
      help_->setGeometry(r.left, r.top, r.width(), r.height());
    }
  }
  help_->show();
  help_->raise();
  help_->activateWindow();
}

// --- Start-up ----------------------------------------------------------------------------

std::optional<int> startUp(MainFrame& frame, const StartUp& start) {
  // An empty result tells the caller to go on into the event loop; a number is the exit status. A
  // start without a file has nothing to do here.
  if (start.action != StartUp::Action::OpenFile) return std::nullopt;
  if (!openStartFile(frame.session(), start)) return 1;
  // Opening the file may have created windows, so the commands are matched to them before the
  // user's first action.
  frame.updateEnabling();
  return std::nullopt;
}

}  // namespace kelta
