#pragma once
// MAD-X elements become Kelta elements here, whatever MAD-X file they were read from (a TWISS
// table, a sequence deck): a reader fills one MadxElement per element of the beam line, in beam
// order, and the converter writes the lattice text, chooses the names and reports what it
// carried, changed and skipped.
//
// The records hold MAD-X's own quantities in MAD-X's units: metres, radians, GeV; integrated
// strengths KnL and KnSL in m^-n (n the order, K0L the bend angle of a kick, K1L of a quadrupole
// in 1/m); kicks in radians; VOLT in MV, LAG in turns (units of 2 pi), FREQ in MHz.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "exchange/conversion.h"
#include "exchange/madx_beam.h"
#include "lattice/element.h"

namespace kelta {

// Significant digits of every value the conversion writes: the tables print 10.
inline constexpr int kMadxDigits = 12;

// The mass [GeV] MAD-X gives a particle it knows by name (case ignored); none for others.
std::optional<double> madxParticleMass(std::string_view particle);

// Why a beam cannot be converted (a mass or energy that is not positive, a total energy not
// above the mass); none when it can.
std::optional<std::string> madxBeamProblem(const MadxBeam& beam);

// One element of the beam line.
struct MadxElement {
  std::string name;     // MAD-X's name
  std::string keyword;  // MAD-X's class in upper case: "SBEND", "QUADRUPOLE", ...
  int line = 0;         // where the reader found it, for the report
  std::string file;     // the file of that line, when the report should name it
  double l = 0;         // length [m]; for bends the arc
  double angle = 0;     // bend angle; the rotation of an SROTATION [rad]
  // KnL and KnSL by order n, as far as the reader has them (missing orders are 0).
  std::vector<double> knl, knsl;
  double tilt = 0;  // roll about s [rad]
  // Pole-face angles from the reference orbit [rad]. An RBEND is given as MAD-X writes it in its
  // tables: L the arc and E1, E2 with ANGLE/2 included (a deck's chord length is the reader's).
  double e1 = 0, e2 = 0;
  double fint = 0, fintx = -1;  // fringe-field integrals; FINTX below 0 means FINTX = FINT
  double hgap = 0;              // half gap of the fringe field [m]
  double h = 0;                 // curvature of a DIPEDGE [1/m]
  double hkick = 0, vkick = 0, kick = 0;
  double ks = 0, ksi = 0;  // solenoid: KS [1/m] and KSI = KS L [rad]; KS counts when not 0
  double volt = 0, lag = 0, freq = 0, harmon = 0;
  // MATRIX: RM in MAD-X's coordinates (x [m], px, y [m], py, t [m], pt).
  std::optional<std::array<std::array<double, 6>, 6>> rm;

  double normal(size_t order) const { return order < knl.size() ? knl[order] : 0.0; }
  double skew(size_t order) const { return order < knsl.size() ? knsl[order] : 0.0; }
};

// What an import of a MAD-X file gives: the conversion, and what was read, written, renamed and
// skipped, a line per keyword, for the end of the report.
struct MadxImportResult {
  ConversionResult conversion;
  std::vector<std::string> keywordLines;
  // The start values are the periodic solution of a ring (a deck without TWISS start values).
  bool periodic = false;
};

class MadxConverter {
 public:
  // The beam must have no madxBeamProblem. Report lines go to `report` as they arise.
  MadxConverter(const MadxBeam& beam, std::vector<std::string>& report);

  // Converts the next element. False when the conversion cannot go on (after a cavity the beam
  // has no energy left, a value does not fit into a lattice file), the reason in the report.
  bool add(const MadxElement& element);

  // Elements read, written and skipped.
  const ConversionSummary& summary() const { return summary_; }
  // What was read, written, renamed and skipped, a line per keyword.
  std::vector<std::string> keywordLines() const;
  // The lattice file: "Kelta", the comment lines as given (each with its line end), the header
  // with the start values, the beam line and the element list.
  std::string latticeText(std::string_view comments, const MadxStart& start) const;

  double kineticEnergy() const { return kinetic_; }  // at the start [MeV]
  double mass() const { return massMeV_; }           // [MeV]

 private:
  // One Kelta element of a converted MAD-X element: its name is letter + stem + suffix, the stem
  // chosen for the MAD-X name; X elements carry their matrix.
  struct Piece {
    Element element;
    char letter = 'o';
    std::string suffix;
    int matrix = -1;  // of an X element: its index in the matrices
  };
  struct Converted {
    std::vector<Piece> pieces;
    std::vector<UserMatrix> matrices;
    std::vector<int> line;  // indices of the pieces in beam order
    std::vector<std::string> notes;
    bool split = false;  // a bend cut in halves around thin multipoles
  };
  struct Counts {
    int read = 0, written = 0, renamed = 0, skipped = 0, split = 0;
  };

  void say(const std::string& text) { report_.push_back(text); }
  bool fail(const std::string& text) {
    say(text);
    return false;
  }
  Converted convert(const MadxElement& e) const;
  std::string chooseStem(const MadxElement& e, const Converted& c, size_t variants, Counts& counts);
  bool nameTaken(const Converted& c, const std::string& stem);
  static void pieceName(const Piece& p, const std::string& stem, std::string& name);
  bool write(const MadxElement& e, Converted& c, const std::string& stem);
  void addToLine(const Piece& p, const std::string& stem);

  std::vector<std::string>& report_;
  double massMeV_ = 0, charge_ = 1, kinetic_ = 0, energy_ = 0, lengthCm_ = 0;
  ConversionSummary summary_;
  std::map<std::string, Counts> counts_;
  // The converted forms of each MAD-X name met so far, with the stem each was written under.
  struct Variant {
    Converted converted;
    std::string stem;
  };
  std::unordered_map<std::string, std::vector<Variant>> variants_;
  std::unordered_set<std::string> taken_;  // names in the element list
  std::string beamLine_, list_;
  std::string name_;  // room for building names
  size_t running_ = 0;
};

}  // namespace kelta
