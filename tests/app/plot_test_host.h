/*
 * Calls that a window makes on its host are answered from public fields here, so a test sets them
 * beforehand and reads them afterwards. The host creates and owns the windows, while the slots
 * hold plain pointers that a test or a window fills in. Dialog calls go through RecordingUi, which
 * notes the arguments and lets ScriptedUi give the answer; RecordingCanvas keeps redraw and text
 * requests in call order. The recording vectors keep growing, so a test that counts entries from
 * some point on must clear them first.
 */
#pragma once
// A main window stand-in for plot window tests: slots, remembered scales, a lattice, a scripted
// user, and a canvas that records what the window asks of its widget.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/plots/plot_host.h"
#include "app/plots/plot_window.h"
#include "app/plots/recording_surface.h"
#include "common/format.h"
#include "common/ui.h"
#include "lattice/element.h"

namespace kelta::testing {

// The polylines drawn in one colour, in drawing order.
inline std::vector<const RecordedPrimitive*> polylinesIn(const RecordingSurface& s, Colour c) {
  // The pointers refer to primitives held by the surface, so they hold good only while it lives
  // and nothing more is drawn on it.
  std::vector<const RecordedPrimitive*> out;
  for (const auto* p : s.ofKind(RecordedPrimitive::Kind::Polyline))
    if (p->colour == c) out.push_back(p);
  return out;
}

// Also records what the input and file dialogs were opened with.
class RecordingUi : public ScriptedUi {
 public:
  struct Input {
    std::string title, prompt, initial;
    int maxLength = 0;
  };
  std::vector<Input> asked;
  std::vector<std::string> filters;

  std::optional<std::string> inputLine(const std::string& title, const std::string& prompt,
                                       const std::string& initial, int maxLength) override {
    // Recorded before the scripted answer is fetched, so a cancelled dialog leaves an entry too.
    asked.push_back({title, prompt, initial, maxLength});
    return ScriptedUi::inputLine(title, prompt, initial, maxLength);
  }
  std::optional<std::string> openFileName(const std::string& filter) override {
    filters.push_back(filter);
    return ScriptedUi::openFileName(filter);
  }
};

class RecordingCanvas : public PlotCanvas {
 public:
  std::vector<bool> redraws;  // the erase flag of each request
  std::vector<PlotText> texts;
  void redraw(bool erase) override { redraws.push_back(erase); }
  void showText(const PlotText& text) override { texts.push_back(text); }
};

class TestPlotHost : public PlotHost {
 public:
  RecordingUi scriptedUi;
  ControlParameters control;
  Lattice lattice;
  bool hasLattice = true;
  std::optional<std::string> latticeTitle;
  std::time_t time = 0;
  std::array<PlotWindow*, kPlotSlotCount> slots{};
  // Each window sits behind its own pointer, so references returned by createPlotWindow and
  // pointers in slots survive growth of this vector.
  std::vector<std::unique_ptr<PlotWindow>> windows;
  std::vector<PlotWindow*> shown;
  int windowCounter = 0;
  // Indexed by axis, then 0 for the minimum and 1 for the maximum, in cm.
  std::array<std::array<double, 2>, 2> betasScale = {{{0.0, 3000.0}, {0.0, 500.0}}};
  std::array<std::array<double, 2>, 3> trajectoryScale = {{{-1.0, 1.0}, {-10.0, 10.0}, {-1.0, 1.0}}};
  TrajectoryPlotMode trajectoryMode = TrajectoryPlotMode::Normal;

  PlotWindow* plotWindow(PlotSlot slot) const override { return slots[static_cast<size_t>(slot)]; }
  void setPlotWindow(PlotSlot slot, PlotWindow* window) override {
    slots[static_cast<size_t>(slot)] = window;
  }
  PlotWindow& createPlotWindow(const std::string& titlePattern) override {
    // The counter is raised before use: with the pattern "Beta&Disp %d" the first window is titled
    // "Beta&Disp 1".
    windows.push_back(std::make_unique<PlotWindow>(*this, format(titlePattern.c_str(), ++windowCounter)));
    return *windows.back();
  }
  void showPlotWindow(PlotWindow& window) override { shown.push_back(&window); }
  void rememberBetasPlotLimit(int axis, bool isMax, double valueCm) override {
    betasScale[static_cast<size_t>(axis)][isMax ? 1 : 0] = valueCm;
  }
  void rememberTrajectoryPlotLimit(bool isMax, double value) override {
    // The mode in force at the time of the call selects the row, so a test must set trajectoryMode
    // before it edits a limit.
    trajectoryScale[static_cast<size_t>(trajectoryMode)][isMax ? 1 : 0] = value;
  }
  const ControlParameters& controlParameters() const override { return control; }
  const Lattice* analysedLattice() const override { return hasLattice ? &lattice : nullptr; }
  std::optional<std::string> latticeWindowTitle() const override { return latticeTitle; }
  Ui& ui() override { return scriptedUi; }
  std::time_t now() const override { return time; }

  // A beam line of one position per element, in order, lengths in cm.
  void setBeamLine(const std::vector<std::pair<std::string, double>>& elements) {
    // Starting from a fresh Lattice drops the elements and positions of an earlier call.
    lattice = Lattice{};
    lattice.totalLength = 0;
    for (const auto& [name, length] : elements) {
      Element e;
      e.setName(name);
      e.L = length;
      lattice.elements.push_back(e);
      LatticePosition p;
      // The element was pushed just above, so its index is the new size less one.
      p.element = static_cast<int>(lattice.elements.size()) - 1;
      p.label = name;
      lattice.positions.push_back(p);
      lattice.totalLength += length;
    }
  }
};

}  // namespace kelta::testing
