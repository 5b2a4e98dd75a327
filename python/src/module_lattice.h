#pragma once
// The lattice of the Python module: a session over an in-memory lattice window, analysed
// without rewriting so that the variable references of the text stay in place. Free of
// Python: the bindings turn its results into arrays and its failures into kelta.Error.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/commands/reference_optics.h"
#include "app/session/session.h"
#include "app/session/window_host.h"
#include "coupled/space_charge_views.h"
#include "optics/optics_views.h"
#include "optics/radiation_integrals.h"
#include "optics/trajectory_walk.h"
#include "optics/twiss.h"
#include "tracking/tracking.h"

namespace kelta::python {

// What went wrong, for the exception class a script catches.
enum class ErrorKind {
  Failure,       // any other failure of a computation
  Argument,      // a value the call cannot take
  MissingBlock,  // the lattice text lacks a block the call reads
  Close,         // no periodic solution or closed orbit
  Analysis,      // the lattice text does not analyse
};

// A failure as the program shows it: the message, its caption and, when the analysis pointed
// at one, the 1-based line and column of the lattice text (0: none).
class Error : public std::runtime_error {
 public:
  Error(std::string message, std::string caption, ErrorKind kind = ErrorKind::Failure, int line = 0,
        int column = 0)
      : std::runtime_error(message),
        message_(std::move(message)),
        caption_(std::move(caption)),
        kind_(kind),
        line_(line),
        column_(column) {}
  const std::string& message() const { return message_; }
  const std::string& caption() const { return caption_; }
  ErrorKind kind() const { return kind_; }
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  std::string message_, caption_;
  ErrorKind kind_;
  int line_, column_;
};

// Records every message; a question gets its negative answer and a dialog is accepted as shown,
// as kelta-cli does.
class RecordingUi : public Ui {
 public:
  struct Message {
    std::string text, caption;
  };
  std::vector<Message> messages;

  std::optional<std::string> inputLine(const std::string&, const std::string&, const std::string& initial,
                                       int) override {
    return initial;
  }
  std::optional<std::string> openFileName(const std::string&) override { return std::nullopt; }
  std::optional<std::string> saveFileName(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  bool runDialog(DialogDescription&) override { return true; }

 protected:
  Answer showMessage(const std::string& text, const std::string& caption, Buttons buttons) override;
  bool wrapsMessages() const override { return false; }
};

struct ClosedSolution {
  TwissState twiss;  // at the start of the beam line; tunes fractional, of one period
  double momentumCompaction = 0;
  int periods = 1;
  double tuneX = 0, tuneY = 0;  // fractional tunes times the periods
  double length = 0;            // of the beam line [cm]
};

struct TrajectoryColumns {
  std::vector<std::string> name;
  std::array<std::vector<double>, 8> values;  // s, x, xp, y, yp, l, dp, energy
};

class ModuleLattice {
 public:
  // The file read as the lattice window reads it ("#INCLUDE" expanded), then analysed.
  static std::unique_ptr<ModuleLattice> read(const std::string& path, bool ring);
  // A MAD-X deck converted as File|Import|from MAD-X Sequence does it (sequence: the SEQUENCE or
  // LINE, empty: the one the deck USEs), in ring mode when the deck was closed as a ring. The
  // text is the converted lattice; nothing is written to disk.
  static std::unique_ptr<ModuleLattice> fromMadx(const std::string& path, const std::string& sequence);
  // directory: where "#include" files are looked for (empty: the current directory).
  static std::unique_ptr<ModuleLattice> fromText(const std::string& text, bool ring,
                                                 const std::string& directory);

  ModuleLattice();
  ModuleLattice(const ModuleLattice&) = delete;
  ModuleLattice& operator=(const ModuleLattice&) = delete;

  // The text as Save writes it after Analyze Lattice (variables replaced, canonical lines).
  std::string canonicalText();
  // The text as it stands, references in place.
  std::string sourceText() const { return text().text(); }
  // The text as Save writes the lattice window: "#INCLUDE" blocks folded back to their directive.
  std::string savedSource() const;

  // Changes a value of an element line (parameter: the label before "=" or "[" in the element's
  // canonical line, e.g. "L", "G", "Tilt") or a "$variable" of the math header, then analyses
  // again. On failure the text is restored and Error thrown. A value written as an expression
  // with a "$" reference is replaced only when replaceReference says so: the reference would be
  // cut silently.
  void set(const std::string& name, const std::string& parameter, double value,
           bool replaceReference = false);

  // The variables assigned in the math header, in the order of their first assignment, with
  // their values after the last analysis.
  struct Variable {
    std::string name;  // with its "$"
    double value = 0;
    std::optional<std::string> text;  // a text variable
  };
  std::vector<Variable> variables() const;

  bool ring() const { return session_.control.isRing(); }
  void setRing(bool ring);
  bool excitedOrbit() const { return session_.control.excitedOrbit; }
  void setExcitedOrbit(bool excited);
  const Lattice& lattice() const { return session_.lattice; }
  Session& session() { return session_; }
  // The messages of the last call that did not fail it (warnings such as the coupling threshold).
  const std::vector<RecordingUi::Message>& messages() const { return ui_.messages; }
  const std::string& directory() const { return session_.latticeDirectory; }

  ClosedSolution close();
  // The lattice functions at START and every element exit (s from 0) with the tunes,
  // chromaticities and momentum compaction: the optics a comparison takes.
  OpticsTableFile optics();
  // The rows of View|Functions for every piece of at most step cm (0: whole elements), s from 0;
  // as many as functionRowCount says.
  void functions(double step, const std::function<void(const FunctionRow&)>& row);
  // The rows of View 4D|Functions 4D and SpaceCharge|CW Functions at full precision, with the
  // options of the Functions dialog.
  std::vector<Functions4DRow> functions4d();
  std::vector<CwFunctionsRow> cwFunctions();
  size_t functionRowCount(double step) const;
  TransferMatrix matrix(int first, int last);
  RadiationIntegrals integrals(double step);
  // The closure of a ring's orbit: the session's settings changed by `closure` for this call.
  TrajectoryColumns trajectory(double step,
                               const std::function<void(TrajectoryClosureSettings&)>& closure = {});
  // Fitting|Betas on the BetaFitBlock; the fitted values are written into the text (a fit that
  // stopped before Q < 1 is not written). The printed lines; reached: Q < 1 was reached.
  std::vector<std::string> fit(bool& reached);
  // Multiparticle tracking as the tracking window does it: a beam matched to the 4D functions at
  // the lattice start, longitudinal values from the SpaceChargeBlock.
  struct TrackRequest {
    int particles = 500;
    int turns = 1;
    int outputElement = 0;
    bool fast = false;
    double rMin = 0, rMax = 6;
    std::optional<std::uint32_t> seed;  // the random generator's state first; none: as it stands
    // Particles given by the caller instead of the matched beam.
    std::optional<std::vector<ParticleCoordinates>> given;
  };
  struct TrackOutcome {
    std::vector<ResultRecord> records;
    std::vector<ParticleCoordinates> initial, final;
    std::vector<ParticleStatus> status;
  };
  TrackOutcome track(const TrackRequest& request);
  // The printed lines of a command of the session's output text window (the 4D window for
  // the coupled ones), for the reports that the module hands over as tables.
  std::vector<std::string> report(CommandId command, const std::function<void(Session&)>& configure = {});
  // The curves of the Betas window at the session's plot points.
  OpticsPlotData betasPlot();

  // A call at a time: the bindings hold it while they work without the Python lock.
  std::mutex& mutex() { return mutex_; }

 private:
  // Analyses the window's text without rewriting; throws Error with the first message.
  void analyse();
  // The lattice window's text.
  TextWindow& text() const { return *host_.textWindow(session_.latticeWindow); }
  void changeControl(const std::function<void(ControlParameters&)>& change);
  // Throws the first message of the Ui (a question for a missing block as MissingBlock), else
  // the fallback.
  [[noreturn]] void fail(const std::string& fallback, const std::string& caption,
                         ErrorKind kind = ErrorKind::Failure);
  // The analysis failed at line and column (1-based, 0: none).
  [[noreturn]] void analysisFailed(int line, int column);
  void clearMessages() { ui_.messages.clear(); }

  RecordingUi ui_;
  HeadlessWindowHost host_;
  Session session_;
  std::mutex mutex_;
};

}  // namespace kelta::python
