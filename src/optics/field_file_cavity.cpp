// W: the cavity whose axial field comes from a file reference slot. The integrated physical map
// is brought to the normalised form of the other accelerating elements and checked.
#include <cmath>
#include <optional>

#include "common/format.h"
#include "optics/cavity_field.h"
#include "optics/element_maps_detail.h"

namespace kelta::detail {

namespace {
constexpr const char* kCavityCaption = "Runtime err. for ODE integr. in cavity ";
constexpr double kSmallestM01 = 1e-6;  // a smaller M[0][1] is not divided by
}  // namespace

// W: L, A [MeV] in G, Phase [deg] in S, WaveL [cm] in Tilt, FileRef in N.
void fieldFileCavityMatrix(const OpticsContext& context, const Element& e, double& energy, double mass,
                           TransferMatrix& m) {
  const Lattice* lattice = context.lattice;
  if (lattice == nullptr || e.N < 0 || e.N >= kFileReferenceSlots ||
      lattice->fileReferences[static_cast<size_t>(e.N)].empty()) {
    placeDrift(m, e.L);  // no field to integrate
    return;
  }
  const ControlParameters defaults;
  const ControlParameters& control = context.control != nullptr ? *context.control : defaults;
  double exitEnergy = energy;
  int code;
  {
    std::optional<BusyScope> busy;
    if (context.ui != nullptr) busy.emplace(*context.ui);
    code = cavityFieldMap(lattice->fileReferences[static_cast<size_t>(e.N)], energy, mass, e,
                          control.stepsPerWavelength, m, exitEnergy);
  }
  const double scale = std::sqrt(momentumMeV(exitEnergy, mass) / momentumMeV(energy, mass));
  for (int i : {0, 2})
    for (int r = i; r < i + 2; ++r)
      for (int c = i; c < i + 2; ++c) m[r][c] *= scale;
  const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  if (context.ui != nullptr) {
    if (code == kCavityOk && std::fabs(det - 1.0) > control.cavityAccuracy)
      context.ui->message(format("Poor accuracy(%e of required %e).Correct parameters in View/Control menu",
                                 std::fabs(det - 1.0), control.cavityAccuracy),
                          kCavityCaption);
    else if (code != kCavityOk)
      context.ui->message(cavityErrorText(code), kCavityCaption);
  }
  // The field is axially symmetric: both blocks equal; restore their unit determinant.
  if (std::fabs(m[0][1]) > kSmallestM01) m[1][0] = m[3][2] = (m[0][0] * m[1][1] - 1.0) / m[0][1];
  energy = exitEnergy;
}

}  // namespace kelta::detail
