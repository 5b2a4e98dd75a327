/*
 * Implements a window host that keeps its windows as records in a map and draws nothing. The
 * create methods fill a record and hand it to add, which assigns the id; lookups give null, or an
 * empty title, for an id that is not in the map. The records own their contents, so pointers
 * handed out end with the window.
 */
#include "app/session/window_host.h"

#include <algorithm>

#include "app/plots/plot_window.h"
#include "app/session/model_window.h"

namespace kelta {

// Defined here, where PlotWindow and ModelWindow are complete types, as their unique_ptr members
// need for destruction.
HeadlessWindowHost::Window::Window() = default;
HeadlessWindowHost::Window::Window(Window&&) noexcept = default;
HeadlessWindowHost::Window& HeadlessWindowHost::Window::operator=(Window&&) noexcept = default;
HeadlessWindowHost::Window::~Window() = default;

WindowId HeadlessWindowHost::createPlotWindow(std::unique_ptr<PlotWindow> plot) {
  Window window;
  window.kind = WindowKind::Plot;
  // Read before the move below, which leaves the pointer null. The record keeps its own copy of
  // the title, which setTitle changes.
  window.title = plot->title();
  window.plot = std::move(plot);
  return add(std::move(window));
}

PlotWindow* HeadlessWindowHost::plotWindow(WindowId id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.plot.get();
}

WindowId HeadlessWindowHost::createModelWindow(std::unique_ptr<ModelWindow> model) {
  Window window;
  window.kind = model->kind();
  window.title = model->title();
  window.model = std::move(model);
  return add(std::move(window));
}

ModelWindow* HeadlessWindowHost::modelWindow(WindowId id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.model.get();
}

WindowId HeadlessWindowHost::windowOf(const PlotWindow& plot) const {
  for (const auto& [id, window] : windows_)
    if (window.plot.get() == &plot) return id;
  return kNoWindow;
}

WindowId HeadlessWindowHost::add(Window window) {
  // Ids count up and add does not reuse them, so the id of a closed window finds nothing instead
  // of a newer window.
  const WindowId id = nextId_++;
  windows_.emplace(id, std::move(window));
  return id;
}

WindowId HeadlessWindowHost::createTextWindow(const std::string& title, bool isLatticeText) {
  Window window;
  window.kind = WindowKind::Text;
  window.title = title;
  window.text = std::make_unique<TextWindow>(isLatticeText);
  return add(std::move(window));
}

WindowId HeadlessWindowHost::createWindow(WindowKind kind, const std::string& title) {
  Window window;
  window.kind = kind;
  window.title = title;
  // Other kinds get a record without content, for which textWindow, plotWindow and modelWindow
  // return null.
  if (kind == WindowKind::Text) window.text = std::make_unique<TextWindow>();
  return add(std::move(window));
}

TextWindow* HeadlessWindowHost::textWindow(WindowId id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.text.get();
}

std::string HeadlessWindowHost::title(WindowId id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? std::string() : it->second.title;
}

void HeadlessWindowHost::setTitle(WindowId id, const std::string& title) {
  const auto it = windows_.find(id);
  if (it != windows_.end()) it->second.title = title;
}

void HeadlessWindowHost::show(WindowId id) {
  const auto it = windows_.find(id);
  if (it == windows_.end()) return;
  it->second.shown = true;
  activate(id);
}

void HeadlessWindowHost::ensureMinimumSize(WindowId id, int width, int height) {
  const auto it = windows_.find(id);
  if (it == windows_.end()) return;
  // The minimum can grow but not shrink: after requests for 300 and then 200 the width stays 300.
  it->second.minimumWidth = std::max(it->second.minimumWidth, width);
  it->second.minimumHeight = std::max(it->second.minimumHeight, height);
}

void HeadlessWindowHost::activate(WindowId id) {
  // Activating the active window again sends no second notification. The id is stored before the
  // listener is told, so the listener already sees the new active window.
  if (!exists(id) || active_ == id) return;
  active_ = id;
  notifyActivated(id);
}

void HeadlessWindowHost::close(WindowId id) {
  const auto it = windows_.find(id);
  if (it == windows_.end()) return;
  if (it->second.plot) it->second.plot->closing();
  if (it->second.model) it->second.model->closing();
  // The record is erased after this call because a listener may still need it:
  // Session::windowClosed reads the closing lattice's file name to mark its plots.
  notifyClosed(id);
  windows_.erase(it);
  if (active_ == id) {
    // Like a multiple-document frame: the most recent remaining window becomes active.
    active_ = kNoWindow;
    // Ids grow with creation, so walking backwards meets the newest window first. With 1 and 2
    // shown and 3 hidden, closing the active 4 activates 2; with none shown, no window is active.
    for (auto w = windows_.rbegin(); w != windows_.rend(); ++w)
      if (w->second.shown) {
        activate(w->first);
        break;
      }
  }
}

bool HeadlessWindowHost::requestClose(WindowId id) {
  // The question is asked here alone; close goes ahead without it. False stands for an unknown id
  // as well as for a refusal.
  if (!exists(id) || !askClose(id)) return false;
  close(id);
  return true;
}

const HeadlessWindowHost::Window* HeadlessWindowHost::window(WindowId id) const {
  const auto it = windows_.find(id);
  // Points into the map, so it must not be kept beyond the closing of that window.
  return it == windows_.end() ? nullptr : &it->second;
}

std::vector<WindowId> HeadlessWindowHost::windows() const {
  std::vector<WindowId> ids;
  for (const auto& entry : windows_) ids.push_back(entry.first);
  return ids;
}

}  // namespace kelta
