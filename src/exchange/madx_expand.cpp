// The end of a deck: the used sequence or line is expanded into the flat machine, and every
// value it needs is evaluated with the variables as the deck leaves them.
#include <algorithm>
#include <cmath>

#include "common/format.h"
#include "exchange/madx_reader.h"

namespace kelta::madx {

namespace {

// Gaps and overlaps below this are rounding of the positions, not drifts or errors [m].
constexpr double kPositionTolerance = 1e-6;
constexpr double kGeV = 1e9;  // eV
// Counts beyond any machine stand for "too many" without overflowing.
constexpr double kCountCeiling = 1e300;

// One row of the table below. MASS and CHARGE of the BEAM statement each replace their own entry,
// so a known name may still be given another mass or charge.
struct Particle {
  const char* name;
  double mass;  // GeV
  double charge;
};

// Names are in lower case because computeBeam compares them letter by letter with the particle of
// the beam. A name not listed here needs MASS in the deck, and its charge falls back to 1.
constexpr Particle kParticles[] = {
    {"positron", kMadxElectronMass, 1},  {"electron", kMadxElectronMass, -1}, {"proton", kMadxProtonMass, 1},
    {"antiproton", kMadxProtonMass, -1}, {"posmuon", kMadxMuonMass, 1},       {"negmuon", kMadxMuonMass, -1},
    {"ion", kMadxAtomicMass, 1},
};

// Replaces the value of an attribute or adds it, so that a record holds one entry per attribute.
// An added entry goes to the end, which is why placedRecord sorts only after its last call.
void setValue(MadxPlaced& p, MadxAttribute a, double x) {
  for (MadxAttributeValue& v : p.values)
    if (v.attribute == a) {
      v.value = x;
      return;
    }
  p.values.push_back({a, x});
}

}  // namespace

// Runs in stages, each entered only while no error is set: choose the top symbol, count, reject
// edited sequences, then beam, start values and expansion. Counting has to come first, since it
// finds undefined names and definitions that hold themselves; the recursion of the later stages
// relies on both being ruled out. It can serve a reader only once, because the machine is moved
// into the result.
MadxReadResult Reader::finish() {
  if (ok() && currentSequence_ >= 0) {
    const SequenceDef& q = sequences_[static_cast<size_t>(currentSequence_)];
    fail(q.where, "SEQUENCE " + upper(q.symbol) + " has no ENDSEQUENCE");
  }
  const int top = ok() ? machineSymbol() : -1;
  if (useWhere_.file < 0) useWhere_ = {0, 0};  // no USE: messages name the deck
  if (top >= 0) {
    // Both count tables use the same marks: -1 is not yet counted, -2 is being counted, and 0 or
    // more is the finished count.
    sequenceCount_.assign(sequences_.size(), -1);
    lineCount_.assign(lines_.size(), -1);
    inMachine_.assign(sequences_.size(), 0);
    // An upper bound, not the exact number: it reckons with a drift at every possible gap and two
    // markers for every line. A line of three plain elements counts as 5. It stays a double until
    // it has passed the limit, so the cast in the reserve below cannot overflow.
    const double count = countOf(top, useWhere_);
    if (ok() && count > static_cast<double>(options_.maxElements))
      fail(useWhere_,
           format("%s expands to more than %zu elements", upper(top).c_str(), options_.maxElements));
    // This must follow countOf, which marks in inMachine_ the sequences reached from the top. An
    // edit of a sequence outside the machine changes nothing here and is let through.
    for (const SequenceEdit& e : edits_) {
      const int k = e.symbol >= 0 ? symbols_[static_cast<size_t>(e.symbol)].sequence : -1;
      if (ok() && (e.symbol == top || (k >= 0 && inMachine_[static_cast<size_t>(k)])))
        fail(e.where, format("%s changes SEQUENCE %s, which cannot be followed here: read the sequence that "
                             "MAD-X saves after it (SAVE, SEQUENCE=%s, FILE=...)",
                             e.command, upper(e.symbol).c_str(), upper(e.symbol).c_str()));
    }
    if (ok()) computeBeam(top, machine_.beam);
    if (ok()) computeStart();
    if (ok()) {
      machine_.name = upper(top);
      machine_.rbarc = rbarc_;
      machine_.elements.reserve(static_cast<size_t>(count));
      // The outer tables get their full size here and are not resized during expansion. itemCentre
      // depends on that: it holds a reference into positions_ while it works out the positions of
      // another sequence.
      positions_.assign(sequences_.size(), {});
      positioned_.assign(sequences_.size(), 0);
      firstItem_.assign(sequences_.size(), {});
      const Symbol& s = symbols_[static_cast<size_t>(top)];
      if (s.sequence >= 0) {
        const SequenceDef& q = sequences_[static_cast<size_t>(s.sequence)];
        double length = 0;
        // The length of a sequence is its L, not the exit of its last item; expandSequence fills
        // the difference with a drift.
        if (expandSequence(s.sequence, 0) && evaluate(q.length, length, error_)) machine_.length = length;
      } else {
        // A line has no length of its own: expandLine advances this position past each element,
        // and the final value is the length. The two markers are written here because expandLine
        // also serves nested lines, which get none. A sequence writes its own markers.
        double at = 0;
        emitFilled(machine_.name + "$START", MadxClass::Marker, 0, 0);
        if (expandLine(lines_[static_cast<size_t>(s.line)].items, false, at)) {
          emitFilled(machine_.name + "$END", MadxClass::Marker, at, 0);
          machine_.length = at;
        }
      }
      machine_.beam.length = machine_.length;
    }
  }
  // These warnings are added after a failure too, one for each attribute with the number of times
  // it was met.
  for (const auto& [symbol, seen] : ignored_)
    machine_.warnings.push_back(located(seen.second) + format("the attribute %s is not read (%d time%s)",
                                                              upper(symbol).c_str(), seen.first,
                                                              seen.first == 1 ? "" : "s"));
  machine_.files = files_;
  MadxReadResult r;
  r.ok = ok();
  r.error = error_;
  r.machine = std::move(machine_);
  return r;
}

// Picks the symbol to expand: the sequence named in the options, else the one of USE, else the
// only sequence that stands in no other. A name that was asked for but cannot be expanded is an
// error; the next choice is not tried in its place.
int Reader::machineSymbol() {
  auto expandable = [&](int s) {
    return s >= 0 &&
           (symbols_[static_cast<size_t>(s)].sequence >= 0 || symbols_[static_cast<size_t>(s)].line >= 0);
  };
  if (!options_.sequence.empty()) {
    const int s = find(options_.sequence);
    if (expandable(s)) return s;
    fail({0, 0}, format("the deck has no SEQUENCE or LINE %s", options_.sequence.c_str()));
    return -1;
  }
  if (use_ >= 0) {
    if (expandable(use_)) return use_;
    fail(useWhere_, format("USE: %s is neither a SEQUENCE nor a LINE", upper(use_).c_str()));
    return -1;
  }
  // No USE: the one sequence that no other one holds.
  std::vector<char> held(symbols_.size(), 0);
  for (const SequenceDef& q : sequences_)
    for (const Placement& p : q.items) held[static_cast<size_t>(p.symbol)] = 1;
  std::vector<int> tops;
  // A symbol can have several entries in sequences_, so it is taken once only, and not at all if
  // it no longer names a sequence.
  for (const SequenceDef& q : sequences_)
    if (!held[static_cast<size_t>(q.symbol)] && symbols_[static_cast<size_t>(q.symbol)].sequence >= 0 &&
        std::find(tops.begin(), tops.end(), q.symbol) == tops.end())
      tops.push_back(q.symbol);
  if (tops.size() == 1) return tops[0];
  std::string names;
  for (const int t : tops) names += (names.empty() ? "" : ", ") + upper(t);
  fail({0, 0}, tops.empty() ? "the deck defines no SEQUENCE and USEs no LINE"
                            : "the deck has no USE; choose one of " + names);
  return -1;
}

// --- Counting: names defined, nothing holding itself, a size that fits ------------------------

double Reader::countOf(int symbol, Where where) {
  // Counts whatever the symbol stands for; an element is 1. On failure the error is set and -1
  // returned, so callers test ok() before they use the number.
  const Symbol& s = symbols_[static_cast<size_t>(symbol)];
  if (s.sequence >= 0) return countSequence(s.sequence);
  if (s.line >= 0) {
    const auto k = static_cast<size_t>(s.line);
    // Meeting a line that is still being counted means it was reached from its own items, as in
    // A=(B), B=(A).
    if (lineCount_[k] == -2) {
      fail(lines_[k].where, "LINE " + upper(symbol) + " contains itself");
      return -1;
    }
    // Each line is counted once and then looked up. Without this, lines that name the next one
    // twice would double the work at every level.
    if (lineCount_[k] >= 0) return lineCount_[k];
    lineCount_[k] = -2;
    const double n = countLine(lines_[k].items, upper(symbol), lines_[k].where);
    // The 2 stands for the markers at the ends of the machine. Only the top line gets them, so
    // each nested line makes the bound a little larger than needed.
    lineCount_[k] = n + 2;
    return n + 2;
  }
  if (s.element >= 0) return 1;
  fail(where, upper(symbol) + " is not defined");
  return -1;
}

// Adds up the items, with a bracketed group counted by recursion: 2*(A,B),C gives 2 * 2 + 1 = 5.
// An item repeated 0 times adds nothing, but its names are still checked.
double Reader::countLine(const std::vector<LineItem>& items, const std::string& line, Where where) {
  double n = 0;
  for (const LineItem& it : items) {
    double c = 0;
    if (it.symbol < 0) {
      c = countLine(it.group, line, where);
    } else if (symbols_[static_cast<size_t>(it.symbol)].sequence >= 0) {
      fail(where, format("SEQUENCE %s cannot stand in LINE %s", upper(it.symbol).c_str(), line.c_str()));
    } else {
      c = countOf(it.symbol, where);
    }
    if (!ok()) return -1;
    // The ceiling is applied at every step, so nested repeats cannot build up to infinity and the
    // comparison with the limit stays meaningful.
    n = std::min(kCountCeiling, n + (it.repeat == 0 ? 0.0 : it.repeat * c));
  }
  return n;
}

double Reader::countSequence(int k) {
  const auto index = static_cast<size_t>(k);
  const SequenceDef& q = sequences_[index];
  if (sequenceCount_[index] == -2) {
    fail(q.where, "SEQUENCE " + upper(q.symbol) + " contains itself");
    return -1;
  }
  if (sequenceCount_[index] >= 0) return sequenceCount_[index];
  sequenceCount_[index] = -2;
  // Set for every sequence reached, nested ones included; finish uses it to tell which edits
  // matter.
  inMachine_[index] = 1;
  double n = 3;  // the two markers and the drift at the end
  for (const Placement& p : q.items) {
    if (symbols_[static_cast<size_t>(p.symbol)].line >= 0) {
      fail(p.where, format("LINE %s cannot be placed in SEQUENCE %s", upper(p.symbol).c_str(),
                           upper(q.symbol).c_str()));
      return -1;
    }
    const double c = countOf(p.symbol, p.where);
    if (!ok()) return -1;
    // One more for the drift that may stand before the item. Two quadrupoles give 3 + 2 + 2 = 7:
    // start marker, drift, quadrupole, drift, quadrupole, drift, end marker.
    n = std::min(kCountCeiling, n + c + 1);
  }
  sequenceCount_[index] = n;
  return n;
}

// --- The beam ---------------------------------------------------------------------------------

bool Reader::computeBeam(int top, MadxBeam& out) {
  // A beam given for the top symbol replaces the default beam as a whole; values missing from it
  // are not looked up in the default one.
  const BeamDef* b = &defaultBeam_;
  for (const auto& [sequence, beam] : sequenceBeams_)
    if (sequence == top) b = &beam;
  if (!b->given)
    machine_.warnings.push_back(located({0, 0}) + "no BEAM: MAD-X's beam is taken, positrons of 1 GeV");
  const Particle* known = nullptr;
  for (const Particle& p : kParticles)
    if (b->particle == p.name) known = &p;
  std::string error;
  // An absent value takes the fallback; one that is present but cannot be evaluated is an error.
  auto get = [&](const Value& v, double fallback, double& x) {
    if (v.kind == ValueKind::None) {
      x = fallback;
      return true;
    }
    if (evaluate(v, x, error)) return true;
    return fail({}, error);
  };
  double mass = 0, charge = 0, given = 0;
  if (b->mass.kind == ValueKind::None && known == nullptr)
    return fail(b->where,
                format("BEAM: the mass of PARTICLE=%s is not known: give MASS", b->particle.c_str()));
  if (!get(b->mass, known != nullptr ? known->mass : 0, mass) ||
      !get(b->charge, known != nullptr ? known->charge : 1, charge) || !get(b->energy, 1.0, given))
    return false;
  // Written as a negated comparison so that NaN is refused as well.
  if (!(mass > 0) || !std::isfinite(mass))
    return fail(b->where, format("BEAM: MASS %g GeV is not above 0", mass));
  if (charge == 0 || !std::isfinite(charge)) return fail(b->where, "BEAM: CHARGE must not be 0");
  // Uses the size of the charge only, so that momentum and rigidity are positive for negative
  // particles too. With charge 1 it is about 0.2998, and a BRHO of 10 T m means a momentum of
  // 2.998 GeV/c.
  const double perBrho = std::fabs(charge) * kMadxClight / kGeV;  // GeV/c per T m
  double energy = given;
  // Whatever quantity the deck gave is turned into the total energy, from which all the others are
  // then derived. With none given, the 1.0 from above is read as an energy in GeV. A BETA outside
  // 0 to 1 becomes NaN and is caught by the check after the switch.
  switch (b->energyKind) {
    case EnergyKind::None:
    case EnergyKind::Energy: break;
    case EnergyKind::Pc: energy = std::hypot(given, mass); break;
    case EnergyKind::Gamma: energy = given * mass; break;
    case EnergyKind::Beta:
      energy = given >= 0 && given < 1 ? mass / std::sqrt(1 - given * given) : NAN;
      break;
    case EnergyKind::Brho: energy = std::hypot(given * perBrho, mass); break;
  }
  if (!(energy > mass) || !std::isfinite(energy))
    return fail(b->where, format("BEAM: the energy %g GeV is not above the rest mass %g GeV", energy, mass));
  out.particle = b->particle;
  for (char& c : out.particle)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  out.mass = mass;
  out.charge = charge;
  out.energy = energy;
  // The product equals energy squared minus mass squared, but keeps its digits when the energy is
  // barely above the mass.
  out.pc = std::sqrt((energy - mass) * (energy + mass));
  out.gamma = energy / mass;
  out.beta = out.pc / energy;
  out.brho = out.pc / perBrho;
  const double betaGamma = out.pc / mass;
  double exn = 0, eyn = 0;
  if (!get(b->ex, 1, out.ex) || !get(b->ey, 1, out.ey) || !get(b->exn, 0, exn) || !get(b->eyn, 0, eyn) ||
      !get(b->sige, 1e-3, out.sige) || !get(b->sigt, 1, out.sigt) || !get(b->npart, 1, out.npart))
    return false;
  // A normalised emittance takes precedence over EX when both are given. It is divided by beta
  // gamma: 1e-6 at a beta gamma of 2000 gives 5e-10.
  if (b->exn.kind != ValueKind::None) out.ex = exn / betaGamma;
  if (b->eyn.kind != ValueKind::None) out.ey = eyn / betaGamma;
  return true;
}

// Without start values in the deck, machine_.start is left untouched. Otherwise it is set only
// once all values have been evaluated and checked.
bool Reader::computeStart() {
  if (!twissStart_.given) return true;
  MadxStart start;
  // The order has to match that of twissStart_.values, which may hold no more than these eight;
  // the loop pairs them by index. Entries 0 and 2, the beta functions, default to 1 because 0
  // would be refused below.
  double* const fields[] = {&start.betx, &start.alfx, &start.bety, &start.alfy,
                            &start.dx,   &start.dpx,  &start.dy,   &start.dpy};
  std::string error;
  for (size_t k = 0; k < twissStart_.values.size(); ++k) {
    const Value& v = twissStart_.values[k];
    *fields[k] = k == 0 || k == 2 ? 1.0 : 0.0;
    if (v.kind != ValueKind::None && !evaluate(v, *fields[k], error)) return fail(v.where, "TWISS: " + error);
  }
  if (!(start.betx > 0) || !(start.bety > 0) || !std::isfinite(start.betx) || !std::isfinite(start.bety))
    return fail(twissStart_.values[start.betx > 0 ? 2 : 0].where,
                format("TWISS: BETX = %g and BETY = %g m must be above 0", start.betx, start.bety));
  machine_.start = start;
  return true;
}

// --- Positions in a sequence ------------------------------------------------------------------

bool Reader::positions(int k) {
  // Finds the centres of all items once per sequence, measured from its own start, so a sequence
  // placed several times reuses them.
  const auto index = static_cast<size_t>(k);
  if (positioned_[index]) return true;
  const SequenceDef& q = sequences_[index];
  positions_[index].assign(q.items.size(), {});
  // All items are entered before any centre is computed, since a FROM may name a later item.
  // emplace keeps the first entry, so for an element placed more than once FROM and REFPOS mean
  // its first place.
  for (size_t i = 0; i < q.items.size(); ++i) firstItem_[index].emplace(q.items[i].symbol, i);
  for (size_t i = 0; i < q.items.size(); ++i)
    if (!itemCentre(k, i)) return false;
  positioned_[index] = 1;
  return true;
}

// A nested sequence takes up its L whatever it holds. An element's length comes from its finished
// record, after placedRecord has dealt with RBEND.
bool Reader::itemLength(const Placement& p, double& length) {
  const Symbol& s = symbols_[static_cast<size_t>(p.symbol)];
  if (s.sequence >= 0) {
    std::string error;
    if (!evaluate(sequences_[static_cast<size_t>(s.sequence)].length, length, error)) return fail({}, error);
  } else {
    const int record = placedRecord(s.element);
    if (record < 0) return false;
    length = templates_[static_cast<size_t>(record)].length();
  }
  if (!std::isfinite(length))
    return fail(p.where, "the length of " + upper(p.symbol) + " is not a finite number");
  return true;
}

// The centre of an item, as MAD-X finds it: AT moved to the centre by the sequence's REFER
// (or by the REFPOS of a sequence placed in it), plus the centre of the FROM element.
bool Reader::itemCentre(int k, size_t i) {
  // Works in two passes without recursion along FROM: the first follows the links until an item
  // has no FROM or is already placed, the second computes centres from that end back. The state of
  // an item is 1 while it is in the chain and 2 once its centre is known, so meeting a 1 again
  // means the links form a loop.
  const auto index = static_cast<size_t>(k);
  const SequenceDef& q = sequences_[index];
  std::vector<ItemPosition>& centres = positions_[index];
  std::vector<size_t> chain;
  for (size_t j = i;;) {
    ItemPosition& p = centres[j];
    if (p.state == 2) break;
    if (p.state == 1)
      return fail(q.items[j].where,
                  format("the FROM of %s leads back to it", upper(q.items[j].symbol).c_str()));
    p.state = 1;
    chain.push_back(j);
    const int from = q.items[j].from;
    if (from < 0) break;
    const auto f = firstItem_[index].find(from);
    if (f == firstItem_[index].end())
      return fail(q.items[j].where, format("FROM=%s: %s is not placed in SEQUENCE %s", upper(from).c_str(),
                                           upper(from).c_str(), upper(q.symbol).c_str()));
    j = f->second;
  }
  // The part of the length to add to AT. For an item of 2 m at AT=3, the centre is 4 with REFER at
  // the entry, 2 at the exit and 3 at the centre.
  const double fact = q.refer == Refer::Entry ? 0.5 : q.refer == Refer::Exit ? -0.5 : 0.0;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Placement& p = q.items[*it];
    double length = 0, at = 0;
    std::string error;
    if (!itemLength(p, length)) return false;
    if (!evaluate(p.at, at, error)) return fail({}, error);
    if (!std::isfinite(at))
      return fail(p.at.where, "the AT of " + upper(p.symbol) + " is not a finite number");
    double centre = at + fact * length;
    const int sub = symbols_[static_cast<size_t>(p.symbol)].sequence;
    if (sub >= 0 && sequences_[static_cast<size_t>(sub)].refpos >= 0) {
      const SequenceDef& inner = sequences_[static_cast<size_t>(sub)];
      // This recursion ends because countSequence has refused any sequence that contains itself.
      if (!positions(sub)) return false;
      const auto f = firstItem_[static_cast<size_t>(sub)].find(inner.refpos);
      if (f == firstItem_[static_cast<size_t>(sub)].end())
        return fail(inner.where, format("REFPOS=%s is not placed in SEQUENCE %s", upper(inner.refpos).c_str(),
                                        upper(inner.symbol).c_str()));
      // AT is where the REFPOS element's centre comes to lie, and REFER plays no part. With AT=10,
      // L=4 and that element centred 1 m into the inner sequence, the inner sequence starts at 9
      // and its centre is 11.
      centre = at + length / 2 - positions_[static_cast<size_t>(sub)][f->second].centre;
    }
    // The FROM item is already known here: it was either finished earlier or stood later in the
    // chain, which is worked through backwards.
    if (p.from >= 0) centre += centres[firstItem_[index].at(p.from)].centre;
    centres[*it] = {centre, length, 2};
  }
  return true;
}

// --- The records ------------------------------------------------------------------------------

int Reader::placedRecord(int element) {
  // Builds the record of an element on first use and returns its index in templates_. An index is
  // used because a reference would not survive the growth of that vector.
  const auto index = static_cast<size_t>(element);
  if (elements_[index].placed >= 0) return elements_[index].placed;
  MadxPlaced p;
  p.name = upper(elements_[index].symbol);
  p.type = elements_[index].type;
  p.file = elements_[index].where.file;
  p.line = elements_[index].where.line;
  std::vector<char> seen(static_cast<size_t>(kKsl) + 1, 0);
  std::string error;
  auto number = [&](const Value& v, MadxAttribute a, double& x) {
    if (!evaluate(v, x, error)) return fail({}, error);
    if (std::isfinite(x)) return true;
    return fail(v.where, format("%s of %s is not a finite number", madxAttributeName(a), p.name.c_str()));
  };
  // Goes from the element up through its parents, and the first value met for an attribute wins.
  // If Q1 has L=1 and K1=0.2, and Q2 is a Q1 with K1=0.3, then Q2 gets K1=0.3 and L=1.
  for (int k = element; k >= 0; k = elements_[static_cast<size_t>(k)].parent) {
    const ElementDef& e = elements_[static_cast<size_t>(k)];
    for (const auto& [a, v] : e.values) {
      if (seen[static_cast<size_t>(a)]) continue;
      seen[static_cast<size_t>(a)] = 1;
      double x = 0;
      if (!number(v, a, x)) return -1;
      p.values.push_back({a, x});
    }
    for (const int array : {kKnl, kKsl}) {
      const bool has = array == kKnl ? e.hasKnl : e.hasKsl;
      // KNL and KSL are inherited as whole arrays, not entry by entry. The flag, not the size,
      // decides, so an array given empty still hides the parent's.
      if (!has || seen[static_cast<size_t>(array)]) continue;
      seen[static_cast<size_t>(array)] = 1;
      std::vector<double>& out = array == kKnl ? p.knl : p.ksl;
      for (const Value& v : array == kKnl ? e.knl : e.ksl) {
        double x = 0;
        if (!number(v, static_cast<MadxAttribute>(0), x)) return -1;
        out.push_back(x);
      }
    }
  }
  if (p.type == MadxClass::Rbend) {
    // The sector bend MAD-X's TWISS sees: the arc for the length, the faces from the orbit.
    const double length = p.value(MadxAttribute::L);
    const double half = p.value(MadxAttribute::Angle) / 2;
    // Half the angle over its sine is the ratio of arc to chord; the test avoids 0/0 for a
    // straight magnet. With rbarc_ set, L is read as the chord: L=2 and ANGLE=0.2 give
    // 0.1/sin(0.1) = 1.00167 and an arc of 2.00334 m. Without it, L is already the arc and only
    // the chord is derived.
    const double arcPerChord = half == 0 ? 1.0 : half / std::sin(half);
    p.chord = rbarc_ ? length : length / arcPerChord;
    if (rbarc_) setValue(p, MadxAttribute::L, length * arcPerChord);
    // The faces of an RBEND are parallel at E1 = E2 = 0, so each makes half the bend angle with
    // the sector face; in the example above both angles grow by 0.1.
    setValue(p, MadxAttribute::E1, p.value(MadxAttribute::E1) + half);
    setValue(p, MadxAttribute::E2, p.value(MadxAttribute::E2) + half);
    if (!std::isfinite(p.value(MadxAttribute::L))) {
      fail(elements_[index].where, "the arc of RBEND " + p.name + " is not a finite number");
      return -1;
    }
  }
  // Puts the values in one fixed order, whichever parent they came from.
  std::sort(p.values.begin(), p.values.end(), [](const MadxAttributeValue& a, const MadxAttributeValue& b) {
    return a.attribute < b.attribute;
  });
  templates_.push_back(std::move(p));
  elements_[index].placed = static_cast<int>(templates_.size()) - 1;
  return elements_[index].placed;
}

// Places a copy of the record, so the template stays free of any position. A failure is only left
// in the error state, which expandSequence reports through its final ok().
void Reader::emitElement(int element, double entry) {
  const int record = placedRecord(element);
  if (record < 0) return;
  machine_.elements.push_back(templates_[static_cast<size_t>(record)]);
  machine_.elements.back().entry = entry;
}

// Adds an element the deck does not contain, marked as filled: an end marker or the drift in a
// gap.
void Reader::emitFilled(std::string name, MadxClass type, double entry, double length) {
  MadxPlaced p;
  p.name = std::move(name);
  p.type = type;
  p.entry = entry;
  p.filled = true;
  if (length != 0) p.values.push_back({MadxAttribute::L, length});
  machine_.elements.push_back(std::move(p));
}

// --- Expansion --------------------------------------------------------------------------------

bool Reader::expandSequence(int k, double offset) {
  // Positions here count from the start of this sequence; the offset, added only on output, is
  // where that start lies in the machine.
  if (!positions(k)) return false;
  const SequenceDef& q = sequences_[static_cast<size_t>(k)];
  const std::string name = upper(q.symbol);
  double length = 0;
  std::string error;
  if (!evaluate(q.length, length, error)) return fail({}, error);
  if (!std::isfinite(length)) return fail(q.where, "the L of SEQUENCE " + name + " is not a finite number");
  emitFilled(name + "$START", MadxClass::Marker, offset, 0);
  double end = 0;
  // The number of items stands for "no item yet" and selects the message about the start instead
  // of the one about an overlap.
  size_t previous = q.items.size();
  for (size_t i = 0; i < q.items.size(); ++i) {
    const Placement& p = q.items[i];
    const ItemPosition place = positions_[static_cast<size_t>(k)][i];
    const double entry = place.centre - place.length / 2;
    // Items are taken in deck order and not sorted, so one listed too late shows up as a negative
    // gap. After an exit at 2.0 m, an entry at 2.5 gives a drift of 0.5 m and an entry at 1.9 is
    // an error.
    const double gap = entry - end;
    if (gap < -kPositionTolerance) {
      if (previous == q.items.size())
        return fail(p.where, format("%s (%.10g to %.10g m) begins before the start of SEQUENCE %s",
                                    upper(p.symbol).c_str(), entry, entry + place.length, name.c_str()));
      const Placement& before = q.items[previous];
      const ItemPosition& b = positions_[static_cast<size_t>(k)][previous];
      return fail(p.where,
                  format("%s (%.10g to %.10g m) and %s (%.10g to %.10g m) overlap in SEQUENCE %s",
                         upper(before.symbol).c_str(), b.centre - b.length / 2, b.centre + b.length / 2,
                         upper(p.symbol).c_str(), entry, entry + place.length, name.c_str()));
    }
    // The drift number runs on through the whole machine, nested sequences included, so no two of
    // these drifts share a number.
    if (gap > kPositionTolerance)
      emitFilled(format("DRIFT_%d", drifts_++), MadxClass::Drift, offset + end, gap);
    const Symbol& s = symbols_[static_cast<size_t>(p.symbol)];
    if (s.sequence >= 0) {
      if (!expandSequence(s.sequence, offset + entry)) return false;
    } else {
      emitElement(s.element, offset + entry);
    }
    // Taken from the item's own position instead of summing gaps and lengths, so skipped gaps
    // below the tolerance do not add up.
    end = entry + place.length;
    previous = i;
  }
  const double gap = length - end;
  if (gap < -kPositionTolerance) {
    const Placement& last = q.items[previous];
    return fail(last.where, format("%s (to %.10g m) goes beyond the end of SEQUENCE %s (L = %.10g m)",
                                   upper(last.symbol).c_str(), end, name.c_str(), length));
  }
  if (gap > kPositionTolerance)
    emitFilled(format("DRIFT_%d", drifts_++), MadxClass::Drift, offset + end, gap);
  // The marker stands at L itself, even where the last item ends a rounding error away from it.
  emitFilled(name + "$END", MadxClass::Marker, offset + length, 0);
  return ok();
}

// A reflected line is its items in reverse order, each reflected; an element is its own
// reflection.
bool Reader::expandLine(const std::vector<LineItem>& items, bool reflect, double& s) {
  const size_t n = items.size();
  for (size_t k = 0; k < n && ok(); ++k) {
    const LineItem& it = items[reflect ? n - 1 - k : k];
    // Two reflections cancel. With L1=(A,B) and L2=(-L1,C), L2 gives B, A, C and -L2 gives C, A,
    // B.
    const bool reflected = reflect != it.reflect;
    for (int m = 0; m < it.repeat && ok(); ++m) {
      if (it.symbol < 0) {
        // The result is not needed: a failure inside sets the error, and the ok() in both loop
        // conditions stops the expansion.
        expandLine(it.group, reflected, s);
        continue;
      }
      const Symbol& sym = symbols_[static_cast<size_t>(it.symbol)];
      if (sym.line >= 0) {
        expandLine(lines_[static_cast<size_t>(sym.line)].items, reflected, s);
        continue;
      }
      // What is left is an element, as countLine has already refused sequences and undefined
      // names.
      const int record = placedRecord(sym.element);
      if (record < 0) return false;
      machine_.elements.push_back(templates_[static_cast<size_t>(record)]);
      machine_.elements.back().entry = s;
      // The position is shared by all levels of the recursion. It grows by the length in the
      // record, so RBENDs count with their arc.
      s += templates_[static_cast<size_t>(record)].length();
    }
  }
  return ok();
}

}  // namespace kelta::madx
