#pragma once
// The program's one random generator: state = state * 22695477 + 1 (mod 2^32), value =
// (state >> 16) & 32767, starting from state 1. One shared state, so the same sequence of
// commands gives the same particles in every run.
#include <cstdint>

namespace kelta {

constexpr int kRandomMax = 32767;

int nextRandom();
// Sum of 12 uniform numbers in [0, 1] minus 6: mean 0, deviation 1, approximately normal.
double gaussianRandom();

std::uint32_t randomState();
void setRandomState(std::uint32_t state);

}  // namespace kelta
