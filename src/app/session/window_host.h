#pragma once
// How the application creates and finds its child windows without knowing a toolkit. The Qt
// frame implements WindowHost with real windows; HeadlessWindowHost keeps them in memory for
// tests and kelta-cli. The session listens to the host's events to keep its registry right.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/text/text_window.h"

namespace kelta {

// A host's handle of a child window; kNoWindow stands for none.
using WindowId = int;
inline constexpr WindowId kNoWindow = 0;

enum class WindowKind { Text, Plot, Tracking, TuneDiagram, ExternalPlot };

// The kinds of plot window the main window keeps, one window each.
enum class PlotSlot {
  BetasPlot,
  SizesPlot,
  PhasesPlot,
  TrajectoryPlot,
  Betas4DPlot,
  Sizes4DPlot,
  Phases4DPlot,
  Dispersion4DPlot,
  CwBetasPlot,
  CwSizesPlot,
  CwPhasesPlot,
  BetaBeatPlot,
  PhaseDifferencePlot,
  Spare1,
  Spare2,
  Spare3,
};
inline constexpr int kPlotSlotCount = 16;

// What the host tells the session.
class PlotWindow;
class ModelWindow;

class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // Asked before a window is closed by the user or by Close All; false keeps it open.
  virtual bool canCloseWindow(WindowId id) {
    (void)id;
    return true;
  }
  virtual void windowActivated(WindowId id) { (void)id; }
  // The window is gone; its id is no longer valid after this call.
  virtual void windowClosed(WindowId id) = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  void setEvents(WindowEvents* events) { events_ = events; }

  // Creates a text window (not yet shown); it takes the application's font from its creator.
  virtual WindowId createTextWindow(const std::string& title, bool isLatticeText) = 0;
  // Creates a window of another kind (not yet shown) with an empty client area: the host only
  // titles, shows and closes it, and reports its closing so that the session's registry of
  // windows stays right.
  virtual WindowId createWindow(WindowKind kind, const std::string& title) = 0;
  // The text window's model, or null when the id names no open text window.
  virtual TextWindow* textWindow(WindowId id) const = 0;
  // A plot window owning its model; the host calls the model's closing() before it goes.
  virtual WindowId createPlotWindow(std::unique_ptr<PlotWindow> plot) = 0;
  virtual PlotWindow* plotWindow(WindowId id) const = 0;
  // A window that draws itself (tracking, tune diagram, external plot), owning its model; the
  // host calls the model's closing() before it goes.
  virtual WindowId createModelWindow(std::unique_ptr<ModelWindow> model) = 0;
  virtual ModelWindow* modelWindow(WindowId id) const = 0;
  // The window that shows a plot model, or kNoWindow.
  virtual WindowId windowOf(const PlotWindow& plot) const = 0;
  virtual bool exists(WindowId id) const = 0;
  virtual std::string title(WindowId id) const = 0;
  virtual void setTitle(WindowId id, const std::string& title) = 0;
  // Shows the window; a newly shown window becomes the active one.
  virtual void show(WindowId id) = 0;
  virtual void ensureMinimumSize(WindowId id, int width, int height) = 0;
  virtual WindowId activeWindow() const = 0;
  // Closes without asking and reports windowClosed.
  virtual void close(WindowId id) = 0;
  virtual void setFrameCaption(const std::string& caption) = 0;
  // Open windows in creation order.
  virtual std::vector<WindowId> windows() const = 0;

 protected:
  void notifyActivated(WindowId id) {
    if (events_) events_->windowActivated(id);
  }
  void notifyClosed(WindowId id) {
    if (events_) events_->windowClosed(id);
  }
  bool askClose(WindowId id) { return !events_ || events_->canCloseWindow(id); }

 private:
  WindowEvents* events_ = nullptr;
};

class HeadlessWindowHost : public WindowHost {
 public:
  struct Window {
    // Out of line: PlotWindow is complete only in the implementation.
    Window();
    Window(Window&&) noexcept;
    Window& operator=(Window&&) noexcept;
    ~Window();

    WindowKind kind = WindowKind::Text;
    std::string title;
    bool shown = false;
    int minimumWidth = 0;
    int minimumHeight = 0;
    std::unique_ptr<TextWindow> text;    // text windows only
    std::unique_ptr<PlotWindow> plot;    // plot windows only
    std::unique_ptr<ModelWindow> model;  // windows that draw themselves only
  };

  WindowId createTextWindow(const std::string& title, bool isLatticeText) override;
  WindowId createWindow(WindowKind kind, const std::string& title) override;
  TextWindow* textWindow(WindowId id) const override;
  WindowId createPlotWindow(std::unique_ptr<PlotWindow> plot) override;
  PlotWindow* plotWindow(WindowId id) const override;
  WindowId createModelWindow(std::unique_ptr<ModelWindow> model) override;
  ModelWindow* modelWindow(WindowId id) const override;
  WindowId windowOf(const PlotWindow& plot) const override;
  bool exists(WindowId id) const override { return windows_.count(id) != 0; }
  std::string title(WindowId id) const override;
  void setTitle(WindowId id, const std::string& title) override;
  void show(WindowId id) override;
  void ensureMinimumSize(WindowId id, int width, int height) override;
  WindowId activeWindow() const override { return active_; }
  void close(WindowId id) override;
  void setFrameCaption(const std::string& caption) override { caption_ = caption; }

  // What a user does to the frame.
  void activate(WindowId id);
  // Closes the window when the session agrees; true when it was closed.
  bool requestClose(WindowId id);

  const std::string& frameCaption() const { return caption_; }
  const Window* window(WindowId id) const;
  std::vector<WindowId> windows() const override;

 private:
  WindowId add(Window window);

  std::map<WindowId, Window> windows_;
  WindowId nextId_ = 1;
  WindowId active_ = kNoWindow;
  std::string caption_;
};

}  // namespace kelta
