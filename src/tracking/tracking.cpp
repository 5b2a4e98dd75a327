/*
 * Makes a random beam matched to given lattice functions, carries it through a beam line for one
 * or more turns, and condenses it into records of emittance, size and surviving weight. Tracking
 * first prepares one step for each position, then lets threads take groups of particles through
 * the steps, and last adds the partial sums of the groups into records on the calling thread. A
 * particle's loss code links the stages: once it is not zero, the particle is no longer moved and
 * counts only in the total weight. Energy and pitch run on from turn to turn, so the preparation
 * has to go through the line in order.
 */
#include "tracking/tracking.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>

#include "common/format.h"
#include "common/random.h"
#include "common/units.h"
#include "lattice/element_kinds.h"
#include "optics/linear_step.h"

namespace kelta {

namespace {

// A beta function at or below this is taken as absent, so nothing is divided by it.
constexpr double kTiny = 1e-8;
// Particles per group: the unit of work of a thread and of the partial sums of a record.
constexpr size_t kGroup = 256;

// The sums of a record over a group of particles.
struct RecordSums {
  // Sums weighted by particle weight. wAll includes lost particles and wAlive does not; their
  // ratio is the intensity of the record.
  double wJx = 0, wJy = 0, wDelta2 = 0, wAlive = 0, wAll = 0;
  double xMax = 0, yMax = 0;

  // Floating-point sums depend on the order of adding, so callers add the groups in rising order
  // to get the same digits for any number of threads.
  void add(const RecordSums& o) {
    wJx += o.wJx;
    wJy += o.wJy;
    wDelta2 += o.wDelta2;
    wAlive += o.wAlive;
    wAll += o.wAll;
    xMax = std::max(xMax, o.xMax);
    yMax = std::max(yMax, o.yMax);
  }
};

struct Invariants {
  double betaX, alfaX, gammaX, betaY, alfaY, gammaY, dx, dxp, dy, dyp;
};

// The values are given by place and must follow the member order of Invariants. A zero beta gives
// gamma 0 instead of a division by zero; otherwise beta 2 and alfa 1 give gamma (1 + 1) / 2 = 1.
Invariants invariantsOf(const TwissState& t) {
  return {t.betaX,  t.alfaX,   t.betaX != 0.0 ? (1.0 + t.alfaX * t.alfaX) / t.betaX : 0.0,
          t.betaY,  t.alfaY,   t.betaY != 0.0 ? (1.0 + t.alfaY * t.alfaY) / t.betaY : 0.0,
          t.dispX,  t.dispPrX, t.dispY,
          t.dispPrY};
}

// Sums the quadratic form gamma X^2 + 2 alfa X X' + beta X'^2, which stays constant in linear
// motion. With beta 2, alfa 1, gamma 1, X = 1 and X' = -0.5 it is 1 - 1 + 0.5 = 0.5.
RecordSums groupSums(const Invariants& t, const ParticleCoordinates* v, const ParticleStatus* st, size_t n) {
  RecordSums s;
  for (size_t i = 0; i < n; ++i) {
    const double w = st[i].weight;
    s.wAll += w;
    if (st[i].lossCode != 0) continue;
    const ParticleCoordinates& p = v[i];
    const double d = p[5];
    // The part of the offset that comes from the momentum deviation is taken out first, or
    // dispersion would show up as emittance. The largest amplitudes below use the full
    // coordinates, dispersion included.
    const double X = p[0] - t.dx * d, Xp = p[1] - t.dxp * d;
    const double Y = p[2] - t.dy * d, Yp = p[3] - t.dyp * d;
    s.wJx += w * (t.gammaX * X * X + 2.0 * t.alfaX * X * Xp + t.betaX * Xp * Xp);
    s.wJy += w * (t.gammaY * Y * Y + 2.0 * t.alfaY * Y * Yp + t.betaY * Yp * Yp);
    s.wDelta2 += w * d * d;
    s.wAlive += w;
    s.xMax = std::max(s.xMax, std::fabs(p[0]));
    s.yMax = std::max(s.yMax, std::fabs(p[2]));
  }
  return s;
}

// For a matched Gaussian beam the mean of the quadratic form is twice the emittance, hence the
// factor 2. Sums wJx = 0.004 and wAlive = 2 at betaGamma = 1 give 0.004 / 4 = 0.001.
ResultRecord recordOf(const RecordSums& s, double gamma, float abscissa) {
  ResultRecord r;
  r.s = abscissa;
  const double betaGamma = std::sqrt(std::max(0.0, gamma * gamma - 1.0));
  // With no weight alive the beam values stay 0 and nothing is divided by zero.
  if (s.wAlive > 0.0) {
    r.emittanceX = static_cast<float>(betaGamma * s.wJx / (2.0 * s.wAlive));
    r.emittanceY = static_cast<float>(betaGamma * s.wJy / (2.0 * s.wAlive));
    r.rmsDelta = static_cast<float>(std::sqrt(s.wDelta2 / s.wAlive));
    r.xMax = static_cast<float>(s.xMax);
    r.yMax = static_cast<float>(s.yMax);
  }
  r.intensity = s.wAll > 0.0 ? static_cast<float>(s.wAlive / s.wAll) : 0.0f;
  return r;
}

// Rounds up: 256 particles make one group, 257 make two and none make zero.
size_t groupCount(size_t particles) { return (particles + kGroup - 1) / kGroup; }

// The record summed group by group in group order.
ResultRecord groupedRecord(const Invariants& t, double gamma, const std::vector<ParticleCoordinates>& v,
                           const std::vector<ParticleStatus>& st, float abscissa) {
  // Status is read at the same places as the particles, so st must be at least as long as v. The
  // last group may be short: 600 particles give 256, 256 and 88.
  RecordSums total;
  for (size_t g = 0; g < groupCount(v.size()); ++g) {
    const size_t first = g * kGroup, n = std::min(kGroup, v.size() - first);
    total.add(groupSums(t, v.data() + first, st.data() + first, n));
  }
  return recordOf(total, gamma, abscissa);
}

// One beam-line position of one turn, prepared once for all particles.
struct Step {
  // Points into the lattice given to the tracking, which must stay in place while the steps are
  // used.
  const Element* element = nullptr;
  int position = 0;     // 0-based
  double energyIn = 0;  // reference kinetic energy at the entrance
  PassRecord record;    // exact pass
  LinearStep linear;    // fast pass
  bool aperture = false;
};

// A code other than zero takes the particle out of all later steps, so position and turn keep the
// place of the first loss.
void markLost(ParticleStatus& st, int code, int position1, int turn) {
  st.lossCode = code;
  st.position = position1;
  st.turn = turn;
}

// The linear step with the thin kicks of sextupoles and multipoles; an aperture is its own
// exact test.
void fastStep(const OpticsContext& context, const Step& s, int turn, ParticleCoordinates& v,
              ParticleStatus& st) {
  if (s.aperture) {
    // The pass gets a local copy of the energy, because the step itself is shared by all particles
    // and threads.
    double energy = s.energyIn;
    LossRecord loss;
    if (passElement(context, *s.element, energy, s.position, turn, s.record, v, loss) != kPassed ||
        loss.code != 0)
      markLost(st, loss.code != 0 ? loss.code : kLostStopped, s.position + 1, turn);
    return;
  }
  applyLinearStep(s.linear, v, {.thinKicks = true});
  // Written as a negated "within limits" because comparisons with NaN are false: a NaN offset
  // counts as lost. hasNonFinite looks at the coordinates that have no limit here.
  if (!(std::fabs(v[0]) <= kLossLimitCm && std::fabs(v[2]) <= kLossLimitCm) || hasNonFinite(v))
    markLost(st, kLostFar, s.position + 1, turn);
}

void exactStep(const OpticsContext& context, const Step& s, int turn, ParticleCoordinates& v,
               ParticleStatus& st) {
  double energy = s.energyIn;
  LossRecord loss;
  const int result = passElement(context, *s.element, energy, s.position, turn, s.record, v, loss);
  if (result == kPassed && loss.code == 0) return;
  // A pass that ends without a loss code of its own still needs one, since code 0 would mean
  // alive.
  markLost(st, loss.code != 0 ? loss.code : kLostStopped, s.position + 1, turn);
}

// Elements whose pass draws from the program's one random generator: their particles must be
// passed in one order, on one thread.
bool drawsRandomNumbers(const Lattice& lattice) {
  for (size_t i = 0; i < lattice.positions.size(); ++i)
    if (kindOf(lattice.elementAt(i)).random) return true;
  return false;
}

// Runs work(group) for every group on up to `threads` threads.
template <class Work>
void forEachGroup(size_t groups, int threads, const Work& work) {
  std::atomic<size_t> next{0};
  auto run = [&] {
    // The atomic increment hands each group number to one thread only. A fast thread simply takes
    // more groups, so uneven losses do not leave others waiting.
    for (size_t g = next++; g < groups; g = next++) work(g);
  };
  // The calling thread works too, so one fewer is started, and never more than there are groups: 8
  // threads for 3 groups start 2.
  const int extra = std::max(0, std::min(threads, static_cast<int>(groups)) - 1);
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(extra));
  try {
    for (int i = 0; i < extra; ++i) pool.emplace_back(run);
  } catch (const std::exception&) {
    // Without more threads the calling one does all the work.
  }
  run();
  // The threads use next and work by reference, so they must end before this function returns.
  // Those started before a failed start are joined as well.
  for (std::thread& t : pool) t.join();
}

}  // namespace

// Columns 0 and 1 belong to the first mode, columns 2 and 3 to the second. Without coupling (u =
// 0, betaX2 = 0), betaX1 = 4, alfaX1 = 0 and emit1 = 1 give x = 2 g0 and x' = -0.5 g1.
NormalMatrix normalToPhysical(const TwissState4D& t) {
  NormalMatrix m{};
  const double e1 = t.emit1, e2 = t.emit2, u = t.u;
  const double c1 = std::cos(t.nu1), s1 = std::sin(t.nu1), c2 = std::cos(t.nu2), s2 = std::sin(t.nu2);
  const double ax = std::sqrt(std::max(0.0, t.betaX1 * e1)), bx = std::sqrt(std::max(0.0, t.betaX2 * e2));
  const double ay = std::sqrt(std::max(0.0, t.betaY1 * e1)), by = std::sqrt(std::max(0.0, t.betaY2 * e2));
  m[0] = {ax, 0.0, bx * c2, bx * s2};
  // A mode that does not reach this plane has beta 0; its angle terms are then set to 0, as its
  // offset terms already are.
  const double px1 = t.betaX1 > kTiny ? std::sqrt(e1 / t.betaX1) : 0.0;
  const double px2 = t.betaX2 > kTiny ? std::sqrt(e2 / t.betaX2) : 0.0;
  m[1] = {-t.alfaX1 * px1, (u - 1.0) * px1, px2 * (u * s2 - t.alfaX2 * c2), -px2 * (u * c2 + t.alfaX2 * s2)};
  m[2] = {ay * c1, ay * s1, by, 0.0};
  const double py1 = t.betaY1 > kTiny ? std::sqrt(e1 / t.betaY1) : 0.0;
  const double py2 = t.betaY2 > kTiny ? std::sqrt(e2 / t.betaY2) : 0.0;
  m[3] = {py1 * (u * s1 - t.alfaY1 * c1), -py1 * (u * c1 + t.alfaY1 * s1), -t.alfaY2 * py2, (u - 1.0) * py2};
  return m;
}

std::string generateParticles(const TwissState4D& state, const DistributionParameters& p,
                              std::vector<ParticleCoordinates>& particles) {
  if (p.particleCount < 1) return "The number of particles must be at least 1";
  // The negated comparison also refuses a NaN limit, which would pass a plain rMin >= rMax test.
  if (!(p.rMin < p.rMax) || p.rMax <= 0.0)
    return format("No particle can be generated: Rmin=%g must be below Rmax=%g", p.rMin, p.rMax);
  const NormalMatrix m = normalToPhysical(state);
  // Keeps 1 - a * a above zero. The two factors leave the spread of the sum at one: a = 0.6 gives
  // along = 0.8, and 0.36 + 0.64 = 1.
  const double a = std::clamp(p.longitudinalCorrelation, -0.99999, 0.99999);
  const double along = std::sqrt(1.0 - a * a);
  const std::array<double, 4> dispersion{state.dispX, state.dispXpr, state.dispY, state.dispYpr};
  std::vector<ParticleCoordinates> made;
  made.reserve(static_cast<size_t>(p.particleCount));
  const long limit = kDrawsPerParticle * p.particleCount;
  long draws = 0;
  while (static_cast<int>(made.size()) < p.particleCount) {
    // Accepted and refused draws both count. Giving up here leaves the caller's particles as they
    // were, since the new ones are still in made.
    if (draws++ >= limit)
      return format("Only %d of %d particles were accepted in %ld draws: widen Rmin..Rmax",
                    static_cast<int>(made.size()), p.particleCount, limit);
    std::array<double, 6> g;
    double r2 = 0;
    for (double& x : g) {
      x = gaussianRandom();
      r2 += x * x;
    }
    const double r = std::sqrt(r2);
    // The whole set of six is thrown away, not single numbers, because the radius joins all
    // planes. Both limits themselves are accepted.
    if (r < p.rMin || r > p.rMax) continue;
    ParticleCoordinates v{};
    // The same g[5] sets the momentum deviation, the dispersion offset and the correlated part of
    // s, so the three belong together.
    const double delta = g[5] * p.momentumSpread;
    for (size_t row = 0; row < 4; ++row) {
      double sum = 0;
      for (size_t col = 0; col < 4; ++col) sum += m[row][col] * g[col];
      v[row] = sum + dispersion[row] * delta;
    }
    v[4] = (along * g[4] + a * g[5]) * p.bunchLength;
    v[5] = delta;
    made.push_back(v);
  }
  particles = std::move(made);
  return {};
}

// Indices run from 0; a negative count gives an empty list.
std::vector<ParticleStatus> freshStatus(int count) {
  std::vector<ParticleStatus> status(static_cast<size_t>(std::max(0, count)));
  for (size_t i = 0; i < status.size(); ++i) status[i].index = static_cast<int>(i);
  return status;
}

ResultRecord beamRecord(const TwissState& twiss, double gamma,
                        const std::vector<ParticleCoordinates>& particles,
                        const std::vector<ParticleStatus>& status) {
  return groupedRecord(invariantsOf(twiss), gamma, particles, status, 0.0f);
}

TrackingResult trackParticles(const OpticsContext& context, const Lattice& lattice,
                              const TrackingSettings& settings,
                              const std::vector<ParticleCoordinates>& initial,
                              std::vector<ParticleCoordinates>& final, std::vector<ParticleStatus>& status,
                              const TrackingProgress& progress) {
  TrackingResult result;
  const int positions = static_cast<int>(lattice.positions.size());
  if (positions == 0 || initial.empty()) {
    result.end = TrackingEnd::Failed;
    result.message = "There is nothing to track";
    return result;
  }
  const int turns = std::max(1, settings.turns);
  const bool singlePass = turns == 1;
  // A stop position outside the line means its end: 0 or 12 in a line of 10 positions gives 10.
  const int stop =
      settings.outputElement > 0 && settings.outputElement <= positions ? settings.outputElement : positions;
  result.stopPosition = stop;

  final = initial;
  status.resize(initial.size());
  // Only the loss fields are cleared. Entries already there keep their index and weight; entries
  // added by the resize have index 0 and weight 1.
  for (ParticleStatus& st : status) st.lossCode = st.position = st.turn = 0;

  const double mass = lattice.header.Mass;
  // Worker threads show no messages: a message box belongs to the user-interface thread.
  OpticsContext quiet = context;
  quiet.ui = nullptr;

  // The uncoupled functions along the line, from the given start or the header's values.
  std::vector<TwissState> twissAt(static_cast<size_t>(positions) + 1);
  {
    // Entry 0 holds the start and entry i + 1 the exit of position i. This block has its own
    // energy and pitch, so the tracking below begins again from the header's values.
    TwissState t = settings.start.value_or(lineInitialState(lattice.header));
    EigenState eigen = eigenFromTwiss(t);
    twissAt[0] = t;
    double energy = lattice.header.Energy, pitch = lattice.header.tetaY;
    TransferMatrix m;
    for (int i = 0; i < positions; ++i) {
      elementMatrix(quiet, energy, mass, pitch, lattice.elementAt(static_cast<size_t>(i)), m);
      propagate(m, t, eigen);
      twissAt[static_cast<size_t>(i) + 1] = t;
    }
  }

  // A single pass through 10 positions has 11 records, 3 turns have 4. Records beyond lastRecord
  // stay zero.
  const size_t recordCount = singlePass ? static_cast<size_t>(positions) + 1 : static_cast<size_t>(turns) + 1;
  result.records.assign(recordCount, ResultRecord{});
  double energy = lattice.header.Energy;
  result.records[0] =
      groupedRecord(invariantsOf(twissAt[0]), lorentzGamma(energy, mass), final, status, 0.0f);

  const size_t groups = groupCount(final.size());
  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // A line with random elements runs on one thread whatever the settings say. hardware_concurrency
  // may return 0, hence the lower limit of 1 above.
  const int threads = drawsRandomNumbers(lattice) ? 1 : (settings.threads > 0 ? settings.threads : hardware);
  // Partial sums of the records of one turn: per group, per record point of the turn.
  const size_t pointsPerTurn = singlePass ? static_cast<size_t>(stop) : 1;
  // Group g writes point i at g * pointsPerTurn + i, so no two threads share a slot and no lock is
  // needed. With 10 points, group 2 and point 3 use slot 23.
  std::vector<RecordSums> partial(groups * pointsPerTurn);
  std::vector<Invariants> invariants(pointsPerTurn);
  std::vector<Step> steps(static_cast<size_t>(positions));

  double pitch = lattice.header.tetaY;
  double endEnergy = energy;  // after the whole line in the current turn
  bool prepare = true;        // the steps are prepared again only while the energy changes
  for (int turn = 1; turn <= turns; ++turn) {
    const int last = turn == turns ? stop : positions;
    // Done for the whole line even if the last turn stops early. If the energy changed at any
    // element, the next turn prepares again from the energy reached here; otherwise the steps are
    // kept.
    if (prepare) {
      prepare = false;
      for (int i = 0; i < positions; ++i) {
        Step& s = steps[static_cast<size_t>(i)];
        const Element& e = lattice.elementAt(static_cast<size_t>(i));
        s.element = &e;
        s.position = i;
        s.energyIn = energy;
        s.aperture = kindOf(e).aperture;
        // Must come before elementMatrix, which moves energy and pitch on to the exit, while the
        // pass record needs the entrance values.
        preparePassRecord(quiet, e, energy, mass, pitch, i, s.record);
        const double before = energy;
        TransferMatrix m;
        elementMatrix(quiet, energy, mass, pitch, e, m);
        s.linear = prepareLinearStep(e, m, before, energy, mass);
        if (energy != before) prepare = true;
      }
      endEnergy = energy;
    }
    auto exitEnergy = [&](int i) {
      // The exit energy of a position is the entrance energy of the next; the last position has no
      // next and uses the energy after the line.
      return i + 1 < positions ? steps[static_cast<size_t>(i) + 1].energyIn : endEnergy;
    };

    for (size_t k = 0; k < pointsPerTurn; ++k)
      invariants[k] = invariantsOf(twissAt[singlePass ? k + 1 : static_cast<size_t>(last)]);
    // The sums are reused each turn; a slot left over would add an earlier turn to the record.
    std::fill(partial.begin(), partial.end(), RecordSums{});

    forEachGroup(groups, threads, [&](size_t g) {
      const size_t first = g * kGroup, n = std::min(kGroup, final.size() - first);
      ParticleCoordinates* v = final.data() + first;
      ParticleStatus* st = status.data() + first;
      // A group goes through all positions before its thread takes another. On one thread this
      // fixes the order of random draws: group, then position, then particle.
      for (int i = 0; i < last; ++i) {
        const Step& s = steps[static_cast<size_t>(i)];
        if (settings.fast) {
          for (size_t j = 0; j < n; ++j)
            if (st[j].lossCode == 0) fastStep(quiet, s, turn, v[j], st[j]);
        } else {
          for (size_t j = 0; j < n; ++j)
            if (st[j].lossCode == 0) exactStep(quiet, s, turn, v[j], st[j]);
        }
        if (singlePass)
          partial[g * pointsPerTurn + static_cast<size_t>(i)] =
              groupSums(invariants[static_cast<size_t>(i)], v, st, n);
      }
      if (!singlePass) partial[g] = groupSums(invariants[0], v, st, n);
    });

    if (singlePass) {
      float abscissa = 0.0f;
      for (int i = 0; i < last; ++i) {
        RecordSums total;
        for (size_t g = 0; g < groups; ++g) total.add(partial[g * pointsPerTurn + static_cast<size_t>(i)]);
        const Step& s = steps[static_cast<size_t>(i)];
        // The element length is in cm and the record in m: L = 250 adds 2.5.
        abscissa += static_cast<float>(s.element->L / 100.0);
        result.records[static_cast<size_t>(i) + 1] =
            recordOf(total, lorentzGamma(exitEnergy(i), mass), abscissa);
      }
      result.lastRecord = last;
    } else {
      RecordSums total;
      for (size_t g = 0; g < groups; ++g) total.add(partial[g]);
      // With several turns the abscissa is the turn number, not a length.
      result.records[static_cast<size_t>(turn)] =
          recordOf(total, lorentzGamma(exitEnergy(last - 1), mass), static_cast<float>(turn));
      result.lastRecord = turn;
    }
    if (progress.turnDone && !progress.turnDone(turn, turns)) {
      // The record of this turn is already stored. A false answer after the last turn stops
      // nothing, so the result still counts as completed.
      result.end = turn == turns ? TrackingEnd::Completed : TrackingEnd::Stopped;
      return result;
    }
  }
  return result;
}

}  // namespace kelta
