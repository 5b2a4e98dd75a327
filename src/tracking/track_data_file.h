#pragma once
// The track data file: a first line "Kelta Track Data", then one particle a line with its six
// coordinates, its index and its weight. Lines starting with '#' are comments.
#include <string>
#include <string_view>
#include <vector>

#include "tracking/tracking.h"

namespace kelta {

inline constexpr std::string_view kTrackDataHeader = "Kelta Track Data";
inline constexpr const char* kTrackDataFilter = "(*.dat)|*.dat|(*.*)|*.*";
// Files with no more particle lines than this are refused.
inline constexpr int kFewestTrackDataLines = 4;

// The text of the file: the alive particles of `particles` in order.
std::string trackDataText(const std::vector<ParticleCoordinates>& particles,
                          const std::vector<ParticleStatus>& status);

// Writes trackDataText into the file at path; false when it cannot be written.
bool writeTrackDataFile(const std::string& path, const std::vector<ParticleCoordinates>& particles,
                        const std::vector<ParticleStatus>& status);

struct TrackData {
  std::vector<ParticleCoordinates> particles;
  std::vector<ParticleStatus> status;  // every particle alive
};

enum class TrackDataStatus { Read, NotTrackData };

// Reads the text of a file; NotTrackData when the first line is not the header or the file
// holds kFewestTrackDataLines particle lines or fewer.
TrackDataStatus parseTrackData(std::string_view text, TrackData& data);

}  // namespace kelta
