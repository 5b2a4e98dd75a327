#pragma once
// The tune diagram window: the resonance lines of the chosen orders in the plane of the two
// tunes, their labels, the order legend, the machine's working point and, when a lattice is
// open and closes, the tunes of the lattice itself.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/dialog_table.h"
#include "app/session/model_window.h"
#include "app/tools/tune_diagram.h"
#include "common/ui.h"

namespace kelta {

// A working point of the open lattice, marked with its label.
struct LatticeTunePoint {
  TunePoint q;
  std::string label;
  int marker = 1;  // kind of drawMarker
  Colour colour = kBlack;
};

// Gives the working points of the open lattice as it stands now; empty without one.
using LatticeTuneSource = std::function<std::vector<LatticeTunePoint>()>;

// The dialog "Tune Diagram Dialaog" on the settings.
const DialogTable<TuneSettings>& tuneDialogTable();
// Runs TuneDialog; on OK the settings are read back and true is returned.
bool runTuneDialog(Ui& ui, TuneSettings& settings);

class keltTuneDiag : public ModelWindow {
 public:
  keltTuneDiag(Ui& ui, std::string title, TuneSettings settings = {});

  TuneSettings& settings() { return settings_; }
  const TuneSettings& settings() const { return settings_; }
  const std::vector<LatticeTunePoint>& latticePoints() const { return latticePoints_; }
  // The source is asked now and again at every REFRESH and REDRAW.
  void setLatticeSource(LatticeTuneSource source);

  void draw(Surface& surface, const Rect& client, bool erase, bool printing) override;
  void mousePress(const Rect& client, Point p, MouseButton button) override;

  // The gestures of the button row.
  void refresh();
  void redrawWithDialog();
  void editComment();
  // The tunes at a pixel of the box; none outside it.
  std::optional<PlotText> readout(const Rect& client, Point p) const;

 private:
  void updateLatticePoints();
  void drawLatticePoints(Surface& surface, const TuneBox& box);

  Ui& ui_;
  TuneSettings settings_;
  LatticeTuneSource latticeSource_;
  std::vector<LatticeTunePoint> latticePoints_;
};

}  // namespace kelta
