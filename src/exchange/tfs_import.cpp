#include "exchange/tfs_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "common/format.h"
#include "common/units.h"
#include "exchange/import_common.h"
#include "exchange/tfs_table.h"
#include "lattice/element.h"

namespace kelta {

namespace {

constexpr double kMetresToCm = kCentimetresPerMetre;
constexpr double kMeVPerGeV = 1000.0;
constexpr double kCavityWaveNumber = 29979.2458;  // c [cm/us]: wave length [cm] = this / f [MHz]
constexpr size_t kLineWidth = 70;
constexpr double kQuarterTurnDeg = 90.0;
constexpr double kHalfTurnDeg = 180.0;
constexpr double kTurnDeg = 360.0;

enum class Kind {
  Drift,
  Quad,
  SBend,
  RBend,
  Sext,
  Oct,
  Mult,
  Solenoid,
  HKick,
  VKick,
  Kick,
  Cavity,
  Marker,
  Monitor
};

struct KeywordKind {
  const char* keyword;
  Kind kind;
};

constexpr std::array<KeywordKind, 19> kKeywords{{
    {"DRIFT", Kind::Drift},      {"QUADRUPOLE", Kind::Quad},   {"SBEND", Kind::SBend},
    {"RBEND", Kind::RBend},      {"SEXTUPOLE", Kind::Sext},    {"OCTUPOLE", Kind::Oct},
    {"MULTIPOLE", Kind::Mult},   {"SOLENOID", Kind::Solenoid}, {"HKICKER", Kind::HKick},
    {"VKICKER", Kind::VKick},    {"KICKER", Kind::Kick},       {"TKICKER", Kind::Kick},
    {"RFCAVITY", Kind::Cavity},  {"MARKER", Kind::Marker},     {"MONITOR", Kind::Monitor},
    {"HMONITOR", Kind::Monitor}, {"VMONITOR", Kind::Monitor},  {"INSTRUMENT", Kind::Monitor},
    {"BLANK", Kind::Marker},
}};

const KeywordKind* findKind(std::string_view keyword) {
  for (const KeywordKind& k : kKeywords)
    if (keyword == k.keyword) return &k;
  return nullptr;
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A lattice name takes letters, digits, '_' and '.'; the rest (a '$' would start a variable,
// a blank or '=' would split the line) becomes '_'.
std::string nameStem(std::string_view name) {
  std::string s;
  for (char c : name) {
    const bool kept =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    s += kept ? c : '_';
  }
  return s.empty() ? std::string("_") : s;
}

// Room is left for the type letter and for the order digit of a multipole's parts.
std::string cutStem(const std::string& stem, const std::string& suffix = {}) {
  const size_t room = kNameLength - 2;
  return stem.substr(0, room > suffix.size() ? room - suffix.size() : 0) + suffix;
}

// The MAD-X columns the import reads; -1 for those the table does not have.
struct Columns {
  int name, keyword, s, l, angle, k0l, k1l, k2l, k3l, k1sl, tilt, e1, e2, fint, fintx, hgap, hkick, vkick,
      kick, ksi, ks, volt, lag, freq, harmon, betx, alfx, bety, alfy, dx, dpx, dy, dpy;

  explicit Columns(const TfsReader& t)
      : name(t.column("NAME")),
        keyword(t.column("KEYWORD")),
        s(t.column("S")),
        l(t.column("L")),
        angle(t.column("ANGLE")),
        k0l(t.column("K0L")),
        k1l(t.column("K1L")),
        k2l(t.column("K2L")),
        k3l(t.column("K3L")),
        k1sl(t.column("K1SL")),
        tilt(t.column("TILT")),
        e1(t.column("E1")),
        e2(t.column("E2")),
        fint(t.column("FINT")),
        fintx(t.column("FINTX")),
        hgap(t.column("HGAP")),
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
        dpy(t.column("DPY")) {}
};

// The numbers of one row, 0 for absent columns.
struct Row {
  double s, l, angle, k0l, k1l, k2l, k3l, k1sl, tilt, e1, e2, fint, fintx, hgap, hkick, vkick, kick, ksi, ks,
      volt, lag, freq, harmon, betx, alfx, bety, alfy, dx, dpx, dy, dpy;
  double ds = -1;  // S less the S of the row before; negative when unknown
};

struct Counts {
  int read = 0, written = 0, renamed = 0, skipped = 0;
};

// What a row becomes: its elements in list order and the names of its beam-line entries.
struct Converted {
  std::vector<Element> elements;
  std::vector<std::string> line;
  std::string note;  // a line for the report, when the conversion lost something
};

class TfsImport {
 public:
  TfsImport(std::string_view text, const ImportPaths& paths) : table_(text), paths_(paths) {}
  TfsImportResult run();

 private:
  void say(const std::string& message, const std::string& second = {}) {
    r_.conversion.windowLines.push_back(second.empty() ? message : message + "    " + second);
  }
  bool fail(const std::string& message) {
    say(message, paths_.input);
    return false;
  }
  bool readBeam();
  bool readRow(const Columns& c, Row& row);
  bool checkColumns(const Columns& c);
  void noteMissing(Kind kind, const std::string& keyword, const Columns& c);
  Converted convert(Kind kind, const std::string& stem, const Row& row, double energy, int lineNumber) const;
  void addToLine(const std::string& name);
  std::string headerText(const Row& first) const;

  TfsReader table_;
  ImportPaths paths_;
  TfsImportResult r_;
  double mass_ = 0, charge_ = 1, energy_ = 0, length_ = 0;
  std::string particle_;
  std::string beamLine_, list_;
  size_t running_ = 0;
  std::set<std::string> missing_;
  std::map<std::string, Counts> counts_;
};

bool TfsImport::readBeam() {
  particle_ = upper(table_.headerText("PARTICLE").value_or(""));
  const bool electron = particle_ == "ELECTRON" || particle_ == "POSITRON";
  const bool proton = particle_ == "PROTON" || particle_ == "ANTIPROTON";
  if (const std::optional<double> m = table_.headerNumber("MASS")) {
    mass_ = *m * kMeVPerGeV;
  } else if (electron || proton) {
    mass_ = electron ? kMadElectronMass : kMadProtonMass;
  } else {
    return fail("The table has no @ MASS and no @ PARTICLE of a known mass");
  }
  if (!(mass_ > 0)) return fail(format("The mass of @ MASS is not positive: %g GeV", mass_ / kMeVPerGeV));
  if (const std::optional<double> q = table_.headerNumber("CHARGE"))
    charge_ = *q;
  else
    charge_ = particle_ == "ELECTRON" || particle_ == "ANTIPROTON" ? -1.0 : 1.0;
  double total = 0;
  if (const std::optional<double> e = table_.headerNumber("ENERGY")) {
    total = *e * kMeVPerGeV;
  } else if (const std::optional<double> pc = table_.headerNumber("PC")) {
    total = std::hypot(*pc * kMeVPerGeV, mass_);
  } else if (const std::optional<double> gamma = table_.headerNumber("GAMMA")) {
    total = *gamma * mass_;
  } else {
    return fail("The table has no @ ENERGY, @ PC or @ GAMMA");
  }
  energy_ = total - mass_;
  if (!(energy_ > 0) || !std::isfinite(energy_))
    return fail(format("The beam's total energy %g MeV is not above its mass %g MeV", total, mass_));
  length_ = table_.headerNumber("LENGTH").value_or(0) * kMetresToCm;
  return true;
}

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

void TfsImport::noteMissing(Kind kind, const std::string& keyword, const Columns& c) {
  auto need = [&](bool present, const char* what) {
    if (!present) missing_.insert(format("%s (for %s)", what, keyword.c_str()));
  };
  switch (kind) {
    case Kind::Quad: need(c.k1l >= 0, "K1L"); break;
    case Kind::SBend:
    case Kind::RBend: need(c.angle >= 0 || c.k0l >= 0, "ANGLE or K0L"); break;
    case Kind::Sext: need(c.k2l >= 0, "K2L"); break;
    case Kind::Oct: need(c.k3l >= 0, "K3L"); break;
    case Kind::Solenoid: need(c.ks >= 0 || c.ksi >= 0, "KSI or KS"); break;
    case Kind::HKick: need(c.hkick >= 0 || c.kick >= 0, "HKICK or KICK"); break;
    case Kind::VKick: need(c.vkick >= 0 || c.kick >= 0, "VKICK or KICK"); break;
    case Kind::Kick: need(c.hkick >= 0 || c.vkick >= 0, "HKICK or VKICK"); break;
    case Kind::Cavity:
      need(c.volt >= 0, "VOLT");
      need(c.lag >= 0, "LAG");
      need(c.freq >= 0 || c.harmon >= 0, "FREQ or HARMON");
      break;
    default: break;
  }
}

bool TfsImport::readRow(const Columns& c, Row& w) {
  const std::pair<int, double*> fields[] = {
      {c.s, &w.s},         {c.l, &w.l},       {c.angle, &w.angle},   {c.k0l, &w.k0l},   {c.k1l, &w.k1l},
      {c.k2l, &w.k2l},     {c.k3l, &w.k3l},   {c.k1sl, &w.k1sl},     {c.tilt, &w.tilt}, {c.e1, &w.e1},
      {c.e2, &w.e2},       {c.fint, &w.fint}, {c.fintx, &w.fintx},   {c.hgap, &w.hgap}, {c.hkick, &w.hkick},
      {c.vkick, &w.vkick}, {c.kick, &w.kick}, {c.ksi, &w.ksi},       {c.ks, &w.ks},     {c.volt, &w.volt},
      {c.lag, &w.lag},     {c.freq, &w.freq}, {c.harmon, &w.harmon}, {c.betx, &w.betx}, {c.alfx, &w.alfx},
      {c.bety, &w.bety},   {c.alfy, &w.alfy}, {c.dx, &w.dx},         {c.dpx, &w.dpx},   {c.dy, &w.dy},
      {c.dpy, &w.dpy},
  };
  for (const auto& [index, value] : fields)
    if (!table_.numberOr0(index, *value)) return false;
  // MAD-X marks an exit fringe integral that follows the entrance one by a negative FINTX.
  if (c.fintx < 0 || w.fintx < 0) w.fintx = w.fint;
  return true;
}

Element named(char letter, const std::string& stem) { return scratchElement(std::string(1, letter) + stem); }

// A thin multipole of order m from its integrated strength K_mL [m^-m].
Element thinMultipole(const std::string& name, int order, double knl, double tiltRad, double br) {
  Element e = scratchElement(name);
  e.N = order;
  e.S = br * knl / std::pow(kMetresToCm, order);
  e.Tilt = tiltRad * kRadToDeg;
  return e;
}

// A quadrupole strength with its skew part: the normal strength of the turned magnet and the turn.
std::pair<double, double> turnedStrength(double normal, double skew) {
  if (skew == 0) return {normal, 0.0};
  return {std::hypot(normal, skew), -std::atan2(skew, normal) / 2};
}

Converted TfsImport::convert(Kind kind, const std::string& stem, const Row& w, double energy,
                             int lineNumber) const {
  Converted out;
  const double br = rigidity(energy, mass_);
  const double L = w.l * kMetresToCm;
  const double tiltDeg = w.tilt * kRadToDeg;
  auto add = [&](Element e) {
    out.line.emplace_back(e.nameView());
    out.elements.push_back(e);
  };
  switch (kind) {
    case Kind::Drift: {
      Element e = named('o', stem);
      e.L = L;
      add(e);
      break;
    }
    case Kind::Quad: {
      const auto [k1l, turn] = turnedStrength(w.k1l, w.k1sl);
      if (L == 0) {
        add(thinMultipole("m" + stem, 1, k1l, w.tilt + turn, br));
        break;
      }
      Element e = named('q', stem);
      e.L = L;
      e.G = br * k1l / w.l * 1e-4;
      e.Tilt = (w.tilt + turn) * kRadToDeg;
      add(e);
      break;
    }
    case Kind::SBend:
    case Kind::RBend: {
      const double angle = w.angle != 0 ? w.angle : w.k0l;
      if (L == 0) {
        add(thinMultipole("m" + stem, 0, angle, w.tilt, br));
        break;
      }
      const bool rectangular = kind == Kind::RBend;
      const double half = angle / 2;
      // An RBEND's L is its chord, unless the S column shows that the table took it as the arc.
      double arc = L;
      if (rectangular && half != 0) {
        arc = L * half / std::sin(half);
        const double tolerance = 1e-9 * std::max(1.0, std::fabs(w.l));
        if (w.ds >= 0 && std::fabs(w.ds - w.l) < tolerance && std::fabs(arc - L) > tolerance * kMetresToCm)
          arc = L;
      }
      Element b = named('b', stem);
      b.L = arc;
      b.B = br * angle / arc;
      b.G = br * (w.k1l / w.l) * 1e-4;
      b.Tilt = tiltDeg;
      const double entry = rectangular ? half : 0.0;
      const double e1 = w.e1 + entry, e2 = w.e2 + entry;
      const double gapIn = 2 * w.fint * w.hgap * kMetresToCm, gapOut = 2 * w.fintx * w.hgap * kMetresToCm;
      const double effIn = fringeEffectiveLength(e1, gapIn), effOut = fringeEffectiveLength(e2, gapOut);
      if (e1 != 0 || effIn != 0) add(edgeElement("g" + stem, b.B, e1 * kRadToDeg, effIn, tiltDeg));
      add(b);
      if (e2 != 0 || effOut != 0) add(edgeElement("G" + stem, b.B, e2 * kRadToDeg, effOut, tiltDeg));
      break;
    }
    case Kind::Sext: {
      if (L == 0) {
        add(thinMultipole("m" + stem, 2, w.k2l, w.tilt, br));
        break;
      }
      Element e = named('s', stem);
      e.L = L;
      e.S = br * w.k2l / w.l * 1e-6;
      e.Tilt = tiltDeg;
      add(e);
      break;
    }
    case Kind::Oct: {
      // No thick octupole here: a thin one between the halves of its length.
      Element half = named('o', stem);
      half.L = L / 2;
      if (L != 0) add(half);
      add(thinMultipole("m" + stem, 3, w.k3l, w.tilt, br));
      if (L != 0) add(half);
      break;
    }
    case Kind::Mult: {
      const auto [k1l, turn] = turnedStrength(w.k1l, w.k1sl);
      const std::array<std::pair<double, double>, 4> parts{
          {{w.k0l, w.tilt}, {k1l, w.tilt + turn}, {w.k2l, w.tilt}, {w.k3l, w.tilt}}};
      const auto used = std::count_if(parts.begin(), parts.end(), [](const auto& p) { return p.first != 0; });
      for (int order = 0; order < 4; ++order) {
        const auto& [knl, tilt] = parts[static_cast<size_t>(order)];
        if (knl == 0) continue;
        const std::string name = used > 1 ? format("m%s%d", stem.c_str(), order) : "m" + stem;
        add(thinMultipole(name, order, knl, tilt, br));
      }
      if (used == 0) add(named('I', stem));
      break;
    }
    case Kind::Solenoid: {
      if (L == 0) {
        add(named('I', stem));
        out.note = format("line %d: the thin solenoid %s is kept as a marker", lineNumber, stem.c_str());
        break;
      }
      const double ks = w.ks != 0 ? w.ks : w.ksi / w.l;
      Element e = named('c', stem);
      e.L = L;
      e.B = br * ks / kMetresToCm;
      e.Aperture = 0;
      add(e);
      break;
    }
    case Kind::HKick:
    case Kind::VKick:
    case Kind::Kick: {
      double h = w.hkick, v = w.vkick;
      if (kind == Kind::HKick && h == 0) h = w.kick;
      if (kind == Kind::VKick && v == 0) v = w.kick;
      if (kind == Kind::HKick) v = 0;
      if (kind == Kind::VKick) h = 0;
      const double kick = std::hypot(h, v);
      Element e = named('k', stem);
      e.L = L;
      e.Tilt = (w.tilt + (kick != 0 ? std::atan2(v, h) : 0.0)) * kRadToDeg;
      // A corrector kicks by B L / B rho: one without length cannot keep a kick.
      e.B = L != 0 ? br * kick / L : 0.0;
      if (L == 0 && kick != 0)
        out.note =
            format("line %d: the thin kicker %s loses its kick of %g rad", lineNumber, stem.c_str(), kick);
      add(e);
      break;
    }
    case Kind::Cavity: {
      Element e = named('a', stem);
      e.L = L;
      const double beta = momentumMeV(energy, mass_) / (energy + mass_);
      double waveLength = 2 * L;
      if (w.freq > 0)
        waveLength = kCavityWaveNumber / w.freq;
      else if (w.harmon > 0 && length_ > 0)
        waveLength = length_ / (w.harmon * beta);
      if (!(waveLength > 0)) {
        waveLength = kMetresToCm;
        out.note = format("line %d: the cavity %s has no frequency; a wave length of 1 m is taken",
                          lineNumber, stem.c_str());
      }
      // MAD-X gains q V sin(2 pi LAG); here the gain is A cos(Phase).
      const double amplitude = charge_ * w.volt;
      e.Tilt = waveLength;
      e.G = std::fabs(amplitude);
      e.S = kQuarterTurnDeg - kTurnDeg * w.lag + (amplitude < 0 ? kHalfTurnDeg : 0.0);
      e.N = truncatedCount(4 * L / waveLength);
      e.B = 0.9 * L / std::max(e.N, 1);
      add(e);
      break;
    }
    case Kind::Marker: {
      Element e = named('I', stem);
      e.L = L;
      add(e);
      break;
    }
    case Kind::Monitor: {
      Element e = named('i', stem);
      e.L = L;
      add(e);
      break;
    }
  }
  return out;
}

void TfsImport::addToLine(const std::string& name) {
  if (running_ + name.size() + 1 > kLineWidth && running_ > 0) {
    beamLine_ += "\n";
    running_ = 0;
  }
  beamLine_ += name;
  beamLine_ += ' ';
  running_ += name.size() + 1;
}

std::string TfsImport::headerText(const Row& first) const {
  const double beta0 = momentumMeV(energy_, mass_) / (energy_ + mass_);
  LatticeHeader h;
  h.Energy = energy_;
  h.Mass = mass_;
  h.BetaX = first.betx * kMetresToCm;
  h.AlfaX = first.alfx;
  h.BetaY = first.bety * kMetresToCm;
  h.AlfaY = first.alfy;
  // MAD-X's dispersion is per PT = beta0 dP/P.
  h.DispersX = first.dx * beta0 * kMetresToCm;
  h.Dsp_PrimeX = first.dpx * beta0;
  h.DispersY = first.dy * beta0 * kMetresToCm;
  h.DspPrimeY = first.dpy * beta0;
  h.S = (first.s - first.l) * kMetresToCm;
  std::string s = "Kelta\n";
  s += format("# Converted from MAD-X TFS table: %s\n", paths_.input.c_str());
  for (const char* entry : {"TITLE", "SEQUENCE"})
    if (const std::optional<std::string> text = table_.headerText(entry); text && !text->empty())
      s += format("# %s: %s\n", entry, text->c_str());
  return s + importHeaderText(h, ImportStyle::Mad);
}

// The values of a cavity line as the analysis reads them back, so that the energy after it is the
// one the lattice file gives.
double energyAfterCavity(const Element& cavity, double energy) {
  const LineValues v = readLineValues(formatElement(cavity), kElementValues);
  return energy + v.values[3] * std::cos(v.values[4] * kDegToRad);
}

TfsImportResult TfsImport::run() {
  ConversionResult& r = r_.conversion;
  say("Begin reading MAD-X TFS table", paths_.input);
  if (!table_.readHeader()) {
    fail(table_.error());
    return r_;
  }
  const Columns c(table_);
  if (!checkColumns(c) || !readBeam()) return r_;
  say(format("Particle %s, mass %g MeV, charge %g, kinetic energy %g MeV",
             particle_.empty() ? "-" : particle_.c_str(), mass_, charge_, energy_));

  struct Variant {
    std::string signature;
    std::string stem;
    std::string name;  // the table's name of its first row
  };
  std::unordered_map<std::string, std::vector<Variant>> variants;
  std::set<std::string> written;  // the names in the element list
  auto clashes = [&](const Converted& converted) {
    return std::any_of(converted.elements.begin(), converted.elements.end(),
                       [&](const Element& e) { return written.count(std::string(e.nameView())) > 0; });
  };
  Row first{};
  bool haveFirst = false;
  double energy = energy_;
  double previousS = 0;
  std::string signature;
  while (table_.nextRow()) {
    Row w{};
    if (!readRow(c, w)) break;
    if (c.s >= 0 && haveFirst) w.ds = w.s - previousS;
    previousS = w.s;
    if (!haveFirst) {
      first = w;
      haveFirst = true;
      if (w.l != 0)
        say(format("The first row, %s, has a length: the initial functions are those at its exit",
                   std::string(table_.field(c.name)).c_str()));
    }
    const std::string name(table_.field(c.name));
    const std::string keyword = upper(table_.field(c.keyword));
    const std::string upperName = upper(name);
    // MAD-X's own markers at the ends of a sequence.
    if (endsWith(upperName, "$START") || endsWith(upperName, "$END")) continue;
    Counts& count = counts_[keyword];
    ++count.read;
    ++r.summary.read;
    const KeywordKind* kind = findKind(keyword);
    const int lineNumber = table_.lineNumber();
    if (!kind) {
      if (w.l == 0) {
        ++count.skipped;
        r.summary.skipped.push_back(name + " (" + keyword + ")");
        say(format("line %d: %s %s of no length is left out", lineNumber, keyword.c_str(), name.c_str()));
        continue;
      }
      say(format("line %d: %s %s of %g m is written as a drift", lineNumber, keyword.c_str(), name.c_str(),
                 w.l));
    } else {
      noteMissing(kind->kind, keyword, c);
    }
    const Kind k = kind ? kind->kind : Kind::Drift;
    const std::string stem = cutStem(nameStem(name));
    Converted converted = convert(k, stem, w, energy, lineNumber);
    signature.clear();
    for (const Element& e : converted.elements) signature += formatElement(e) + "\n";
    std::vector<Variant>& known = variants[stem];
    const auto same =
        std::find_if(known.begin(), known.end(), [&](const Variant& v) { return v.signature == signature; });
    if (same == known.end()) {
      // Another element of this name, or a name that shortening or an earlier renaming has
      // taken already: a name of its own.
      if (!known.empty() || clashes(converted)) {
        std::string other;
        for (size_t n = std::max<size_t>(known.size() + 1, 2);; ++n) {
          other = cutStem(stem, format("_%zu", n));
          converted = convert(k, other, w, energy, lineNumber);
          if (!clashes(converted)) break;
        }
        if (!known.empty() && known.front().name == name)
          say(format("line %d: %s has other strengths than the element of that name before: written as %s",
                     lineNumber, name.c_str(), other.c_str()));
        else
          say(format("line %d: the name of %s is taken: written as %s", lineNumber, name.c_str(),
                     other.c_str()));
        known.push_back({signature, other, name});
        ++count.renamed;
      } else {
        known.push_back({signature, stem, name});
      }
      for (const Element& e : converted.elements) {
        // An octupole's two halves are one element.
        if (!written.insert(std::string(e.nameView())).second) continue;
        list_ += formatElement(e) + "\n";
        ++r.summary.written;
      }
      ++count.written;
    } else if (same->stem != stem) {
      converted = convert(k, same->stem, w, energy, lineNumber);
    }
    if (!converted.note.empty()) say(converted.note);
    for (const std::string& item : converted.line) addToLine(item);
    if (k == Kind::Cavity) {
      energy = energyAfterCavity(converted.elements.front(), energy);
      if (!(energy > 0)) {
        fail(format("line %d: the kinetic energy after the cavity %s is %g MeV", lineNumber, name.c_str(),
                    energy));
        return r_;
      }
    }
  }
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
  if (!haveFirst || r.summary.read == 0) {
    fail("The table has no elements");
    return r_;
  }
  r.output = headerText(first);
  r.output += beamLine_;
  r.output += "\nend lattice \nbegin list \n";
  r.output += list_;
  r.output += "end list \n";
  say("Conversion is finished to the file ", paths_.output);
  for (const auto& [keyword, n] : counts_)
    r_.keywordLines.push_back(format("%-12s read %d, written %d, renamed %d, skipped %d", keyword.c_str(),
                                     n.read, n.written, n.renamed, n.skipped));
  r.ok = true;
  return r_;
}

}  // namespace

TfsImportResult importTfs(std::string_view text, const ImportPaths& paths) {
  return TfsImport(text, paths).run();
}

}  // namespace kelta
