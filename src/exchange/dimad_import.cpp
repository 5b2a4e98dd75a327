/*
 * Turns the text of a DIMAD listing into the text of a Kelta lattice in one forward pass: the
 * lattice functions and start position, then the magnet blocks, then the machine layout. The
 * stages share next_, the line where the next search begins, so run() has to call them in this
 * order. Magnets are stored by name, and the layout looks its names up there; a name not found
 * becomes a drift whose length follows from the positions. The element definitions are written
 * last because the drifts are known only once the layout has been read. A stage that fails leaves
 * its message in windowLines and the result's ok at false.
 */
#include "exchange/dimad_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/format.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "exchange/import_common.h"

namespace kelta {

namespace {

constexpr size_t kMaxMagnets = 20000;
constexpr size_t kMaxBlockLines = 9;
constexpr size_t kMaxBlockText = 1072;
constexpr size_t kMaxMagnetName = 9;
constexpr size_t kLayoutLineWidth = 100;  // layout lines are wider; a shorter one ends the layout
constexpr int kNamesPerLine = 10;

// The parameter keywords of a magnet block, in the order they are tried; the first nine are kept.
enum Parameter {
  Length,
  BendingAngle,
  BendingRadius,
  HalfGap,
  FieldIndexN,
  EntranceAngle,
  ExitAngle,
  TiltAngle,
  Strength,
  kStoredParameters
};
// The first nine stand in the order of Parameter, because the index found here is also the index
// into Magnet::values. The others are recognised so that a block containing them can still be read
// past them.
constexpr std::array<const char*, 17> kParameterKeywords{"LENGTH",
                                                         "BENDING ANGLE",
                                                         "BENDING RADIUS",
                                                         "HALFGAP",
                                                         "FIELD INDEX N",
                                                         "ENTRANCE ANGLE",
                                                         "EXIT ANGLE",
                                                         "TILT ANGLE",
                                                         "STRENGTH",
                                                         "INDUCTION",
                                                         "FIELD INDEX BETA",
                                                         "ENTRANCE CURVATURE",
                                                         "EXIT CURVATURE",
                                                         "HALF APERTURE",
                                                         "FOCAL LENGTH",
                                                         "POLE TIP INDUCTION",
                                                         "INTEGRATED STRENGTH"};
// The opening bracket is matched before these are tried. The closing one belongs to each entry, so
// that "/M)" does not match the beginning of "/M**2)".
constexpr std::array<const char*, 7> kDimensions{"/M)", "/M**2)", "/M**3)", "M)", "M.)", "DEG)", "KG)"};

struct Magnet {
  std::string name;  // as in the listing
  // Also the first letter of the written element name: 'b' bend, 'q' quadrupole, 's' sextupole,
  // and 'o' when no parameter in the block chose another type.
  char type = 'o';
  // In the listing's units, metres and degrees; writeElements converts them. A parameter the block
  // does not give stays 0.
  std::array<double, kStoredParameters> values{};
};

std::string_view trimmedStart(std::string_view s) {
  const size_t i = s.find_first_not_of(" \t");
  return i == std::string_view::npos ? std::string_view{} : s.substr(i);
}

bool isBlank(std::string_view s) { return trimmedStart(s).empty(); }

class DimadImport {
 public:
  DimadImport(std::string_view text, const ImportPaths& paths, double mass)
      : lines_(fileLines(text)), paths_(paths) {
    // Set before anything is read, since readHeader subtracts the mass from the listed energy.
    header_.Mass = mass;
  }
  ConversionResult run();

 private:
  void say(const std::string& message, const std::string& second = {}) {
    r_.windowLines.push_back(message + "    " + second);
  }
  // The index of the first line from next_ on that begins (after blanks) with the text.
  std::optional<size_t> find(std::string_view prefix);
  // Like find, it leaves next_ alone; the caller moves it once the line has been used.
  std::optional<size_t> nextNonBlank(size_t from) const;
  bool readHeader();
  // End means the magnet section is over and the layout can be read; Failed means a message has
  // been added and the conversion must stop.
  enum class BlockStatus { Read, End, Failed };
  BlockStatus readMagnet();
  // The block's text joined from its lines; starts holds where each line begins in it, first the
  // index of its first line.
  struct Block {
    std::string text;
    std::vector<size_t> starts;
    size_t firstLine = 0;
    // With lines beginning at 0 and 41 and firstLine 120, position 50 has two starts at or before
    // it and gives 122, the number counted from 1 of the line with index 121.
    int lineAt(size_t pos) const {
      const auto after = std::upper_bound(starts.begin(), starts.end(), pos);
      return static_cast<int>(firstLine + static_cast<size_t>(after - starts.begin()));  // counted from 1
    }
  };
  bool parseParameters(const Block& block, Magnet& m);
  // The numbers of a line of the listing; false after the message refusing one of them.
  template <size_t N>
  bool numbers(size_t lineIndex, std::array<double, N>& values) {
    const std::string refused =
        readForeignNumbers(lines_[lineIndex], values, paths_.input, static_cast<int>(lineIndex) + 1);
    if (refused.empty()) return true;
    r_.windowLines.push_back(refused);
    return false;
  }
  bool readLayout();
  void writeElements();

  std::vector<std::string> lines_;
  ImportPaths paths_;
  ConversionResult r_;
  LatticeHeader header_;
  size_t next_ = 0;
  std::vector<Magnet> magnets_;
  std::unordered_map<std::string, size_t> magnetOfName_;
  std::vector<std::pair<std::string, double>> drifts_;
  std::unordered_map<std::string, size_t> driftOfName_;
};

std::optional<size_t> DimadImport::find(std::string_view prefix) {
  for (size_t i = next_; i < lines_.size(); ++i)
    if (startsWith(prefix, trimmedStart(lines_[i]))) return i;
  return std::nullopt;
}

std::optional<size_t> DimadImport::nextNonBlank(size_t from) const {
  for (size_t i = from; i < lines_.size(); ++i)
    if (!isBlank(lines_[i])) return i;
  return std::nullopt;
}

// Needs three landmarks in order: the "ELEMENT # BETAX" heading, the "HARDWARE" line and the
// "VALUES ARE FOR ENERGY" line. The numbers stand on the next line that is not blank after each of
// the first two. On success next_ is just behind the third, where the magnet blocks are looked
// for.
bool DimadImport::readHeader() {
  std::optional<size_t> functions;
  for (size_t i = 0; i < lines_.size() && !functions; ++i) {
    const std::string_view t = trimmedStart(lines_[i]);
    if (!startsWith("ELEMENT", t)) continue;
    const std::string_view rest = trimmedStart(t.substr(7));
    if (startsWith("#", rest) && startsWith("BETAX", trimmedStart(rest.substr(1)))) functions = i;
  }
  const std::optional<size_t> values = functions ? nextNonBlank(*functions + 1) : std::nullopt;
  if (!values) {
    say("Initial lattice functions were not found in the file", paths_.input);
    return false;
  }
  // Columns are beta and alfa for x, the same for y, then dispersion and its slope for x and y.
  // Only the lengths are scaled to centimetres. Columns missing at the end of the line read as 0.
  std::array<double, 8> f{};
  if (!numbers(*values, f)) return false;
  header_.BetaX = kCentimetresPerMetre * f[0];
  header_.AlfaX = f[1];
  header_.BetaY = kCentimetresPerMetre * f[2];
  header_.AlfaY = f[3];
  header_.DispersX = kCentimetresPerMetre * f[4];
  header_.Dsp_PrimeX = f[5];
  header_.DispersY = kCentimetresPerMetre * f[6];
  header_.DspPrimeY = f[7];

  next_ = *values + 1;
  const std::optional<size_t> hardware = find("HARDWARE");
  const std::optional<size_t> hardwareValues = hardware ? nextNonBlank(*hardware + 1) : std::nullopt;
  if (!hardwareValues) {
    say("Energy and the initial position were not found in the file", paths_.input);
    return false;
  }
  std::array<double, 7> h{};
  if (!numbers(*hardwareValues, h)) return false;
  // The listing gives the total energy in GeV while the lattice keeps the kinetic energy in MeV: 1
  // GeV with a mass of 0.511006 MeV becomes 999.488994.
  header_.Energy = kMeVPerGeV * h[0] - header_.Mass;
  header_.S = kCentimetresPerMetre * h[1];
  header_.X = kCentimetresPerMetre * h[2];
  header_.Y = kCentimetresPerMetre * h[3];
  header_.Z = kCentimetresPerMetre * h[4];
  header_.tetaX = h[5];
  header_.tetaY = h[6];
  // One more non-blank line is passed over before the energy line is searched for. If there is
  // none, next_ goes to the end, so the search fails and the premature end is reported.
  const std::optional<size_t> skipped = nextNonBlank(*hardwareValues + 1);
  next_ = skipped ? *skipped + 1 : lines_.size();
  const std::optional<size_t> energy = find("VALUES ARE FOR ENERGY");
  if (!energy) {
    say("Premature End of FILE at reading parameters of the magnets", paths_.input);
    return false;
  }
  next_ = *energy + 1;
  return true;
}

// Reads "KEYWORD = value (dimension)" groups until the text is used up; the dimension may be
// absent. From "LENGTH = 0.5 (M) STRENGTH = 1.2 (/M**2)" it stores 0.5 and 1.2 and sets the type
// to 'q'. False means a message has already been added.
bool DimadImport::parseParameters(const Block& block, Magnet& m) {
  const std::string_view text = block.text;
  size_t pos = 0;
  while (true) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos >= text.size()) return true;
    const std::string_view rest = text.substr(pos);
    size_t keyword = 0;
    while (keyword < kParameterKeywords.size() && !startsWith(kParameterKeywords[keyword], rest)) ++keyword;
    // Whatever stands between the keyword and the equals sign is skipped unchecked.
    const size_t equals = text.find('=', pos);
    if (keyword == kParameterKeywords.size() || equals == std::string_view::npos) {
      say("Unknown parameter in line:", std::string(rest));
      return false;
    }
    pos = equals + 1;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    // An opening bracket ends the value as a blank does, so "0.5(M)" splits correctly; the minimum
    // covers a value that runs to the end of the text.
    const size_t end = std::min(text.find_first_of(" (", pos), text.size());
    const ValueRead value = readForeignValue(text.substr(pos, end - pos),
                                             {paths_.input, block.lineAt(pos), kParameterKeywords[keyword]});
    if (!value.refusal.empty()) {
      r_.windowLines.push_back(value.refusal);
      return false;
    }
    pos = end;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    std::string_view dimension;
    if (pos < text.size() && text[pos] == '(') {
      const std::string_view after = text.substr(pos + 1);
      size_t d = 0;
      while (d < kDimensions.size() && !startsWith(kDimensions[d], after)) ++d;
      if (d == kDimensions.size()) {
        say("Unknown dimension in the line:", std::string(text.substr(pos)));
        return false;
      }
      dimension = kDimensions[d];
      pos += 1 + dimension.size();
    }
    // Values of the later keywords had to be readable too, but are dropped here, as Magnet has no
    // place for them.
    if (keyword < kStoredParameters) m.values[keyword] = value.value;
    if (keyword == BendingAngle) m.type = 'b';
    // Only the dimension tells the two magnets apart: a strength per cubic metre is a sextupole,
    // and one with another dimension or none is a quadrupole.
    if (keyword == Strength) m.type = dimension == "/M**3)" ? 's' : 'q';
  }
}

// Takes one block: the "ELEMENT:" line and the lines after it up to a blank one, at most
// kMaxBlockLines. A line that begins otherwise ends the section and next_ stays on it, so the
// layout search starts there.
DimadImport::BlockStatus DimadImport::readMagnet() {
  const std::optional<size_t> start = nextNonBlank(next_);
  if (!start) {
    say("Premature End of FILE at reading parameters of the magnets", paths_.input);
    return BlockStatus::Failed;
  }
  next_ = *start;
  const std::string_view head = trimmedStart(lines_[*start]);
  if (!startsWith("ELEMENT:", head)) return BlockStatus::End;
  if (magnets_.size() >= kMaxMagnets) {
    say("Number of magnets in the source file exceeds limit ", paths_.input);
    return BlockStatus::End;
  }
  Magnet m;
  const std::string_view afterColon = trimmedStart(head.substr(8));
  // The name ends at the first blank or tab, or after kMaxMagnetName characters, whichever comes
  // first.
  m.name = std::string(afterColon.substr(0, std::min(afterColon.find_first_of(" \t"), kMaxMagnetName)));
  Block block;
  block.firstLine = *start + 1;
  size_t i = *start + 1;
  for (size_t n = 0; n < kMaxBlockLines && i < lines_.size() && !isBlank(lines_[i]); ++n, ++i) {
    // The blank keeps the last word of one line from running into the first of the next. It is
    // added before the start is recorded, so that lineAt counts it with the earlier line.
    if (!block.text.empty()) block.text += ' ';
    block.starts.push_back(block.text.size());
    block.text += lines_[i];
  }
  next_ = i;
  if (block.text.size() > kMaxBlockText) {
    say("Line describing an element is too long:", m.name);
    return BlockStatus::Failed;
  }
  if (!parseParameters(block, m)) return BlockStatus::Failed;
  // The index is stored before the push, when magnets_.size() is still the place the magnet will
  // take. The first definition of a name is kept; a repeated or empty name only adds an entry to
  // the skipped list.
  if (!m.name.empty() && magnetOfName_.emplace(m.name, magnets_.size()).second)
    magnets_.push_back(std::move(m));
  else
    r_.summary.skipped.push_back((m.name.empty() ? std::string("(no name)") : m.name) + " (defined twice)");
  // Skipped blocks count as read too.
  ++r_.summary.read;
  return BlockStatus::Read;
}

// Appends the beam line to the output as element names and collects the drifts on the way. A
// magnet advances the running position by its own length, a drift sets it to the position listed
// for it.
bool DimadImport::readLayout() {
  const std::optional<size_t> title = find("THE SXYZ COORDINATES");
  if (title) next_ = *title + 1;
  const std::optional<size_t> columns = title ? find("#") : std::nullopt;
  if (!columns) {
    say("The machine layout was not found in the file", paths_.input);
    return false;
  }
  // End of the beam line so far in centimetres, starting from the header's S. After a 0.5 m magnet
  // from S = 0 it is 50, and a drift then listed at 2 m gets 200 - 50 = 150 cm.
  double sEnd = header_.S;
  int names = 0;
  std::string& out = r_.output;
  for (size_t i = *columns + 1; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    if (isBlank(line)) continue;
    // A short line ends the layout only once two different drifts are known; before that it is
    // read like any other line.
    if (line.size() < kLayoutLineWidth && drifts_.size() > 1) break;
    const std::vector<std::string> words = splitArguments(line, 3);
    // The name is the second word and the position the third, so a line with fewer words holds no
    // element.
    if (words.size() < 3) continue;
    const std::string name = words[1];
    const ValueRead position = readForeignValue(words[2], {paths_.input, static_cast<int>(i) + 1, "3"});
    if (!position.refusal.empty()) {
      r_.windowLines.push_back(position.refusal);
      return false;
    }
    const double s = kCentimetresPerMetre * position.value;
    if (const auto m = magnetOfName_.find(name); m != magnetOfName_.end()) {
      const Magnet& magnet = magnets_[m->second];
      sEnd += kCentimetresPerMetre * magnet.values[Length];
      // A bend becomes its entrance edge, body and exit edge, for example "gB1 bB1 GB1".
      // writeElements has to define exactly these names.
      out += magnet.type == 'b' ? "g" + name + " b" + name + " G" + name + " " : magnet.type + name + " ";
    } else {
      // Cut one character shorter because the 'o' written in front takes a place in the name. The
      // cut name is also the key, so the list and the definitions agree.
      const std::string drift = name.substr(0, kNameLength - 1);
      // The first occurrence of a name fixes the length of its drift.
      if (driftOfName_.emplace(drift, drifts_.size()).second) drifts_.emplace_back(drift, s - sEnd);
      sEnd = s;
      out += "o" + drift + " ";
    }
    // A bend counts as one name here although it writes three.
    if (++names % kNamesPerLine == 0) out += "\n";
  }
  return true;
}

// Writes the magnets in the order of the listing, then the drifts in the order the layout first
// used them. Strengths are turned into fields with the rigidity at the start energy.
void DimadImport::writeElements() {
  const double br = rigidity(header_.Energy, header_.Mass);
  std::string& out = r_.output;
  auto line = [&](const Element& e) {
    out += formatElement(e) + " \n";
    ++r_.summary.written;
  };
  for (const Magnet& m : magnets_) {
    const std::array<double, kStoredParameters>& v = m.values;
    Element e = scratchElement(std::string(1, m.type) + m.name);
    e.L = kCentimetresPerMetre * v[Length];
    e.Tilt = v[TiltAngle];
    switch (m.type) {
      case 'b': {
        // The field is rigidity times bending angle in radians over length; a bend without length
        // gets 0 instead of a division by zero.
        e.B = e.L != 0 ? br * (v[BendingAngle] * kDegToRad) / e.L : 0.0;
        // The gradient is -n B / rho, with rho = br / B put in.
        e.G = br != 0 ? -e.B * e.B * v[FieldIndexN] / br : 0.0;
        const double gap = kCentimetresPerMetre * v[HalfGap];
        // Both edges take the field and tilt of the body; each has its own angle, and with it its
        // own effective length from the common gap.
        line(edgeElement("g" + m.name, e.B, v[EntranceAngle],
                         fringeEffectiveLength(v[EntranceAngle] * kDegToRad, gap), e.Tilt));
        line(e);
        line(edgeElement("G" + m.name, e.B, v[ExitAngle],
                         fringeEffectiveLength(v[ExitAngle] * kDegToRad, gap), e.Tilt));
        // The body has been written between its edges, so the line() after the switch must not
        // write it again.
        continue;
      }
      case 'q': e.G = fieldOfStrength(v[Strength], 2, br); break;
      case 's': e.S = fieldOfStrength(v[Strength], 3, br); break;
      default: break;
    }
    line(e);
  }
  for (const auto& [name, length] : drifts_) {
    // The length is already in centimetres, being a difference of scaled positions.
    out += format("o%s   L[cm]=%-8.8lg ", name.c_str(), length) + "\n";
    ++r_.summary.written;
  }
}

// Builds the output in file order. The header text ends with the "begin lattice" line, so the
// names from readLayout follow it directly, and the element list comes after "end lattice".
ConversionResult DimadImport::run() {
  if (!readHeader()) return r_;
  r_.output = "Kelta\n";
  r_.output += format("# Converted from DIMAD output file: %s\n", paths_.input.c_str());
  r_.output += importHeaderText(header_, ImportStyle::Dimad);
  say("Begin reading of magnet parameters ", paths_.input);
  while (true) {
    const BlockStatus status = readMagnet();
    if (status == BlockStatus::Failed) return r_;
    if (status == BlockStatus::End) break;
  }
  say("Begin reading of the machine layout ", paths_.input);
  if (!readLayout()) return r_;
  r_.output += "\nend lattice \nbegin list \n";
  writeElements();
  r_.output += "end list \n";
  // The finished text has to pass the program's own analysis before ok is set; on a fault the text
  // stays in output but the conversion counts as failed.
  if (const std::string fault = convertedLatticeFault(r_.output); !fault.empty()) {
    r_.windowLines.push_back("The converted lattice does not analyse: " + fault);
    return r_;
  }
  say("Conversion done to file ", paths_.output);
  r_.ok = true;
  return r_;
}

}  // namespace

ConversionResult importDimad(std::string_view text, const ImportPaths& paths, double mass) {
  return DimadImport(text, paths, mass).run();
}

}  // namespace kelta
