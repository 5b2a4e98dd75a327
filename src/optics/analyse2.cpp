// The lattice rebuilt around an excited orbit: one particle follows the orbit through the beam
// line, and each element is replaced by elements whose reference orbit is that particle's path
// (thin kicks for the deflections, shifted apertures, dipoles re-cut to the orbit's bend).
#include <array>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/units.h"
#include "lattice/element_kinds.h"
#include "optics/lattice_pass.h"

namespace kelta {

namespace {

constexpr const char* kRebuildCaption = "Parce lattice at excited orbit";
constexpr const char* kLostCaption = "Analyze at reference trajectory";
constexpr const char* kMemoryCaption = "Conversion Error";

bool isGroupMember(char type) { return isBendEdge(type) || isSectorBend(type); }

// A generated element keeps the source's parameters; its offsets and tilt error are accounted
// for by the orbit.
Element copyOf(const Element& source) {
  Element e = source;
  e.OfsX = e.OfsY = e.TiltError = 0.0;
  return e;
}

// A generated drift "o", thin multipole "m" or edge "g": the source's name with the new letter
// in front, and only the slots the new type reads.
Element derived(const Element& source, char letter) {
  Element e = copyOf(source);
  e.name[0] = letter;
  e.Aperture = 0.0;
  switch (letter) {
    case 'o':
      e.B = e.G = e.S = e.Tilt = 0.0;
      e.N = 0;
      break;
    case 'm': e.L = e.B = e.G = 0.0; break;
    case 'g':
      e.L = 0.0;
      e.N = 0;
      break;
    default: break;
  }
  return e;
}

Element thinKick(const Element& source, int order, double strength, double tiltDegrees) {
  Element e = derived(source, 'm');
  e.N = order;
  e.S = strength;
  e.Tilt = tiltDegrees;
  return e;
}

double factorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

// Polar angle in degrees, 0 at the origin.
double polarAngle(double x, double y) { return x == 0.0 && y == 0.0 ? 0.0 : std::atan2(y, x) * kRadToDeg; }

struct GroupMember {
  int position = 0;
  PassRecord record;
  double exitRoll = 0.0;  // degrees, for dipoles
};

class Rebuild {
 public:
  Rebuild(Lattice& lattice, Ui& ui, const ControlParameters& control)
      : lattice_(lattice), ui_(ui), context_{&lattice, &control, &ui} {}

  int run(const ParticleVector& orbit);

 private:
  char typeAt(int i) const { return lattice_.elementAt(static_cast<size_t>(i)).type(); }
  std::string nameAt(int i) const {
    return std::string(lattice_.elementAt(static_cast<size_t>(i)).nameView());
  }
  bool countPositions(size_t& total);
  void emit(const Element& e, const std::string& label);
  void emitDerived(const Element& e, int sourcePosition);
  void emitSingle(int i, const PassRecord& record, const ParticleVector& in, const ParticleVector& out);
  bool emitGroup(int first, const ParticleVector& in, const ParticleVector& out);
  void emitDipole(int first, int state, const ParticleVector& in, const ParticleVector& out);

  Lattice& lattice_;
  Ui& ui_;
  OpticsContext context_;
  ElementTable elements_;
  std::vector<LatticePosition> positions_;
  std::array<GroupMember, 3> group_{};
  int groupSize_ = 0;
};

// Sizes the new lattice and checks what can be checked before the pass.
bool Rebuild::countPositions(size_t& total) {
  const int n = static_cast<int>(lattice_.positions.size());
  total = 0;
  for (int i = 0; i < n; ++i) {
    const Element& e = lattice_.elementAt(static_cast<size_t>(i));
    if (!isTypeLetter(e.name[0])) {
      ui_.message("Internal error in Analyse2. Call software producer to fix", kRebuildCaption);
      return false;
    }
    switch (e.type()) {
      case 'B':
      case 'D':
      case 'S': total += 5; break;
      case 'C':
      case 'K':
      case 'Q': total += 3; break;
      case 'M': total += e.N >= 0 ? static_cast<size_t>(e.N) + 1 : 1; break;
      case 'G': {
        const bool before = i > 0 && isSectorBend(typeAt(i - 1));
        const bool after = i + 1 < n && isSectorBend(typeAt(i + 1));
        if (!before && !after) {
          ui_.message(format("Edge element %s[%d] does not have nearby-dipole", nameAt(i).c_str(), i + 1),
                      kRebuildCaption);
          return false;
        }
        total += 1;
        break;
      }
      default: total += 1; break;
    }
  }
  return true;
}

void Rebuild::emit(const Element& e, const std::string& label) {
  positions_.push_back(LatticePosition{static_cast<int>(elements_.size()), label});
  elements_.push_back(e);
}

// A generated element at the source position: its label is its letter before the source's.
void Rebuild::emitDerived(const Element& e, int sourcePosition) {
  std::string label =
      std::string(1, e.name[0]) + lattice_.positions[static_cast<size_t>(sourcePosition)].label;
  if (label.size() > kLabelLength) label.resize(kLabelLength);
  emit(e, label);
}

void Rebuild::emitSingle(int i, const PassRecord& record, const ParticleVector& in,
                         const ParticleVector& out) {
  const Element& e = lattice_.elementAt(static_cast<size_t>(i));
  const std::string& label = lattice_.positions[static_cast<size_t>(i)].label;
  const double dxp = out[1] - in[1], dyp = out[3] - in[3];
  const double kick = std::sqrt(dxp * dxp + dyp * dyp);
  // An "m" of tilt kappa bends the reference towards -(cos kappa, sin kappa): along the kick.
  const double kappa = kick == 0.0 ? 0.0 : std::atan2(-dyp, -dxp) * kRadToDeg;
  const double rigidity = (1.0 + out[5]) * record.rigidity;

  switch (e.type()) {
    case 'O': {
      Element c = copyOf(e);
      c.L *= std::sqrt(1.0 + out[1] * out[1] + out[3] * out[3]);
      emit(c, label);
      break;
    }
    case 'H': {
      Element c = copyOf(e);
      c.B -= out[0];  // OffsetX
      c.G -= out[2];  // OffsetY
      emit(c, label);
      break;
    }
    case 'K': {
      Element half = derived(e, 'o');
      half.L = e.L / 2.0;
      emitDerived(half, i);
      emitDerived(thinKick(e, 0, -e.L * e.B, e.Tilt), i);
      emitDerived(half, i);
      break;
    }
    case 'C':
    case 'Q': {
      const Element halfKick = thinKick(e, 0, rigidity * kick / 2.0, kappa);
      emitDerived(halfKick, i);
      emit(copyOf(e), label);
      emitDerived(halfKick, i);
      break;
    }
    case 'S': {
      // The sextupole about the orbit's mean position: its dipole and quadrupole feed-down.
      const double xm = (in[0] + out[0]) / 2.0, ym = (in[2] + out[2]) / 2.0;
      const double r = std::sqrt(xm * xm + ym * ym), beta = polarAngle(xm, ym);
      Element half = derived(e, 'o');
      half.L = e.L / 2.0;
      emitDerived(half, i);
      emitDerived(thinKick(e, 0, rigidity * kick, kappa), i);
      emitDerived(thinKick(e, 1, e.S * e.L * r, (3.0 * e.Tilt - beta) / 2.0), i);
      emitDerived(thinKick(e, 2, e.S * e.L, e.Tilt), i);
      emitDerived(half, i);
      break;
    }
    case 'M':
      if (e.N >= 1) {
        // (z0 + z)^m expanded about the orbit z0 = r e^(i beta): order k gets r^(m-k)/(m-k)!.
        const int m = e.N;
        const double r = std::sqrt(out[0] * out[0] + out[2] * out[2]), beta = polarAngle(out[0], out[2]);
        Element c = copyOf(e);
        c.N = 0;
        c.S = rigidity * kick;
        c.Tilt = kappa;
        emit(c, label);
        for (int k = 1; k <= m; ++k) {
          c = copyOf(e);
          c.N = k;
          c.S = e.S * std::pow(r, m - k) / factorial(m - k);
          c.Tilt = e.Tilt - (m - k) * (beta - e.Tilt) / (k + 1);
          emit(c, label);
        }
      } else {
        emit(copyOf(e), label);
      }
      break;
    default:  // A, E, F, L, R, W, Z, I, T, U, X
      emit(copyOf(e), label);
      break;
  }
}

// The group of an edge, a dipole and an edge (either edge may be missing) at the orbit.
bool Rebuild::emitGroup(int first, const ParticleVector& in, const ParticleVector& out) {
  const int n = groupSize_;
  if (n > 3) {
    ui_.message(
        format("Dipole %s[%d] is described by more than 3 elements", nameAt(first).c_str(), first + 1),
        kRebuildCaption);
    return false;
  }
  int state = -1;
  if (n == 1 && isSectorBend(typeAt(first))) {
    state = 0;
  } else if (n == 2) {
    if (isBendEdge(typeAt(first)) && isSectorBend(typeAt(first + 1)))
      state = 1;
    else if (isSectorBend(typeAt(first)) && isBendEdge(typeAt(first + 1)))
      state = 2;
  } else if (n == 3 && isBendEdge(typeAt(first)) && isSectorBend(typeAt(first + 1)) &&
             isBendEdge(typeAt(first + 2))) {
    state = 3;
  }
  if (state < 0) {
    ui_.message(
        format("Incorrect sequence of elements to describe dipole %s[%d]", nameAt(first).c_str(), first + 1),
        kRebuildCaption);
    return false;
  }
  emitDipole(first, state, in, out);
  return true;
}

// States: 0 the dipole alone, 1 with an entrance edge, 2 with an exit edge, 3 with both.
void Rebuild::emitDipole(int first, int state, const ParticleVector& in, const ParticleVector& out) {
  const bool hasEntrance = state == 1 || state == 3;
  const bool hasExit = state == 2 || state == 3;
  const int dipoleIndex = hasEntrance ? 1 : 0;
  const GroupMember& dipole = group_[static_cast<size_t>(dipoleIndex)];
  const int dipolePosition = dipole.position;
  const Element& D = lattice_.elementAt(static_cast<size_t>(dipolePosition));
  const Element* entranceEdge = hasEntrance ? &lattice_.elementAt(static_cast<size_t>(first)) : nullptr;
  const Element* exitEdge =
      hasExit ? &lattice_.elementAt(static_cast<size_t>(first + groupSize_ - 1)) : nullptr;
  const double rigidity = (1.0 + out[5]) * dipole.record.rigidity;

  if (D.B == 0.0) {
    // No field: the body acts as a quadrupole, so the group is rebuilt like one.
    const double dxp = out[1] - in[1], dyp = out[3] - in[3];
    const double kick = std::sqrt(dxp * dxp + dyp * dyp);
    const double kappa = kick == 0.0 ? 0.0 : std::atan2(-dyp, -dxp) * kRadToDeg;
    const Element halfKick = thinKick(D, 0, rigidity * kick / 2.0, kappa);
    emitDerived(halfKick, dipolePosition);
    for (int k = 0; k < groupSize_; ++k)
      emit(copyOf(lattice_.elementAt(static_cast<size_t>(first + k))),
           lattice_.positions[static_cast<size_t>(first + k)].label);
    emitDerived(halfKick, dipolePosition);
    return;
  }

  const double bendSign = D.B < 0.0 ? -1.0 : 1.0;
  const double tIn = hasEntrance ? bendSign * std::tan(entranceEdge->G * kDegToRad) : 0.0;
  const double tOut = hasExit ? bendSign * std::tan(exitEdge->G * kDegToRad) : 0.0;
  const double fIn = hasEntrance ? entranceEdge->S : 0.0;
  const double fOut = hasExit ? exitEdge->S : 0.0;

  const double tau = D.Tilt * kDegToRad, ct = std::cos(tau), st = std::sin(tau);
  const double alpha = dipole.exitRoll * kDegToRad, ca = std::cos(alpha), sa = std::sin(alpha);
  // The orbit at the group entrance in the bend frame, and its exit angle in the exit frame.
  const double x = ct * in[0] + st * in[2];
  const double y = -st * in[0] + ct * in[2];
  const double xp = ct * in[1] + st * in[3];
  const double yp = -st * in[1] + ct * in[3];
  const double xpOut = ca * out[1] + sa * out[3];
  const double theta = D.L * D.B / dipole.record.rigidity + xp - xpOut;  // the orbit's bend

  const double wIn = (D.B * D.B * fIn / rigidity - tIn * D.B) * y;
  const double ypCorrected = yp + wIn / rigidity;
  const double roll = -ypCorrected * std::tan(theta / 2.0);
  const double correction =
      theta == 0.0 ? 0.0
                   : (1.0 - std::cos(theta)) * roll / theta + (1.0 - std::sin(theta) / theta) * ypCorrected;
  const double xo = ca * out[0] + sa * out[2];
  const double yo = -sa * out[0] + ca * out[2];
  const double wOut = (D.B * D.B * fOut / rigidity - tOut * D.B) * yo;
  const double entranceAngle = bendSign * xp * kRadToDeg;
  // The exit face seen from the orbit turns the other way: an orbit leaving outwards meets it
  // like an entrance face it had entered inwards.
  const double exitAngle = -bendSign * xpOut * kRadToDeg;

  if (hasEntrance) {
    Element o = derived(D, 'o');
    o.L = x * tIn / (std::cos(xp) - std::sin(xp) * tIn);
    emitDerived(o, dipolePosition);
  }
  emitDerived(thinKick(D, 0, correction * rigidity + wIn, D.Tilt - 90.0), dipolePosition);
  if (hasEntrance) {
    Element g = copyOf(*entranceEdge);
    g.G += entranceAngle;
    g.L = 0.0;
    emit(g, lattice_.positions[static_cast<size_t>(first)].label);
  } else {
    Element g = derived(D, 'g');
    g.G = entranceAngle;
    emitDerived(g, dipolePosition);
  }
  Element body = copyOf(D);
  const double vertical = std::sqrt(1.0 - out[3] * out[3]);
  body.L = (rigidity * theta / D.B) / vertical;
  body.B *= vertical;
  body.Tilt += roll * kRadToDeg;
  emit(body, lattice_.positions[static_cast<size_t>(dipolePosition)].label);
  if (hasExit) {
    Element g = copyOf(*exitEdge);
    g.G += exitAngle;
    g.L = 0.0;
    emit(g, lattice_.positions[static_cast<size_t>(first + groupSize_ - 1)].label);
  } else {
    Element g = derived(D, 'g');
    g.G = exitAngle;
    emitDerived(g, dipolePosition);
  }
  emitDerived(thinKick(D, 0, wOut - correction * rigidity, D.Tilt - 90.0), dipolePosition);
  if (hasExit) {
    Element o = derived(D, 'o');
    o.L = xo * tOut / (tOut * std::sin(xpOut) + std::cos(xpOut));
    emitDerived(o, dipolePosition);
  }
}

int Rebuild::run(const ParticleVector& orbit) {
  size_t total = 0;
  if (!countPositions(total)) return 1;
  try {
    elements_.reserve(total);
    positions_.reserve(total);
  } catch (const std::bad_alloc&) {
    ui_.message("Can not get enough memory for the task", kMemoryCaption);
    return 1;
  } catch (const std::length_error&) {
    ui_.message("Can not get enough memory for the task", kMemoryCaption);
    return 1;
  }

  const LatticeHeader& header = lattice_.header;
  const double mass = header.Mass;
  double energy = header.Energy, pitch = header.tetaY;
  ParticleVector v = orbit, in = orbit;
  const int n = static_cast<int>(lattice_.positions.size());
  int groupStart = -1;
  for (int i = 0; i < n; ++i) {
    const Element& e = lattice_.elementAt(static_cast<size_t>(i));
    const bool member = isGroupMember(e.type());
    if (!member || groupStart < 0) in = v;
    if (member && groupStart < 0) {
      groupStart = i;
      groupSize_ = 0;
    }

    PassRecord record;
    preparePassRecord(context_, e, energy, mass, pitch, i, record);
    double passEnergy = energy;
    LossRecord loss;
    const int result = passElement(context_, e, passEnergy, i, 0, record, v, loss);
    if (result != kPassed || loss.code != 0) {
      ui_.message(format("Particle is lost at element %d (%s)", i + 1, std::string(e.nameView()).c_str()),
                  kLostCaption);
      return 1;
    }
    TransferMatrix m;
    const double roll = elementMatrix(context_, energy, mass, pitch, e, m);

    if (!member) {
      emitSingle(i, record, in, v);
      continue;
    }
    if (groupSize_ < 3) group_[static_cast<size_t>(groupSize_)] = GroupMember{i, record, roll};
    ++groupSize_;
    if (i + 1 < n && isGroupMember(typeAt(i + 1))) continue;
    if (!emitGroup(groupStart, in, v)) return 1;
    groupStart = -1;
  }

  // The orbit's momentum is the new reference momentum.
  const double p = (1.0 + orbit[5]) * rigidity(header.Energy, mass) / kRigidityPerMeV;
  const double newEnergy = p * p / (std::sqrt(mass * mass + p * p) + mass);
  lattice_.elements.swap(elements_);
  lattice_.positions.swap(positions_);
  lattice_.header.Energy = newEnergy;
  lattice_.header.rigidity = rigidity(newEnergy, mass);
  return 0;
}

}  // namespace

int Analyse2(Lattice& lattice, const ParticleVector& orbit, Ui& ui, const ControlParameters& control) {
  return Rebuild(lattice, ui, control).run(orbit);
}

}  // namespace kelta
