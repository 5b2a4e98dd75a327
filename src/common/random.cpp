/*
 * Steps one shared state: gaussianRandom uses up twelve nextRandom values per call, and restoring
 * a saved state replays the same sequence.
 */
#include "common/random.h"

namespace kelta {

namespace {
std::uint32_t state = 1;
}

int nextRandom() {
  state = state * 22695477u + 1u;
  return static_cast<int>((state >> 16) & 32767u);
}

double gaussianRandom() {
  double sum = 0.0;
  for (int i = 0; i < 12; ++i) sum += static_cast<double>(nextRandom()) / kRandomMax;
  return sum - 6.0;
}

std::uint32_t randomState() { return state; }
void setRandomState(std::uint32_t s) { state = s; }

}  // namespace kelta
