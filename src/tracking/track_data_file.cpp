/*
 * Turns a tracked beam into text and reads such text back. Writing puts out a header line and then
 * one line for each alive particle; reading checks the header, counts the usable lines and then
 * goes over them again to fill the result. Both reading passes share one line splitter and one
 * test of what a particle line is, so the count and the fill agree.
 */
#include "tracking/track_data_file.h"

#include <array>
#include <cmath>
#include <span>

#include "common/format.h"
#include "common/text_functions.h"

namespace kelta {

namespace {

constexpr size_t kLongestHeaderLine = 255;
constexpr int kNumbersPerLine = 8;

// The next line of the text without its line end; false at the end.
bool nextLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  const size_t end = text.find('\n');
  line = text.substr(0, end);
  // A last line without a line end is still returned: "a\r\nb" gives "a", then "b", then false.
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

// An index written into the file, kept inside int.
int indexOf(double value, int ordinal) {
  if (!std::isfinite(value)) return ordinal;
  // Casting a double outside the range of int is undefined, so such values are clamped first: 3e9
  // gives 2147483647, while 2.7 is cut to 2.
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(value);
}

// The count of numbers of a particle line, 0 for other lines: comments, fewer than six numbers,
// or a number that is not finite ("nan", "inf"), which no particle can carry.
int particleNumbers(std::string_view line, std::array<double, kNumbersPerLine>& numbers) {
  if (!line.empty() && line[0] == '#') return 0;
  const int n = parseReals(line, std::span<double>(numbers));
  if (n < 6) return 0;
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(numbers[static_cast<size_t>(i)])) return 0;
  return n;
}

}  // namespace

std::string trackDataText(const std::vector<ParticleCoordinates>& particles,
                          const std::vector<ParticleStatus>& status) {
  std::string text(kTrackDataHeader);
  text += '\n';
  for (size_t i = 0; i < particles.size() && i < status.size(); ++i) {
    if (status[i].lossCode != 0) continue;
    for (double value : particles[i]) text += format("%g  \t", value);
    text += format("%d \t%g", status[i].index, status[i].weight);
    text += '\n';
  }
  return text;
}

TrackDataStatus parseTrackData(std::string_view text, TrackData& data) {
  std::string_view rest = text, line;
  if (!nextLine(rest, line)) return TrackDataStatus::NotTrackData;
  if (!startsWith(kTrackDataHeader, line.substr(0, kLongestHeaderLine))) return TrackDataStatus::NotTrackData;
  std::array<double, kNumbersPerLine> numbers{};
  int count = 0;
  // Counts on a copy of the view, so that rest still stands just after the header for the second
  // pass.
  for (std::string_view r = rest; nextLine(r, line);)
    if (particleNumbers(line, numbers) > 0) ++count;
  if (count <= kFewestTrackDataLines) return TrackDataStatus::NotTrackData;
  // Filled apart from data, which is replaced in one move at the end and keeps its old contents
  // when the text is refused.
  TrackData read;
  read.particles.reserve(static_cast<size_t>(count));
  read.status.reserve(static_cast<size_t>(count));
  while (nextLine(rest, line)) {
    const int n = particleNumbers(line, numbers);
    if (n == 0) continue;
    const int ordinal = static_cast<int>(read.particles.size());
    ParticleCoordinates v{};
    for (size_t i = 0; i < 6; ++i) v[i] = numbers[i];
    ParticleStatus st;
    // A line of six numbers read as the third particle gets index 2 and weight 1; a seventh number
    // replaces the index and an eighth the weight.
    st.index = n >= 7 ? indexOf(numbers[6], ordinal) : ordinal;
    st.weight = n >= 8 ? numbers[7] : 1.0;
    read.particles.push_back(v);
    read.status.push_back(st);
  }
  data = std::move(read);
  return TrackDataStatus::Read;
}

bool writeTrackDataFile(const std::string& path, const std::vector<ParticleCoordinates>& particles,
                        const std::vector<ParticleStatus>& status) {
  return writeWholeFile(path, trackDataText(particles, status));
}

}  // namespace kelta
