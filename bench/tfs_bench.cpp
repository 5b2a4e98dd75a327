// Import of MAD-X TFS twiss tables: one of 100,000 rows held in memory, and a file of the shape of
// a large collider's full table (35,716 rows of 257 columns, about 175 MB) read a piece at a time.
// Set KELTA_BENCH_TFS_FILE to a path to keep that file there (for /usr/bin/time -v kelta-cli
// import tfs ...); otherwise it is written to the temporary folder and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/format.h"
#include "exchange/tfs_import.h"

namespace {

using namespace kelta;

// Times the TFS import on synthetic tables, once from a string and once from a file. ringTable
// builds the small table in memory; madxColumns and writeColliderTable produce the wide one on
// disk, and ColliderFile ties that file to the life of the process. Both generators repeat a short
// cell of elements and let s grow along the rows, so the output is the same on every run. Both
// benchmarks report bytes of input per second.
constexpr int kRows = 100000;

std::string ringTable() {
  std::string s =
      "@ NAME %05s \"TWISS\"\n@ PARTICLE %06s \"PROTON\"\n@ MASS %le 0.938272\n@ ENERGY %le 7000\n"
      "* NAME KEYWORD S L ANGLE K1L K2L TILT E1 E2 BETX ALFX MUX BETY ALFY MUY DX DPX DY DPY\n"
      "$ %s %s %le %le %le %le %le %le %le %le %le %le %le %le %le %le %le %le %le %le\n";
  // Sets aside 26,000,000 bytes at once, so that appending the rows does not keep moving a growing
  // string.
  s.reserve(260u * kRows);
  double at = 0;
  for (int i = 0; i < kRows; ++i) {
    static const char* const kKeywords[] = {"QUADRUPOLE", "DRIFT", "SBEND", "DRIFT", "SEXTUPOLE", "DRIFT"};
    static const double kLengths[] = {3.1, 1.2, 14.3, 1.2, 0.4, 0.9};
    const int kind = i % 6;
    const double length = kLengths[kind];
    // Added before the row is written, so S is the position of the element's end: the first row
    // has S = 3.1, the second 4.3.
    at += length;
    // The quadrupole's sign changes from one six-row cell to the next: row 0 gets 0.027, row 6
    // gets -0.027, row 12 gets 0.027 again.
    const double k1l = kind == 0 ? ((i / 6) % 2 ? -0.027 : 0.027) : 0.0;
    // The values have to follow the order of the header's twenty names. The literal zeros fill
    // TILT, E1 and E2 in the middle and DPX, DY and DPY at the end.
    s += format(
        "\"E.%d\" \"%s\" %.10e %.10e %.10e %.10e %.10e 0 0 0 %.10e %.10e %.10e %.10e %.10e %.10e %.10e 0 0 "
        "0\n",
        i, kKeywords[kind], at, length, kind == 2 ? 0.0038 : 0.0, k1l, kind == 4 ? 0.05 : 0.0, 100.0 + kind,
        -1.5 + kind, 0.01 * i, 80.0 - kind, 1.2, 0.011 * i, 1.9);
  }
  return s;
}

void BM_ImportTfs100k(benchmark::State& state) {
  const std::string text = ringTable();
  for (auto _ : state) {
    TfsImportResult r = importTfs(text, {"bench.tfs", "bench.opt"});
    if (!r.conversion.ok) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(r.conversion.output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ImportTfs100k)->Unit(benchmark::kMillisecond);

// --- A collider's full table ---------------------------------------------------------------

constexpr int kColliderRows = 35716;

// The columns of MAD-X 5.09's full TWISS table, and one more.
std::vector<std::string> madxColumns() {
  // The order matters to writeColliderTable: it fills one range by number, from BETX at index 3 to
  // ENERGY at index 33, and treats the first two columns and the last one as text.
  std::vector<std::string> c{"NAME", "KEYWORD", "S",    "BETX", "ALFX", "MUX",  "BETY",   "ALFY", "MUY",
                             "X",    "PX",      "Y",    "PY",   "T",    "PT",   "DX",     "DPX",  "DY",
                             "DPY",  "WX",      "PHIX", "DMUX", "WY",   "PHIY", "DMUY",   "DDX",  "DDPX",
                             "DDY",  "DDPY",    "R11",  "R12",  "R21",  "R22",  "ENERGY", "L",    "ANGLE"};
  // Orders 0 to 20, a normal and a skew strength each, add 42 columns to the 36 above.
  for (int n = 0; n <= 20; ++n) {
    c.push_back(format("K%dL", n));
    c.push_back(format("K%dSL", n));
  }
  for (const char* n :
       {"KSI",   "HKICK",    "VKICK", "TILT", "E1",   "E2",     "H1",      "H2",          "HGAP",
        "FINT",  "FINTX",    "VOLT",  "LAG",  "FREQ", "HARMON", "SLOT_ID", "ASSEMBLY_ID", "MECH_SEP",
        "V_POS", "BBCHARGE", "XMA",   "YMA",  "SIGX", "SIGY",   "LRAD",    "PARENT",      "COMMENTS"})
    c.emplace_back(n);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) c.push_back(format("RE%d%d", i, j));
  for (const char* n : {"KMAX", "KMIN", "CALIB", "POLARITY", "ALFA"}) c.emplace_back(n);
  for (const char* primed : {"", "P"})
    for (const char* f : {"BETA", "ALFA", "GAMA"})
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) c.push_back(format("%s%d%d%s", f, i, j, primed));
  for (const char* suffix : {"", "P", "P2", "P3"})
    for (int i = 1; i <= 4; ++i) c.push_back(format("DISP%d%s", i, suffix));
  for (int i = 1; i <= 3; ++i) c.push_back(format("MU%d", i));
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) c.push_back(format("SIG%d%d", i, j));
  c.emplace_back("N1");
  // The 257th column. It has to stay last, because isText recognises it by its place and not by
  // its name.
  c.emplace_back("APERTYPE");
  return c;
}

// Writes a ring of cells as MAD-X writes its full table: every magnet under a name of its own,
// every number in a field of 19 characters.
void writeColliderTable(const std::string& path) {
  const std::vector<std::string> columns = madxColumns();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fputs(
      "@ NAME             %05s \"TWISS\"\n@ TYPE             %05s \"TWISS\"\n@ SEQUENCE         %05s "
      "\"LHCB1\"\n"
      "@ PARTICLE         %06s \"PROTON\"\n@ MASS             %le        0.9382720882\n"
      "@ CHARGE           %le                   1\n@ ENERGY           %le                6800\n"
      "@ LENGTH           %le         26658.8832\n",
      f);
  std::string line = "* ";
  for (const std::string& c : columns) line += format("%-19s", c.c_str());
  line += "\n$ ";
  // Decides both the type line and the form of the values in the rows, so the declared type and
  // the written field cannot disagree.
  const auto isText = [&](size_t i) {
    return i < 2 || columns[i] == "PARENT" || columns[i] == "COMMENTS" || i + 1 == columns.size();
  };
  for (size_t i = 0; i < columns.size(); ++i) line += format("%-19s", isText(i) ? "%s" : "%le");
  line += "\n";
  std::fputs(line.c_str(), f);
  auto index = [&](const char* name) {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == name) return i;
    // A name that is not found gives the column count, which is no valid index into values; each
    // name looked up below must therefore be in madxColumns().
    return columns.size();
  };
  const size_t parent = index("PARENT");
  struct Cell {
    const char* keyword;
    double length, angle, k1l, k2l;
  };
  // One cell of ten rows. Row 12, for example, is entry 2, the SBEND of cell 1, and is named
  // MC.1.2B1.
  static const Cell kCell[] = {{"QUADRUPOLE", 3.1, 0, 0.027, 0},  {"DRIFT", 1.2, 0, 0, 0},
                               {"SBEND", 14.3, 0.0038, 0, 0.002}, {"DRIFT", 1.2, 0, 0, 0},
                               {"SEXTUPOLE", 0.4, 0, 0, 0.05},    {"MONITOR", 0, 0, 0, 0},
                               {"DRIFT", 0.9, 0, 0, 0},           {"MULTIPOLE", 0, 0, 0.0001, 0.001},
                               {"RBEND", 9.1, 0.0021, 0, 0},      {"MARKER", 0, 0, 0, 0}};
  double s = 0;
  std::vector<double> values(columns.size());
  for (int row = 0; row < kColliderRows; ++row) {
    const Cell& c = kCell[row % 10];
    s += c.length;
    // The vector is reused from row to row, so it is cleared before the columns of this row are
    // set.
    std::fill(values.begin(), values.end(), 0.0);
    // Optics and beam sizes: nonzero in most of the first and last columns.
    for (size_t i = 3; i < 34; ++i) values[i] = 1.0 + 0.001 * row + 0.37 * static_cast<double>(i);
    // Every third column from BETA11 on gets a value, stopping short of N1 and APERTYPE.
    for (size_t i = index("BETA11"); i < columns.size() - 2; i += 3) values[i] = 0.5 + 0.0001 * row;
    // These named columns are set after the range fills on purpose of order: ENERGY lies inside
    // the first range and would otherwise keep the filler value.
    values[index("S")] = s;
    values[index("L")] = c.length;
    values[index("ANGLE")] = c.angle;
    values[index("K1L")] = (row / 10) % 2 ? -c.k1l : c.k1l;
    values[index("K2L")] = c.k2l;
    values[index("ENERGY")] = 6800;
    line = format(" %-18s %-18s", format("\"MC.%d.%dB1\"", row / 10, row % 10).c_str(),
                  format("\"%s\"", c.keyword).c_str());
    for (size_t i = 2; i < columns.size(); ++i) {
      if (isText(i))
        line += format(" %-18s", i == parent ? format("\"%s\"", c.keyword).c_str() : "\"\"");
      else
        line += format(" %18.10g", values[i]);
    }
    line += "\n";
    std::fputs(line.c_str(), f);
  }
  std::fclose(f);
}

// Creates the table when constructed and deletes it when destroyed, unless the path came from the
// environment.
struct ColliderFile {
  std::string path;
  bool keep = false;
  ColliderFile() {
    const char* wanted = std::getenv("KELTA_BENCH_TFS_FILE");
    // A variable that is set but empty counts as not set, so the temporary path is used and the
    // file is removed.
    keep = wanted && *wanted;
    path = keep ? wanted : (std::filesystem::temp_directory_path() / "kelta_bench_collider.tfs").string();
    writeColliderTable(path);
  }
  ~ColliderFile() {
    if (!keep) std::remove(path.c_str());
  }
};

void BM_ImportTfsFile35716x257(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the file is written on the first call and removed at program exit.
  static const ColliderFile file;
  const ImportPaths paths{file.path, "collider.opt"};
  for (auto _ : state) {
    const std::optional<TfsImportResult> r = importTfsFile(paths);
    if (!r || !r->conversion.ok) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(r->conversion.output.data());
  }
  std::error_code ec;
  // The overload with an error code is used, so a file that cannot be measured does not throw out
  // of the benchmark.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(file.path, ec)));
}
BENCHMARK(BM_ImportTfsFile35716x257)->Unit(benchmark::kMillisecond);

}  // namespace
