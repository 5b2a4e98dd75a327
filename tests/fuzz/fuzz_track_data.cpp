// Feeds arbitrary text to the track data file reader and writes what it read back out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tracking/track_data_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kelta::TrackData read;
  if (kelta::parseTrackData(input, read) == kelta::TrackDataStatus::Read) {
    const std::string text = kelta::trackDataText(read.particles, read.status);
    kelta::TrackData again;
    kelta::parseTrackData(text, again);
  }
  return 0;
}
