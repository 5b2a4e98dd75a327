#pragma once
// The SpaceChargeBlock of the lattice text: the beam current of the space-charge envelopes and
// the bunch parameters the tracking reads from the same block.
#include <array>
#include <string_view>

#include "coupled/beta_block.h"

namespace kelta {

inline constexpr const char* kSpaceChargeCaption = "Space charge";
inline constexpr std::string_view kSpaceChargeBlockStart = "SpaceChargeBlock";
inline constexpr std::string_view kSpaceChargeBlockEnd = "EndSpaceChargeBlock";

// What the block holds; a plain record for every reader of the block.
struct SpaceChargeSettings {
  double current = 0;      // A
  double bunchLength = 0;  // cm
  double dPP = 0;          // relative momentum spread
  double alpha = 0;        // correlation parameter in [-1, 1]
  double sOffset = 0;      // longitudinal offset [cm]
};

// The four lines of a new block.
const std::array<const char*, 4>& defaultSpaceChargeBlock();

// Reads the block searched from the text's "end list" line. A missing block is offered for
// creation (and the read fails either way). Returns 0, or 1 after a message.
int readSpaceChargeBlock(BetaBlockText& block, SpaceChargeSettings& settings);

}  // namespace kelta
