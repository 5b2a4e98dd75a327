#pragma once
// File|Export: the analysed lattice written as a MAD input deck, a RESOLVE file or a DIMAD deck
// for the Varen model server.
#include <string>

#include "exchange/conversion.h"
#include "lattice/element.h"
#include "optics/element_maps.h"

namespace kelta {

inline constexpr const char* kExportDoneCaption = "Export is done to file";
inline constexpr const char* kZeroLengthWarning = "Element does not have zero length in Kelta file";

struct ExportOptions {
  bool hideFirstLetter = false;  // "Hide the first letter of element names"
  bool linacCavities = false;    // "Convert RF cavities to the linac style cavity (LCAV)"
  std::string title;             // the lattice window's title
  std::string date;              // the 24-character date text with its line end
};

enum class ExportFormat { Mad, Resolve, VarenDimad };

// The context serves the W cavities, whose exit energy comes from their map.
ConversionResult exportMad(const Lattice& lattice, const OpticsContext& context,
                           const ExportOptions& options);
ConversionResult exportResolve(const Lattice& lattice, const OpticsContext& context,
                               const ExportOptions& options);
ConversionResult exportVarenDimad(const Lattice& lattice, const OpticsContext& context,
                                  const ExportOptions& options);
ConversionResult exportLattice(ExportFormat format, const Lattice& lattice, const OpticsContext& context,
                               const ExportOptions& options);

}  // namespace kelta
