/*
 * Rewrites a lattice text by reading its element list twice. The first reading collects the
 * lengths of the elements to absorb. The beam line is then walked token by token, summing those
 * lengths until another element ends the run, and the sum is written as one drift. The second
 * reading copies the list without the absorbed lines and appends the new drifts. Output grows in
 * result.text along the way, so the text is complete only when result.ok is true; an early return
 * leaves a partial one.
 */
#include "lattice/compression.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "common/format.h"
#include "common/text_functions.h"
#include "lattice/element.h"
#include "lattice/element_kinds.h"

namespace kelta {

namespace {

constexpr double kSameLength = 0.0001;  // cm
constexpr int kMatrixRows = 6;
constexpr int kNamesPerLine = 9;

// The offset as typed, without its sign; numbers past the integers are held at their limit.
long long driftNumberOffset(const std::string& typed) {
  // Text without a leading number gives 0. The symmetric clamp keeps the negation below from
  // overflowing; "-12" gives 12.
  const long long value = std::clamp<long long>(std::strtoll(typed.c_str(), nullptr, 10), -INT_MAX, INT_MAX);
  return value < 0 ? -value : value;
}

// Type O is absorbed whatever the settings say, and each setting that is on adds one letter. The
// test ignores case, so "o1" counts as type O.
struct Absorbing {
  std::string types = "O";
  explicit Absorbing(const CompressionSettings& s) {
    if (s.removeCorrectors) types += 'K';
    if (s.removeSextupoles) types += 'S';
    if (s.removeSolenoids) types += 'C';
    if (s.removeInstrumentation) types += 'I';
  }
  bool absorbs(char c) const { return c != 0 && types.find(typeLetterOf(c)) != std::string::npos; }
};

bool isComment(const std::string& line) { return !line.empty() && line[0] == '#'; }

char firstNonBlank(const std::string& line) {
  const size_t at = line.find_first_not_of(" \t");
  return at == std::string::npos ? 0 : line[at];
}

// The tokens are views into the line, so they are valid only as long as its text is.
std::vector<std::string_view> tokensOf(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string_view::npos) break;
    const size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
    tokens.push_back(line.substr(at, end - at));
    at = end;
  }
  return tokens;
}

struct NewDrift {
  std::string name;
  double length;
};

// Writes names nine to a line.
class BeamLineWriter {
 public:
  explicit BeamLineWriter(std::string& out) : out_(out) {}
  void write(std::string_view name) {
    out_ += name;
    out_ += ' ';
    lineEmpty_ = false;
    // The ninth name ends its line at once. After 18 names lineEmpty() is true again, and the
    // caller adds no further line end.
    if (++written_ % kNamesPerLine == 0) {
      out_ += '\n';
      lineEmpty_ = true;
    }
  }
  bool lineEmpty() const { return lineEmpty_; }

 private:
  std::string& out_;
  int written_ = 0;
  bool lineEmpty_ = true;
};

}  // namespace

CompressionResult compressLattice(const std::vector<std::string>& source,
                                  const CompressionSettings& settings) {
  CompressionResult result;
  const Absorbing absorbing(settings);
  const long long offset = driftNumberOffset(settings.offset);
  std::string& out = result.text;
  size_t n = 0;
  // Up to and including "begin lattice".
  for (; n < source.size(); ++n) {
    out += source[n] + '\n';
    if (startsWith("begin lattice", source[n])) break;
  }
  if (n >= source.size()) return result;
  const size_t beamLine = ++n;
  size_t endLattice = beamLine;
  while (endLattice < source.size() && !startsWith("end lattice", source[endLattice])) ++endLattice;
  if (endLattice >= source.size()) return result;

  // The element list: the lengths of the absorbed elements.
  size_t beginList = endLattice + 1;
  while (beginList < source.size() && isComment(source[beginList])) ++beginList;
  // Only comment lines may stand between "end lattice" and "begin list"; anything else ends the
  // compression with ok still false.
  if (beginList >= source.size() || !startsWith("begin list", source[beginList])) return result;
  std::vector<std::pair<std::string, double>> lengths;
  size_t endList = beginList + 1;
  for (; endList < source.size() && !startsWith("end list", source[endList]); ++endList) {
    const std::string& line = source[endList];
    if (isComment(line) || isBlankOrComment(line)) continue;
    const ScannedName scanned = scanElementName(line, 0);
    if (scanned.status != ScannedName::Status::Ok) return result;
    const char type = scanned.name[0];
    if (absorbing.absorbs(type)) {
      // Only the first value of the line is read, as the length; it is 0 when the line has none.
      lengths.emplace_back(std::string(scanned.nameView()),
                           readLineValues(std::string_view(line).substr(scanned.next), 1).values[0]);
      ++result.absorbedElements;
    }
    // Matrix rows carry no element name, so they are stepped over before the next name is scanned.
    // A list cut short inside them runs past the end and fails the check below.
    if (hasMatrixLines(type)) endList += kMatrixRows;
  }
  if (endList >= source.size()) return result;

  // A variable reference in the beam line may name absorbed elements the text does not show;
  // their lines then stay in the list, so the compressed file still reads.
  bool references = false;
  for (size_t k = beamLine; k < endLattice; ++k)
    if (!isComment(source[k])) references |= source[k].find('$') != std::string::npos;

  // The beam line.
  std::vector<NewDrift> drifts;
  BeamLineWriter writer(out);
  double accumulated = 0;
  int absorbedTokens = 0;
  // Ends the current run. The token count decides whether there is one, not the length, so a run
  // of total length 0 still gets its drift.
  auto flush = [&] {
    if (absorbedTokens == 0) return;
    const NewDrift* drift = nullptr;
    // Runs of nearly equal length share a drift: with 25 cm already made, a run of 10 + 15.00005
    // cm reuses it, as the difference is below 0.0001.
    for (const NewDrift& d : drifts)
      if (std::fabs(d.length - accumulated) < kSameLength) drift = &d;
    if (!drift) {
      // The number is the count of drifts before this one plus the offset: offset 5 gives oD5,
      // then oD6.
      drifts.push_back({format("oD%lld", static_cast<long long>(drifts.size()) + offset), accumulated});
      drift = &drifts.back();
    }
    writer.write(drift->name);
    accumulated = 0;
    absorbedTokens = 0;
  };
  for (size_t k = beamLine; k < endLattice; ++k) {
    if (isComment(source[k])) continue;
    for (std::string_view token : tokensOf(source[k])) {
      // The scanned name stops at the first '&', so a labelled token still finds its element,
      // while the token itself is written out unchanged.
      const ScannedName scanned = scanElementName(token, 0);
      const std::string name(scanned.nameView());
      const auto found =
          std::find_if(lengths.begin(), lengths.end(), [&](const auto& e) { return e.first == name; });
      // An absorbed token without its element stays, so the next analysis reports it.
      if (absorbing.absorbs(scanned.name[0]) && found != lengths.end()) {
        accumulated += found->second;
        ++absorbedTokens;
        continue;
      }
      // The pending drift must be written before the element that ended its run, or the order
      // along the beam line would change.
      flush();
      writer.write(token);
    }
  }
  // A run that reaches the end of the beam line has no following element to end it.
  flush();
  if (!writer.lineEmpty()) out += " \n";
  out += "end lattice\n";
  for (size_t k = endLattice + 1; k <= beginList; ++k) out += source[k] + '\n';

  // The element list without the absorbed elements, then the new drifts.
  for (size_t k = beginList + 1; k < endList; ++k) {
    const std::string& line = source[k];
    const char first = firstNonBlank(line);
    if (absorbing.absorbs(first) && !references) continue;
    out += line + '\n';
    // Matrix rows are copied together with their element, so that none is tested as an element
    // line of its own.
    if (hasMatrixLines(first) && !isComment(line))
      for (int r = 0; r < kMatrixRows && k + 1 < endList; ++r) out += source[++k] + '\n';
  }
  for (const NewDrift& d : drifts) out += format("%s \t L[cm]=%-8.8lg ", d.name.c_str(), d.length) + '\n';
  out += "end list\n";
  // The blocks after the list (initial conditions, fits) belong to the lattice too.
  for (size_t k = endList + 1; k < source.size(); ++k)
    if (k + 1 < source.size() || !source[k].empty()) out += source[k] + '\n';
  // Counts distinct drifts, not runs: three runs of the same length give 1.
  result.newDrifts = static_cast<int>(drifts.size());
  result.ok = true;
  return result;
}

std::vector<std::string> compressionReport(const CompressionResult& r, const CompressionSettings& s,
                                           const std::string& sourcePath, const std::string& outputPath) {
  // The count is of absorbed lines in the element list, however often the beam line uses them.
  std::string first = format("Source file %s inculudes %d drifts", sourcePath.c_str(), r.absorbedElements);
  if (s.removeSextupoles) first += ", sextupoles";
  if (s.removeSolenoids) first += ", solenoids";
  if (s.removeCorrectors) first += ", and correctors";
  return {first, format("New file %s replaces them by %d", outputPath.c_str(), r.newDrifts)};
}

}  // namespace kelta
