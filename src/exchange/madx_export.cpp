#include "exchange/madx_export.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "common/format.h"
#include "common/units.h"
#include "exchange/export_helpers.h"
#include "lattice/element_kinds.h"

namespace kelta {

namespace {

constexpr double kMHzPerWave = 29979.2458;  // c [cm/us]: f [MHz] = this / wave length [cm]
constexpr size_t kLineWidth = 78;
constexpr double kElectronMassTolerance = 1e-3;  // MeV
constexpr double kProtonMassTolerance = 0.1;     // MeV

// Numbers of the deck: enough digits for the optics to be rebuilt to 1e-9.
std::string num(double v) { return format("%.12g", v); }

bool isBend(const Element& e) { return isSectorBend(e.type()); }

// MAD-X names take letters, digits, '_' and '.', and ignore case; a name that is one of the deck's
// own words is changed too.
std::string madxName(std::string_view name) {
  std::string s;
  for (char c : name) {
    if (c == ' ') break;
    const bool kept =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    s += kept ? c : '_';
  }
  return s;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

constexpr std::array<const char*, 24> kReservedWords{
    "BEAM",     "DRIFT",  "SBEND",    "RBEND",  "QUADRUPOLE", "SEXTUPOLE", "OCTUPOLE", "MULTIPOLE",
    "SOLENOID", "KICKER", "RFCAVITY", "MARKER", "MONITOR",    "MATRIX",    "DIPEDGE",  "LINE",
    "SEQUENCE", "USE",    "TWISS",    "SELECT", "STOP",       "MACHINE",   "PERIOD",   "ENDSEQUENCE"};

// The gap terms of the fringe fields: one HGAP for both ends, FINT and FINTX scaled to it.
struct Fringe {
  double hgap = 0, fint = 0, fintx = 0;
};

Fringe fringe(double effIn, double angleIn, double effOut, double angleOut) {
  Fringe f;
  const double in = fringeIntegralGap(effIn, angleIn), out = fringeIntegralGap(effOut, angleOut);
  if (in == 0 && out == 0) return f;
  f.hgap = (in != 0 ? in : out);  // with FINT = 0.5
  f.fint = in != 0 ? 0.5 : 0.0;
  f.fintx = out / (2 * f.hgap);
  return f;
}

// One element of the deck being written: what its kind's writer needs.
struct MadxElement {
  const Lattice& lattice;
  const Element& e;
  const char* nc;           // the deck name
  size_t at;                // its first position
  double br;                // rigidity there [kG cm]
  double beta;              // v/c there
  const std::string& L;     // the length as written [m]
  const std::string& tilt;  // ", TILT=..." or empty
  const std::string& original;
  std::string& out;
  const std::function<void(const std::string&)>& note;
  bool& accelerating;  // a cavity gains energy
};

void madxBend(const MadxElement& d) {
  const Element& e = d.e;
  std::string& out = d.out;
  out += format("%s: SBEND, L=%s, ANGLE=%s", d.nc, d.L.c_str(), num(e.B * e.L / d.br).c_str());
  if (e.G != 0) out += ", K1=" + num(normalisedStrength(e.G, 2, d.br));
  out += d.tilt;
  const Element* in = edgeBeside(d.lattice, static_cast<long>(d.at), -1);
  const Element* exit = edgeBeside(d.lattice, static_cast<long>(d.at), +1);
  // The edge turns with the sign of the field, as its focusing does not.
  auto angle = [&](const Element* g) { return g ? (e.B < 0 ? -g->G : g->G) * kDegToRad : 0.0; };
  const double a1 = angle(in), a2 = angle(exit);
  if (a1 != 0) out += ", E1=" + num(a1);
  if (a2 != 0) out += ", E2=" + num(a2);
  const Fringe f = fringe(in ? in->S : 0.0, a1, exit ? exit->S : 0.0, a2);
  if (f.hgap != 0) out += ", HGAP=" + num(f.hgap) + ", FINT=" + num(f.fint) + ", FINTX=" + num(f.fintx);
  out += ";\n";
  for (const Element* g : {in, exit})
    if (g && g->B != e.B)
      d.note(format("%s: the field of its edge %s is taken as the bend's", d.original.c_str(),
                    std::string(g->nameView()).c_str()));
}

// An edge with no bend beside it; the edges of a bend are written with it.
void madxEdge(const MadxElement& d) {
  const Element& e = d.e;
  const double hcurv = std::fabs(e.B) / d.br;
  const double a = e.G * kDegToRad;
  d.out +=
      format("%s: DIPEDGE, H=%s, E1=%s", d.nc, num(hcurv * kCentimetresPerMetre).c_str(), num(a).c_str());
  if (e.S != 0) d.out += ", HGAP=" + num(fringeIntegralGap(e.S, a)) + ", FINT=0.5";
  d.out += d.tilt + ";\n";
}

void madxQuadrupole(const MadxElement& d) {
  const Element& e = d.e;
  d.out += format("%s: QUADRUPOLE, L=%s, K1=%s%s;\n", d.nc, d.L.c_str(),
                  num(normalisedStrength(e.G, 2, d.br)).c_str(), d.tilt.c_str());
  if (e.OfsX != 0 || e.OfsY != 0) d.note(format("%s: its offsets are left out", d.original.c_str()));
}

void madxElectrostaticQuadrupole(const MadxElement& d) {
  // An electrostatic quadrupole focuses as a magnetic one of gradient Ge / (c beta).
  const double k = d.e.G / (kElectricPerMagnetic * d.beta) / d.br;
  d.out += format("%s: QUADRUPOLE, L=%s, K1=%s;\n", d.nc, d.L.c_str(), num(k * 1e4).c_str());
}

void madxSextupole(const MadxElement& d) {
  d.out += format("%s: SEXTUPOLE, L=%s, K2=%s%s;\n", d.nc, d.L.c_str(),
                  num(normalisedStrength(d.e.S, 3, d.br)).c_str(), d.tilt.c_str());
}

void madxSolenoid(const MadxElement& d) {
  const Element& e = d.e;
  d.out += format("%s: SOLENOID, L=%s, KS=%s;\n", d.nc, d.L.c_str(),
                  num(kCentimetresPerMetre * e.B / d.br).c_str());
  if (e.Aperture > 0) d.note(format("%s: its fringe fields are left out", d.original.c_str()));
  // A second letter C marks the focusing-only solenoid.
  if (d.original.size() > 1 && typeLetterOf(d.original[1]) == 'C')
    d.note(format("%s: MAD-X has no focusing-only solenoid; written as a solenoid", d.original.c_str()));
}

void madxKicker(const MadxElement& d) {
  const KickAngles kick = correctorAngles(d.e.L, d.e.B, d.e.Tilt, d.br);
  d.out += format("%s: KICKER, L=%s, HKICK=%s, VKICK=%s;\n", d.nc, d.L.c_str(), num(kick.x).c_str(),
                  num(kick.y).c_str());
}

void madxCavity(const MadxElement& d) {
  const Element& e = d.e;
  // MAD-X gains q V sin(2 pi LAG); here the gain is A cos(Phase).
  d.out += format("%s: RFCAVITY, L=%s, VOLT=%s, LAG=%s, FREQ=%s;\n", d.nc, d.L.c_str(), num(e.G).c_str(),
                  num(0.25 - e.S / 360).c_str(), num(kMHzPerWave / e.Tilt).c_str());
  d.accelerating = d.accelerating || (e.G != 0 && std::cos(e.S * kDegToRad) != 0);
}

void madxMultipole(const MadxElement& d) {
  const Element& e = d.e;
  if (e.N >= 0) {
    std::string knl;
    for (int m = 0; m <= e.N; ++m)
      knl += (m ? ", " : "") + (m == e.N ? num(e.S * std::pow(kCentimetresPerMetre, m) / d.br) : "0");
    d.out += format("%s: MULTIPOLE, KNL={%s}%s;\n", d.nc, knl.c_str(), d.tilt.c_str());
  } else if (e.N == -1) {
    const std::string k = num(-e.S / d.br * kCentimetresPerMetre);
    d.out += format("%s: MATRIX, RM21=%s, RM43=%s;\n", d.nc, k.c_str(), k.c_str());
  } else {
    d.out += format("%s: MARKER;\n", d.nc);
    d.note(format("%s: a lens of order %d has no linear focusing and is written as a marker",
                  d.original.c_str(), e.N));
  }
}

void madxMonitor(const MadxElement& d) {
  d.out += d.e.L == 0 ? format("%s: MARKER;\n", d.nc) : format("%s: MONITOR, L=%s;\n", d.nc, d.L.c_str());
}

void madxMarker(const MadxElement& d) { d.out += format("%s: MARKER;\n", d.nc); }

void madxMatrix(const MadxElement& d) {
  const Element& e = d.e;
  const Lattice& lattice = d.lattice;
  std::string& out = d.out;
  // The transverse block and the dispersion column, in metres and per PT = beta dP/P.
  const UserMatrix* m = e.N >= 0 && static_cast<size_t>(e.N) < lattice.userMatrices.size()
                            ? &lattice.userMatrices[static_cast<size_t>(e.N)]
                            : nullptr;
  out += format("%s: MATRIX, L=%s", d.nc, d.L.c_str());
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const double v = m ? (*m)[static_cast<size_t>(i)][static_cast<size_t>(j)] : (i == j ? 1.0 : 0.0);
      const double f = i % 2 == j % 2 ? 1.0 : (i % 2 == 0 ? kMetresPerCentimetre : kCentimetresPerMetre);
      out += format(", RM%d%d=%s", i + 1, j + 1, num(f * v).c_str());
    }
    const double dsp = m ? (*m)[static_cast<size_t>(i)][5] : 0.0;
    out += format(", RM%d6=%s", i + 1, num((i % 2 == 0 ? kMetresPerCentimetre : 1.0) * dsp / d.beta).c_str());
  }
  out += ";\n";
  d.note(format("%s: only its transverse block and dispersion column are written", d.original.c_str()));
}

void madxDrift(const MadxElement& d) { d.out += format("%s: DRIFT, L=%s;\n", d.nc, d.L.c_str()); }

// A kind MAD-X has no element for, written as a drift with a note.
void madxNoSuchElement(const MadxElement& d) {
  madxDrift(d);
  d.note(format("%s: MAD-X has no such element; written as a drift", d.original.c_str()));
}

// An accelerating section with no gain is a drift.
void madxAcceleratingSection(const MadxElement& d) {
  if (d.e.B != 0)
    madxNoSuchElement(d);
  else
    madxDrift(d);
}

// How the MAD-X deck writes each kind; an edge only where no bend takes it in. Kinds not listed
// are drifts.
struct MadxKind {
  char letter;
  void (*write)(const MadxElement&);
  bool onlyStandalone = false;
};
constexpr std::array<MadxKind, 17> kMadxKinds{{
    {'B', madxBend},
    {'D', madxBend},
    {'G', madxEdge, true},
    {'Q', madxQuadrupole},
    {'L', madxElectrostaticQuadrupole},
    {'S', madxSextupole},
    {'C', madxSolenoid},
    {'K', madxKicker},
    {'A', madxCavity},
    {'W', madxCavity},
    {'M', madxMultipole},
    {'I', madxMonitor},
    {'H', madxMarker},
    {'X', madxMatrix},
    {'R', madxNoSuchElement},
    {'F', madxNoSuchElement},
    {'E', madxAcceleratingSection},
}};
constexpr MadxKind kMadxDefault{'\0', madxDrift};

const MadxKind* madxKind(const Element& e) {
  for (const MadxKind& k : kMadxKinds)
    if (k.letter == e.type()) return &k;
  return &kMadxDefault;
}

}  // namespace

bool isEdgeOfBend(const Lattice& lattice, size_t position) {
  if (lattice.elementAt(position).type() != 'G') return false;
  if (position > 0 && isBend(lattice.elementAt(position - 1))) return true;
  return position + 1 < lattice.positions.size() && isBend(lattice.elementAt(position + 1));
}

const char* madxParticle(double mass) {
  if (std::fabs(mass - kElectronMassMeV) < kElectronMassTolerance) return "POSITRON";
  if (std::fabs(mass - kProtonMassMeV) < kProtonMassTolerance) return "PROTON";
  return "ION";
}

const char* madxKeyword(const Element& e, bool edgeOfBend) {
  const ElementKind& kind = kindOf(e);
  // Where the element's values choose: an edge written with its bend, a drift of no length,
  // the multipole orders MAD-X writes otherwise.
  if (kind.edge && edgeOfBend) return "SBEND";
  for (const std::optional<KeywordCase>& c : kind.madxKeywordCases) {
    if (!c) continue;
    const double v = slotValue(e, c->slot);
    if (c->compare == Compare::Equal ? v == c->value : v < c->value) return c->keyword.data();
  }
  return kind.madxKeyword.data();
}

ConversionResult exportMadx(const Lattice& lattice, const OpticsContext& context,
                            const MadxExportOptions& o) {
  ConversionResult r;
  const LatticeHeader& h = lattice.header;
  const std::vector<double> energies = lineEnergies(lattice, context).entrance;
  const std::function<void(const std::string&)> note = [&](const std::string& text) {
    r.windowLines.push_back(text);
  };

  // First position and deck name of every element; names unique without regard to case.
  std::vector<int> first(lattice.elements.size(), -1);
  std::vector<bool> standaloneEdge(lattice.elements.size(), false);
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const size_t k = static_cast<size_t>(lattice.positions[i].element);
    if (first[k] < 0) first[k] = static_cast<int>(i);
    if (isBendEdge(lattice.elements[k].type()) && !isEdgeOfBend(lattice, i)) standaloneEdge[k] = true;
  }
  std::vector<std::string> names(lattice.elements.size());
  std::map<std::string, int> taken;
  for (const char* word : kReservedWords) taken[word] = 1;
  for (size_t k = 0; k < lattice.elements.size(); ++k) {
    // Only names with a statement of their own take part: a bend's edges have none.
    if (first[k] < 0 || (isBendEdge(lattice.elements[k].type()) && !standaloneEdge[k])) continue;
    const std::string original(lattice.elements[k].nameView());
    std::string n = madxName(original);
    int& uses = taken[upper(n)];
    if (uses > 0) {
      std::string other;
      do other = format("%s_%d", n.c_str(), ++uses);
      while (taken.count(upper(other)));
      taken[upper(other)] = 1;
      note(format("%s is named %s in the deck", original.c_str(), other.c_str()));
      n = other;
    } else {
      uses = 1;
    }
    names[k] = n;
  }
  r.summary.read = static_cast<int>(lattice.elements.size());

  std::string& out = r.output;
  out = format("! MAD-X deck converted by Kelta from %s.  %s\n", o.title.c_str(), o.date.c_str());
  out += format("! Kinetic energy %g MeV, mass %g MeV; %s of %d period(s) written as one.\n", h.Energy,
                h.Mass, o.ring ? "a ring" : "a line", lattice.periods);
  out += "! The strengths are those for a particle of charge +1.\n";
  out += format("BEAM, PARTICLE=%s, MASS=%s, CHARGE=1, ENERGY=%s;\n\n", madxParticle(h.Mass),
                num(h.Mass * kGeVPerMeV).c_str(), num((h.Energy + h.Mass) * kGeVPerMeV).c_str());

  bool accelerating = false;
  for (size_t k = 0; k < lattice.elements.size(); ++k) {
    const Element& e = lattice.elements[k];
    if (first[k] < 0) {
      r.summary.skipped.push_back(std::string(e.nameView()) + " (not in the beam line)");
      continue;
    }
    const size_t at = static_cast<size_t>(first[k]);
    const double energy = energies[at];
    const double br = rigidity(energy, h.Mass);
    const double beta = momentumMeV(energy, h.Mass) / (energy + h.Mass);
    const std::string n = names[k];
    const char* nc = n.c_str();
    const std::string L = num(e.L * kMetresPerCentimetre);
    const std::string tilt = e.Tilt != 0 ? ", TILT=" + num(e.Tilt * kDegToRad) : std::string();
    const std::string original(e.nameView());
    const MadxKind* kind = madxKind(e);
    if (kind->onlyStandalone && !standaloneEdge[k]) continue;
    ++r.summary.written;
    kind->write({lattice, e, nc, at, br, beta, L, tilt, original, out, note, accelerating});
  }

  out += format("\n%s: LINE=(", kMadxLineName);
  std::string current;
  bool firstItem = true;
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    if (isEdgeOfBend(lattice, i)) continue;
    std::string item = (firstItem ? "" : ", ") + names[static_cast<size_t>(lattice.positions[i].element)];
    firstItem = false;
    if (current.size() + item.size() + 2 > kLineWidth) {
      out += current + ",\n";
      current = "  " + item.substr(2);
    } else {
      current += item;
    }
  }
  out += current + ");\n\n";
  out += format("USE, PERIOD=%s;\n", kMadxLineName);
  out += "SELECT, FLAG=TWISS, CLEAR;\n";
  out +=
      "SELECT, FLAG=TWISS, COLUMN=NAME, KEYWORD, S, L, BETX, ALFX, MUX, BETY, ALFY, MUY, DX, DPX, DY, DPY,\n";
  out +=
      "  ANGLE, K0L, K1L, K2L, K3L, K1SL, TILT, E1, E2, FINT, FINTX, HGAP, HKICK, VKICK, KSI, VOLT, LAG,\n";
  out += "  FREQ, HARMON;\n";
  if (o.ring) {
    out += format("TWISS, FILE=\"%s\";\n", o.twissFile.c_str());
  } else {
    const double beta0 = momentumMeV(h.Energy, h.Mass) / (h.Energy + h.Mass);
    // MAD-X's dispersion is per PT = beta0 dP/P.
    out += format("TWISS, BETX=%s, ALFX=%s, BETY=%s, ALFY=%s,\n", num(h.BetaX * kMetresPerCentimetre).c_str(),
                  num(h.AlfaX).c_str(), num(h.BetaY * kMetresPerCentimetre).c_str(), num(h.AlfaY).c_str());
    out += format("  DX=%s, DPX=%s, DY=%s, DPY=%s, FILE=\"%s\";\n",
                  num(h.DispersX * kMetresPerCentimetre / beta0).c_str(), num(h.Dsp_PrimeX / beta0).c_str(),
                  num(h.DispersY * kMetresPerCentimetre / beta0).c_str(), num(h.DspPrimeY / beta0).c_str(),
                  o.twissFile.c_str());
  }
  out += "STOP;\n";
  if (accelerating) note("MAD-X's TWISS keeps the reference energy through the RF cavities");
  r.ok = true;
  return r;
}

}  // namespace kelta
