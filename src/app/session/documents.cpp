// Opening, creating, saving and closing documents.
#include <filesystem>
#include <optional>

#include "app/session/session.h"
#include "app/text/text_files.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "lattice/template.h"

namespace kelta {

namespace {

constexpr const char* kOpenError = "Open Error";
constexpr const char* kOpenFilter = "(*.opt)|*.opt|(*.opc)|*.opc|(*.dat)|*.dat|All Files (*.*)|*.*|";
constexpr const char* kOpenTextFilter = "All Files (*.*)|*.*|(*.opt)|*.opt|(*.opc)|*.opc|(*.dat)|*.dat|";
constexpr const char* kSaveAsFilter = "Text files (*.OPT)|*.OPT|AllFiles (*.*)|*.*|";
constexpr int kFirstWindowWidth = 400;
constexpr int kFirstWindowHeight = 200;

// The status bar after a save: "Saved ring.opt".
std::string savedMessage(const std::string& path) {
  return "Saved " + std::filesystem::path(path).filename().string();
}

}  // namespace

std::string Session::latticeTitle(const std::string& fileName) const { return kLatticeTitle + fileName; }

// Only one lattice window may exist, so an open one stops the command before a number is taken or
// a window created.
void Session::newLattice() {
  if (latticeWindow != kNoWindow) {
    reportError("You must close already opened lattice file", kOpenError);
    return;
  }
  nextWindowNumber();  // taken, though the title does not show it
  const WindowId id = createTextWindow("", true);
  latticeWindow = id;
  // The template comes from no file yet, so there is no directory; saveAs sets it once the text
  // has a name.
  latticeDirectory.clear();
  lattice.analysed = false;
  TextWindow& window = *host_.textWindow(id);
  window.setText(latticeTemplate());
  // Cleared after setText so that a template the user never touched closes without the question in
  // canCloseWindow.
  window.setModified(false);
  host_.show(id);
}

void Session::open() {
  if (latticeWindow != kNoWindow) {
    reportError("You must close the already opened lattice file", kOpenError);
    return;
  }
  // A cancelled dialog gives no path, and the command ends without a message.
  if (const auto path = ui_.openFileName(kOpenFilter)) openDocument(*path, DocumentKind::Lattice);
}

void Session::openText() {
  if (const auto path = ui_.openFileName(kOpenTextFilter)) openDocument(*path, DocumentKind::Text);
}

void Session::newText() {
  const int number = nextWindowNumber();
  const WindowId id = createTextWindow(format("Untitled %d", number), false);
  host_.show(id);
}

// Shared by the open dialogs, the recent files and dropped files. The window is created first,
// then filled from the file, and shown last. The result is kNoWindow when a second lattice is
// refused.
WindowId Session::openDocument(const std::string& path, DocumentKind kind) {
  const bool asLattice = kind == DocumentKind::Lattice;
  if (asLattice && latticeWindow != kNoWindow) {  // there is only ever one lattice window
    reportError("You must close the already opened lattice file", kOpenError);
    return kNoWindow;
  }
  nextWindowNumber();
  const WindowId id = createTextWindow(asLattice ? latticeTitle(path) : path, asLattice);
  if (asLattice) {
    // The new lattice becomes the session's own before its text is read, and any earlier analysis
    // no longer counts because it belonged to another lattice.
    latticeWindow = id;
    latticeDirectory = directoryOf(path);
    lattice.analysed = false;
  }
  readTextFile(*host_.textWindow(id), path, ui_, applicationName);
  // A reference saved beside the lattice comes back with it, unless one is set already.
  if (asLattice && !reference) {
    SavedReference saved = readSavedReference(path);
    if (!saved.error.empty()) reportError(saved.error, kReferenceCaption);
    // An error in the saved reference is reported but does not stop the lattice from opening.
    reference = std::move(saved.reference);
  }
  if (windowCounter == 1 && arguments.size() == 1)
    host_.ensureMinimumSize(id, kFirstWindowWidth, kFirstWindowHeight);
  recentFiles.add(path);
  host_.show(id);
  return id;
}

void Session::openRecentFile(size_t index) {
  if (index >= recentFiles.entries().size()) return;
  // A copy, because openDocument adds the path to the same list this entry comes from.
  const std::string path = recentFiles.entries()[index];
  // With a lattice already open the file comes up as plain text, which avoids the refusal in
  // openDocument.
  openDocument(path, latticeWindow != kNoWindow ? DocumentKind::Text : DocumentKind::Lattice);
}

void Session::dropFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  if (paths.size() > 1)
    reportError("Too many files were dropped, the first name will be used", "Drag/Drop Error");
  // Dropped files open as text even when no lattice is open.
  openDocument(paths.front(), DocumentKind::Text);
}

// True only when the text reached the disk; canCloseWindow relies on this to decide whether the
// window may go. A window without a file name goes through saveAs.
bool Session::save(WindowId id) {
  TextWindow* window = host_.textWindow(id);
  if (!window) return false;
  if (!window->fileName()) return saveAs(id);
  const std::string name = *window->fileName();
  // Must come before the write, which replaces the contents the backup is taken from.
  writeBackupCopy(name);
  if (!writeTextFile(*window, window->isLatticeText(), name, ui_)) {
    reportError(format("Unable to write file %s to disk.", name.c_str()), applicationName);
    return false;
  }
  window->setModified(false);
  recentFiles.add(name);
  ui_.status(savedMessage(name));
  return true;
}

bool Session::saveAs(WindowId id) {
  TextWindow* window = host_.textWindow(id);
  if (!window) return false;
  const auto name = ui_.saveFileName(kSaveAsFilter, window->fileName().value_or(""));
  // A cancelled dialog or an empty name counts as not saved, without a message.
  if (!name || name->empty()) return false;
  if (!writeTextFile(*window, window->isLatticeText(), *name, ui_)) {
    // The name that could not be written, which is what the user needs to know.
    reportError(format("Unable to write file %s to disk.", name->c_str()), applicationName);
    return false;
  }
  // The window takes the new name only after the write succeeded, so a failure leaves it tied to
  // its previous file and still marked as modified.
  window->setFileName(*name);
  host_.setTitle(id, window->isLatticeText() ? latticeTitle(*name) : *name);
  window->setModified(false);
  recentFiles.add(*name);
  // Only the lattice window moves the lattice directory; saving another text elsewhere leaves it
  // alone.
  if (id == latticeWindow) latticeDirectory = directoryOf(*name);
  ui_.status(savedMessage(*name));
  return true;
}

// An id without a text window, or a text without changes, may close without a question.
bool Session::canCloseWindow(WindowId id) {
  TextWindow* window = host_.textWindow(id);
  if (!window || !window->isModified()) return true;
  const Answer answer = ui_.message(
      format("%s file has been changed.\nDo you want to save the changes?", window->displayName().c_str()),
      applicationName, Buttons::YesNo);
  // No closes without saving; a question dismissed (Escape, the close button) keeps the window.
  if (answer == Answer::No) return true;
  if (answer != Answer::Yes) return false;
  return save(id);  // a failed or cancelled save keeps the window and its text
}

// Asks window by window and stops at the first refusal, so later windows are not asked. Nothing is
// closed here, but texts saved on the way stay saved.
bool Session::canExit() {
  for (WindowId id : host_.windows())
    if (!canCloseWindow(id)) return false;
  return true;
}

}  // namespace kelta
