/*
 * Reads a set of measured points from a text file, choosing columns and rows by the settings that
 * the name filter dialog edits. The dialog functions go through one table of rows, which both
 * fills the dialog and reads it back. readPointSet turns the column texts into indices and scans
 * the file twice with the same scanner: first to count and check, then to store. A point's
 * abscissa comes either from an S column or from the lattice position of a named element. Failures
 * are reported to the user and give no set.
 */
#include "app/plots/plot_point_set.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <new>
#include <unordered_map>

#include "app/commands/dialog_table.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "lattice/element.h"

namespace kelta {

namespace {

constexpr int kMaxColumns = 32;
constexpr size_t kMaxLineLength = 255;
constexpr const char* kReadingError = "Reading error";

constexpr const char* kDigits = dialog_characters::kDigits;
constexpr const char* kAlphanumeric = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Column number text -> word index; numbers past the last readable word are cut back.
int columnIndex(std::string& text) {
  // Column 1 becomes index 0, and column 0 becomes -1, which the scan treats as "not used". The
  // text is passed by reference, so cutting it back also changes the caller's settings.
  int index = readInteger(text) - 1;
  if (index > kMaxColumns) {
    index = kMaxColumns;
    text = "32";
  }
  return index;
}

// Maps 1..4 to 0..3 and wraps everything else: 5 gives 0, and 0 gives 3. The second modulo is
// needed because % keeps the sign, so (0 - 1) % 4 is -1.
int remainder4(int value) { return ((value - 1) % 4 + 4) % 4; }

struct Columns {
  int s, data, low, high, name;
};

// Reads the file once; with a destination it also stores the lines that count.
class PointFileScan {
 public:
  enum class Result { Ok, CannotOpen, MissingColumns };

  // The settings are held by reference and must outlive the scan. The lattice is used only here;
  // what run needs of it is copied out.
  PointFileScan(const DataFileSettings& settings, const Columns& columns, const Lattice* lattice)
      : settings_(settings), columns_(columns) {
    useNames_ = settings.sFromNames && columns.name >= 0;
    s0_ = settings.referenceToS0 && lattice ? lattice->header.S : 0.0;
    lengthCm_ = lattice ? lattice->totalLength : 0.0;
    // The highest index a row must contain. An unused column is -1 and drops out of the maximum,
    // so a file without error columns passes when those two are set to 0. The name column counts
    // only when it supplies the abscissa.
    widest_ = std::max({useNames_ ? columns.name : columns.s, columns.data, columns.low, columns.high});
    if (lattice && useNames_) {
      double s = 0;
      for (size_t j = 0; j < lattice->positions.size(); ++j) {
        const Element& e = lattice->elementAt(j);
        s += e.L;
        // emplace does not overwrite, so a name that occurs several times in the beam line keeps
        // the exit of its first position.
        exits_.emplace(std::string(e.nameView()), s / kCentimetresPerMetre);  // the first position wins
      }
    }
  }

  // Can be called again on the same object, since the count restarts each time. Both passes apply
  // the same tests in the same order, so an unchanged file stores exactly the rows that were
  // counted.
  Result run(const std::string& path, DataSet* out) {
    std::ifstream in(path);
    if (!in) return Result::CannotOpen;
    count_ = 0;
    std::string line;
    size_t firstWords = 0;
    while (std::getline(in, line)) {
      if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
      // getline leaves the carriage return of a file with CR LF line ends, which would otherwise
      // stay on the last word.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '#') continue;
      const auto words = splitArguments(line, kMaxColumns);
      // Overwritten until a row is accepted, so it ends up as the word count of the first row that
      // counts.
      if (count_ == 0) firstWords = words.size();
      if (words.size() < 2) continue;
      // One row that is too short ends the whole reading, even if a later test would have left it
      // out. Comments and rows with fewer than two words never get this far.
      if (widest_ >= static_cast<int>(words.size())) return Result::MissingColumns;

      std::string name;
      double x = 0;
      if (useNames_) {
        // The prefix completes the name in the file: with prefix "Q" the word "F1" is looked up as
        // "QF1". A name the lattice does not have skips the row.
        name = settings_.namePrefix + words[static_cast<size_t>(columns_.name)];
        const auto exit = exits_.find(name);
        if (exit == exits_.end()) continue;
        x = exit->second;
      }
      std::array<double, kMaxColumns> numbers{};
      if (parseReals(line, numbers) < 2) continue;
      // A set needs its ordinate, and without names its S column.
      if (columns_.data < 0) continue;
      if (!useNames_) {
        if (columns_.s < 0) continue;
        const double s = numbers[static_cast<size_t>(columns_.s)];
        // The range includes its start and excludes its end: with s0_ 100 and length 5000, 350
        // becomes 2.5 m and 5100 is left out. The negated form also rejects NaN. Without a lattice
        // the length is 0 and no row passes.
        if (!(s >= s0_ && s < s0_ + lengthCm_)) continue;
        x = (s - s0_) / kCentimetresPerMetre;
      }
      // The filter sees the word as it stands in the file, without the prefix, and it applies even
      // when S comes from its own column. The row may then be too short for the name column, and
      // an empty word is matched instead.
      if (columns_.name >= 0) {
        const std::string word =
            columns_.name < static_cast<int>(words.size()) ? words[static_cast<size_t>(columns_.name)] : "";
        if (!matchNameFilter(word, settings_.nameFilter, settings_.matchCase)) continue;
      }

      // Decided once, at the first row that counts, and kept for the rest, so yLow and yHigh are
      // either empty or as long as y.
      if (count_ == 0) errorBars_ = firstWords >= 4 && columns_.low >= 0 && columns_.high >= 0;
      ++count_;
      if (!out) continue;
      // The scale is read from the destination, so the caller has to set it before the storing
      // pass.
      const double scale = out->scale;
      out->x.push_back(static_cast<float>(x));
      out->y.push_back(static_cast<float>(scale * numbers[static_cast<size_t>(columns_.data)]));
      if (errorBars_) {
        out->yLow.push_back(static_cast<float>(scale * numbers[static_cast<size_t>(columns_.low)]));
        out->yHigh.push_back(static_cast<float>(scale * numbers[static_cast<size_t>(columns_.high)]));
      }
      if (useNames_) out->names.push_back(name.substr(0, kDataSetNameLength));
    }
    return Result::Ok;
  }

  int count() const { return count_; }
  bool errorBars() const { return errorBars_; }
  bool useNames() const { return useNames_; }

 private:
  const DataFileSettings& settings_;
  Columns columns_;
  bool useNames_ = false;
  double s0_ = 0;
  double lengthCm_ = 0;
  int widest_ = -1;
  std::unordered_map<std::string, double> exits_;
  int count_ = 0;
  bool errorBars_ = false;
};

}  // namespace

const DialogTable<DataFileSettings>& nameFilterDialogTable() {
  using S = DataFileSettings;
  // The table row is given this string's characters by pointer. Being static and constructed
  // before the table, the string lives as long as the table does.
  static const std::string kNameFilterCharacters = std::string(kAlphanumeric) + "*%.:;";
  static const DialogTable<S> table{
      "Name Filter Dialog",
      {
          textRow<S>("Column number for S coordinate[cm]", kDigits, 3, &S::sColumn),
          textRow<S>("Column number for data", kDigits, 3, &S::dataColumn),
          textRow<S>("Column number for data - error", kDigits, 3, &S::lowColumn),
          textRow<S>("Culumn data for data + error", kDigits, 3, &S::highColumn),
          textRow<S>("Color ( 1 - 4 )", "1234", 3, &S::colour),
          textRow<S>("Cross type [1-4]", "1234", 3, &S::cross),
          textRow<S>("Scaling factor", dialog_characters::kReal, 7, &S::scale),
          checkRow<S>("Reference S coordinate to S0", &S::referenceToS0),
          checkRow<S>("Determine S coordinate from element name", &S::sFromNames),
          textRow<S>("Column number for element names", kDigits, 3, &S::nameColumn),
          textRow<S>("Name prefix", kAlphanumeric, 3, &S::namePrefix),
          textRow<S>("Filter for names", kNameFilterCharacters.c_str(), 63, &S::nameFilter),
          checkRow<S>("Match Case", &S::matchCase),
      }};
  return table;
}

DialogDescription nameFilterDialog(const DataFileSettings& settings) {
  return nameFilterDialogTable().fill(settings);
}

void readNameFilterDialog(const DialogDescription& dialog, DataFileSettings& settings) {
  nameFilterDialogTable().read(dialog, settings);
}

bool pointFileReadable(const std::string& path) { return static_cast<bool>(std::ifstream(path)); }

// The settings are both input and output: column numbers that are too large come back cut.
std::optional<DataSet> readPointSet(const std::string& path, DataFileSettings& settings,
                                    const Lattice* lattice, Ui& ui) {
  Columns columns{};
  columns.s = columnIndex(settings.sColumn);
  columns.data = columnIndex(settings.dataColumn);
  columns.low = columnIndex(settings.lowColumn);
  columns.high = columnIndex(settings.highColumn);
  columns.name = columnIndex(settings.nameColumn);

  DataSet set;
  set.colour = remainder4(readInteger(settings.colour));
  set.cross = remainder4(readInteger(settings.cross));
  std::array<double, 1> scale{};
  parseReals(settings.scale, scale);
  set.scale = static_cast<float>(scale[0]);
  set.source = path;

  // Created after the columns are converted, because the constructor derives the widest column and
  // the name lookup from them.
  PointFileScan scan(settings, columns, lattice);
  auto report = [&](PointFileScan::Result result) {
    if (result == PointFileScan::Result::CannotOpen)
      ui.message(path, "Error to open file - ");
    else if (result == PointFileScan::Result::MissingColumns)
      ui.message("There is no as many columns in the file as it is requested", kReadingError);
  };

  // Counting first sizes the arrays before anything is stored.
  auto result = scan.run(path, nullptr);
  if (result != PointFileScan::Result::Ok) {
    report(result);
    return std::nullopt;
  }
  if (scan.count() == 0) {
    ui.message("There is no data in the file or all data are filterfrd out", kReadingError);
    return std::nullopt;
  }
  const size_t n = static_cast<size_t>(scan.count());
  try {
    set.x.reserve(n);
    set.y.reserve(n);
    if (scan.errorBars()) {
      set.yLow.reserve(n);
      set.yHigh.reserve(n);
    }
    if (scan.useNames()) set.names.reserve(n);
  } catch (const std::bad_alloc&) {
    ui.message("Not enough memory", kReadingError);
    return std::nullopt;
  }

  // Reserving covers the arrays but not the characters of each name, so storing can still run out
  // of memory.
  try {
    result = scan.run(path, &set);
  } catch (const std::bad_alloc&) {
    ui.message("Not enough memory", kReadingError);
    return std::nullopt;
  }
  // The file is opened afresh for the second pass and may have changed or gone since, so its
  // result and the number of points are checked again.
  if (result != PointFileScan::Result::Ok) {
    report(result);
    return std::nullopt;
  }
  // Taken from what was stored, not from the first count, so it always agrees with the arrays.
  set.count = static_cast<int>(set.x.size());
  set.hasErrorBars = scan.errorBars();
  if (set.count == 0) {
    ui.message("There is no data in the file or all data are filterfrd out", kReadingError);
    return std::nullopt;
  }
  return set;
}

}  // namespace kelta
