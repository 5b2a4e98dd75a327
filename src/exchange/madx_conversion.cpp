/*
 * Turns MAD-X elements into the text of a lattice file, one element at a time in beam order. add()
 * has convert() build the pieces for the current energy, then looks for an earlier element of the
 * same name with equal pieces; a new one gets a name stem and has its definitions appended to the
 * list. Either way the piece names go into the beam line. A cavity then changes the running
 * kinetic energy, and with it the fields of whatever follows, so the order of the calls matters.
 * latticeText() joins header, beam line and list once the last element is in.
 */
#include "exchange/madx_conversion.h"

#include <algorithm>
#include <cmath>

#include "common/format.h"
#include "common/units.h"
#include "exchange/import_common.h"
#include "optics/transfer_matrix.h"

namespace kelta {

namespace {

constexpr double kMetresToCm = kCentimetresPerMetre;
constexpr double kCavityWaveNumber = 29979.2458;  // c [cm/us]: wave length [cm] = this / f [MHz]
constexpr size_t kLineWidth = 70;
constexpr double kQuarterTurnDeg = 90.0;
constexpr double kHalfTurnDeg = 180.0;
constexpr double kTurnDeg = 360.0;
// The share of a cavity cell taken by its accelerating gap.
constexpr double kGapShare = 0.9;

// The cases convert() tells apart. Several keywords may share one, as KICKER and TKICKER do, and
// an unknown keyword has none.
enum class Kind {
  Drift,
  Quad,
  Bend,
  Sext,
  Oct,
  Mult,
  Solenoid,
  HKick,
  VKick,
  Kick,
  Cavity,
  Marker,
  Monitor,
  Edge,
  Rotation,
  Matrix,
};

struct KeywordKind {
  std::string_view keyword;
  Kind kind;
};

// An RBEND row holds its sector-bend form already (see MadxElement), so it is an SBEND here.
constexpr KeywordKind kKeywords[] = {
    {"DRIFT", Kind::Drift},      {"QUADRUPOLE", Kind::Quad},   {"SBEND", Kind::Bend},
    {"RBEND", Kind::Bend},       {"SEXTUPOLE", Kind::Sext},    {"OCTUPOLE", Kind::Oct},
    {"MULTIPOLE", Kind::Mult},   {"SOLENOID", Kind::Solenoid}, {"HKICKER", Kind::HKick},
    {"VKICKER", Kind::VKick},    {"KICKER", Kind::Kick},       {"TKICKER", Kind::Kick},
    {"RFCAVITY", Kind::Cavity},  {"MARKER", Kind::Marker},     {"MONITOR", Kind::Monitor},
    {"HMONITOR", Kind::Monitor}, {"VMONITOR", Kind::Monitor},  {"INSTRUMENT", Kind::Monitor},
    {"BLANK", Kind::Marker},     {"DIPEDGE", Kind::Edge},      {"SROTATION", Kind::Rotation},
    {"MATRIX", Kind::Matrix},
};

// The match is exact, so keywords must come in upper case. The pointer refers to the static table
// and stays valid; null means an unknown keyword, which add() leaves out when it has no length and
// convert() treats as a drift.
const Kind* findKind(std::string_view keyword) {
  for (const KeywordKind& k : kKeywords)
    if (keyword == k.keyword) return &k.kind;
  return nullptr;
}

// Letters that give a name a meaning of its own when they follow its type letter: a solenoid
// "cC..." is only the focusing part of one, and the Varen DIMAD export writes "ka...", "ky..."
// as monitors, "kr..." as a bend and "be..." without its first letter.
struct SecondLetters {
  char type;
  std::string_view letters;
  const char* meaning;
};
constexpr SecondLetters kMeaningfulSecondLetters[] = {
    {'c', "Cc", "the focusing part of a solenoid only"},
    {'k', "ay", "a monitor for the Varen DIMAD export"},
    {'k', "r", "a bend for the Varen DIMAD export"},
    {'b', "e", "a quadrupole for the Varen DIMAD export"},
};

// The second letter is the first one of the element's own name, and its case counts: a solenoid
// "Cool" would become "cCool" and match, a solenoid "Main" would not.
const SecondLetters* meaningOf(char type, char second) {
  for (const SecondLetters& s : kMeaningfulSecondLetters)
    if (s.type == type && s.letters.find(second) != std::string_view::npos) return &s;
  return nullptr;
}

// A lattice name takes letters, digits, '_' and '.'; the rest (a '$' would start a variable,
// a blank or '=' would split the line, '&' would end the name) becomes '_'.
std::string cleanedName(std::string_view name) {
  // Works byte by byte and keeps the length, so "Q$1=a" becomes "Q_1_a". Different names can end
  // up the same here; chooseStem() sorts that out.
  std::string s;
  for (char c : name) {
    const bool kept =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    s += kept ? c : '_';
  }
  // The result is never empty, which chooseStem() relies on when it reads the first character.
  return s.empty() ? std::string("_") : s;
}

// The stem cut so that the type letter, the stem with its ending and the longest piece suffix
// make at most an element name.
std::string cutStem(const std::string& stem, const std::string& ending, size_t suffix) {
  // The inner min keeps the unsigned difference from wrapping. With names of 18 characters and a
  // suffix of one, the room is 16; an ending "_2" then leaves 14 for the stem, so that letter,
  // stem, ending and suffix fill exactly 18.
  const size_t room = kNameLength - 1 - std::min(suffix, kNameLength - 1);
  const size_t keep = room > ending.size() ? room - ending.size() : 0;
  return stem.substr(0, keep) + ending.substr(0, room);
}

// A normal multipole of order n turned about s: MAD-X kicks by -(KnL + i KnSL)(x + iy)^n/n!,
// Kelta's multipole of strength K and tilt t by -K exp(-i (n+1) t)(x + iy)^n/n!.
struct Turned {
  double strength = 0;
  double tilt = 0;  // [rad]
};
Turned turned(size_t order, double normal, double skew, double tilt) {
  // Without a skew part the normal strength keeps its sign. Otherwise the strength is the positive
  // magnitude and the sign goes into the angle: order 1 with normal 0 and skew 0.1 gives strength
  // 0.1 and a tilt of -90/2 = -45 degrees.
  if (skew == 0) return {normal, tilt};
  return {std::hypot(normal, skew), tilt - std::atan2(skew, normal) / static_cast<double>(order + 1)};
}

// The effective length [cm] of an edge that gives MAD-X's vertical edge focusing
// -h tan(e - psi), psi = 2 h HGAP FINT (1 + sin^2 e)/cos e, with Kelta's EffLen h^2 - h tan e.
double edgeEffectiveLength(double e, double h, double fint, double hgap) {
  if (fint == 0 || hgap == 0) return 0;
  // The formula below divides by h, so a straight edge needs a form of its own.
  if (h == 0) return fringeEffectiveLength(e, 2 * fint * hgap * kMetresToCm);
  const double s = std::sin(e);
  // For e = 0, h = 0.1 per m, FINT 0.5 and HGAP 0.03 m, psi is 0.003 and the effective length 100
  // * 0.003 / 0.1 = 3 cm.
  const double psi = 2 * h * hgap * fint * (1 + s * s) / std::cos(e);
  return kMetresToCm * (std::tan(e) - std::tan(e - psi)) / h;
}

// Where the reader found an element: "line 12", or "deck.madx, line 12" when it names the file
// ("deck.madx" alone for a drift the reader filled in).
std::string place(const MadxElement& e) {
  if (e.file.empty()) return format("line %d", e.line);
  return e.line > 0 ? format("%s, line %d", e.file.c_str(), e.line) : e.file;
}

// Compares values exactly and ignores the name, since a stored element already has its final name
// while a fresh one has just its type letter. A quadrupole repeated after a cavity has another
// gradient for the same strength and so counts as different.
bool sameElement(const Element& a, const Element& b) {
  return a.L == b.L && a.B == b.B && a.G == b.G && a.S == b.S && a.Tilt == b.Tilt &&
         a.Aperture == b.Aperture && a.N == b.N && a.OfsX == b.OfsX && a.OfsY == b.OfsY &&
         a.TiltError == b.TiltError;
}

// A value a lattice line holds: finite and at most the reader's threshold.
bool fits(double v) { return std::isfinite(v) && std::fabs(v) <= kValueThreshold; }

// The values of a cavity line as the analysis reads them back, so that the energy after it is the
// one the lattice file gives.
double energyAfterCavity(const Element& cavity, double energy) {
  // Going through the written text applies the same rounding to kMadxDigits as the file has.
  // values[3] serves as the amplitude and values[4] as the phase in degrees.
  const LineValues v = readLineValues(formatElement(cavity, kMadxDigits), kElementValues);
  return energy + v.values[3] * std::cos(v.values[4] * kDegToRad);
}

// One text line per matrix row, terms separated by tabs. write() puts these rows directly below
// the line of the element they belong to.
std::string matrixRows(const UserMatrix& m) {
  std::string s;
  for (const auto& row : m) {
    for (size_t j = 0; j < row.size(); ++j) s += format(j ? "\t%.*lg" : "%.*lg", kMadxDigits, row[j]);
    s += " \n";
  }
  return s;
}

}  // namespace

// The name may be in any case. None for a particle outside the table, so the caller has to get the
// mass elsewhere.
std::optional<double> madxParticleMass(std::string_view particle) {
  // MAD-X 5.09's masses [GeV].
  struct Known {
    std::string_view name;
    double mass;
  };
  static constexpr Known kKnown[] = {
      {"PROTON", 0.93827208816},   {"ANTIPROTON", 0.93827208816}, {"ELECTRON", 0.00051099895000},
      {"POSITRON", 0.00051099895}, {"MUON", 0.1056583755},        {"ANTIMUON", 0.1056583755},
  };
  std::string upper(particle);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  for (const Known& k : kKnown)
    if (upper == k.name) return k.mass;
  return std::nullopt;
}

// None means the beam can be used. The comparisons are written as !(a > b) so that a NaN is
// refused too. The energy is the total one and must exceed the mass, or no kinetic energy would be
// left for the rigidity.
std::optional<std::string> madxBeamProblem(const MadxBeam& beam) {
  if (!(beam.mass > 0) || !std::isfinite(beam.mass))
    return format("The mass of the beam is not positive: %g GeV", beam.mass);
  const double total = beam.energy * kMeVPerGeV, mass = beam.mass * kMeVPerGeV;
  if (!(total > mass) || !std::isfinite(total))
    return format("The beam's total energy %g MeV is not above its mass %g MeV", total, mass);
  return std::nullopt;
}

// Does not check the beam; madxBeamProblem() does. kinetic_ stays the energy at the start, for the
// file header, while energy_ follows the cavities. A proton beam of 1 GeV total energy starts both
// at about 61.73 MeV. energy_ is copied from kinetic_, so the class must declare kinetic_ first.
MadxConverter::MadxConverter(const MadxBeam& beam, std::vector<std::string>& report)
    : report_(report),
      massMeV_(beam.mass * kMeVPerGeV),
      charge_(beam.charge),
      kinetic_(beam.energy * kMeVPerGeV - beam.mass * kMeVPerGeV),
      energy_(kinetic_),
      lengthCm_(beam.length * kMetresToCm) {}

// Builds the pieces of one element and the order in which the beam passes them, as indices, so
// that one piece can stand in the line twice. It changes no state: naming, writing and the energy
// step are left to add().
MadxConverter::Converted MadxConverter::convert(const MadxElement& e) const {
  Converted out;
  // Taken at the energy reached so far, since MAD-X strengths are relative to momentum and the
  // lattice file holds fields.
  const double br = rigidity(energy_, massMeV_);
  const double L = e.l * kMetresToCm;
  const double tiltDeg = e.tilt * kRadToDeg;
  const Kind* found = findKind(e.keyword);
  const Kind kind = found ? *found : Kind::Drift;  // an unknown keyword with a length is a drift
  // The reference points into the vector of pieces and is invalid after the next call, so fill one
  // piece before starting another. The name is just the type letter until write() sets the full
  // one.
  auto piece = [&](char letter, std::string suffix = {}) -> Element& {
    Piece p;
    p.letter = letter;
    p.suffix = std::move(suffix);
    p.element.setName(std::string(1, letter));
    out.pieces.push_back(p);
    return out.pieces.back().element;
  };
  auto use = [&](size_t index) { out.line.push_back(static_cast<int>(index)); };
  // Needs at least one piece, as the unsigned difference would wrap on an empty vector.
  auto last = [&] { return out.pieces.size() - 1; };
  // A thin multipole of order n from its integrated strengths.
  auto multipole = [&](size_t order, double normal, double skew, double tilt, std::string suffix = {}) {
    const Turned t = turned(order, normal, skew, tilt);
    Element& m = piece('m', std::move(suffix));
    m.N = static_cast<std::int32_t>(order);
    // An integrated strength of order n is in 1/m^n and is brought to 1/cm^n: 0.1 per m at order 1
    // becomes 0.001 per cm. The piece is not put in the line; the caller does that with use().
    m.S = br * t.strength / std::pow(kMetresToCm, static_cast<double>(order));
    m.Tilt = t.tilt * kRadToDeg;
  };
  // The angle comes in radians, but the tilt is already in degrees.
  auto edge = [&](char letter, double field, double angle, double effLen, double tilt) {
    Element& g = piece(letter);
    g = edgeElement(std::string(1, letter), field, angle * kRadToDeg, effLen, tilt);
  };

  switch (kind) {
    case Kind::Drift: {
      piece('o').L = L;
      use(last());
      break;
    }
    case Kind::Quad: {
      // A quadrupole without length keeps its integrated strength as a thin multipole; the thick
      // form would divide by zero.
      if (L == 0) {
        multipole(1, e.normal(1), e.skew(1), e.tilt);
        use(last());
        break;
      }
      const Turned t = turned(1, e.normal(1), e.skew(1), e.tilt);
      Element& q = piece('q');
      q.L = L;
      // The strengths are integrated over the length, so K1L = 0.6 per m over 0.3 m gives K1 = 2
      // per m^2.
      q.G = fieldOfStrength(t.strength / e.l, 2, br);
      q.Tilt = t.tilt * kRadToDeg;
      use(last());
      break;
    }
    case Kind::Bend: {
      // ANGLE wins; K0L bends the beam when ANGLE is zero. If both are set and differ, a note says
      // so below.
      const double angle = e.angle != 0 ? e.angle : e.normal(0);
      if (L == 0) {
        multipole(0, angle, 0, e.tilt);
        use(last());
        break;
      }
      // Built apart from the pieces because the entry edge, which needs its field, has to be
      // stored before it.
      Element body = scratchElement("b");
      body.L = L;
      body.B = br * angle / L;
      body.G = fieldOfStrength(e.normal(1) / e.l, 2, br);
      body.Tilt = tiltDeg;
      const double h = angle / e.l;
      // A negative FINTX stands for "same as FINT", so the exit edge then uses the entry value.
      const double fintx = e.fintx < 0 ? e.fint : e.fintx;
      const double effIn = edgeEffectiveLength(e.e1, h, e.fint, e.hgap);
      const double effOut = edgeEffectiveLength(e.e2, h, fintx, e.hgap);
      // An edge without angle and fringe effect would do nothing and is left out. Entry and exit
      // use 'g' and 'G', so both can share the stem of the bend.
      if (e.e1 != 0 || effIn != 0) {
        edge('g', body.B, e.e1, effIn, tiltDeg);
        use(last());
      }
      // Components beyond the gradient: thin multipoles at the middle of the bend.
      size_t orders = 0;
      const size_t top = std::max(e.knl.size(), e.knsl.size());
      // The normal part of order 1 is already the gradient of the body and does not count, but its
      // skew part does. With K1SL and K2L set, orders is 2 and a bend "D" becomes "bD mD1 mD2 bD".
      for (size_t n = 1; n < top; ++n) orders += (n >= 2 && e.normal(n) != 0) || e.skew(n) != 0;
      out.split = orders > 0;
      // The length is halved after the field was worked out from the full one, so each half bends
      // by half the angle.
      if (out.split) body.L = L / 2;
      out.pieces.push_back({body, 'b', {}, -1});
      const size_t bodyIndex = last();
      use(bodyIndex);
      for (size_t n = 1; n < top; ++n) {
        const double normal = n >= 2 ? e.normal(n) : 0.0;
        if (normal == 0 && e.skew(n) == 0) continue;
        multipole(n, normal, e.skew(n), e.tilt, orders > 1 ? std::to_string(n) : std::string());
        use(last());
      }
      // The second half is the same piece again: one definition, two places in the line.
      if (out.split) use(bodyIndex);
      if (e.e2 != 0 || effOut != 0) {
        edge('G', body.B, e.e2, effOut, tiltDeg);
        use(last());
      }
      if (e.skew(0) != 0) out.notes.push_back(format("K0SL of %g is not carried", e.skew(0)));
      // The relative tolerance keeps mere rounding between K0L and ANGLE from being reported.
      if (e.angle != 0 && e.normal(0) != 0 && std::fabs(e.normal(0) - e.angle) > 1e-9 * std::fabs(e.angle))
        out.notes.push_back(
            format("K0L of %.10g is not carried, its ANGLE of %.10g is", e.normal(0), e.angle));
      break;
    }
    case Kind::Edge: {
      // The curvature is in 1/m and the rigidity goes with centimetres here, hence the division.
      // This edge stands alone, with no body piece.
      edge('g', br * e.h / kMetresToCm, e.e1, edgeEffectiveLength(e.e1, e.h, e.fint, e.hgap), tiltDeg);
      use(last());
      break;
    }
    case Kind::Sext: {
      if (L == 0) {
        multipole(2, e.normal(2), e.skew(2), e.tilt);
        use(last());
        break;
      }
      const Turned t = turned(2, e.normal(2), e.skew(2), e.tilt);
      Element& s = piece('s');
      s.L = L;
      s.S = fieldOfStrength(t.strength / e.l, 3, br);
      s.Tilt = t.tilt * kRadToDeg;
      use(last());
      break;
    }
    case Kind::Oct: {
      // No thick octupole here: a thin one between the halves of its length.
      if (L != 0) {
        piece('o').L = L / 2;
        use(last());
      }
      multipole(3, e.normal(3), e.skew(3), e.tilt);
      use(last());
      // Index 0 is the half drift stored first, so the line reads drift, multipole, drift.
      if (L != 0) use(0);
      break;
    }
    case Kind::Mult: {
      const size_t top = std::max(e.knl.size(), e.knsl.size());
      size_t used = 0;
      // The orders in use are counted first because a single one needs no suffix, while several
      // need their order number to get distinct names.
      for (size_t n = 0; n < top; ++n) used += e.normal(n) != 0 || e.skew(n) != 0;
      for (size_t n = 0; n < top; ++n) {
        if (e.normal(n) == 0 && e.skew(n) == 0) continue;
        multipole(n, e.normal(n), e.skew(n), e.tilt, used > 1 ? std::to_string(n) : std::string());
        use(last());
      }
      // A multipole without strength stays in the line as a marker, so its place is not lost.
      if (used == 0) {
        piece('I');
        use(last());
      }
      break;
    }
    case Kind::Solenoid: {
      if (L == 0) {
        piece('I');
        use(last());
        out.notes.push_back("the thin solenoid is kept as a marker");
        break;
      }
      // KS is preferred; otherwise it follows from the integrated KSI over the length.
      const double ks = e.ks != 0 ? e.ks : e.ksi / e.l;
      Element& c = piece('c');
      c.L = L;
      c.B = br * ks / kMetresToCm;
      use(last());
      break;
    }
    case Kind::HKick:
    case Kind::VKick:
    case Kind::Kick: {
      double h = e.hkick, v = e.vkick;
      // A single-plane kicker may give its kick as HKICK or VKICK or just as KICK. The value for
      // the other plane is dropped below.
      if (kind == Kind::HKick && h == 0) h = e.kick;
      if (kind == Kind::VKick && v == 0) v = e.kick;
      if (kind == Kind::HKick) v = 0;
      if (kind == Kind::VKick) h = 0;
      const double kick = std::hypot(h, v);
      Element& k = piece('k');
      k.L = L;
      // Both planes become one kick in a turned plane: 3e-4 horizontal and 4e-4 vertical give 5e-4
      // rad at 53.13 degrees, and a purely vertical kick has a tilt of 90.
      k.Tilt = (e.tilt + (kick != 0 ? std::atan2(v, h) : 0.0)) * kRadToDeg;
      // A corrector kicks by B L / B rho: one without length cannot keep a kick.
      k.B = L != 0 ? br * kick / L : 0.0;
      if (L == 0 && kick != 0) out.notes.push_back(format("the thin kicker loses its kick of %g rad", kick));
      use(last());
      break;
    }
    case Kind::Cavity: {
      Element& a = piece('a');
      a.L = L;
      const double beta = momentumMeV(energy_, massMeV_) / (energy_ + massMeV_);
      // A given frequency comes first, then the harmonic number with the sequence length; failing
      // both, the cavity is taken as half a wave length long. At 100 MHz the wave length is 299.79
      // cm.
      double waveLength = 2 * L;
      if (e.freq > 0)
        waveLength = kCavityWaveNumber / e.freq;
      else if (e.harmon > 0 && lengthCm_ > 0)
        waveLength = lengthCm_ / (e.harmon * beta);
      // Reached when the cavity has neither length nor a usable frequency. The count of cells
      // below divides by this value.
      if (!(waveLength > 0)) {
        waveLength = kMetresToCm;
        out.notes.push_back("the cavity has no frequency; a wave length of 1 m is taken");
      }
      // MAD-X gains q V sin(2 pi LAG); here the gain is A cos(Phase).
      const double amplitude = charge_ * e.volt;
      // A cavity line uses the general fields in its own way: Tilt holds the wave length, G the
      // amplitude, S the phase, N the number of cells and B the gap length.
      a.Tilt = waveLength;
      a.G = std::fabs(amplitude);
      // LAG 0.25 gives phase 0 and the full gain, LAG 0 gives 90 degrees and none. As G holds the
      // magnitude, a negative voltage or charge turns the phase by 180 degrees instead.
      a.S = kQuarterTurnDeg - kTurnDeg * e.lag + (amplitude < 0 ? kHalfTurnDeg : 0.0);
      a.N = truncatedCount(4 * L / waveLength);
      // A short cavity can come out with no cells; the max then treats its whole length as one and
      // avoids dividing by zero.
      a.B = kGapShare * L / std::max(a.N, 1);
      use(last());
      break;
    }
    case Kind::Marker:
    case Kind::Monitor: {
      piece(kind == Kind::Marker ? 'I' : 'i').L = L;
      use(last());
      break;
    }
    case Kind::Rotation: {
      // A rotation of the frame about s by ANGLE: x -> x cos + y sin, y -> -x sin + y cos.
      piece('x').L = L;
      // The index is taken before the matrix is appended, so it is that of the new one.
      out.pieces.back().matrix = static_cast<int>(out.matrices.size());
      out.matrices.push_back(tiltMatrix(e.angle));
      use(last());
      break;
    }
    case Kind::Matrix: {
      if (!e.rm) {
        piece('o').L = L;
        use(last());
        out.notes.push_back("the matrix without its RM terms is written as a drift");
        break;
      }
      // MAD-X's (x [m], px, y [m], py, t [m], pt) are (x/100, x', y/100, y', -l/(100 beta0),
      // beta0 delta) here: t = -c dt, and pt = beta0 dP/P to first order.
      const double beta0 = momentumMeV(energy_, massMeV_) / (energy_ + massMeV_);
      // Each term is multiplied by the scale of its row and divided by that of its column. R12
      // grows by 100, from metres to centimetres, and R16 by 100 * beta0, as it then applies to
      // dP/P instead of PT.
      const std::array<double, 6> scale{kMetresToCm, 1, kMetresToCm, 1, -kMetresToCm * beta0, 1 / beta0};
      piece('x').L = L;
      out.pieces.back().matrix = static_cast<int>(out.matrices.size());
      UserMatrix& m = out.matrices.emplace_back();
      for (size_t i = 0; i < 6; ++i)
        for (size_t j = 0; j < 6; ++j) m[i][j] = scale[i] * (*e.rm)[i][j] / scale[j];
      use(last());
      break;
    }
  }
  return out;
}

// A stem is taken as soon as one of the pieces would collide, because all of them share it.
// Overwrites the scratch buffer name_.
bool MadxConverter::nameTaken(const Converted& c, const std::string& stem) {
  return std::any_of(c.pieces.begin(), c.pieces.end(), [&](const Piece& p) {
    pieceName(p, stem, name_);
    return taken_.count(name_) > 0;
  });
}

void MadxConverter::pieceName(const Piece& p, const std::string& stem, std::string& name) {
  name.assign(1, p.letter);
  name += stem;
  name += p.suffix;
}

// Cleans the name, avoids a misleading second letter, cuts it to length and counts up until every
// piece name is free. It does not reserve the result; write() does. At most one message is given,
// and a second set of strengths comes before a taken name, and that before the spelling.
std::string MadxConverter::chooseStem(const MadxElement& e, const Converted& c, size_t variants,
                                      Counts& counts) {
  size_t suffix = 0;
  // The longest suffix sets the cut for all pieces, so that they keep one common stem.
  for (const Piece& p : c.pieces) suffix = std::max(suffix, p.suffix.size());
  std::string clean = cleanedName(e.name);
  std::vector<std::string> reasons;
  if (clean != e.name) reasons.emplace_back("a lattice name holds letters, digits, '_' and '.'");
  for (const Piece& p : c.pieces)
    if (const SecondLetters* m = meaningOf(p.letter, clean[0])) {
      reasons.push_back(format("%c%s would be %s", p.letter, clean.c_str(), m->meaning));
      // A kicker "r1" becomes "k_r1" instead of "kr1". The leading '_' has no meaning after any
      // type letter, so one insertion is enough.
      clean.insert(0, "_");
      break;
    }
  std::string stem = cutStem(clean, variants > 0 ? format("_%zu", variants + 1) : std::string(), suffix);
  if (variants == 0 && stem != clean) reasons.emplace_back("an element name holds 18 characters");
  const std::string wanted = stem;
  // The number replaces the tail of a long stem, so the name stays within its limit. A first-time
  // name that is taken goes on with "_2".
  for (size_t n = std::max<size_t>(variants + 1, 2); nameTaken(c, stem); ++n)
    stem = cutStem(clean, format("_%zu", n), suffix);
  if (variants > 0)
    say(format("%s: %s has other strengths than the element of that name before: written as %s",
               place(e).c_str(), e.name.c_str(), stem.c_str()));
  else if (stem != wanted)
    say(format("%s: the name of %s is taken: written as %s", place(e).c_str(), e.name.c_str(), stem.c_str()));
  else if (!reasons.empty()) {
    std::string text = format("%s: %s is written as %s: ", place(e).c_str(), e.name.c_str(), stem.c_str());
    for (size_t i = 0; i < reasons.size(); ++i) text += (i ? "; " : "") + reasons[i];
    say(text);
  }
  if (stem != e.name) ++counts.renamed;
  return stem;
}

// Gives the pieces their final names and checks every value before anything is appended, so a
// refused element leaves neither a half-written definition nor a reserved name.
bool MadxConverter::write(const MadxElement& e, Converted& c, const std::string& stem) {
  for (Piece& p : c.pieces) {
    pieceName(p, stem, name_);
    p.element.setName(name_);
    const Element& x = p.element;
    for (double v : {x.L, x.B, x.G, x.S, x.Tilt, x.Aperture})
      if (!fits(v))
        return fail(format("%s: %s (%s) needs a value of %g, beyond what a lattice file holds (%g)",
                           place(e).c_str(), e.name.c_str(), e.keyword.c_str(), v, kValueThreshold));
  }
  for (const UserMatrix& m : c.matrices)
    for (const auto& row : m)
      for (double v : row)
        if (!fits(v))
          return fail(format("%s: %s (%s) needs a matrix term of %g, beyond what a lattice file holds",
                             place(e).c_str(), e.name.c_str(), e.keyword.c_str(), v));
  for (const Piece& p : c.pieces) {
    // An octupole's and a split bend's halves are one element.
    if (!taken_.insert(std::string(p.element.nameView())).second) continue;
    list_ += formatElement(p.element, kMadxDigits);
    list_ += '\n';
    if (p.matrix >= 0) list_ += matrixRows(c.matrices[static_cast<size_t>(p.matrix)]);
    ++summary_.written;
  }
  return true;
}

void MadxConverter::addToLine(const Piece& p, const std::string& stem) {
  const size_t length = 1 + stem.size() + p.suffix.size();
  // A line breaks between names, never inside one, and the blank counts: after 60 characters a
  // name of 9 still fits in 70, one of 10 starts a new line. The test for running_ > 0 avoids an
  // empty line before a very long name.
  if (running_ + length + 1 > kLineWidth && running_ > 0) {
    beamLine_ += '\n';
    running_ = 0;
  }
  beamLine_ += p.letter;
  beamLine_ += stem;
  beamLine_ += p.suffix;
  beamLine_ += ' ';
  running_ += length + 1;
}

// Call it once per element in beam order, repeats included. True also covers an element left out
// with a message; after false the conversion cannot go on.
bool MadxConverter::add(const MadxElement& e) {
  Counts& counts = counts_[e.keyword];
  ++counts.read;
  ++summary_.read;
  const Kind* kind = findKind(e.keyword);
  if (!kind) {
    if (e.l == 0) {
      ++counts.skipped;
      summary_.skipped.push_back(e.name + " (" + e.keyword + ")");
      say(format("%s: %s %s of no length is left out", place(e).c_str(), e.keyword.c_str(), e.name.c_str()));
      return true;
    }
  }
  // Has to come before the search for an earlier variant, since the fields to compare depend on
  // the present energy.
  Converted c = convert(e);
  std::vector<Variant>& known = variants_[e.name];
  // Equal means the same pieces, the same order in the line and the same matrices. Such a repeat
  // adds no definition, just its names in the beam line.
  auto same = std::find_if(known.begin(), known.end(), [&](const Variant& v) {
    const std::vector<Piece>& a = v.converted.pieces;
    return a.size() == c.pieces.size() && v.converted.line == c.line && v.converted.matrices == c.matrices &&
           std::equal(a.begin(), a.end(), c.pieces.begin(), [](const Piece& x, const Piece& y) {
             return x.letter == y.letter && x.suffix == y.suffix && sameElement(x.element, y.element);
           });
  });
  if (same == known.end()) {
    if (!kind)
      say(format("%s: %s %s of %g m is written as a drift", place(e).c_str(), e.keyword.c_str(),
                 e.name.c_str(), e.l));
    // Notes are given when a variant first appears, so a bend used a hundred times is reported
    // once.
    for (const std::string& note : c.notes)
      say(format("%s: %s %s: %s", place(e).c_str(), e.keyword.c_str(), e.name.c_str(), note.c_str()));
    const std::string stem = chooseStem(e, c, known.size(), counts);
    if (!write(e, c, stem)) return false;
    known.push_back({std::move(c), stem});
    // push_back may move the vector, so the iterator is set anew. The converted pieces now live in
    // the variant; c has been moved from.
    same = known.end() - 1;
    ++counts.written;
  }
  counts.split += same->converted.split;
  for (int index : same->converted.line)
    addToLine(same->converted.pieces[static_cast<size_t>(index)], same->stem);
  if (kind && *kind == Kind::Cavity) {
    // Runs at every passage, also when the definition is an old one, because the beam gains energy
    // each time. A cavity has a single piece, so the front one is it.
    energy_ = energyAfterCavity(same->converted.pieces.front().element, energy_);
    if (!(energy_ > 0))
      return fail(format("%s: the kinetic energy after the cavity %s is %g MeV", place(e).c_str(),
                         e.name.c_str(), energy_));
  }
  return true;
}

// "read" counts occurrences and "written" definitions: a quadrupole used eight times at the same
// strength shows as read 8, written 1.
std::vector<std::string> MadxConverter::keywordLines() const {
  std::vector<std::string> lines;
  for (const auto& [keyword, n] : counts_) {
    std::string line = format("%-12s read %d, written %d, renamed %d, skipped %d", keyword.c_str(), n.read,
                              n.written, n.renamed, n.skipped);
    if (n.split > 0) line += format(", split around thin multipoles %d", n.split);
    lines.push_back(line);
  }
  return lines;
}

// Call it after the last add(). The header takes kinetic_, the energy at the start, and not the
// one left after the cavities.
std::string MadxConverter::latticeText(std::string_view comments, const MadxStart& start) const {
  const double beta0 = momentumMeV(kinetic_, massMeV_) / (kinetic_ + massMeV_);
  // MAD-X's dispersion is per PT = beta0 dP/P.
  const double dispersion = beta0 * kMetresToCm;
  const int d = kMadxDigits;
  std::string s = "Kelta\n";
  // Inserted as it is, so the comments must end with their own line break.
  s += comments;
  s += format("Energy[MeV]=%.*lg   Mass[MeV]=%.*lg   \n", d, kinetic_, d, massMeV_);
  s += format("Emittance: ex[cm]=%g  ey[cm]=%g  DP/P=%g \n", kImportEmittance, kImportEmittance,
              kImportMomentumSpread);
  s += format("Initial:\tBetaX[cm]=%.*lg \tBetaY[cm]=%.*lg \n", d, start.betx * kMetresToCm, d,
              start.bety * kMetresToCm);
  s += format("\tAlfaX=%.*lg \tAlfaY=%.*lg \n", d, start.alfx, d, start.alfy);
  // With beta0 = 0.5, a dispersion of 2 m per PT is written as 100 cm per dP/P. The slopes below
  // take beta0 alone, as they have no length to convert.
  s += format("\tDispersX[cm]=%.*lg \tDispersY[cm]=%.*lg \n", d, start.dx * dispersion, d,
              start.dy * dispersion);
  s += format("\tDsp_PrimeX=%.*lg \tDspPrimeY=%.*lg \n", d, start.dpx * beta0, d, start.dpy * beta0);
  s += format("\tX[cm]=%-8.4lf \tY[cm]=%-8.4lf \tZ[cm]=%-8.4lf \tS[cm]=%-8.4lf \n", 0.0, 0.0, 0.0,
              start.s * kMetresToCm);
  s += format("\ttetaX[deg]=%-8.8lg \ttetaY[deg]=%-8.8lg \n", 0.0, 0.0);
  s += "begin lattice. Number of periods=1 \n";
  s += beamLine_;
  // The beam line ends with a blank and not with a line break, hence the leading one here.
  s += "\nend lattice \nbegin list \n";
  s += list_;
  s += "end list \n";
  return s;
}

}  // namespace kelta
