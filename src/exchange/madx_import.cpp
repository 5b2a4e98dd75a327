/*
 * Converts a MAD-X deck that has been read into the text of a lattice file. DeckImport::run()
 * reports what the reader skipped or warned of, checks the beam, then passes the placed elements
 * one by one through element() to a MadxConverter. Start values come from the deck's TWISS or,
 * without one, from closeRing(), which analyses the converted lattice for its periodic solution.
 * Messages and output gather in r_, and its conversion is marked ok only at the very end, so each
 * early return hands back the messages so far without that mark.
 */
#include "exchange/madx_import.h"

#include <cmath>
#include <utility>

#include "common/format.h"
#include "common/units.h"
#include "exchange/import_common.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

// Normalised strengths of these orders are read (K0 .. K3, K1S .. K3S).
constexpr MadxAttribute kNormal[] = {MadxAttribute::K0, MadxAttribute::K1, MadxAttribute::K2,
                                     MadxAttribute::K3};
// K0 at index 0 only fills the place so that the index equals the order; the loops and cases below
// read this table from order 1 up.
constexpr MadxAttribute kSkew[] = {MadxAttribute::K0, MadxAttribute::K1s, MadxAttribute::K2s,
                                   MadxAttribute::K3s};

// Serves one import: it takes over the read deck, and run() fills the one result it holds.
class DeckImport {
 public:
  DeckImport(const ImportPaths& paths, MadxReadResult&& read) : paths_(paths), read_(std::move(read)) {}
  MadxImportResult run();

 private:
  void say(const std::string& message, const std::string& second = {}) {
    r_.conversion.windowLines.push_back(second.empty() ? message : message + "    " + second);
  }
  // Only adds the message and returns false; stopping is up to the caller.
  bool fail(const std::string& message) {
    say(message);
    return false;
  }
  bool element(const MadxPlaced& p, MadxElement& e);
  bool closeRing(MadxConverter& converter, MadxStart& start, std::string& what);
  std::string comments(const std::string& start) const;

  ImportPaths paths_;
  MadxReadResult read_;
  MadxImportResult r_;
};

// A placed element as a row of MAD-X's TWISS table gives it: integrated strengths KnL = Kn L.
bool DeckImport::element(const MadxPlaced& p, MadxElement& e) {
  const MadxMachine& m = read_.machine;
  e.name = p.name;
  e.keyword = p.keyword();
  e.line = p.line;
  // An element without a file of its own is reported under the deck's first file.
  e.file = p.file >= 0 ? m.files[static_cast<size_t>(p.file)] : m.files.front();
  e.l = p.length();
  e.angle = p.value(MadxAttribute::Angle);
  e.tilt = p.value(MadxAttribute::Tilt);
  e.e1 = p.value(MadxAttribute::E1);
  e.e2 = p.value(MadxAttribute::E2);
  e.fint = p.value(MadxAttribute::Fint);
  e.fintx = p.value(MadxAttribute::Fintx);
  e.hgap = p.value(MadxAttribute::Hgap);
  e.h = p.value(MadxAttribute::H);
  e.hkick = p.value(MadxAttribute::Hkick);
  e.vkick = p.value(MadxAttribute::Vkick);
  e.kick = p.value(MadxAttribute::Kick);
  e.ks = p.value(MadxAttribute::Ks);
  e.ksi = p.value(MadxAttribute::Ksi);
  e.volt = p.value(MadxAttribute::Volt);
  e.lag = p.value(MadxAttribute::Lag);
  e.freq = p.value(MadxAttribute::Freq);
  e.harmon = p.value(MadxAttribute::Harmon);
  // run() uses the same e for all elements, so a matrix or strengths left from the one before
  // would otherwise go with this one.
  e.rm.reset();
  e.knl.clear();
  e.knsl.clear();
  switch (p.type) {
    case MadxClass::Multipole:
      // A multipole's strengths are integrated already, so they are not multiplied by a length.
      e.knl = p.knl;
      e.knsl = p.ksl;
      break;
    case MadxClass::Sbend:
    case MadxClass::Rbend:
      // A bend's K0L is its ANGLE unless K0 is given apart.
      e.knl.assign(std::size(kNormal), 0.0);
      e.knsl.assign(std::size(kSkew), 0.0);
      // With K0 = 0.1 1/m and L = 2 m this is 0.2; without K0 it is the ANGLE. The skew term of
      // order 0 stays 0.
      e.knl[0] = p.has(MadxAttribute::K0) ? p.value(MadxAttribute::K0) * e.l : e.angle;
      for (size_t n = 1; n < std::size(kNormal); ++n) {
        e.knl[n] = p.value(kNormal[n]) * e.l;
        e.knsl[n] = p.value(kSkew[n]) * e.l;
      }
      break;
    case MadxClass::Quadrupole:
    case MadxClass::Sextupole:
    case MadxClass::Octupole: {
      // n is the order of the magnet and its index in both lists: a quadrupole with K1 = 0.5 and L
      // = 0.4 gets knl = {0, 0.2}.
      const size_t n = p.type == MadxClass::Quadrupole ? 1 : p.type == MadxClass::Sextupole ? 2 : 3;
      e.knl.assign(n + 1, 0.0);
      e.knsl.assign(n + 1, 0.0);
      e.knl[n] = p.value(kNormal[n]) * e.l;
      e.knsl[n] = p.value(kSkew[n]) * e.l;
      break;
    }
    case MadxClass::Matrix:
      // Matrix terms are numbered from 1 in MAD-X and from 0 in the array, hence the shift by one.
      e.rm.emplace();
      for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j)
          (*e.rm)[static_cast<size_t>(i - 1)][static_cast<size_t>(j - 1)] = p.value(madxMatrixTerm(i, j));
      break;
    case MadxClass::Yrotation:
      // A turn of the reference orbit about y: a lattice of this program has no such element.
      if (e.angle != 0)
        return fail(
            format("%s, line %d: YROTATION %s of ANGLE = %g rad turns the reference orbit, which a "
                   "lattice file cannot hold; only YROTATIONs of ANGLE = 0 are read",
                   e.file.c_str(), e.line, e.name.c_str(), e.angle));
      break;
    default: break;
  }
  return true;
}

// A deck without TWISS start values is a ring, as MAD-X's TWISS takes it: the start values are
// the periodic solution of the converted lattice.
bool DeckImport::closeRing(MadxConverter& converter, MadxStart& start, std::string& what) {
  // The lattice is first written with the start values as run() made them; the matrix of the
  // period comes from the elements, so it can be had before the right values are known.
  Lattice lattice;
  const std::string fault = convertedLatticeFault(converter.latticeText("", start), &lattice);
  if (!fault.empty()) return fail("The converted lattice does not analyse: " + fault);
  const PeriodicSolution periodic = periodicSolution(periodMatrix(lattice).matrix, lattice.totalLength);
  // Not closing is no failure: start keeps the defaults of MadxStart, which must therefore agree
  // with the 1 m named in these texts, and the import goes on.
  if (periodic.status != kClosed) {
    say(closeErrorText(periodic.status) +
        ": the machine is no stable ring; its start values are BETX = BETY = 1 m. For a transfer line, give "
        "them in a TWISS statement (TWISS, BETX=..., BETY=...;)");
    what = "BETX = BETY = 1 m (the machine does not close as a ring)";
    return true;
  }
  const double energy = converter.kineticEnergy(), mass = converter.mass();
  // beta0 is momentum over total energy: with a kinetic energy equal to the mass it is sqrt(3)/2 =
  // 0.866.
  const double beta0 = momentumMeV(energy, mass) / (energy + mass);
  const TwissState& t = periodic.twiss;
  // The analysis works in centimetres, the start values in metres: 1250 cm becomes 12.5 m. Alpha
  // has no unit and is copied.
  start.betx = t.betaX / kCentimetresPerMetre;
  start.alfx = t.alfaX;
  start.bety = t.betaY / kCentimetresPerMetre;
  start.alfy = t.alfaY;
  // MAD-X's dispersion is per PT = beta0 dP/P; the lattice file's per dP/P.
  start.dx = t.dispX / (kCentimetresPerMetre * beta0);
  // The slope of the dispersion has no length in it, so only beta0 is divided out.
  start.dpx = t.dispPrX / beta0;
  start.dy = t.dispY / (kCentimetresPerMetre * beta0);
  start.dpy = t.dispPrY / beta0;
  what = "the periodic solution of the ring";
  // Set only when the ring has closed, not for the fallback of 1 m.
  r_.periodic = true;
  say(format("Closed as a ring: fractional tunes %.8f, %.8f; the start values are its periodic solution",
             t.nuX, t.nuY));
  return true;
}

// The lines begin with '#' as comments of the lattice file; start is the wording chosen in run()
// or closeRing(), not the numbers.
std::string DeckImport::comments(const std::string& start) const {
  std::string s = format("# Converted from MAD-X deck: %s\n", paths_.input.c_str());
  s += format("# SEQUENCE: %s\n", read_.machine.name.c_str());
  s += "# Start values: " + start + "\n";
  return s;
}

MadxImportResult DeckImport::run() {
  ConversionResult& r = r_.conversion;
  say("Begin reading MAD-X deck", paths_.input);
  if (!read_.ok) {
    fail(read_.error);
    return r_;
  }
  const MadxMachine& m = read_.machine;
  // Said before the beam is checked, so they are shown even if the beam is then refused.
  for (const std::string& line : m.skipped) say(line);
  for (const std::string& line : m.warnings) say(line);
  if (const std::optional<std::string> problem = madxBeamProblem(m.beam)) {
    fail(*problem);
    return r_;
  }
  MadxConverter converter(m.beam, r.windowLines);
  say(format("Particle %s, mass %g MeV, charge %g, kinetic energy %g MeV; %s of %.10g m",
             m.beam.particle.c_str(), converter.mass(), m.beam.charge, converter.kineticEnergy(),
             m.name.c_str(), m.length));
  MadxElement e;
  for (const MadxPlaced& p : m.elements) {
    // The markers MAD-X puts at the ends of a sequence.
    if (p.filled && p.type == MadxClass::Marker) continue;
    if (!element(p, e)) return r_;
    if (!converter.add(e)) return r_;
  }
  // Markers passed over above do not reach the converter, so a sequence of nothing else ends here
  // too.
  if (converter.summary().read == 0) {
    fail(format("%s has no elements", m.name.c_str()));
    return r_;
  }
  MadxStart start;
  std::string startText;
  if (m.start) {
    start = *m.start;
    startText = "those of the deck's TWISS (a transfer line)";
    say("The start values are those of the deck's TWISS: a transfer line");
  } else if (!closeRing(converter, start, startText)) {
    return r_;
  }
  // Written only now because the start values belong in the text; the one made in closeRing() was
  // for analysis and had no comments.
  r.output = converter.latticeText(comments(startText), start);
  // A ring's lattice was analysed to close it; only its start values have changed since.
  if (const std::string fault = m.start ? convertedLatticeFault(r.output) : std::string(); !fault.empty()) {
    // Text that does not analyse is dropped, so the caller gets the message but no output.
    r.output.clear();
    fail("The converted lattice does not analyse: " + fault);
    return r_;
  }
  r.summary = converter.summary();
  say("Conversion is finished to the file ", paths_.output);
  r_.keywordLines = converter.keywordLines();
  r.ok = true;
  return r_;
}

}  // namespace

// The deck is read before run() starts; a reading error travels inside the read result and is
// reported there.
MadxImportResult importMadxDeck(const ImportPaths& paths, const MadxReadOptions& options) {
  return DeckImport(paths, readMadxDeck(paths.input, options)).run();
}

MadxImportResult importMadxText(std::string_view text, const ImportPaths& paths,
                                const MadxReadOptions& options) {
  return DeckImport(paths, readMadxText(text, paths.input, options)).run();
}

}  // namespace kelta
