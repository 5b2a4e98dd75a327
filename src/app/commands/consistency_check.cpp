#include "app/commands/consistency_check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/commands/report_dialogs.h"
#include "app/text/text_output.h"
#include "app/text/text_window.h"
#include "common/format.h"
#include "common/text_buffer.h"
#include "common/text_functions.h"
#include "lattice/element.h"
#include "lattice/element_kinds.h"
#include "optics/transfer_matrix.h"

namespace kelta {

namespace {

constexpr const char* kOpenError = "Error to open file - ";
constexpr const char* kLatticeFilter = "(*.opt)|*.opt|(*.*)|*.*";
constexpr const char* kCompressedFilter = "(*.opc)|*.opc|(*.*)|*.*";
constexpr double kFieldTolerance = 0.00001;  // relative
constexpr double kFieldFloor = 0.0001;       // kG, keeps the relative test finite at B = 0
constexpr double kTiltTolerance = 0.001;     // deg
constexpr double kSameLength = 0.0001;       // cm
constexpr int kMatrixRows = 6;
constexpr int kNamesPerLine = 9;

void compareEdge(const Element& edge, const Element& dipole, double dipoleTilt,
                 std::vector<std::string>& out) {
  const std::string edgeName(edge.nameView()), dipoleName(dipole.nameView());
  if (std::fabs(edge.B - dipole.B) / (std::fabs(dipole.B) + kFieldFloor) > kFieldTolerance)
    out.push_back(format("Magnetic field is different for %s and %s by %f kGs", edgeName.c_str(),
                         dipoleName.c_str(), edge.B - dipole.B));
  if (std::fabs(edge.Tilt - dipoleTilt) > kTiltTolerance)
    out.push_back(format("Tilt angles are is different for %s and %s by %f deg", edgeName.c_str(),
                         dipoleName.c_str(), edge.Tilt - dipoleTilt));
}

// --- Compression ------------------------------------------------------------------------------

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

std::vector<std::string> consistencyFindings(const OpticsContext& context, const Lattice& lattice) {
  std::vector<std::string> out;
  const ElementTable& elements = lattice.elements;
  for (size_t i = 0; i < elements.size(); ++i)
    for (size_t j = i + 1; j < elements.size(); ++j)
      if (elements[i].nameView() == elements[j].nameView())
        out.push_back(format("Element name <%s> is repeated at lines %d and %d of the element list ",
                             std::string(elements[i].nameView()).c_str(), static_cast<int>(i),
                             static_cast<int>(j)));

  std::vector<bool> used(elements.size(), false);
  for (const LatticePosition& p : lattice.positions) used[static_cast<size_t>(p.element)] = true;
  for (size_t i = 0; i < elements.size(); ++i)
    if (!used[i])
      out.push_back(format("<%s> is listed in the element list but not used in the lattice",
                           std::string(elements[i].nameView()).c_str()));

  const size_t n = lattice.positions.size();
  std::vector<double> exitRoll(n, 0.0);
  double energy = lattice.header.Energy, pitch = lattice.header.tetaY;
  TransferMatrix m;
  for (size_t i = 0; i < n; ++i)
    exitRoll[i] = elementMatrix(context, energy, lattice.header.Mass, pitch, lattice.elementAt(i), m);

  for (size_t i = 0; i < n; ++i) {
    const Element& dipole = lattice.elementAt(i);
    if (!isSectorBend(dipole.type())) continue;
    if (i > 0 && isBendEdge(lattice.elementAt(i - 1).type()))
      compareEdge(lattice.elementAt(i - 1), dipole, dipole.Tilt, out);
    if (i + 1 < n && isBendEdge(lattice.elementAt(i + 1).type()))
      compareEdge(lattice.elementAt(i + 1), dipole, exitRoll[i], out);
  }
  for (size_t i = 0; i < n; ++i) {
    const Element& edge = lattice.elementAt(i);
    if (!isBendEdge(edge.type())) continue;
    const bool before = i > 0 && isSectorBend(lattice.elementAt(i - 1).type());
    const bool after = i + 1 < n && isSectorBend(lattice.elementAt(i + 1).type());
    if (!before && !after)
      out.push_back(format("Edge focusing element %s does not have nearby dipole",
                           std::string(edge.nameView()).c_str()));
  }
  out.emplace_back("Check is finished");
  return out;
}

CompressionResult compressLattice(const std::vector<std::string>& source,
                                  const CompressionSettings& settings) {
  CompressionResult result;
  const Absorbing absorbing(settings);
  const int offset = std::abs(readInteger(settings.offset));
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
      lengths.emplace_back(std::string(scanned.nameView()),
                           readLineValues(std::string_view(line).substr(scanned.next), 1).values[0]);
      ++result.absorbedElements;
    }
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
  auto flush = [&] {
    if (absorbedTokens == 0) return;
    const NewDrift* drift = nullptr;
    for (const NewDrift& d : drifts)
      if (std::fabs(d.length - accumulated) < kSameLength) drift = &d;
    if (!drift) {
      drifts.push_back({format("oD%-d", static_cast<int>(drifts.size()) + offset), accumulated});
      drift = &drifts.back();
    }
    writer.write(drift->name);
    accumulated = 0;
    absorbedTokens = 0;
  };
  for (size_t k = beamLine; k < endLattice; ++k) {
    if (isComment(source[k])) continue;
    for (std::string_view token : tokensOf(source[k])) {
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
      flush();
      writer.write(token);
    }
  }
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
    if (hasMatrixLines(first) && !isComment(line))
      for (int r = 0; r < kMatrixRows && k + 1 < endList; ++r) out += source[++k] + '\n';
  }
  for (const NewDrift& d : drifts) out += format("%s \t L[cm]=%-8.8lg ", d.name.c_str(), d.length) + '\n';
  out += "end list\n";
  // The blocks after the list (initial conditions, fits) belong to the lattice too.
  for (size_t k = endList + 1; k < source.size(); ++k)
    if (k + 1 < source.size() || !source[k].empty()) out += source[k] + '\n';
  result.newDrifts = static_cast<int>(drifts.size());
  result.ok = true;
  return result;
}

std::vector<std::string> compressionReport(const CompressionResult& r, const CompressionSettings& s,
                                           const std::string& sourcePath, const std::string& outputPath) {
  std::string first = format("Source file %s inculudes %d drifts", sourcePath.c_str(), r.absorbedElements);
  if (s.removeSextupoles) first += ", sextupoles";
  if (s.removeSolenoids) first += ", solenoids";
  if (s.removeCorrectors) first += ", and correctors";
  return {first, format("New file %s replaces them by %d", outputPath.c_str(), r.newDrifts)};
}

const DialogTable<CompressionSettings>& compressDialogTable() {
  using S = CompressionSettings;
  static const DialogTable<S> table{
      "Kelta Compress Dialog",
      {
          textRow<S>("Offset for drifts numbering", dialog_characters::kSignedDigits,
                     report_dialog::kNumberLength, &S::offset),
          checkRow<S>("Remove correctors", &S::removeCorrectors),
          checkRow<S>("Remove sextupoles", &S::removeSextupoles),
          checkRow<S>("Remove solenoids", &S::removeSolenoids),
          checkRow<S>("Remove instrumentation", &S::removeInstrumentation),
      }};
  return table;
}

void consistencyCheckCommand(Session& session) {
  if (session.control.excitedOrbit) {
    session.ui().message("Consistency check does not work in the reference orbit mode",
                         "Incorrect operation");
    return;
  }
  if (!session.analyseBeforeCommand()) return;
  WindowHost& host = session.host();
  const WindowId id =
      host.createTextWindow(format("Consistency check %d", session.nextWindowNumber()), false);
  TextWindow* window = host.textWindow(id);
  if (!window) return;
  window->font = session.defaultTextFont;
  host.show(id);
  TextTable table;
  table.beginTable(*window);
  for (const std::string& line : consistencyFindings(opticsContext(session), session.lattice))
    table.appendLine(line);
  table.endTable();
}

void compressCommand(Session& session) {
  Ui& ui = session.ui();
  const std::optional<std::string> source = ui.openFileName(kLatticeFilter);
  if (!source) return;
  std::string output = replaceExtension(*source, "opc");
  if (std::error_code ec; std::filesystem::exists(output, ec)) {
    const std::optional<std::string> chosen = ui.saveFileName(kCompressedFilter, output);
    if (!chosen) return;
    output = *chosen;
  }
  CompressionSettings& settings = session.compression;
  if (!compressDialogTable().run(ui, settings)) return;

  WindowHost& host = session.host();
  const WindowId id = host.createTextWindow(format("Compression %d", session.nextWindowNumber()), false);
  TextWindow* window = host.textWindow(id);
  if (!window) return;
  window->font = session.defaultTextFont;
  host.show(id);

  std::ifstream in(*source, std::ios::binary);
  if (!in) {
    ui.message(*source, kOpenError);
    return;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const CompressionResult result = compressLattice(splitLines(bytes), settings);
  TextTable table;
  table.beginTable(*window);
  if (!result.ok) {
    table.appendLine("Error");
    table.endTable();
    return;
  }
  std::ofstream out(output, std::ios::binary);
  out << result.text;
  out.close();
  if (!out) {
    table.endTable();
    ui.message(output, kOpenError);
    return;
  }
  for (const std::string& line : compressionReport(result, settings, *source, output)) table.appendLine(line);
  table.endTable();
}

void installConsistencyCommands(Session& session) {
  session.setCommandHandler(CommandId::ConsistencyCheck, consistencyCheckCommand);
  session.setCommandHandler(CommandId::Compress, compressCommand);
}

}  // namespace kelta
