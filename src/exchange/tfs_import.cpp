/*
 * Converts a MAD-X twiss table into lattice text together with the messages for the user. Both
 * entry points wrap their input in a TfsReader and give it to a TfsImport, whose run reads the
 * header, finds the columns, checks them and the beam, and then passes the rows one at a time to a
 * MadxConverter. The header has to be read before columns are looked up, and the rows come last. A
 * failure is reported as a message in the result, with ok set only at the very end.
 */
#include "exchange/tfs_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>

#include "common/format.h"
#include "exchange/madx_conversion.h"
#include "exchange/tfs_table.h"

namespace kelta {

namespace {

// Orders of KnL and KnSL looked for among the columns.
constexpr int kMaxOrder = 20;
// S is printed with 10 significant digits.
constexpr double kPrintedPrecision = 1e-9;

// Changes ASCII letters only and does not depend on the locale; other bytes stay as they are.
std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

// The size is compared first, since the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The MAD-X columns the import reads; -1 for those the table does not have.
struct Columns {
  int name, keyword, s, l, angle, tilt, e1, e2, fint, fintx, hgap, h, hkick, vkick, kick, ksi, ks, volt, lag,
      freq, harmon, betx, alfx, bety, alfy, dx, dpx, dy, dpy;
  // Both vectors keep the same length, so index n means order n in either one.
  std::vector<int> knl, knsl;  // by order, up to the highest the table has
  std::array<std::array<int, 6>, 6> rm{};
  bool hasRm = false;

  explicit Columns(const TfsReader& t)
      : name(t.column("NAME")),
        keyword(t.column("KEYWORD")),
        s(t.column("S")),
        l(t.column("L")),
        angle(t.column("ANGLE")),
        tilt(t.column("TILT")),
        e1(t.column("E1")),
        e2(t.column("E2")),
        fint(t.column("FINT")),
        fintx(t.column("FINTX")),
        hgap(t.column("HGAP")),
        // A DIPEDGE's H is written in the column of a bend's H1.
        h(t.column("H") >= 0 ? t.column("H") : t.column("H1")),
        hkick(t.column("HKICK")),
        vkick(t.column("VKICK")),
        kick(t.column("KICK")),
        ksi(t.column("KSI")),
        ks(t.column("KS")),
        volt(t.column("VOLT")),
        lag(t.column("LAG")),
        freq(t.column("FREQ")),
        harmon(t.column("HARMON")),
        betx(t.column("BETX")),
        alfx(t.column("ALFX")),
        bety(t.column("BETY")),
        alfy(t.column("ALFY")),
        dx(t.column("DX")),
        dpx(t.column("DPX")),
        dy(t.column("DY")),
        dpy(t.column("DPY")) {
    for (int n = 0; n <= kMaxOrder; ++n) {
      knl.push_back(t.column(format("K%dL", n)));
      knsl.push_back(t.column(format("K%dSL", n)));
    }
    // Orders are dropped from the top only while both kinds lack them. With just K1L and K2SL in
    // the table three orders remain, 0 to 2, and the gaps among them stay -1; with no strength
    // column both vectors end up empty.
    while (!knl.empty() && knl.back() < 0 && knsl.back() < 0) {
      knl.pop_back();
      knsl.pop_back();
    }
    // Indices start at 0 and names at 1, so rm[0][5] is RM16. A single RM column is enough to set
    // hasRm.
    for (size_t i = 0; i < 6; ++i)
      for (size_t j = 0; j < 6; ++j) {
        rm[i][j] = t.column(format("RM%zu%zu", i + 1, j + 1));
        hasRm = hasRm || rm[i][j] >= 0;
      }
  }

  // One more than the highest column read.
  size_t used() const {
    // An index of 41 as the highest gives 42. A column added to this struct must be added here
    // too, or it may lie beyond the count that run gives to readFieldsUpTo.
    int top = std::max({name,   keyword, s,     l,     angle, tilt, e1,  e2,   fint, fintx,
                        hgap,   h,       hkick, vkick, kick,  ksi,  ks,  volt, lag,  freq,
                        harmon, betx,    alfx,  bety,  alfy,  dx,   dpx, dy,   dpy});
    for (size_t n = 0; n < knl.size(); ++n) top = std::max({top, knl[n], knsl[n]});
    for (const auto& row : rm)
      for (int c : row) top = std::max(top, c);
    return static_cast<size_t>(top + 1);
  }
};

// The columns a keyword's conversion reads: each entry one column or its alternatives.
struct Needs {
  std::string_view keyword;
  // All entries are required together, while " or " inside one separates alternatives: RFCAVITY
  // needs VOLT, LAG and one of FREQ and HARMON. Places left out are null and are skipped.
  std::array<const char*, 3> columns;
};
// Keywords are compared exactly, so they stand here in the upper case that run gives them. A
// keyword not listed requires no column of its own.
constexpr Needs kNeeds[] = {
    {"QUADRUPOLE", {"K1L"}},
    {"SBEND", {"ANGLE or K0L"}},
    {"RBEND", {"ANGLE or K0L"}},
    {"SEXTUPOLE", {"K2L"}},
    {"OCTUPOLE", {"K3L"}},
    {"SOLENOID", {"KSI or KS"}},
    {"HKICKER", {"HKICK or KICK"}},
    {"VKICKER", {"VKICK or KICK"}},
    {"KICKER", {"HKICK or VKICK"}},
    {"TKICKER", {"HKICK or VKICK"}},
    {"DIPEDGE", {"H1 or H", "E1"}},
    {"SROTATION", {"ANGLE"}},
    {"RFCAVITY", {"VOLT", "LAG", "FREQ or HARMON"}},
};

// Meant for one run: messages, missing columns and the gap count build up in the members and are
// not reset. The table is held by reference and must outlive the object.
class TfsImport {
 public:
  TfsImport(TfsReader& table, const ImportPaths& paths) : table_(table), paths_(paths) {}
  TfsImportResult run();

 private:
  void say(const std::string& message, const std::string& second = {}) {
    r_.conversion.windowLines.push_back(second.empty() ? message : message + "    " + second);
  }
  // Returns false so that a check can report and leave in one statement.
  bool fail(const std::string& message) {
    say(message, paths_.input);
    return false;
  }
  bool readBeam(MadxBeam& beam);
  bool checkColumns(const Columns& c);
  void noteMissing(const std::string& keyword);
  bool readRow(const Columns& c, MadxElement& e, MadxStart& at, bool withStart);
  void checkLength(const MadxElement& e, double s);
  std::string comments() const;

  TfsReader& table_;
  ImportPaths paths_;
  TfsImportResult r_;
  // A set, so that a column is named once for a keyword and the message comes in sorted order.
  std::set<std::string> missing_;
  std::set<std::string> checked_;  // keywords whose columns were looked for
  // S of the row before, to see that the rows follow one another.
  double previousS_ = 0;
  bool haveS_ = false;
  // The first gap is described in full, later ones are only counted for the closing message.
  int gaps_ = 0;
};

// Takes each quantity from the first header entry that gives it: an explicit MASS goes before the
// mass known for the particle, and ENERGY before PC before GAMMA. With PC 3 and mass 4 GeV the
// total energy is hypot(3, 4) = 5 GeV.
bool TfsImport::readBeam(MadxBeam& beam) {
  beam.particle = upper(table_.headerText("PARTICLE").value_or(""));
  if (const std::optional<double> m = table_.headerNumber("MASS"))
    beam.mass = *m;
  else if (const std::optional<double> known = madxParticleMass(beam.particle))
    beam.mass = *known;
  else
    return fail("The table has no @ MASS and no @ PARTICLE of a known mass");
  // Written as a negation so that a NaN is refused too.
  if (!(beam.mass > 0)) return fail(format("The mass of @ MASS is not positive: %g GeV", beam.mass));
  if (const std::optional<double> q = table_.headerNumber("CHARGE"))
    beam.charge = *q;
  else
    beam.charge = beam.particle == "ELECTRON" || beam.particle == "ANTIPROTON" ? -1.0 : 1.0;
  if (const std::optional<double> e = table_.headerNumber("ENERGY"))
    beam.energy = *e;
  else if (const std::optional<double> pc = table_.headerNumber("PC"))
    beam.energy = std::hypot(*pc, beam.mass);
  else if (const std::optional<double> gamma = table_.headerNumber("GAMMA"))
    beam.energy = *gamma * beam.mass;
  else
    return fail("The table has no @ ENERGY, @ PC or @ GAMMA");
  beam.length = table_.headerNumber("LENGTH").value_or(0);
  // Comes last because it judges the beam as a whole, with all its fields filled.
  if (const std::optional<std::string> problem = madxBeamProblem(beam)) return fail(*problem);
  return true;
}

// Collects every absent name before failing, so one message lists them all, as in "L, BETY". S and
// the dispersions are not required.
bool TfsImport::checkColumns(const Columns& c) {
  std::string lacks;
  const std::pair<int, const char*> needed[] = {{c.name, "NAME"}, {c.keyword, "KEYWORD"}, {c.l, "L"},
                                                {c.betx, "BETX"}, {c.alfx, "ALFX"},       {c.bety, "BETY"},
                                                {c.alfy, "ALFY"}};
  for (const auto& [index, name] : needed)
    if (index < 0) lacks += lacks.empty() ? name : std::string(", ") + name;
  if (lacks.empty()) return true;
  return fail("The table lacks the columns " + lacks);
}

// Does its work at the first row of a keyword and returns at once for later ones, as the columns
// are the same for the whole table.
void TfsImport::noteMissing(const std::string& keyword) {
  if (!checked_.insert(keyword).second) return;
  auto present = [&](std::string_view alternatives) {
    // "A or B": either column will do.
    size_t at = 0;
    // For "ANGLE or K0L" the first pass tests "ANGLE" and moves to 9, the second tests "K0L" and
    // moves to 16, past the length of 12, which ends the loop.
    while (at <= alternatives.size()) {
      size_t end = alternatives.find(" or ", at);
      if (end == std::string_view::npos) end = alternatives.size();
      if (table_.column(alternatives.substr(at, end - at)) >= 0) return true;
      at = end + 4;
    }
    return false;
  };
  for (const Needs& n : kNeeds) {
    if (n.keyword != keyword) continue;
    for (const char* column : n.columns)
      if (column && !present(column)) missing_.insert(format("%s (for %s)", column, keyword.c_str()));
  }
}

// Fills the caller's e and at, which are reused from row to row, so everything a row may set has
// to be overwritten or reset here. A false result ends the loop in run, which then looks at the
// reader's error.
bool TfsImport::readRow(const Columns& c, MadxElement& e, MadxStart& at, bool withStart) {
  double s = 0;
  const std::pair<int, double*> fields[] = {
      {c.s, &s},           {c.l, &e.l},         {c.angle, &e.angle}, {c.tilt, &e.tilt},     {c.e1, &e.e1},
      {c.e2, &e.e2},       {c.fint, &e.fint},   {c.fintx, &e.fintx}, {c.hgap, &e.hgap},     {c.h, &e.h},
      {c.hkick, &e.hkick}, {c.vkick, &e.vkick}, {c.kick, &e.kick},   {c.ksi, &e.ksi},       {c.ks, &e.ks},
      {c.volt, &e.volt},   {c.lag, &e.lag},     {c.freq, &e.freq},   {c.harmon, &e.harmon},
  };
  for (const auto& [index, value] : fields)
    if (!table_.numberOr0(index, *value)) return false;
  // Without the column an exit fringe integral is the entrance one.
  if (c.fintx < 0) e.fintx = -1;
  e.knl.resize(c.knl.size());
  e.knsl.resize(c.knsl.size());
  for (size_t n = 0; n < c.knl.size(); ++n)
    if (!table_.numberOr0(c.knl[n], e.knl[n]) || !table_.numberOr0(c.knsl[n], e.knsl[n])) return false;
  // Drops the matrix of the row before; without RM columns the element is left with none, which
  // differs from a matrix of zeros.
  e.rm.reset();
  if (c.hasRm) {
    e.rm.emplace();
    for (size_t i = 0; i < 6; ++i)
      for (size_t j = 0; j < 6; ++j)
        if (!table_.numberOr0(c.rm[i][j], (*e.rm)[i][j])) return false;
  }
  at = {};
  const std::pair<int, double*> start[] = {{c.betx, &at.betx}, {c.alfx, &at.alfx}, {c.bety, &at.bety},
                                           {c.alfy, &at.alfy}, {c.dx, &at.dx},     {c.dpx, &at.dpx},
                                           {c.dy, &at.dy},     {c.dpy, &at.dpy}};
  // Only the first row supplies initial functions, so the numbers are not converted for later
  // rows. S is handed over for every row, since checkLength needs it.
  if (withStart)
    for (const auto& [index, value] : start)
      if (!table_.numberOr0(index, *value)) return false;
  at.s = s;
  return true;
}

// Each row ends where the one before ended plus its own length; a table that lost rows (a
// SELECT of some of them) or has lengths of another kind does not describe a beam line.
void TfsImport::checkLength(const MadxElement& e, double s) {
  if (haveS_) {
    const double expected = previousS_ + e.l;
    // The allowance grows with the numbers compared: for 100 m, then 0.5 m ending at 100.5 m, it
    // is 1e-9 * 201, about 2e-7 m. The small constant keeps it above zero when all three are 0.
    const double tolerance =
        kPrintedPrecision * (std::fabs(previousS_) + std::fabs(s) + std::fabs(e.l)) + 1e-12;
    // The count goes up only when the tolerance is exceeded, as && skips the right side otherwise.
    if (std::fabs(s - expected) > tolerance && gaps_++ == 0)
      say(format(
          "line %d: %s ends at S = %.10g m, but the rows before it and its length %.10g m end at %.10g m: "
          "the table does not hold every element of the beam line",
          e.line, e.name.c_str(), s, e.l, expected));
  }
  // The printed S is kept, not the expected one, so one gap does not make the following rows fail
  // as well. After S = 1, a row of length 1 at S = 3 is a gap, and the next of length 1 at S = 4
  // is not.
  previousS_ = s;
  haveS_ = true;
}

// Heads the lattice text with the source; an entry that is absent or empty gets no line.
std::string TfsImport::comments() const {
  std::string s = format("# Converted from MAD-X TFS table: %s\n", paths_.input.c_str());
  for (const char* entry : {"TITLE", "SEQUENCE"})
    if (const std::optional<std::string> text = table_.headerText(entry); text && !text->empty())
      s += format("# %s: %s\n", entry, text->c_str());
  return s;
}

TfsImportResult TfsImport::run() {
  ConversionResult& r = r_.conversion;
  say("Begin reading MAD-X TFS table", paths_.input);
  if (!table_.readHeader()) {
    fail(table_.error());
    return r_;
  }
  // Looks the names up in what readHeader has read, so it cannot be built earlier.
  const Columns c(table_);
  MadxBeam beam;
  if (!checkColumns(c) || !readBeam(beam)) return r_;
  table_.readFieldsUpTo(c.used());
  // The converter is given the same list of messages, which keeps its lines in order with those of
  // this class.
  MadxConverter converter(beam, r.windowLines);
  say(format("Particle %s, mass %g MeV, charge %g, kinetic energy %g MeV",
             beam.particle.empty() ? "-" : beam.particle.c_str(), converter.mass(), beam.charge,
             converter.kineticEnergy()));

  MadxStart first;
  bool haveFirst = false;
  MadxElement e;
  MadxStart at;
  while (table_.nextRow()) {
    if (!readRow(c, e, at, !haveFirst)) break;
    e.name = table_.field(c.name);
    e.keyword = upper(table_.field(c.keyword));
    e.line = table_.lineNumber();
    if (!haveFirst) {
      first = at;
      // The line begins where the first element does: S = 2.5 m with a length of 0.5 m gives 2 m.
      first.s = at.s - e.l;
      haveFirst = true;
      if (e.l != 0)
        say(format("The first row, %s, has a length: the initial functions are those at its exit",
                   e.name.c_str()));
    }
    // Comes before the end markers are skipped, so that their S takes part in the chain as well.
    if (c.s >= 0) checkLength(e, at.s);
    // MAD-X's own markers at the ends of a sequence.
    const std::string upperName = upper(e.name);
    // Such a row, often the first, has already given its functions above; it is just not added as
    // an element.
    if (endsWith(upperName, "$START") || endsWith(upperName, "$END")) continue;
    noteMissing(e.keyword);
    // Once a column is missing nothing more is converted, but the rows are still read, so that the
    // message can name what later keywords lack too.
    if (!missing_.empty()) continue;
    if (!converter.add(e)) {
      // Adds the path to the last message in the list, which relies on the converter having left
      // one when add fails.
      r.windowLines.back() += "    " + paths_.input;
      return r_;
    }
  }
  // The loop ends in the same way at the end of the table and on a bad row; only the error text
  // tells them apart.
  if (!table_.error().empty()) {
    fail(table_.error());
    return r_;
  }
  if (!missing_.empty()) {
    std::string lacks;
    for (const std::string& m : missing_) lacks += (lacks.empty() ? "" : ", ") + m;
    fail("The table lacks the columns " + lacks);
    return r_;
  }
  // Also catches a table that holds nothing but the $START and $END markers.
  if (!haveFirst || converter.summary().read == 0) {
    fail("The table has no elements");
    return r_;
  }
  if (gaps_ > 1) say(format("%d rows do not follow the row before them", gaps_));
  r.summary = converter.summary();
  // The text is only stored in the result; no file is written here, though the next message names
  // the output path.
  r.output = converter.latticeText(comments(), first);
  say("Conversion is finished to the file ", paths_.output);
  r_.keywordLines = converter.keywordLines();
  r.ok = true;
  return r_;
}

}  // namespace

TfsImportResult importTfs(std::string_view text, const ImportPaths& paths) {
  TfsReader table(text);
  return TfsImport(table, paths).run();
}

// An empty optional means only that the file could not be opened. Later failures come back as a
// result with messages.
std::optional<TfsImportResult> importTfsFile(const ImportPaths& paths) {
  // Closes the file on every way out. The reader is declared after it and so is destroyed before
  // the file is closed.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(paths.input.c_str(), "rb"),
                                                             std::fclose);
  if (!file) return std::nullopt;
  TfsReader table(file.get());
  return TfsImport(table, paths).run();
}

}  // namespace kelta
