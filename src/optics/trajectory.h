#pragma once
// Trajectories through the beam line and the closed orbit of a ring; the excited-orbit step
// of the lattice analysis.
#include "common/settings.h"
#include "lattice/analysis.h"
#include "optics/transfer_matrix.h"

namespace kelta {

// Reads the (x, x'), (y, y'), (s, dP/P) lines of the TrajParamBlock into v, or with writeOnly
// writes v into them. With rewrite the lines read are written back in canonical form; with
// keepLongitudinal (the 4D closure) the s/dP/P line is never written. Returns 1 when the block
// is missing: the user is asked whether to append the default block, and v is zeroed.
int readTrajBlock(AnalysisContext& context, bool rewrite, bool writeOnly, bool keepLongitudinal,
                  ParticleVector& v);

// The default TrajParamBlock lines.
const std::array<const char*, 5>& defaultTrajBlock();

}  // namespace kelta
