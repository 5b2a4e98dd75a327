#include "exchange/lattice_export.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "common/format.h"
#include "common/units.h"
#include "exchange/export_helpers.h"
#include "exchange/import_common.h"

namespace kelta {

namespace {

constexpr double kMHzPerWave = kSpeedOfLight / 1e6;  // c [cm/us]: f [MHz] = this / wave length [cm]
constexpr size_t kTitleLength = 79;
constexpr size_t kMadLineWidth = 78;
constexpr size_t kVarenLineWidth = 68;
constexpr double kVarenCavityLength = 0.5;  // m: the Varen model's standard cavity
constexpr double kVarenCavityTolerance = 1e-6;
constexpr double kThinKickLength = 1.01e-8;       // m
constexpr double kResolveThinCorrector = 1.2e-6;  // m
constexpr double kVerticalSine = 0.707;

bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The name up to its first blank; MAD and DIMAD take no ':' inside a name.
std::string baseName(const Element& e, bool colonsToUnderscores) {
  std::string n(e.nameView());
  n = n.substr(0, n.find(' '));
  if (colonsToUnderscores) std::replace(n.begin(), n.end(), ':', '_');
  return n;
}

std::string hiddenForMad(const std::string& n, bool hide) {
  return hide && n.size() > 2 && isLetter(n[1]) ? n.substr(1) : n;
}

std::string hiddenForOthers(const std::string& n, bool hide) {
  return hide && n.size() > 1 && !isDigit(n[1]) ? n.substr(1) : n;
}

double momentum(const LatticeHeader& h) { return momentumMeV(h.Energy, h.Mass); }

// f_ij turns a user matrix element from the centimetre coordinates into metres.
double unitFactor(int i, int j) {
  if (i % 2 == j % 2) return 1.0;
  return i % 2 == 1 ? 0.01 : 100.0;
}

const UserMatrix* userMatrix(const Lattice& lattice, const Element& e) {
  if (e.N < 0 || static_cast<size_t>(e.N) >= lattice.userMatrices.size()) return nullptr;
  return &lattice.userMatrices[static_cast<size_t>(e.N)];
}

void noteUnused(const Lattice& lattice, const LineEnergies& energies, ConversionSummary& summary) {
  summary.read = static_cast<int>(lattice.elements.size());
  for (size_t k = 0; k < lattice.elements.size(); ++k)
    if (energies.firstPosition[k] < 0)
      summary.skipped.push_back(std::string(lattice.elements[k].nameView()) + " (not in the beam line)");
}

// --- MAD ------------------------------------------------------------------------------------

std::string madHeader(const LatticeHeader& h, const ExportOptions& o) {
  std::string s =
      "!TITLE " + format("Converted from %s.  %s\n", o.title.substr(0, kTitleLength).c_str(), o.date.c_str());
  // MAD-X takes none of these statements (no semicolons) and ends without a word.
  s += "!  Older MAD (MAD8) input, which MAD-X does not read: for MAD-X use File|Export|to MAD-X\n";
  s += format("!  Kinetic energy=%g MeV, mass=%g MeV\n", h.Energy, h.Mass);
  return s;
}

std::string opticsComments(const LatticeHeader& h) {
  return format("!  BetaX=%g m,  AlphaX=%g,  BetaY=%g m,  AlphaY=%g \n", h.BetaX * kMetresPerCentimetre,
                h.AlfaX, h.BetaY * kMetresPerCentimetre, h.AlfaY) +
         format("!  DispX=%g m,  DispPX=%g,  DispY=%g m,  DispPY=%g \n", h.DispersX * kMetresPerCentimetre,
                h.Dsp_PrimeX, h.DispersY * kMetresPerCentimetre, h.DspPrimeY);
}

// E1/E2 and the gap terms of a bend's edges; degrees for DIMAD, radians for MAD.
std::string edgeTerms(const Lattice& lattice, int first, int last, double field, bool degrees, bool angles) {
  std::string s;
  const double unit = degrees ? 1.0 : kDegToRad;
  if (const Element* g = edgeBeside(lattice, first, -1)) {
    const double a = (field < 0 ? -g->G : g->G);
    if (angles) s += format("& \n    ,  E1=%g ", a * unit);
    if (g->S != 0) s += format(",  HGAP=%g, FINT=0.5", fringeIntegralGap(g->S, a * kDegToRad));
  }
  if (const Element* g = edgeBeside(lattice, last, +1)) {
    const double a = (field < 0 ? -g->G : g->G);
    if (angles) s += format(" & \n    ,  E2=%g ", a * unit);
    if (g->S != 0) s += format(",  HGAPX=%g, FINTX=0.5", fringeIntegralGap(g->S, a * kDegToRad));
  }
  return s;
}

}  // namespace

ConversionResult exportMad(const Lattice& lattice, const OpticsContext& context, const ExportOptions& o) {
  ConversionResult r;
  const LatticeHeader& h = lattice.header;
  const LineEnergies energies = lineEnergies(lattice, context);
  noteUnused(lattice, energies, r.summary);
  std::string& out = r.output;
  out = madHeader(h, o) + opticsComments(h);
  out += "\nOPTION, -INTER, -ECHO\n";
  out += "ASSIGN, PRINT=\"line.out\"\n";
  out += "ASSIGN, ECHO=\"line.echo\"\n\n";

  for (size_t k = 0; k < lattice.elements.size(); ++k) {
    const int first = energies.firstPosition[k];
    if (first < 0) continue;
    const Element& e = lattice.elements[k];
    const std::string name = hiddenForMad(baseName(e, true), o.hideFirstLetter);
    const char* n = name.c_str();
    const double br = rigidity(energies.entrance[static_cast<size_t>(first)], h.Mass);
    const double L = e.L * kMetresPerCentimetre;
    ++r.summary.written;
    switch (e.type()) {
      case 'A':
      case 'W':
        if (o.linacCavities)
          out += format("%s: LCAV, L=%g, DELTAE=%g, PHI0=%g, FREQ=%g\n", n, L, e.G, e.S / 360,
                        kSpeedOfLight / e.Tilt);
        else
          out += format("%s: RFCAVITY, L=%g, VOLT=%g, LAG=%g, HARMON=%d\n", n, L, e.G, e.S / 360 - 0.25,
                        truncatedCount(lattice.totalLength / e.Tilt));
        break;
      case 'B':
      case 'D': {
        out += format("%s: SBEND,  L=%g,  ANGLE=%g", n, L, e.B * e.L / br);
        if (e.G != 0) out += format(",  K1=%g", normalisedStrength(e.G, 2, br));
        if (e.Tilt != 0) out += format(",  TILT=%g ", e.Tilt * kDegToRad);
        out += edgeTerms(lattice, first, first, e.B, false, true) + "\n";
        break;
      }
      case 'C': out += format("%s: SOLENOID, L=%g, KS=%g\n", n, L, 50 * e.B / br); break;
      case 'G': --r.summary.written; break;
      case 'H':
      case 'T':
      case 'U':
        if (e.L != 0) r.messages.push_back({kZeroLengthWarning, name});
        out += format("%s: MONITOR \n", n);
        break;
      case 'I':
        if (e.L != 0) out += format("d%s: DRIFT, L=%g \n", n, L);
        out += format("%s: MONITOR \n", n);
        break;
      case 'K': {
        // The kick angle is B L / B rho with the length in centimetres, as the rigidity is in kG cm.
        const KickAngles kick = correctorAngles(e.L, e.B, e.Tilt, br);
        out += format("%s:  kicker, L=%g, hkick=%g, vkick=%g\n", n, L, kick.x, kick.y);
        break;
      }
      case 'M':
        out += format("%s: MULTIPOLE, K%-dL=%g, T%-d=%g\n", n, e.N, normalisedStrength(e.S, e.N, br), e.N,
                      e.Tilt * kDegToRad);
        break;
      case 'Q':
        out += format("%s: QUADRUPOLE,  L=%g,  K1=%g", n, L, normalisedStrength(e.G, 2, br));
        out += e.Tilt != 0 ? format(",  TILT=%g \n", e.Tilt * kDegToRad) : std::string("\n");
        break;
      case 'S': out += format("%s: SEXTUPOLE, L=%g, K2=%g\n", n, L, normalisedStrength(e.S, 3, br)); break;
      case 'X': {
        const UserMatrix* m = userMatrix(lattice, e);
        auto at = [&](int i, int j) {
          const double v =
              m ? (*m)[static_cast<size_t>(i - 1)][static_cast<size_t>(j - 1)] : (i == j ? 1.0 : 0.0);
          return unitFactor(i, j) * v;
        };
        out += format("%s: MATRIX, & \n", n);
        for (int i = 1; i <= 5; ++i) {
          for (int j = 1; j <= 6; ++j) out += format("R%1d%1d=%g ,  ", i, j, at(i, j));
          out += " & \n";
        }
        for (int j = 1; j <= 5; ++j) out += format("R6%1d=%g ,  ", j, at(6, j));
        out += format("R66=%g \n", at(6, 6));
        break;
      }
      default: out += format("%s: DRIFT, L=%g \n", n, L); break;
    }
  }

  out += "\n";
  std::string current = "MACHINE: LINE=(";
  auto add = [&](const std::string& item) {
    if (current.size() + item.size() + 2 > kMadLineWidth) {
      out += current + " &\n";
      current.clear();
    }
    current += item;
  };
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& e = lattice.elementAt(i);
    if (e.type() == 'G') continue;
    const std::string name = hiddenForMad(baseName(e, true), o.hideFirstLetter);
    add(e.type() == 'I' && e.L != 0 ? format("d%s, %s, ", name.c_str(), name.c_str()) : name + ", ");
  }
  if (current.size() >= 2 && current.compare(current.size() - 2, 2, ", ") == 0)
    current.resize(current.size() - 2);
  out += current + ")\n";

  out += "\nuse,machine\n";
  out += format("\ntwiss energy=%e, betx=%e, alfx=%e, &\n", (h.Energy + h.Mass) * kGeVPerMeV,
                h.BetaX * kMetresPerCentimetre, h.AlfaX);
  out += format("     bety=%e, alfy=%e, &\n", h.BetaY * kMetresPerCentimetre, h.AlfaY);
  out += format("     dx=%e, dpx=%e, &\n", h.DispersX * kMetresPerCentimetre, h.Dsp_PrimeX);
  out += format("     dy=%e, dpy=%e, TAPE=line.twiss \n", h.DispersY * kMetresPerCentimetre, h.DspPrimeY);
  out += "\nsurvey,\n\nstop\n";
  r.ok = true;
  return r;
}

namespace {

// BETA_IN/OUT with the GAP and K terms of a RESOLVE bend, from the edges that frame it. One GAP
// serves both ends, each end's K scales it to that end's fringe extent; a bend without edges
// has plain pole faces, as B and D are the same sector body.
std::string resolveBendTerms(const Lattice& lattice, int position, const Element& e) {
  auto beta = [&](const Element& g) { return (e.B < 0 ? -g.G : g.G) * kDegToRad; };
  auto fullGap = [&](const Element* g) { return g ? 2 * fringeIntegralGap(g->S, beta(*g)) : 0.0; };
  const Element* in = edgeBeside(lattice, position, -1);
  const Element* out = edgeBeside(lattice, position, +1);
  const double gapIn = fullGap(in), gapOut = fullGap(out);
  // An entrance without fringe extent lends the GAP to the exit's.
  const double gap = gapIn == 0 && out ? gapOut : gapIn;
  auto k = [&](double edgeGap) { return gap == 0 ? 0.5 : 0.5 * edgeGap / gap; };
  std::string s;
  if (in) {
    s += format(", \n   BETA_IN=%.10g ", beta(*in));
    s += format(",  GAP=%.10g, K_IN=%.10g, H_IN=0.", gap, k(gapIn));
  }
  if (out) {
    s += format(", \n   BETA_OUT=%.10g ", beta(*out));
    if (in)
      s += format(",  K_OUT=%.10g, H_OUT=0.", k(gapOut));
    else
      s += format(",  GAP=%.10g, K_OUT=%.10g, H_OUT=0.", gapOut, 0.5);
  }
  return s;
}

// The written name of every element of the beam line: hidden first letters that would make two
// elements one are kept.
std::vector<std::string> resolveNames(const Lattice& lattice, bool hide, std::vector<std::string>& notes) {
  std::vector<int> order;  // elements by their first position
  std::vector<bool> seen(lattice.elements.size(), false);
  for (const LatticePosition& p : lattice.positions)
    if (!seen[static_cast<size_t>(p.element)]) {
      seen[static_cast<size_t>(p.element)] = true;
      order.push_back(p.element);
    }
  std::vector<HiddenName> names;
  for (int k : order) {
    const std::string full = baseName(lattice.elements[static_cast<size_t>(k)], false);
    names.push_back({full, hiddenForOthers(full, hide)});
  }
  const std::vector<std::string> distinct = distinctHiddenNames(names, notes);
  std::vector<std::string> written(lattice.elements.size());
  for (size_t i = 0; i < order.size(); ++i) written[static_cast<size_t>(order[i])] = distinct[i];
  return written;
}

}  // namespace

ConversionResult exportResolve(const Lattice& lattice, const OpticsContext& context, const ExportOptions& o) {
  ConversionResult r;
  const LatticeHeader& h = lattice.header;
  {
    const LineEnergies energies = lineEnergies(lattice, context);
    noteUnused(lattice, energies, r.summary);
  }
  const std::vector<std::string> names = resolveNames(lattice, o.hideFirstLetter, r.summary.renamed);
  std::string& out = r.output;
  // Ten digits, so that the import gives back the optics.
  out = format("START_VALUES, ENERGY=%.10g, DISTANCE=%.10g;\n", momentum(h) * kGeVPerMeV,
               h.S * kMetresPerCentimetre);
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& e = lattice.elementAt(i);
    const std::string& name = names[static_cast<size_t>(lattice.positions[i].element)];
    const char* n = name.c_str();
    const double L = e.L * kMetresPerCentimetre;
    const double tilt = e.Tilt * kDegToRad;
    ++r.summary.written;
    // A rotation by the tilt before the element and back after it: the import reads the
    // rotations before an element as its tilt.
    auto rotated = [&](const std::string& statement) {
      if (e.Tilt != 0) out += format("R%s: ROTATION, ANGLE=%.10g;\n", n, tilt);
      out += statement;
      if (e.Tilt != 0) out += format("R%s: ROTATION, ANGLE=%.10g;\n", n, -tilt);
    };
    switch (e.type()) {
      case 'A':
      case 'W':
        out += format("%s: ACCEL, LENGTH=%.10g, EGAIN=%.10g, PHASE=%.10g, FREQUENCY=%.10g;\n", n, L,
                      kGeVPerMeV * e.G, e.S * kDegToRad, kMHzPerWave / e.Tilt);
        break;
      case 'B':
      case 'D':
        rotated(format("%s : BEND,  LENGTH=%.10g,  B0=%.10g, B1=%.10g", n, L, e.B, 100 * e.G) +
                resolveBendTerms(lattice, static_cast<int>(i), e) + ";\n");
        break;
      case 'C':
      case 'T':
      case 'U': out += format("%s : MONI;\n", n); break;
      case 'H':
      case 'I':
      case 'O':
        out += e.L != 0 ? format("%s : DRIFT, LENGTH=%.10g;\n", n, L) : format("%s : MONI;\n", n);
        break;
      case 'K': {
        const bool vertical = std::fabs(std::sin(tilt)) >= kVerticalSine;
        if (std::fabs(L) >= kResolveThinCorrector)
          out += format(vertical ? "D%s: DRIFT, LENGTH=%.10g;\n%s: YCOR;\nD%s: DRIFT, LENGTH=%.10g;\n"
                                 : "D%s: DRIFT, LENGTH=%.10g;\n%s: XCOR;\nD%s: DRIFT, LENGTH=%.10g;\n",
                        n, L / 2, n, n, L / 2);
        else
          out += format(vertical ? "%s: YCOR;\n" : "%s: XCOR; \n", n);
        break;
      }
      case 'Q': rotated(format("%s : QUAD,  LENGTH=%.10g,  B1=%.10g;\n", n, L, 100 * e.G)); break;
      case 'S': out += format("%s : SEXT,  LENGTH=%.10g,  B2=%.10g;", n, L, 1e4 * e.S); break;
      case 'G': --r.summary.written; break;
      default: out += format("%s: UNKNOWN, LENGTH=%.10g;\n", n, L); break;
    }
  }
  out += " END_BEAM_LINE;\n";
  r.ok = true;
  return r;
}

namespace {

bool isVarenCavity(const Element& e) {
  return (e.type() == 'A' || e.type() == 'W') &&
         std::fabs(e.L * kMetresPerCentimetre - kVarenCavityLength) < kVarenCavityTolerance;
}

// The name a Varen deck knows an element by: correctors named ?a, ?y or ?r and bends named ?e
// lose their type letter.
std::string varenName(const Element& e, bool hide) {
  const std::string n = baseName(e, true);
  const char second = n.size() > 1 ? n[1] : 0;
  if ((e.type() == 'K' && (second == 'a' || second == 'y' || second == 'r')) ||
      (e.type() == 'B' && second == 'e'))
    return n.substr(1);
  return hiddenForOthers(n, hide);
}

}  // namespace

ConversionResult exportVarenDimad(const Lattice& lattice, const OpticsContext& context,
                                  const ExportOptions& o) {
  ConversionResult r;
  const LatticeHeader& h = lattice.header;
  const LineEnergies energies = lineEnergies(lattice, context);
  noteUnused(lattice, energies, r.summary);
  const double p = momentum(h);
  std::string& out = r.output;
  out = "UTRANSPORT\n\nTITLE\n";
  out += format("Converted from %s to Varen DIMAD file.  %s \n", o.title.c_str(), o.date.c_str());
  out += format("!  Energy=%g MeV, massa=%g MeV\n", h.Energy, h.Mass);
  out += opticsComments(h);
  bool cavityDriftWritten = false;
  for (size_t k = 0; k < lattice.elements.size(); ++k) {
    const int first = energies.firstPosition[k];
    if (first < 0) continue;
    const Element& e = lattice.elements[k];
    const std::string name = varenName(e, o.hideFirstLetter);
    const char* n = name.c_str();
    const double br = rigidity(energies.entrance[static_cast<size_t>(first)], h.Mass);
    const double L = e.L * kMetresPerCentimetre;
    ++r.summary.written;
    if (e.type() == 'G') {
      --r.summary.written;
      continue;
    }
    if (!std::islower(static_cast<unsigned char>(e.name[0]))) {
      out += format("%s: DRIFT, L=%g \n", n, L);
      continue;
    }
    switch (e.type()) {
      case 'A':
      case 'W':
        if (isVarenCavity(e)) {
          if (!cavityDriftWritten) out += "dVRN0CV: DRIFT, L=-0.1 \n";
          cavityDriftWritten = true;
          out += format("%s: VRNCAV, L=0.7, EN0=%g, DELTAE=%g, PHI0=%g\n", n, p, e.G, e.S);
        } else {
          out += format("%s: RFCAVITY, L=%g, VOLT=%g, LAG=%g, FREQ=%g\n", n, L, 1000 * e.G, e.S,
                        kSpeedOfLight / e.Tilt);
        }
        break;
      case 'B':
      case 'D': {
        const bool sector = e.type() == 'B';
        out += format(sector ? "%s: SBEND,  L=%g,  ANGLE=%g" : "%s: RBEND,  L=%g,  ANGLE=%g", n, L,
                      kRadToDeg * e.B * e.L / br);
        if (e.G != 0) out += format(",  K1=%g", e.B != 0 ? -e.G * br / (e.B * e.B) : 0.0);
        if (e.Tilt != 0) out += format(",  TILT=%g ", -e.Tilt);
        out += edgeTerms(lattice, first, first, e.B, true, sector) + "\n";
        break;
      }
      case 'Q':
        out += format("%s: QUADRUPOLE,  L=%g,  K1=%g", n, L, normalisedStrength(e.G, 2, br));
        out += e.Tilt != 0 ? format(",  TILT=%g \n", -e.Tilt) : std::string("\n");
        break;
      case 'C': out += format("%s: SOLENOID, L=%g, KS=%g\n", n, L, 50 * e.B / br); break;
      case 'H':
      case 'I':
      case 'T':
      case 'U': out += format("%s: MONITOR \n", n); break;
      case 'K': {
        const char second = e.name[1];
        if (second == 'a' || second == 'y') {
          out += format("%s: MONITOR \n", n);
        } else if (second == 'r') {
          out += format("%s: SBEND,  L=%g\n", n, L);
        } else {
          // The DIMAD deck rolls the other way.
          const KickAngles kick = correctorAngles(e.L, e.B, -e.Tilt, br);
          out += format("%s: GKICK, L=%g, DXP=%g, DYP=%g\n", n, std::fabs(L) < kThinKickLength ? 0.0 : L,
                        kick.x, kick.y);
        }
        break;
      }
      case 'S': out += format("%s: SEXTUPOLE, L=%g, K2=%g\n", n, L, normalisedStrength(e.S, 3, br)); break;
      default: out += format("%s: DRIFT, L=%g \n", n, L); break;
    }
  }

  out += "\n";
  std::string current = "MACHINE: LINE=( ";
  bool firstItem = true;
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& e = lattice.elementAt(i);
    if (e.type() == 'G') continue;
    const std::string name = varenName(e, o.hideFirstLetter);
    const std::string item = std::islower(static_cast<unsigned char>(e.name[0])) && isVarenCavity(e)
                                 ? "dVRN0CV, " + name + ", dVRN0CV"
                                 : name;
    if (!firstItem) current += ", ";
    firstItem = false;
    if (current.size() + item.size() >= kVarenLineWidth) {
      out += current + " &\n";
      current = "   ";
    }
    current += item;
  }
  out += current;
  out += format(")\nuse,machine\ndimat\ncavity setup\n%f,\n\nmachine\n1 2 1 0 1 1 1\n", p);
  out += format("%g %g %g %g\n", h.BetaX * kMetresPerCentimetre, h.AlfaX, h.DispersX * kMetresPerCentimetre,
                h.Dsp_PrimeX);
  out += format("%g %g %g %g\n", h.BetaY * kMetresPerCentimetre, h.AlfaY, h.DispersY * kMetresPerCentimetre,
                h.DspPrimeY);
  out += "0,\n!matrix\n!1 -1,\n!layout\n";
  out += format("!%g %g %g %g %g %g 0.\n!1 0,\n", h.S * kMetresPerCentimetre, h.X * kMetresPerCentimetre,
                h.Y * kMetresPerCentimetre, h.Z * kMetresPerCentimetre, h.tetaX, h.tetaY);
  out += "hardware\n";
  out += format("%g %g %g %g %g %g %g 0.\n1 0;\n", p * kGeVPerMeV, h.S * kMetresPerCentimetre,
                h.X * kMetresPerCentimetre, h.Y * kMetresPerCentimetre, h.Z * kMetresPerCentimetre, h.tetaX,
                h.tetaY);
  out += "\nstop\n";
  r.ok = true;
  return r;
}

ConversionResult exportLattice(ExportFormat f, const Lattice& lattice, const OpticsContext& context,
                               const ExportOptions& options) {
  switch (f) {
    case ExportFormat::Mad: return exportMad(lattice, context, options);
    case ExportFormat::Resolve: return exportResolve(lattice, context, options);
    case ExportFormat::VarenDimad: return exportVarenDimad(lattice, context, options);
  }
  return {};
}

}  // namespace kelta
