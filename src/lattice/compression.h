#pragma once
// Compress: a lattice file rewritten with every run of drifts between the other elements made
// one drift, and the element types asked for absorbed into the drifts.
#include <string>
#include <vector>

namespace kelta {

struct CompressionSettings {
  std::string offset = "0";  // as typed: the number of the first new drift, its sign dropped
  bool removeCorrectors = false;
  bool removeSextupoles = false;
  bool removeSolenoids = false;
  bool removeInstrumentation = false;
};

struct CompressionResult {
  bool ok = false;           // false: the element list could not be read
  std::string text;          // the compressed file
  int absorbedElements = 0;  // absorbed elements of the list
  int newDrifts = 0;
};

// Compresses the lines of a lattice file with the settings.
CompressionResult compressLattice(const std::vector<std::string>& source,
                                  const CompressionSettings& settings);

// The report lines of a compression.
std::vector<std::string> compressionReport(const CompressionResult& result,
                                           const CompressionSettings& settings, const std::string& sourcePath,
                                           const std::string& outputPath);

}  // namespace kelta
