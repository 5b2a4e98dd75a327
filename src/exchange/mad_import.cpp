/*
 * Converts a MAD Twiss output file into lattice text. MadImport::run checks the title line, finds
 * the INITIAL record, asks the caller for the beam and takes the starting optics; readRecords then
 * loads all the five-line records before anything but the title is written. writeBeamLine and
 * writeElements go over the same records, one for the order and one for the parameters, and must
 * derive equal names. The beam energy is followed through the cavities, as strengths become fields
 * by the local rigidity. The finished text has to pass an analysis before the result is marked ok.
 */
#include "exchange/mad_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "common/format.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "exchange/import_common.h"
#include "lattice/element.h"

namespace kelta {

namespace {

// The first two lines of an element record are used, the other three are passed over.
constexpr int kRecordLines = 5;
constexpr size_t kKeywordLength = 4;
constexpr size_t kMadNameLength = 16;  // the name field of a record (A16)
constexpr size_t kLineWidth = 70;
constexpr int kMaxHeaderFields = 10;
// Proposed in MeV when the INITIAL line has too few fields to hold an energy.
constexpr const char* kDefaultTotalEnergy = "8000.";
constexpr double kMetresToCm = kCentimetresPerMetre;
constexpr double kCavityWaveNumber = 29979.2458;  // c [cm/us]: wave length [cm] = this / f [MHz]
constexpr double kEdgeFieldGap = 0.0;

enum class MadKind { Drift, RBend, SBend, Quad, Sext, Kick, Mult, Cavity, Monitor, Marker, Solenoid };

struct MadKeyword {
  const char* keyword;
  char letter;
  MadKind kind;
};

constexpr std::array<MadKeyword, 20> kMadKeywords{{
    {"DRIF", 'o', MadKind::Drift},   {"RBEN", 'b', MadKind::RBend},    {"SBEN", 'b', MadKind::SBend},
    {"QUAD", 'q', MadKind::Quad},    {"SEXT", 's', MadKind::Sext},     {"KICK", 'k', MadKind::Kick},
    {"HKIC", 'k', MadKind::Kick},    {"VKIC", 'k', MadKind::Kick},     {"MULT", 'm', MadKind::Mult},
    {"LCAV", 'a', MadKind::Cavity},  {"RFCA", 'a', MadKind::Cavity},   {"MONI", 'i', MadKind::Monitor},
    {"HMON", 'i', MadKind::Monitor}, {"VMON", 'i', MadKind::Monitor},  {"INST", 'i', MadKind::Monitor},
    {"WIRE", 'i', MadKind::Monitor}, {"SLMO", 'i', MadKind::Monitor},  {"MARK", 'I', MadKind::Marker},
    {"GLBL", 'I', MadKind::Marker},  {"SOLE", 'c', MadKind::Solenoid},
}};

struct MadRecord {
  std::string keyword;
  // At least one character long, so that c_str() + 1 in the messages gives the MAD name.
  std::string name;  // the lattice name: type letter and MAD name
  const MadKeyword* type = nullptr;
  // As writeElement uses them: length [m], bend angle [rad], then the quadrupole and sextupole
  // strengths.
  std::array<double, 4> p{};
  // The meaning depends on the kind. The first is a tilt in radians; a bend has its edge angles in
  // the next two, a cavity its frequency [MHz], voltage and phase in turns.
  std::array<double, 5> q{};
  // A cavity of no length and no frequency has no wave length to give a cavity element; its
  // energy gain goes into a user matrix.
  bool thinCavity() const { return type->kind == MadKind::Cavity && p[0] == 0 && q[1] <= 0; }
};

const MadKeyword* findKeyword(std::string_view keyword) {
  // Too short a line cannot hold a keyword. readRecords relies on this refusal before it cuts four
  // characters off the line.
  if (keyword.size() < kKeywordLength) return nullptr;
  for (const MadKeyword& k : kMadKeywords)
    if (startsWith(keyword, k.keyword)) return &k;
  return nullptr;
}

std::string firstWord(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_first_of(" \t", begin);
  return std::string(text.substr(begin, end == std::string_view::npos ? text.npos : end - begin));
}

// The end of the name that begins the text: its first blank, or the end of the name field,
// where a negative number may follow without a blank.
size_t nameEnd(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return text.size();
  // A search that finds no blank returns npos, the largest size_t, so the minimum falls to the
  // field width or the end of the text.
  return std::min({text.find_first_of(" \t", begin), begin + kMadNameLength, text.size()});
}

// Holds the state of one conversion. run is meant for a single call on each object, as the records
// and messages are not cleared at its start.
class MadImport {
 public:
  MadImport(std::string_view text, const ImportPaths& paths) : lines_(fileLines(text)), paths_(paths) {}

  ConversionResult run(const MadBeamQuestion& askBeam, bool* cancelled);

 private:
  void say(const std::string& message, const std::string& second = {}) {
    r_.windowLines.push_back(message + "    " + second);
  }
  bool readRecords();
  void writeHeader();
  void writeBeamLine();
  bool writeElements();
  void writeThinCavity(const MadRecord& m, double energy);
  void writeElement(const MadRecord& m, double energy);
  void line(const Element& e) { r_.output += formatElement(e) + "\n"; }
  // The numbers of a line of the file; false after the message refusing one of them.
  template <size_t N>
  bool numbers(size_t lineIndex, std::string_view text, std::array<double, N>& values, int firstField = 1) {
    const std::string refused =
        readForeignNumbers(text, values, paths_.input, static_cast<int>(lineIndex) + 1, firstField);
    if (refused.empty()) return true;
    r_.windowLines.push_back(refused);
    return false;
  }

  std::vector<std::string> lines_;
  ImportPaths paths_;
  ConversionResult r_;
  // Index of the first line not yet consumed; it moves on by whole records once INITIAL is found.
  size_t next_ = 0;
  // Number of element records expected after INITIAL.
  int count_ = 0;
  LatticeHeader header_;
  std::vector<MadRecord> records_;
};

// Every early return leaves ok unset and, except on a cancel, a message in windowLines.
ConversionResult MadImport::run(const MadBeamQuestion& askBeam, bool* cancelled) {
  if (cancelled) *cancelled = false;
  if (lines_.empty()) {
    say("No lines in the file ", paths_.input);
    return r_;
  }
  const std::string& first = lines_[0];
  // The line is written as read, with its own line end.
  r_.output = format("#Title of the MAD output file: %s\n", (first + "\n").c_str());
  const std::vector<std::string> fields = splitArguments(first, kMaxHeaderFields);
  if (fields.size() < 5) {
    say("First line has less than 5 fields", paths_.input);
    return r_;
  }
  bool twiss = false;
  for (const std::string& f : fields) twiss = twiss || startsWith("TWISS", f);
  if (!twiss) {
    say("This is not MAD Twiss file ", paths_.input);
    return r_;
  }
  // The last field of the title line counts the records with INITIAL, hence the -1: "250" means
  // 249 elements. Clamping first keeps the value inside an int, and a text that is no number reads
  // as 0 and is refused below.
  count_ = static_cast<int>(std::clamp(std::strtol(fields.back().c_str(), nullptr, 10), 0L, 100000000L)) - 1;
  if (count_ <= 1) {
    say("Number of elements is smaller than 2 ", paths_.input);
    return r_;
  }
  next_ = 1;
  while (next_ < lines_.size() && !startsWith("INITIAL", firstWord(lines_[next_]))) ++next_;
  if (next_ >= lines_.size()) {
    say("Initial line was not foind in the file ", paths_.input);
    return r_;
  }
  const std::vector<std::string> initial = splitArguments(lines_[next_], 64);
  // The last field of the INITIAL line is the total energy in GeV: "1.5" is proposed to the user
  // as "1500".
  const std::string energyText = initial.size() >= 6
                                     ? format("%g", kMeVPerGeV * std::strtod(initial.back().c_str(), nullptr))
                                     : std::string(kDefaultTotalEnergy);
  // A missing question counts as a cancel. The title line is already in the output by then, so it
  // is cleared.
  const std::optional<MadBeam> beam = askBeam ? askBeam(energyText) : std::nullopt;
  if (!beam) {
    if (cancelled) *cancelled = true;
    r_.output.clear();
    return r_;
  }
  header_.Mass = beam->mass;
  // MAD states the total energy, the lattice header holds the kinetic one.
  header_.Energy = beam->totalEnergy - beam->mass;
  if (const std::string fault = madBeamFault(*beam); !fault.empty()) {
    r_.windowLines.push_back(fault);
    return r_;
  }

  // Must come before the optics are read, since lines next_ + 2 and next_ + 3 are indexed without
  // another test.
  if (next_ + kRecordLines > lines_.size()) {
    say("Premature end of file at INITIAL element ", paths_.input);
    return r_;
  }
  std::array<double, 5> x{}, y{};
  if (!numbers(next_ + 2, lines_[next_ + 2], x) || !numbers(next_ + 3, lines_[next_ + 3], y)) return r_;
  header_.AlfaX = x[0];
  // Lengths go from metres to centimetres. The number at index 2 of each line is read, and so must
  // be valid, but is not used.
  header_.BetaX = kMetresToCm * x[1];
  header_.DispersX = kMetresToCm * x[3];
  header_.Dsp_PrimeX = x[4];
  header_.AlfaY = y[0];
  header_.BetaY = kMetresToCm * y[1];
  header_.DispersY = kMetresToCm * y[3];
  header_.DspPrimeY = y[4];
  next_ += kRecordLines;

  say("Begin reading MAD output file", paths_.input);
  if (!readRecords()) return r_;
  writeHeader();
  say("Begin writing lattice", paths_.output);
  writeBeamLine();
  say("Begin writing element parameters", paths_.output);
  if (!writeElements()) return r_;
  r_.output += "end list \n";
  r_.summary.read = static_cast<int>(records_.size());
  // The text is analysed as a whole, which also catches faults that no single record shows. On a
  // fault the output stays in the result but ok is not set.
  if (const std::string fault = convertedLatticeFault(r_.output); !fault.empty()) {
    r_.windowLines.push_back("The converted lattice does not analyse: " + fault);
    return r_;
  }
  say("Conversion is finished to the file ", paths_.output);
  r_.ok = true;
  return r_;
}

bool MadImport::readRecords() {
  // The count comes from the file and may be far too large, so the reservation is also bounded by
  // what the lines can hold: 250 lines reserve at most 51 records.
  records_.reserve(std::min<size_t>(static_cast<size_t>(count_), lines_.size() / kRecordLines + 1));
  for (int i = 0; i < count_; ++i) {
    if (next_ + kRecordLines > lines_.size()) {
      say(format("Premature end of file at element %d of %d", i + 1, count_), paths_.input);
      return false;
    }
    const std::string_view first = lines_[next_];
    MadRecord m;
    m.keyword = std::string(first.substr(0, std::min(kKeywordLength, first.size())));
    m.type = findKeyword(m.keyword);
    if (!m.type) {
      const int lineNumber = 5 * i + 8;
      std::string second;
      if (i >= 2) {
        const MadRecord& before = records_.back();
        second =
            format("\t previos line element is: %s %s ", before.keyword.c_str(), before.name.c_str() + 1);
      }
      say(format("Unknown element <%s> at line %d ", m.keyword.c_str(), lineNumber), second);
      return false;
    }
    const std::string_view rest = first.substr(kKeywordLength);
    // The lattice name is the type letter and the MAD name, at most 16 characters, so that the
    // second multipole can add one.
    const size_t end = nameEnd(rest);
    // The name is field 1 of its line, so a refused number is reported counting from 2.
    if (!numbers(next_, rest.substr(end), m.p, 2) || !numbers(next_ + 1, lines_[next_ + 1], m.q))
      return false;
    // thinCavity looks at numbers of both lines, so the name can be made only after they are read.
    // The letter 'x' then makes the beam line refer to a user matrix.
    m.name = std::string(1, m.thinCavity() ? 'x' : m.type->letter) + firstWord(rest.substr(0, end));
    records_.push_back(std::move(m));
    next_ += kRecordLines;
  }
  return true;
}

void MadImport::writeHeader() {
  r_.output += "Kelta\n";
  r_.output += format("# Converted from MAD output file: %s\n", paths_.input.c_str());
  r_.output += importHeaderText(header_, ImportStyle::Mad);
}

void MadImport::writeBeamLine() {
  size_t running = 0;
  std::string& out = r_.output;
  // A bend becomes three names, "gB1 bB1 GB1" for the body B1: lower-case g is the entrance edge,
  // upper-case G the exit edge. A multipole becomes two. writeElement builds the same names and
  // has to stay in step.
  for (const MadRecord& m : records_) {
    const std::string body = m.name.substr(1);
    std::string item;
    size_t length = m.name.size();
    if (m.type->kind == MadKind::RBend || m.type->kind == MadKind::SBend) {
      item = "g" + body + " " + m.name + " G" + body + " ";
      length *= 3;
    } else if (m.type->kind == MadKind::Mult) {
      item = m.name + " " + m.name + "S ";
      length *= 2;
    } else {
      item = m.name + " ";
    }
    // The break comes before the item, so the edges of a bend stay on one line with it.
    if (running + length > kLineWidth) {
      out += "\n";
      running = 0;
    }
    out += item;
    running += item.size();
  }
  out += "\nend lattice \nbegin list \n";
}

bool sameParameters(const MadRecord& a, const MadRecord& b) {
  for (size_t k = 0; k < 4; ++k)
    if (a.p[k] != b.p[k]) return false;
  for (size_t k = 0; k < 3; ++k)
    if (a.q[k] != b.q[k]) return false;
  return true;
}

// The phase is in turns: a voltage of 10 gains 10 at phase 0, 5 at one sixth and nothing at a
// quarter.
double cavityGain(const MadRecord& m) { return m.q[2] * std::cos(360.0 * m.q[3] * kDegToRad); }

bool MadImport::writeElements() {
  std::unordered_map<std::string, size_t> firstOfName;
  firstOfName.reserve(records_.size());
  double energy = header_.Energy;
  for (size_t i = 0; i < records_.size(); ++i) {
    const MadRecord& m = records_[i];
    // emplace leaves an existing entry alone, so the map keeps the index of the first record with
    // a name, the one whose parameters were written.
    const auto [it, isNew] = firstOfName.emplace(m.name, i);
    if (isNew) {
      writeElement(m, energy);
    } else if (!sameParameters(m, records_[it->second])) {
      // The first definition stays in force. The conflict is reported and the conversion goes on.
      say(format("Elements at lines %d and %d have the same names %s but different parameters",
                 static_cast<int>(i), static_cast<int>(it->second), m.name.c_str()));
      r_.summary.skipped.push_back(m.name + " (same name, other parameters)");
    }
    // Every cavity changes the energy of what follows, written or not.
    if (m.type->kind == MadKind::Cavity) {
      energy += cavityGain(m);
      // Written as a negation so that a NaN energy stops the conversion too. Without this test the
      // next rigidity would be taken from an impossible energy.
      if (!(energy > 0)) {
        r_.windowLines.push_back(format("The beam is stopped by the cavity %s (kinetic energy %g MeV)",
                                        m.name.c_str() + 1, energy));
        return false;
      }
    }
  }
  return true;
}

void MadImport::writeThinCavity(const MadRecord& m, double energy) {
  Element x = scratchElement(m.name);
  x.G = cavityGain(m);
  line(x);
  // No transverse force: the angles shrink as the momentum grows.
  const double ratio = momentumMeV(energy, header_.Mass) / momentumMeV(energy + x.G, header_.Mass);
  for (int i = 0; i < 6; ++i) {
    std::string row;
    for (int j = 0; j < 6; ++j)
      row += format(j ? "\t%.12g" : "%.12g", i != j ? 0.0 : (i == 1 || i == 3) ? ratio : 1.0);
    r_.output += row + " \n";
  }
  r_.windowLines.push_back(
      format("Cavity %s has no length and no frequency: written as the user matrix %s with its energy gain",
             m.name.c_str() + 1, m.name.c_str()));
}

void MadImport::writeElement(const MadRecord& m, double energy) {
  // The energy is the one at the entrance; a cavity's own gain is added by writeElements
  // afterwards.
  const double br = rigidity(energy, header_.Mass);
  Element e = scratchElement(m.name);
  e.L = kMetresToCm * m.p[0];
  // Overwritten below for a multipole, which has a tilt for each order, and for a cavity, where
  // the field holds the wave length.
  e.Tilt = m.q[0] * kRadToDeg;
  ++r_.summary.written;
  switch (m.type->kind) {
    case MadKind::RBend:
    case MadKind::SBend: {
      const bool rectangular = m.type->kind == MadKind::RBend;
      const double h = m.p[1] / 2;
      // The length of a rectangular bend is the chord, while the lattice wants the arc. With an
      // angle of 0.2 rad and 100 cm, h is 0.1 and L becomes 100 * 0.1 / sin 0.1 = 100.167 cm. A
      // zero angle would divide zero by zero.
      if (rectangular && h != 0) e.L = e.L * h / std::sin(h);
      // A bend of no length has no field to give it; it stays a straight piece.
      e.B = e.L != 0 ? br * m.p[1] / e.L : 0.0;
      e.G = fieldOfStrength(m.p[2], 2, br);
      // Parallel faces meet the orbit at half the bend angle, which is added to both edge angles;
      // a sector bend adds nothing.
      const double entry = rectangular ? h : 0.0;
      const std::string body = m.name.substr(1);
      line(e);
      // edgeElement turns the angle's sign by the field, so e.B must be final before the edges are
      // made.
      line(edgeElement("g" + body, e.B, (m.q[1] + entry) * kRadToDeg, kEdgeFieldGap, e.Tilt));
      line(edgeElement("G" + body, e.B, (m.q[2] + entry) * kRadToDeg, kEdgeFieldGap, e.Tilt));
      r_.summary.written += 2;
      return;
    }
    case MadKind::Quad: e.G = fieldOfStrength(m.p[2], 2, br); break;
    case MadKind::Sext: e.S = fieldOfStrength(m.p[3], 3, br); break;
    case MadKind::Kick: e.B = 0; break;
    case MadKind::Mult: {
      // One element holds a single order N, so the record is split in two. The second has no
      // length, and the record's length is not counted twice.
      e.N = 1;
      e.S = br * m.p[2] * 0.01;
      e.Tilt = m.q[2] * kRadToDeg;
      line(e);
      Element second = scratchElement(m.name + "S");
      second.N = 2;
      second.S = fieldOfStrength(m.p[3], 2, br);
      second.Tilt = m.q[3] * kRadToDeg;
      line(second);
      ++r_.summary.written;
      return;
    }
    case MadKind::Cavity: {
      if (m.thinCavity()) {
        writeThinCavity(m, energy);
        return;
      }
      // Without a frequency the cavity is taken as half a wave length long. A cavity that lacks a
      // length as well has already left through writeThinCavity.
      const double waveLength = m.q[1] > 0 ? kCavityWaveNumber / m.q[1] : 2 * e.L;
      e.Tilt = waveLength;
      e.G = m.q[2];
      e.S = 360.0 * m.q[3];
      // Counts whole quarter wave lengths: 50 cm at 1497 MHz has a wave length of 20.03 cm, 200 /
      // 20.03 = 9.99, so N is 9 and B below is 0.9 * 50 / 9 = 5.
      e.N = waveLength > 0 ? truncatedCount(4 * e.L / waveLength) : 0;
      // Less than one cell: the whole length is taken as one cell.
      e.B = 0.9 * e.L / std::max(e.N, 1);
      break;
    }
    case MadKind::Solenoid:
      e.B = br * m.q[1] * 0.01;
      e.Aperture = 0;
      break;
    case MadKind::Drift:
    case MadKind::Monitor:
    case MadKind::Marker: break;
  }
  line(e);
}

}  // namespace

std::string madBeamFault(const MadBeam& beam) {
  // The negated comparisons also refuse NaN, and isfinite refuses infinity.
  if (!(beam.mass > 0) || !std::isfinite(beam.mass)) return "Particle mass is not correctly determined";
  if (!(beam.totalEnergy > beam.mass) || !std::isfinite(beam.totalEnergy))
    return format("Total energy (Ekin+mass) of %g MeV must be above the particle mass of %g MeV",
                  beam.totalEnergy, beam.mass);
  return {};
}

std::optional<double> madParticleMass(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  text = begin == std::string_view::npos ? std::string_view{} : text.substr(begin);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Plain text is read as a number up to the first character that does not fit. Blank text gives
  // 0, which madBeamFault then refuses as a mass.
  if (text.empty() || text[0] != '$') return std::strtod(std::string(text).c_str(), nullptr);
  if (text == "$Mp") return kMadProtonMass;
  if (text == "$Me") return kMadElectronMass;
  // A name with $ that is not known has no mass, which the caller can tell from a number.
  return std::nullopt;
}

ConversionResult importMad(std::string_view text, const ImportPaths& paths, const MadBeamQuestion& askBeam,
                           bool* cancelled) {
  return MadImport(text, paths).run(askBeam, cancelled);
}

}  // namespace kelta
