#pragma once
// File|Export|to MAD-X: the analysed lattice as a MAD-X deck that runs as written (BEAM, the
// element definitions, the beam line, USE and a TWISS that writes a TFS table), and the MAD-X
// names of this program's element types, shared with the TFS table of lattice functions.
#include <string>

#include "exchange/conversion.h"
#include "lattice/element.h"
#include "optics/element_maps.h"

namespace kelta {

inline constexpr const char* kExportMadxFilter = "(*.madx)|*.madx|(*.*)|*.*";
inline constexpr const char* kMadxLineName = "MACHINE";

struct MadxExportOptions {
  bool ring = false;      // a periodic TWISS; else one from the header's initial functions
  std::string title;      // the lattice window's title
  std::string date;       // the date text
  std::string twissFile;  // the TFS table the TWISS writes
};

// The deck; its window lines say what MAD-X cannot take as it is here.
ConversionResult exportMadx(const Lattice& lattice, const OpticsContext& context,
                            const MadxExportOptions& options);

// The MAD-X keyword of an element as it stands in the deck ("DIPEDGE" for an edge without its
// bend next to it).
const char* madxKeyword(const Element& element, bool edgeOfBend);

// "POSITRON" or "PROTON" for those masses [MeV], else "ION": MAD-X takes the mass and charge
// given with it.
const char* madxParticle(double mass);

// Whether the position holds a G element next to a dipole, whose edge it is.
bool isEdgeOfBend(const Lattice& lattice, size_t position);

}  // namespace kelta
