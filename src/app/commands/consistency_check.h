#pragma once
// Consistency Check (suspicious constructions of the analysed lattice) and Compress (a lattice
// file rewritten with every run of drifts between the other elements made one drift).
#include <string>
#include <vector>

#include "app/commands/dialog_table.h"
#include "app/session/session.h"
#include "optics/element_maps.h"

namespace kelta {

// The findings of the check, one line each, ending with "Check is finished".
std::vector<std::string> consistencyFindings(const OpticsContext& context, const Lattice& lattice);

struct CompressionResult {
  bool ok = false;           // false: the element list could not be read
  std::string text;          // the compressed file
  int absorbedElements = 0;  // absorbed elements of the list
  int newDrifts = 0;
};

// Compresses the lines of a lattice file with the settings (the offset as typed).
CompressionResult compressLattice(const std::vector<std::string>& source,
                                  const CompressionSettings& settings);

// The report lines of a compression.
std::vector<std::string> compressionReport(const CompressionResult& result,
                                           const CompressionSettings& settings, const std::string& sourcePath,
                                           const std::string& outputPath);

const DialogTable<CompressionSettings>& compressDialogTable();

void consistencyCheckCommand(Session& session);
void compressCommand(Session& session);

void installConsistencyCommands(Session& session);

}  // namespace kelta
