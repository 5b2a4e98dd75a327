/*
 * Reads the text of a MAD-X deck and records what its statements define: variables, elements,
 * sequences, lines, beams and start values. readText turns one text into tokens, run cuts them
 * into statements, and statement picks a handler from the first tokens of each. Handlers split
 * their arguments into token ranges with attributes, and compile turns such a range into a number
 * or into an expression that evaluate works out on demand. The handlers share the symbol table,
 * the current token list, the current sequence and a generation counter that outdates cached
 * values. The first error is kept and ends the reading, and finish is called once the outermost
 * readText has returned.
 */
#include "exchange/madx_deck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/format.h"
#include "exchange/madx_reader.h"

namespace kelta {

namespace {

// Indexed by the value of MadxClass, so the order must follow the enumeration. The size comes from
// the last class; a string left out would leave a null pointer at the end, which the constructor
// would hand to intern.
constexpr std::array<const char*, static_cast<size_t>(MadxClass::Vacdipole) + 1> kKeywords{
    "DRIFT",       "QUADRUPOLE",  "SBEND",       "RBEND",      "SEXTUPOLE",   "OCTUPOLE",   "MULTIPOLE",
    "SOLENOID",    "HKICKER",     "VKICKER",     "KICKER",     "TKICKER",     "RFCAVITY",   "MARKER",
    "MONITOR",     "HMONITOR",    "VMONITOR",    "INSTRUMENT", "PLACEHOLDER", "COLLIMATOR", "ECOLLIMATOR",
    "RCOLLIMATOR", "ELSEPARATOR", "DIPEDGE",     "SROTATION",  "XROTATION",   "YROTATION",  "TRANSLATION",
    "MATRIX",      "CRABCAVITY",  "RFMULTIPOLE", "BEAMBEAM",   "CHANGEREF",   "NLLENS",     "TWCAVITY",
    "HACDIPOLE",   "VACDIPOLE",
};

// The scalar attributes up to RM11; the matrix terms are named by their indices.
constexpr std::array<const char*, static_cast<size_t>(MadxAttribute::Rm11)> kAttributeNames{
    "L",      "ANGLE", "K0", "K1", "K2", "K3", "K1S", "K2S",   "K3S",   "TILT",  "E1",    "E2",    "FINT",
    "FINTX",  "HGAP",  "H1", "H2", "H",  "KS", "KSI", "KICK",  "HKICK", "VKICK", "VOLT",  "LAG",   "FREQ",
    "HARMON", "LRAD",  "EX", "EY", "DX", "DY", "DS",  "KICK1", "KICK2", "KICK3", "KICK4", "KICK5", "KICK6",
};

// Changes ASCII letters only and so does not depend on the locale; other bytes pass through as
// they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

struct CommandName {
  const char* name;
  madx::Command command;
};

using madx::Command;

// The names are in lower case because intern and find fold to it. Synonyms share a command: EXIT
// and QUIT act as STOP, INT and SHARED as REAL. A name that is not listed keeps Command::None, and
// command then treats it as an element or sequence to place or change.
constexpr CommandName kCommands[] = {
    {"beam", Command::Beam},
    {"resbeam", Command::Resbeam},
    {"use", Command::Use},
    {"call", Command::Call},
    {"option", Command::Option},
    {"return", Command::Return},
    {"stop", Command::Stop},
    {"exit", Command::Stop},
    {"quit", Command::Stop},
    {"sequence", Command::Sequence},
    {"endsequence", Command::Endsequence},
    {"line", Command::Line},
    {"macro", Command::Macro},
    {"if", Command::If},
    {"elseif", Command::Elseif},
    {"else", Command::Else},
    {"while", Command::While},
    {"exec", Command::Exec},
    {"seqedit", Command::Seqedit},
    {"endedit", Command::Endedit},
    {"match", Command::Match},
    {"endmatch", Command::Endmatch},
    {"makethin", Command::Makethin},
    {"const", Command::Const},
    {"real", Command::Real},
    {"int", Command::Real},
    {"shared", Command::Real},
    // Commands that compute, print or write, and the error commands: read over with a note.
    {"twiss", Command::Twiss},
    {"select", Command::Skip},
    {"plot", Command::Skip},
    {"value", Command::Skip},
    {"show", Command::Skip},
    {"print", Command::Skip},
    {"printf", Command::Skip},
    {"system", Command::Skip},
    {"title", Command::Skip},
    {"assign", Command::Skip},
    {"set", Command::Skip},
    {"save", Command::Skip},
    {"savebeta", Command::Skip},
    {"survey", Command::Skip},
    {"emit", Command::Skip},
    {"track", Command::Skip},
    {"endtrack", Command::Skip},
    {"start", Command::Skip},
    {"observe", Command::Skip},
    {"run", Command::Skip},
    {"dynap", Command::Skip},
    {"aperture", Command::Skip},
    {"vary", Command::Skip},
    {"constraint", Command::Skip},
    {"lmdif", Command::Skip},
    {"migrad", Command::Skip},
    {"simplex", Command::Skip},
    {"jacobian", Command::Skip},
    {"weight", Command::Skip},
    {"global", Command::Skip},
    {"sodd", Command::Skip},
    {"touschek", Command::Skip},
    {"ibs", Command::Skip},
    {"readtable", Command::Skip},
    {"readmytable", Command::Skip},
    {"create", Command::Skip},
    {"fill", Command::Skip},
    {"write", Command::Skip},
    {"setvars", Command::Skip},
    {"setvars_lin", Command::Skip},
    {"delete", Command::Skip},
    {"coguess", Command::Skip},
    {"correct", Command::Skip},
    {"usemonitor", Command::Skip},
    {"usekick", Command::Skip},
    {"csave", Command::Skip},
    {"eoption", Command::Skip},
    {"ealign", Command::Skip},
    {"efcomp", Command::Skip},
    {"seterr", Command::Skip},
    {"esave", Command::Skip},
    {"eprint", Command::Skip},
    {"sxfread", Command::Skip},
    {"sxfwrite", Command::Skip},
    {"install", Command::Skip},
    {"remove", Command::Skip},
    {"move", Command::Skip},
    {"cycle", Command::Skip},
    {"reflect", Command::Skip},
    {"flatten", Command::Skip},
    {"replace", Command::Skip},
    {"extract", Command::Skip},
    {"help", Command::Skip},
    {"copyfile", Command::Skip},
    {"renamefile", Command::Skip},
    {"removefile", Command::Skip},
    {"chdir", Command::Skip},
    {"echo", Command::Skip},
    {"debug", Command::Skip},
};

// The constants a deck may use.
struct NamedConstant {
  const char* name;
  double value;
};
constexpr double kPi = 3.141592653589793;
// The constructor enters these as constants, so a deck that assigns to one gets a warning and the
// value here stays. DEGRAD is the factor from radians to degrees (about 57.3) and RADDEG its
// inverse. PRAD is the electron radius scaled by the ratio of electron to proton mass, since a
// classical radius goes as 1/mass.
constexpr NamedConstant kConstants[] = {
    {"pi", kPi},
    {"twopi", 2 * kPi},
    {"degrad", 180 / kPi},
    {"raddeg", kPi / 180},
    {"e", 2.718281828459045},
    {"clight", kMadxClight},
    {"emass", kMadxElectronMass},
    {"pmass", kMadxProtonMass},
    {"nmass", kMadxAtomicMass},
    {"mumass", kMadxMuonMass},
    {"qelect", 1.602176634e-19},
    {"hbar", 6.582119569e-25},
    {"erad", kMadxElectronRadius},
    {"prad", kMadxElectronRadius* kMadxElectronMass / kMadxProtonMass},
};

// Deep enough for real decks; bounds that keep hostile input off the stack.
constexpr int kMaxBlockNesting = 100;
// A file that calls itself, directly or through others, ends in an error at this depth instead of
// recursing without end.
constexpr int kMaxCallDepth = 50;
// Counts evaluate calls that are open at the same time: with a := b and b := c, working out a
// holds one for a and one for b.
constexpr int kMaxEvaluationDepth = 2000;
// The largest n of an n* in a LINE; it also keeps the conversion of that number to int in range.
constexpr int kMaxRepeat = 1000000;

// Binary mode hands the bytes over unchanged. The check at the end looks at the input stream and
// not at the string stream, because copying an empty file sets the fail bit of the latter: an
// empty file is read successfully as empty text.
bool readDiskFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return !in.bad();
}

}  // namespace

const char* madxKeyword(MadxClass type) { return kKeywords[static_cast<size_t>(type)]; }

// The matrix names are built once and kept in a static array, so the returned pointers stay valid.
// Index k counts along the rows: k = 8 gives 8 / 6 + 1 = 2 and 8 % 6 + 1 = 3, hence RM23. Values
// past RM66, such as Count, give an empty string.
const char* madxAttributeName(MadxAttribute a) {
  static const std::array<std::string, 36> kMatrixNames = [] {
    std::array<std::string, 36> names;
    for (int k = 0; k < 36; ++k) names[static_cast<size_t>(k)] = format("RM%d%d", k / 6 + 1, k % 6 + 1);
    return names;
  }();
  const auto k = static_cast<size_t>(a);
  if (k < kAttributeNames.size()) return kAttributeNames[k];
  if (a <= MadxAttribute::Rm66) return kMatrixNames[k - kAttributeNames.size()].c_str();
  return "";
}

// Tells whether the attribute is among the stored values; a default does not count, although value
// returns one.
bool MadxPlaced::has(MadxAttribute a) const {
  return std::any_of(values.begin(), values.end(),
                     [a](const MadxAttributeValue& v) { return v.attribute == a; });
}

double MadxPlaced::value(MadxAttribute a) const {
  for (const MadxAttributeValue& v : values)
    if (v.attribute == a) return v.value;
  return madxDefault(type, a);
}

// FINTX is the one attribute whose default is not 0: for these magnets -1 stands for "not given,
// use FINT", which 0 could not express because 0 is a possible field integral.
double madxDefault(MadxClass type, MadxAttribute a) {
  const bool magnet = type == MadxClass::Sbend || type == MadxClass::Rbend || type == MadxClass::Quadrupole ||
                      type == MadxClass::Sextupole || type == MadxClass::Octupole;
  return a == MadxAttribute::Fintx && magnet ? -1.0 : 0.0;
}

namespace madx {

// Fills the symbol table before any text is read, so that commands, classes, attributes and
// constants are found by the same lookup as the deck's own names. One symbol has separate fields
// for these roles: L can be an attribute and still be used as a variable. A caller's readFile
// takes precedence over reading from disk.
Reader::Reader(const MadxReadOptions& options) : options_(options) {
  if (!options_.readFile) options_.readFile = readDiskFile;
  for (const CommandName& c : kCommands) symbols_[static_cast<size_t>(intern(c.name))].command = c.command;
  for (size_t k = 0; k < kKeywords.size(); ++k)
    symbols_[static_cast<size_t>(intern(kKeywords[k]))].type = static_cast<int>(k);
  for (int a = 0; a < static_cast<int>(MadxAttribute::Count); ++a)
    symbols_[static_cast<size_t>(intern(lower(madxAttributeName(static_cast<MadxAttribute>(a)))))].attribute =
        a;
  // KNL and KSL hold lists, so they get codes of their own beyond the scalar attributes.
  // setAttribute sends them to array, and attribute reports them as -1, since an expression needs
  // a single number.
  symbols_[static_cast<size_t>(intern("knl"))].attribute = kKnl;
  symbols_[static_cast<size_t>(intern("ksl"))].attribute = kKsl;
  for (const NamedConstant& c : kConstants) {
    Symbol& s = symbols_[static_cast<size_t>(intern(c.name))];
    s.defined = s.constant = true;
    s.value.kind = ValueKind::Number;
    s.value.number = c.value;
  }
  // Filled by position, so the order here must match the declaration of the members. Keeping the
  // ids lets the handlers compare integers instead of strings. The last group holds the TWISS
  // start values; twiss relies on BETX being at index 0 and BETY at index 2.
  names_ = {intern("at"),
            intern("from"),
            intern("l"),
            intern("refer"),
            intern("refpos"),
            intern("sequence"),
            intern("period"),
            intern("range"),
            intern("file"),
            intern("particle"),
            intern("mass"),
            intern("charge"),
            intern("energy"),
            intern("pc"),
            intern("gamma"),
            intern("beta"),
            intern("brho"),
            intern("ex"),
            intern("ey"),
            intern("exn"),
            intern("eyn"),
            intern("sige"),
            intern("sigt"),
            intern("npart"),
            intern("rbarc"),
            {intern("betx"), intern("alfx"), intern("bety"), intern("alfy"), intern("dx"), intern("dpx"),
             intern("dy"), intern("dpy")}};
}

// --- Names and messages ------------------------------------------------------------------------

int Reader::intern(std::string_view name) {
  // Returns the id of a name, adding the name if it is new. An id stays valid for the life of the
  // reader, but adding a name can move the symbols, so a reference to a Symbol must not be used
  // after a call that may come here; look it up again by its id. Case is folded first, so MQ and
  // mq are one symbol.
  key_.assign(name);
  for (char& c : key_)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  const auto it = index_.find(key_);
  if (it != index_.end()) return it->second;
  const int id = static_cast<int>(symbols_.size());
  symbols_.push_back({});
  symbols_.back().name = key_;
  index_.emplace(key_, id);
  return id;
}

// Like intern, but an unknown name gives -1 and is not added. commandAt uses it so that a mere
// look ahead adds nothing, and undefinedVariable so that the symbols stay in place during an
// evaluation.
int Reader::find(std::string_view name) {
  key_.assign(name);
  for (char& c : key_)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  const auto it = index_.find(key_);
  return it == index_.end() ? -1 : it->second;
}

std::string Reader::upper(int symbol) const {
  std::string s = symbols_[static_cast<size_t>(symbol)].name;
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::string Reader::located(Where w) const {
  if (w.file < 0) return {};
  if (w.line <= 0) return files_[static_cast<size_t>(w.file)] + ": ";
  return format("%s, line %d: ", files_[static_cast<size_t>(w.file)].c_str(), w.line);
}

// Keeps the first error, since later ones are often its consequences. It returns false so that a
// bool function can report and leave in one statement; void callers must return by themselves, and
// their callers find out through ok().
bool Reader::fail(Where w, const std::string& message) {
  if (error_.empty()) error_ = located(w) + message;
  return false;
}

void Reader::skipped(size_t pos, const std::string& what) {
  machine_.skipped.push_back(located(at(pos)) + what + " skipped");
}

// Keeps one entry per attribute name, with the number of uses and the place of the first, so that
// an attribute repeated on thousands of elements does not give thousands of messages.
void Reader::ignoredAttribute(int symbol, Where where) {
  for (auto& [s, seen] : ignored_)
    if (s == symbol) {
      ++seen.first;
      return;
    }
  ignored_.push_back({symbol, {1, where}});
}

// --- Reading files -----------------------------------------------------------------------------

void Reader::readText(std::string_view text, const std::string& name) {
  // CALL comes back here while the outer text is still being read. The tokens live in this frame
  // and tokens_ points at them, so the outer pointer and file number must be restored before
  // returning. files_ and folders_ grow together and never shrink: a Where keeps its file index
  // for later messages, and folders_[0] remains the folder of the deck.
  const std::vector<MadxLexeme> tokens = madxTokens(text);
  const std::vector<MadxLexeme>* outerTokens = tokens_;
  const int outerFile = file_;
  files_.push_back(name);
  folders_.push_back(std::filesystem::path(name).parent_path().string());
  tokens_ = &tokens;
  file_ = static_cast<int>(files_.size()) - 1;
  run(0, tokens.size(), 0);
  // stop_ is left as it is, unlike return_: a STOP in a called file also ends the files that
  // called it.
  return_ = false;  // RETURN ends the file it is in
  tokens_ = outerTokens;
  file_ = outerFile;
}

// Reads the named file at this point, as if its statements stood here: they share the symbols, the
// open sequence and the beams of the caller.
void Reader::call(size_t pos, size_t end) {
  std::vector<Item> items;
  if (!attributes(pos + 1, end, items)) return;
  const std::vector<MadxLexeme>& t = *tokens_;
  std::string name;
  for (const Item& it : items) {
    if (it.symbol != names_.file || it.flag) continue;
    // A quoted name is one String token and gives its text directly. An unquoted one such as
    // opt/ring.seq falls into several tokens, so the characters are taken from the source as they
    // stand.
    name = it.end == it.begin + 1 && t[it.begin].kind == MadxToken::String ? std::string(t[it.begin].text)
                                                                           : writtenText(it);
  }
  if (name.empty()) {
    fail(at(pos), "CALL without FILE");
    return;
  }
  if (callDepth_ >= kMaxCallDepth) {
    fail(at(pos),
         format("CALL, FILE=\"%s\": files call each other more than %d deep", name.c_str(), kMaxCallDepth));
    return;
  }
  // Relative to the calling file, else to the deck's folder (where MAD-X would have been run).
  namespace fs = std::filesystem;
  std::vector<std::string> candidates;
  if (fs::path(name).is_absolute()) {
    candidates.push_back(name);
  } else {
    // Example: the deck ring/main.madx calls sub/a.seq, and that file calls b.seq. ring/sub/b.seq
    // is tried first, then ring/b.seq. For a call made from the deck itself both paths are the
    // same, and the second is left out so that the error message does not name it twice.
    candidates.push_back((fs::path(folders_[static_cast<size_t>(file_)]) / name).lexically_normal().string());
    const std::string fromDeck = (fs::path(folders_[0]) / name).lexically_normal().string();
    if (fromDeck != candidates[0]) candidates.push_back(fromDeck);
  }
  std::string text;
  for (const std::string& path : candidates) {
    if (!options_.readFile(path, text)) continue;
    ++callDepth_;
    readText(text, path);
    --callDepth_;
    return;
  }
  fail(at(pos), format("CALL, FILE=\"%s\": the file cannot be read (looked for %s%s%s)", name.c_str(),
                       candidates[0].c_str(), candidates.size() > 1 ? " and " : "",
                       candidates.size() > 1 ? candidates[1].c_str() : ""));
}

// --- Statements --------------------------------------------------------------------------------

// The ';' that ends a statement; one inside braces belongs to a list or a block. A ')' left
// open does not carry the statement into the next one: its error points at its own line.
size_t Reader::statementEnd(size_t pos, size_t end) const {
  const std::vector<MadxLexeme>& t = *tokens_;
  int depth = 0;
  for (; pos < end; ++pos) {
    switch (t[pos].kind) {
      case MadxToken::LBrace: ++depth; break;
      // A stray '}' does not take the depth below 0; otherwise the next ';' would no longer end
      // its statement.
      case MadxToken::RBrace: depth = depth > 0 ? depth - 1 : 0; break;
      case MadxToken::Semicolon:
        if (depth == 0) return pos;
        break;
      default: break;
    }
  }
  return end;
}

// t[open] must be an opening bracket. Only brackets of that kind are counted, so in "( { ) }" the
// '(' is closed by the ')'. When nothing closes it the result is end, which callers must test for
// before they use the position as a token.
size_t Reader::matching(size_t open, size_t end) const {
  const std::vector<MadxLexeme>& t = *tokens_;
  const MadxToken o = t[open].kind;
  const MadxToken c = o == MadxToken::LParen   ? MadxToken::RParen
                      : o == MadxToken::LBrace ? MadxToken::RBrace
                                               : MadxToken::RBracket;
  int depth = 0;
  for (size_t k = open; k < end; ++k) {
    if (t[k].kind == o) ++depth;
    if (t[k].kind == c && --depth == 0) return k;
  }
  return end;
}

Command Reader::commandAt(size_t pos) {
  const MadxLexeme& t = (*tokens_)[pos];
  if (t.kind != MadxToken::Name) return Command::None;
  const int s = find(t.text);
  return s < 0 ? Command::None : symbols_[static_cast<size_t>(s)].command;
}

// Executes the statements from pos up to end, which is a whole file or the block of an IF. The
// forms handled before statementEnd need not end in ';' or contain several statements: after "if
// (x) { a = 1; }" a search for the next ';' outside braces would swallow the following statement.
void Reader::run(size_t pos, size_t end, int nesting) {
  const std::vector<MadxLexeme>& t = *tokens_;
  while (pos < end && ok() && !stop_ && !return_) {
    if (t[pos].kind == MadxToken::Semicolon) {
      ++pos;
      continue;
    }
    switch (commandAt(pos)) {
      case Command::If: pos = runIf(pos, end, nesting); continue;
      case Command::While: pos = skipBlock(pos, end, "WHILE"); continue;
      case Command::Elseif:
      case Command::Else: fail(at(pos), "ELSE without IF"); return;
      case Command::Match: pos = skipMatch(pos, end); continue;
      case Command::Seqedit: pos = seqedit(pos, end); continue;
      default: break;
    }
    if (isMacroDefinition(pos, end)) {
      pos = defineMacro(pos, end);
      continue;
    }
    const size_t stop = statementEnd(pos, end);
    statement(pos, stop);
    // Without a last ';' stop equals end and pos becomes end + 1, so the loop has to compare with
    // < and not with !=.
    pos = stop + 1;
  }
}

// Walks the whole chain IF, ELSEIF, ELSE, runs the first block whose condition is not 0 and
// returns the position after the last block. With x = 2, "if (x == 1) {A} elseif (x == 2) {B} else
// {C}" runs B; the block C is passed over, though its braces are still checked.
size_t Reader::runIf(size_t pos, size_t end, int nesting) {
  const std::vector<MadxLexeme>& t = *tokens_;
  if (nesting >= kMaxBlockNesting) {
    fail(at(pos), format("IF blocks are nested more than %d deep", kMaxBlockNesting));
    return end;
  }
  bool taken = false;
  for (;;) {
    const Command c = commandAt(pos);
    const Where where = at(pos);
    size_t p = pos + 1;
    bool condition = true;
    if (c != Command::Else) {
      if (p >= end || t[p].kind != MadxToken::LParen) {
        fail(where, "a condition in parentheses is missing after IF");
        return end;
      }
      const size_t close = matching(p, end);
      if (close >= end) {
        fail(where, "the condition of IF has no ')'");
        return end;
      }
      // Once a block has run, later conditions are not even compiled, so an undefined variable in
      // them causes no warning or error.
      if (!taken) {
        const Value v = compile(p + 1, close, false, where, -1);
        std::string error;
        double x = 0;
        if (!ok()) return end;
        if (!evaluate(v, x, error)) {
          fail(where, "the condition of IF cannot be evaluated: " + error);
          return end;
        }
        condition = x != 0;
      }
      p = close + 1;
    }
    if (p >= end || t[p].kind != MadxToken::LBrace) {
      fail(where, "a block in braces { } is missing after IF");
      return end;
    }
    const size_t close = matching(p, end);
    if (close >= end) {
      fail(where, "the block of IF has no '}'");
      return end;
    }
    if (!taken && condition) {
      taken = true;
      run(p + 1, close, nesting + 1);
      // After an error, STOP or RETURN inside the block the position no longer matters: run tests
      // the same flags and leaves its loop.
      if (!ok() || stop_ || return_) return end;
    }
    pos = close + 1;
    const Command next = pos < end ? commandAt(pos) : Command::None;
    // ELSE closes the chain. A second ELSE is therefore left for run, which reports it as an ELSE
    // without IF.
    if (c == Command::Else || (next != Command::Elseif && next != Command::Else)) return pos;
  }
}

// Passes over a block without running it and notes this in the report. If the condition has no
// ')', matching gives end, p becomes end + 1 and the next test reports the missing block.
size_t Reader::skipBlock(size_t pos, size_t end, const char* what) {
  const std::vector<MadxLexeme>& t = *tokens_;
  size_t p = pos + 1;
  if (p < end && t[p].kind == MadxToken::LParen) p = matching(p, end) + 1;
  if (p >= end || t[p].kind != MadxToken::LBrace) {
    fail(at(pos), format("a block in braces { } is missing after %s", what));
    return end;
  }
  const size_t close = matching(p, end);
  if (close >= end) {
    fail(at(pos), format("the block of %s has no '}'", what));
    return end;
  }
  skipped(pos, what);
  return close + 1;
}

// Recognises "name: macro" and "name(a, b): macro". run must ask before it looks for the end of
// the statement, because the body in braces needs no ';' after it. Comparing the length first
// spares making a lower-case copy for most definitions.
bool Reader::isMacroDefinition(size_t pos, size_t end) const {
  const std::vector<MadxLexeme>& t = *tokens_;
  if (t[pos].kind != MadxToken::Name) return false;
  size_t p = pos + 1;
  if (p < end && t[p].kind == MadxToken::LParen) p = matching(p, end) + 1;
  if (p + 1 >= end || t[p].kind != MadxToken::Colon || t[p + 1].kind != MadxToken::Name) return false;
  std::string_view word = t[p + 1].text;
  return word.size() == 5 && lower(word) == "macro";
}

// The body is not stored, just whether it could alter the machine; exec decides by that flag. A
// ':' counts as the sign of a label, while ':=' is a token of its own, so a macro that merely sets
// variables is not flagged.
size_t Reader::defineMacro(size_t pos, size_t end) {
  const std::vector<MadxLexeme>& t = *tokens_;
  size_t open = pos;
  while (open < end && t[open].kind != MadxToken::LBrace) ++open;
  const size_t close = open < end ? matching(open, end) : end;
  if (close >= end) {
    fail(at(pos), "the MACRO has no body in braces { }");
    return end;
  }
  MacroDef m;
  m.where = at(pos);
  for (size_t k = open + 1; k < close && !m.changesLattice; ++k) {
    if (t[k].kind == MadxToken::Colon) m.changesLattice = true;  // label: class, ...
    const Command c = commandAt(k);
    if (c == Command::Seqedit || c == Command::Makethin || c == Command::Sequence) m.changesLattice = true;
  }
  const int name = intern(t[pos].text);
  symbols_[static_cast<size_t>(name)].macro = static_cast<int>(macros_.size());
  macros_.push_back(m);
  return close + 1;
}

// Matching is not carried out, so the variables keep the values they had before it. The search
// goes statement by statement, and if ENDMATCH is absent the rest of the range is passed over.
size_t Reader::skipMatch(size_t pos, size_t end) {
  skipped(pos, "MATCH ... ENDMATCH");
  for (size_t p = pos; p < end;) {
    const size_t stop = statementEnd(p, end);
    if (commandAt(p) == Command::Endmatch) return stop + 1;
    p = stop + 1;
  }
  return end;
}

// The edits are not applied. If they go beyond FLATTEN, the sequence is put into edits_ with its
// place, so that it can be told apart from sequences that are still as the deck defined them.
size_t Reader::seqedit(size_t pos, size_t end) {
  const size_t head = statementEnd(pos, end);
  std::vector<Item> items;
  if (!attributes(pos + 1, head, items)) return end;
  int target = -1;
  for (const Item& it : items)
    if (it.symbol == names_.sequence) target = nameValue(it);
  bool onlyFlatten = true;
  size_t p = head + 1;
  while (p < end) {
    const size_t stop = statementEnd(p, end);
    const Command c = commandAt(p);
    if (c == Command::Endedit) {
      p = stop + 1;
      break;
    }
    if (p < stop && !(commandAt(p) == Command::Skip && lower((*tokens_)[p].text) == "flatten"))
      onlyFlatten = false;
    p = stop + 1;
  }
  // FLATTEN alone changes the structure, not the machine.
  if (!onlyFlatten && target >= 0) edits_.push_back({target, at(pos), "SEQEDIT"});
  skipped(pos, "SEQEDIT ... ENDEDIT");
  // p is one past the end when the last statement has no ';', so it is limited to the range.
  return std::min(p, end);
}

// Chooses by the token after the first name: '=' or ':=' sets a variable, '->' an attribute, ':'
// defines something, and the remaining forms are commands or placements. Leading CONST and REAL
// words are taken off first, in either order; one CONST among them makes the variable constant.
void Reader::statement(size_t pos, size_t end) {
  const std::vector<MadxLexeme>& t = *tokens_;
  bool constant = false;
  while (pos < end && (commandAt(pos) == Command::Const || commandAt(pos) == Command::Real)) {
    constant = constant || commandAt(pos) == Command::Const;
    ++pos;
  }
  if (pos >= end) return;
  if (t[pos].kind != MadxToken::Name) {
    fail(at(pos), format("a statement cannot begin with '%.*s'", static_cast<int>(t[pos].text.size()),
                         t[pos].text.data()));
    return;
  }
  const MadxToken next = pos + 1 < end ? t[pos + 1].kind : MadxToken::Semicolon;
  if (next == MadxToken::Assign || next == MadxToken::Define) return assign(pos, end, constant);
  if (next == MadxToken::Arrow) return assignAttribute(pos, end);
  if (next == MadxToken::Colon) return definition(pos, end);
  if (next == MadxToken::LParen) {
    const size_t close = matching(pos + 1, end);
    if (close + 1 < end && t[close + 1].kind == MadxToken::Colon) {
      fail(at(pos), format("%s has arguments: a LINE with arguments cannot be read",
                           upper(intern(t[pos].text)).c_str()));
      return;
    }
  }
  command(pos, end);
}

void Reader::assign(size_t pos, size_t end, bool constant) {
  const std::vector<MadxLexeme>& t = *tokens_;
  const int name = intern(t[pos].text);
  const Where where = at(pos);
  if (symbols_[static_cast<size_t>(name)].constant) {
    machine_.warnings.push_back(located(where) + upper(name) + " is a constant and keeps its value");
    return;
  }
  // Compiled before the symbol is changed, so the old value is still visible: with x at 2, "x = x
  // + 1" stores 3. Compiling can also add names and so move the symbols, which is why the
  // reference s is taken afterwards.
  const Value v = compile(pos + 2, end, t[pos + 1].kind == MadxToken::Define, where, name);
  if (!ok()) return;
  Symbol& s = symbols_[static_cast<size_t>(name)];
  s.defined = true;
  s.constant = constant;
  s.value = v;
  // Cached values of deferred expressions may depend on this variable; a new generation makes
  // variable work them out again.
  ++generation_;
}

// Handles "mq->k1 = 0.3" by building the same Item that attributes would give, so the value takes
// the path of an ordinary definition. The change is made to the element itself, and elements
// derived from it see it too unless they set the attribute themselves.
void Reader::assignAttribute(size_t pos, size_t end) {
  const std::vector<MadxLexeme>& t = *tokens_;
  if (pos + 3 >= end || t[pos + 2].kind != MadxToken::Name ||
      (t[pos + 3].kind != MadxToken::Assign && t[pos + 3].kind != MadxToken::Define)) {
    fail(at(pos), "NAME->ATTRIBUTE = VALUE expected");
    return;
  }
  const int name = intern(t[pos].text);
  const int element = symbols_[static_cast<size_t>(name)].element;
  if (element < 0) {
    fail(at(pos), format("%s is not an element", upper(name).c_str()));
    return;
  }
  Item item;
  item.symbol = intern(t[pos + 2].text);
  item.deferred = t[pos + 3].kind == MadxToken::Define;
  item.begin = pos + 4;
  item.end = end;
  item.line = t[pos].line;
  setAttributes(element, {item}, nullptr);
}

// In "name: kind, ..." a built-in class wins over an element of the same name; an element as the
// kind becomes the parent. k must be read completely before attributes is called, since that may
// add symbols and move them.
void Reader::definition(size_t pos, size_t end) {
  const std::vector<MadxLexeme>& t = *tokens_;
  if (pos + 2 >= end || t[pos + 2].kind != MadxToken::Name) {
    fail(at(pos),
         format("a class is missing after %.*s:", static_cast<int>(t[pos].text.size()), t[pos].text.data()));
    return;
  }
  const int label = intern(t[pos].text);
  const int kind = intern(t[pos + 2].text);
  const Symbol& k = symbols_[static_cast<size_t>(kind)];
  switch (k.command) {
    case Command::Sequence: return beginSequence(label, pos + 3, end);
    case Command::Line: return defineLine(label, pos + 3, end);
    case Command::None: break;
    default: skipped(pos, upper(kind)); return;  // a labelled command: "tw: twiss, ..."
  }
  const int type = k.type;
  const int parent = type < 0 ? k.element : -1;
  if (type < 0 && parent < 0) {
    const char* what = k.sequence >= 0 ? " is a SEQUENCE, not a class"
                       : k.line >= 0   ? " is a LINE, not a class"
                                       : ": no such class";
    fail(at(pos + 2), upper(kind) + what);
    return;
  }
  std::vector<Item> items;
  if (!attributes(pos + 3, end, items)) return;
  defineElement(label, type, parent, items, at(pos));
}

// The caller gives either a class or a parent; with a parent the class is copied and the
// attributes stay with the parent, where elementValue looks them up. Outside a sequence a second
// definition makes a new entry: the name then points to it, while elements derived earlier keep
// their index to the old one. Inside a sequence the new element is also placed, which needs an AT.
void Reader::defineElement(int label, int type, int parent, const std::vector<Item>& items, Where where) {
  if (currentSequence_ >= 0 && symbols_[static_cast<size_t>(label)].element >= 0) {
    // As MAD-X: inside a sequence, a second definition of a name places the first one.
    machine_.warnings.push_back(located(where) + upper(label) +
                                " is defined again inside a SEQUENCE: the first definition is placed");
    return place(label, items, where, false);
  }
  ElementDef e;
  e.symbol = label;
  e.type = parent >= 0 ? elements_[static_cast<size_t>(parent)].type : static_cast<MadxClass>(type);
  e.parent = parent;
  e.where = where;
  const int index = static_cast<int>(elements_.size());
  elements_.push_back(std::move(e));
  symbols_[static_cast<size_t>(label)].element = index;
  if (currentSequence_ < 0) return setAttributes(index, items, nullptr);
  Placement p;
  p.symbol = label;
  p.where = where;
  setAttributes(index, items, &p);
  if (!ok()) return;
  if (p.at.kind == ValueKind::None) {
    fail(where, upper(label) + " is placed without AT");
    return;
  }
  sequences_[static_cast<size_t>(currentSequence_)].items.push_back(p);
}

// Deals out the items: AT and FROM go to the placement when there is one, known attributes to the
// element. An element of -1 means that nothing may be changed, so the remaining items are just
// counted as ignored.
void Reader::setAttributes(int element, const std::vector<Item>& items, Placement* placement) {
  for (const Item& it : items) {
    if (!ok()) return;
    if (placement != nullptr && it.symbol == names_.at && !it.flag) {
      placement->at = value(it);
      continue;
    }
    if (placement != nullptr && it.symbol == names_.from && !it.flag) {
      placement->from = nameValue(it);
      if (placement->from < 0) fail({file_, it.line}, "FROM takes the name of an element");
      continue;
    }
    const int a = symbols_[static_cast<size_t>(it.symbol)].attribute;
    if (a < 0 || it.flag || element < 0) {
      ignoredAttribute(it.symbol, {file_, it.line});
      continue;
    }
    setAttribute(elements_[static_cast<size_t>(element)], a, it);
  }
  ++generation_;
}

// A second value for an attribute replaces the first, so the list holds at most one entry per
// attribute. KNL and KSL are replaced as a whole and not term by term; hasKnl and hasKsl tell a
// list that was given, even an empty one, from none.
void Reader::setAttribute(ElementDef& e, int a, const Item& it) {
  if (a == kKnl || a == kKsl) {
    std::vector<Value> values = array(it);
    (a == kKnl ? e.hasKnl : e.hasKsl) = true;
    (a == kKnl ? e.knl : e.ksl) = std::move(values);
    return;
  }
  const Value v = value(it);
  const auto attribute = static_cast<MadxAttribute>(a);
  for (auto& [have, old] : e.values)
    if (have == attribute) {
      old = v;
      return;
    }
  e.values.emplace_back(attribute, v);
}

// With changes set, attributes beside AT and FROM alter the element itself and not this one
// placement: "mq, at=1, k1=0.2" gives the new K1 to mq wherever it stands. A name that is no
// element yet is still placed by its symbol, and its other attributes are ignored.
void Reader::place(int symbol, const std::vector<Item>& items, Where where, bool changes) {
  Placement p;
  p.symbol = symbol;
  p.where = where;
  setAttributes(changes ? symbols_[static_cast<size_t>(symbol)].element : -1, items, &p);
  if (!ok()) return;
  if (p.at.kind == ValueKind::None) {
    fail(where, upper(symbol) + " is placed without AT");
    return;
  }
  sequences_[static_cast<size_t>(currentSequence_)].items.push_back(p);
}

void Reader::command(size_t pos, size_t end) {
  const int name = intern((*tokens_)[pos].text);
  const Symbol& s = symbols_[static_cast<size_t>(name)];
  switch (s.command) {
    case Command::Beam: return beam(pos, end);
    case Command::Resbeam: {
      std::vector<Item> items;
      if (!attributes(pos + 1, end, items)) return;
      int target = -1;
      for (const Item& it : items)
        if (it.symbol == names_.sequence) target = nameValue(it);
      if (target < 0) defaultBeam_ = {};
      // RESBEAM without a sequence clears the default beam and those of the sequences; with one it
      // removes the beam of that sequence alone.
      std::erase_if(sequenceBeams_, [target](const auto& b) { return target < 0 || b.first == target; });
      return;
    }
    case Command::Use: return use(pos, end);
    case Command::Call: return call(pos, end);
    case Command::Option: return option(pos, end);
    case Command::Twiss: return twiss(pos, end);
    case Command::Return: return_ = true; return;
    case Command::Stop: stop_ = true; return;
    case Command::Endsequence:
      if (currentSequence_ < 0) return skipped(pos, "ENDSEQUENCE without SEQUENCE");
      currentSequence_ = -1;
      return;
    case Command::Exec: return exec(pos, end);
    case Command::Makethin: return sequenceEdit(pos, end, "MAKETHIN");
    case Command::None: break;
    case Command::Sequence:
    case Command::Line: fail(at(pos), upper(name) + " needs a name: NAME: " + upper(name) + ", ..."); return;
    default: return skipped(pos, upper(name));
  }
  // Inside a sequence "name, at=...;" places an element or sequence (perhaps defined later);
  // outside it changes the attributes of an element.
  const bool known = s.element >= 0 || s.sequence >= 0;
  if (currentSequence_ < 0 && s.element < 0) return skipped(pos, upper(name));
  std::vector<Item> items;
  if (!attributes(pos + 1, end, items)) return;
  if (currentSequence_ >= 0) {
    // An unknown name with attributes may be an element defined later, so it is placed. An unknown
    // name standing alone is more likely a command and is merely noted.
    if (known || !items.empty()) return place(name, items, at(pos), true);
    return skipped(pos, upper(name));
  }
  // attributes may have added symbols, so the element is looked up again by id and not through s.
  setAttributes(symbols_[static_cast<size_t>(name)].element, items, nullptr);
}

// Opens a sequence; until ENDSEQUENCE, definitions and bare names are placed in it. Nothing is
// registered before its attributes have been read without error. definition passes the position
// after "name: sequence", hence pos - 3 for the label.
void Reader::beginSequence(int label, size_t pos, size_t end) {
  if (currentSequence_ >= 0) {
    fail(at(pos), format("SEQUENCE %s begins inside SEQUENCE %s", upper(label).c_str(),
                         upper(sequences_[static_cast<size_t>(currentSequence_)].symbol).c_str()));
    return;
  }
  std::vector<Item> items;
  if (!attributes(pos, end, items)) return;
  SequenceDef q;
  q.symbol = label;
  q.where = at(pos - 3);
  for (const Item& it : items) {
    if (it.symbol == names_.l && !it.flag) {
      q.length = value(it);
    } else if (it.symbol == names_.refer && !it.flag) {
      const int r = nameValue(it);
      const std::string refer = r < 0 ? "" : symbols_[static_cast<size_t>(r)].name;
      if (refer == "centre" || refer == "center") {
        q.refer = Refer::Centre;
      } else if (refer == "entry") {
        q.refer = Refer::Entry;
      } else if (refer == "exit") {
        q.refer = Refer::Exit;
      } else {
        fail({file_, it.line}, "REFER takes CENTRE, ENTRY or EXIT");
        return;
      }
    } else if (it.symbol == names_.refpos && !it.flag) {
      q.refpos = nameValue(it);
    } else {
      ignoredAttribute(it.symbol, {file_, it.line});
    }
  }
  if (!ok()) return;
  symbols_[static_cast<size_t>(label)].sequence = static_cast<int>(sequences_.size());
  ++generation_;  // name->l may now be this sequence's
  currentSequence_ = static_cast<int>(sequences_.size());
  sequences_.push_back(std::move(q));
}

// The items are kept as written, with groups, repetitions and reflections unexpanded, so names in
// them may be defined further down. The ')' must be the last token of the statement.
void Reader::defineLine(int label, size_t pos, size_t end) {
  const std::vector<MadxLexeme>& t = *tokens_;
  if (pos + 1 >= end || t[pos].kind != MadxToken::Assign || t[pos + 1].kind != MadxToken::LParen) {
    fail(at(pos - 1), "LINE = (...) expected");
    return;
  }
  LineDef d;
  d.symbol = label;
  d.where = at(pos - 1);
  const size_t close = lineItems(pos + 2, end, d.items, 0);
  if (!ok()) return;
  if (close + 1 != end) {
    fail(at(close < end ? close : pos), "the LINE goes on after its ')'");
    return;
  }
  symbols_[static_cast<size_t>(label)].line = static_cast<int>(lines_.size());
  lines_.push_back(std::move(d));
}

// Items of a line up to its ')': [-][n*][-]name or [-][n*](items); returns the ')'.
size_t Reader::lineItems(size_t pos, size_t end, std::vector<LineItem>& items, int nesting) {
  const std::vector<MadxLexeme>& t = *tokens_;
  if (nesting >= kMaxBlockNesting) {
    fail(at(pos - 1), "the LINE is nested too deeply");
    return end;
  }
  // Tests the range before the token, so the parser below can look ahead at pos + 1 without
  // running past the end.
  auto isKind = [&](size_t p, MadxToken kind) { return p < end && t[p].kind == kind; };
  if (isKind(pos, MadxToken::RParen)) return pos;
  for (;;) {
    LineItem item;
    if (isKind(pos, MadxToken::Minus)) {
      item.reflect = true;
      ++pos;
    }
    if (isKind(pos, MadxToken::Number) && isKind(pos + 1, MadxToken::Star)) {
      const double n = t[pos].number;
      // Written as a negated range so that a value that is not a number is refused as well.
      if (!(n >= 0 && n <= kMaxRepeat && n == std::floor(n))) {
        fail(at(pos), format("a repetition in a LINE must be a whole number from 0 to %d", kMaxRepeat));
        return end;
      }
      item.repeat = static_cast<int>(n);
      pos += 2;
    }
    if (isKind(pos, MadxToken::Minus)) {
      // Two minus signs cancel: -2*-a is the element twice without reflection.
      item.reflect = !item.reflect;
      ++pos;
    }
    if (isKind(pos, MadxToken::Name)) {
      item.symbol = intern(t[pos].text);
      ++pos;
    } else if (isKind(pos, MadxToken::LParen)) {
      // The inner call returns the position of its own ')', so one more step leads to the ',' or
      // ')' that follows the group.
      pos = lineItems(pos + 1, end, item.group, nesting + 1) + 1;
      if (!ok()) return end;
    } else {
      fail(at(pos < end ? pos : end - 1), "a name or '(' is expected in the LINE");
      return end;
    }
    items.push_back(std::move(item));
    if (isKind(pos, MadxToken::RParen)) return pos;
    if (!isKind(pos, MadxToken::Comma)) {
      fail(at(pos < end ? pos : end - 1), "a ',' or ')' is expected in the LINE");
      return end;
    }
    ++pos;
  }
}

// Updates a beam with the attributes given and leaves the others as they were, so several BEAM
// statements add up. With SEQUENCE the update goes to the beam of that sequence, otherwise to the
// default beam.
void Reader::beam(size_t pos, size_t end) {
  std::vector<Item> items;
  if (!attributes(pos + 1, end, items)) return;
  int target = -1;
  for (const Item& it : items)
    if (it.symbol == names_.sequence) target = nameValue(it);
  BeamDef* b = &defaultBeam_;
  if (target >= 0) {
    auto it = std::find_if(sequenceBeams_.begin(), sequenceBeams_.end(),
                           [&](const auto& s) { return s.first == target; });
    if (it == sequenceBeams_.end()) {
      // The beam of a sequence starts as a copy of the default beam at this moment; a later BEAM
      // without SEQUENCE no longer reaches it. Adding an entry can invalidate iterators, so the
      // position is taken anew.
      sequenceBeams_.push_back({target, defaultBeam_});
      it = sequenceBeams_.end() - 1;
    }
    b = &it->second;
  }
  b->given = true;
  b->where = at(pos);
  for (const Item& it : items) {
    if (it.symbol != names_.particle || it.flag) continue;
    const std::vector<MadxLexeme>& t = *tokens_;
    const std::string particle = lower(t[it.begin].text);
    // Mass and charge given for another particle must not survive a change of particle. This runs
    // before the values are read, so "mass=..., particle=ion" in one statement keeps its MASS
    // whatever the order.
    if (particle != b->particle) {
      b->particle = particle;
      b->mass = b->charge = {};
    }
  }
  // Of several energies given, MAD-X takes ENERGY, then PC, GAMMA, BETA, BRHO.
  struct EnergyName {
    int symbol;
    EnergyKind kind;
  };
  const EnergyName energies[] = {{names_.energy, EnergyKind::Energy},
                                 {names_.pc, EnergyKind::Pc},
                                 {names_.gamma, EnergyKind::Gamma},
                                 {names_.beta, EnergyKind::Beta},
                                 {names_.brho, EnergyKind::Brho}};
  // The order of this table decides, not that of the statement: "pc=7, energy=8" takes ENERGY and
  // passes over PC. A statement without any of the five leaves the earlier energy in place.
  for (const EnergyName& e : energies) {
    const auto it = std::find_if(items.begin(), items.end(),
                                 [&](const Item& i) { return i.symbol == e.symbol && !i.flag; });
    if (it == items.end()) continue;
    b->energyKind = e.kind;
    b->energy = value(*it);
    break;
  }
  const std::pair<int, Value*> values[] = {
      {names_.mass, &b->mass}, {names_.charge, &b->charge}, {names_.ex, &b->ex},
      {names_.ey, &b->ey},     {names_.exn, &b->exn},       {names_.eyn, &b->eyn},
      {names_.sige, &b->sige}, {names_.sigt, &b->sigt},     {names_.npart, &b->npart}};
  for (const Item& it : items)
    for (const auto& [symbol, target] : values)
      if (it.symbol == symbol && !it.flag) *target = value(it);
  for (const Item& it : items) {
    if (it.symbol == names_.ex) b->exn = {};
    if (it.symbol == names_.exn) b->ex = {};
    if (it.symbol == names_.ey) b->eyn = {};
    if (it.symbol == names_.eyn) b->ey = {};
  }
}

// Records just the name and the place, so a later USE replaces an earlier one. The only RANGE
// accepted is the whole sequence, #S/#E, compared as written apart from case.
void Reader::use(size_t pos, size_t end) {
  std::vector<Item> items;
  if (!attributes(pos + 1, end, items)) return;
  for (const Item& it : items) {
    if (it.symbol == names_.range && !it.flag && lower(writtenText(it)) != "#s/#e") {
      fail({file_, it.line}, "USE with RANGE: a part of a sequence cannot be read; USE the whole of it");
      return;
    }
    if ((it.symbol == names_.sequence || it.symbol == names_.period) && !it.flag) {
      use_ = nameValue(it);
      useWhere_ = at(pos);
    }
  }
}

void Reader::option(size_t pos, size_t end) {
  std::vector<Item> items;
  if (!attributes(pos + 1, end, items)) return;
  // Of the options RBARC alone matters here. As a bare word it means true and as -RBARC false;
  // with a value, as in RBARC=FALSE, truthValue decides.
  for (const Item& it : items)
    if (it.symbol == names_.rbarc) rbarc_ = it.flag ? !it.negated : truthValue(it);
  ++generation_;  // mb->l of an RBEND follows RBARC
}

// TWISS computes nothing here, but the start values it gives make the machine a transfer line.
// Its other attributes (FILE, TABLE, RANGE, ...) are not read, so that no form of them fails.
void Reader::twiss(size_t pos, size_t end) {
  skipped(pos, "TWISS");
  const std::vector<MadxLexeme>& t = *tokens_;
  TwissStartDef start;
  for (size_t p = pos + 1; p + 2 < end && ok(); ++p) {
    // Looks for the pattern ", name =" and steps over anything else token by token, instead of
    // using attributes, which would refuse forms it does not know.
    if (t[p].kind != MadxToken::Comma || t[p + 1].kind != MadxToken::Name ||
        (t[p + 2].kind != MadxToken::Assign && t[p + 2].kind != MadxToken::Define))
      continue;
    const int name = intern(t[p + 1].text);
    const auto k = std::find(names_.twiss.begin(), names_.twiss.end(), name);
    if (k == names_.twiss.end()) continue;
    Item it;
    it.symbol = name;
    it.deferred = t[p + 2].kind == MadxToken::Define;
    it.begin = p + 3;
    it.end = valueEnd(it.begin, end);
    it.line = t[p + 1].line;
    if (it.begin == it.end) {
      fail({file_, it.line}, upper(name) + " has no value");
      return;
    }
    const auto index = static_cast<size_t>(k - names_.twiss.begin());
    start.values[index] = value(it);
    // BETX or BETY marks the values as start values. ALFX or DX without a beta does not, and such
    // a TWISS leaves the start values of an earlier one untouched.
    start.given = start.given || index == 0 || index == 2;
    // The step of the loop then lands on the comma that ends this value, where the next pattern
    // can begin.
    p = it.end - 1;
  }
  if (ok() && start.given) twissStart_ = start;
}

// Macros are not run. One that merely computes or prints can be left out with a note, but leaving
// out one that defines elements or edits a sequence would give a different machine, so that is an
// error. An unknown macro is noted as skipped.
void Reader::exec(size_t pos, size_t end) {
  const std::vector<MadxLexeme>& t = *tokens_;
  if (pos + 2 < end && t[pos + 1].kind == MadxToken::Comma && t[pos + 2].kind == MadxToken::Name) {
    const int name = intern(t[pos + 2].text);
    const int m = symbols_[static_cast<size_t>(name)].macro;
    if (m >= 0 && macros_[static_cast<size_t>(m)].changesLattice) {
      fail(at(pos),
           format("EXEC, %s: the macro defines elements or edits a sequence, which cannot be read here",
                  upper(name).c_str()));
      return;
    }
    return skipped(pos, "EXEC, " + upper(name));
  }
  skipped(pos, "EXEC");
}

// Carries nothing out: it notes the named sequence in edits_, as seqedit does, and reports the
// command as skipped.
void Reader::sequenceEdit(size_t pos, size_t end, const char* what) {
  std::vector<Item> items;
  if (!attributes(pos + 1, end, items)) return;
  for (const Item& it : items)
    if (it.symbol == names_.sequence) edits_.push_back({nameValue(it), at(pos), what});
  skipped(pos, what);
}

// --- Attributes and values ---------------------------------------------------------------------

size_t Reader::valueEnd(size_t pos, size_t end) const {
  const std::vector<MadxLexeme>& t = *tokens_;
  int depth = 0;
  for (; pos < end; ++pos) {
    switch (t[pos].kind) {
      case MadxToken::LParen:
      case MadxToken::LBrace:
      case MadxToken::LBracket: ++depth; break;
      case MadxToken::RParen:
      case MadxToken::RBrace:
      case MadxToken::RBracket: --depth; break;
      case MadxToken::Comma:
        if (depth <= 0) return pos;
        break;
      default: break;
    }
  }
  return end;
}

// pos is the token after the command or class word, so a ',' must come first; one left over at the
// end is accepted. Nothing is evaluated here: an Item holds token positions, which are valid only
// while tokens_ is the list of this file. An item that is not a flag has at least one token, and
// writtenText depends on that.
bool Reader::attributes(size_t pos, size_t end, std::vector<Item>& items) {
  const std::vector<MadxLexeme>& t = *tokens_;
  items.clear();
  while (pos < end) {
    if (t[pos].kind != MadxToken::Comma)
      return fail(at(pos), format("a ',' is expected before '%.*s'", static_cast<int>(t[pos].text.size()),
                                  t[pos].text.data()));
    if (++pos >= end) break;
    Item it;
    it.line = t[pos].line;
    if (t[pos].kind == MadxToken::Minus) {
      it.negated = true;
      if (++pos >= end) break;
    }
    if (t[pos].kind != MadxToken::Name)
      return fail(at(pos), format("an attribute name is expected, not '%.*s'",
                                  static_cast<int>(t[pos].text.size()), t[pos].text.data()));
    it.symbol = intern(t[pos].text);
    ++pos;
    if (pos < end && (t[pos].kind == MadxToken::Assign || t[pos].kind == MadxToken::Define)) {
      it.deferred = t[pos].kind == MadxToken::Define;
      it.begin = ++pos;
      pos = valueEnd(pos, end);
      it.end = pos;
      if (it.begin == it.end) return fail({file_, it.line}, upper(it.symbol) + " has no value");
    } else {
      it.flag = true;
    }
    items.push_back(it);
  }
  return true;
}

// Turns tokens into a Value. With '=' the expression is evaluated now and becomes a number; with
// ':=' it stays an expression unless it is constant, so "k := 2*3" is stored as 6. A syntax error
// stops the reading. A failed evaluation does not: its message is stored, and evaluate gives it
// when the value is asked for.
Value Reader::compile(size_t begin, size_t end, bool deferred, Where where, int name) {
  const std::vector<MadxLexeme>& t = *tokens_;
  Value v;
  v.where = where;
  const std::string what = name >= 0 ? upper(name) + ": " : std::string();
  const size_t firstMessage = pool_.messages.size();
  MadxExpression e;
  std::string error;
  size_t p = begin;
  if (!compileMadxExpression(t, p, end, *this, pool_, e, error)) {
    fail(p < end ? at(p) : where, what + error);
    return v;
  }
  if (p != end) {
    pool_.code.resize(e.begin);
    fail(at(p), what + format("'%.*s' cannot follow the expression", static_cast<int>(t[p].text.size()),
                              t[p].text.data()));
    return v;
  }
  // Messages added by this compilation do not carry a place yet; those of earlier ones do, hence
  // the start at firstMessage.
  for (size_t k = firstMessage; k < pool_.messages.size(); ++k)
    pool_.messages[k] = located(where) + pool_.messages[k];
  const bool constant = isConstantMadxExpression(pool_, e);
  v.kind = ValueKind::Expression;
  v.expression = e;
  if (deferred && !constant) return v;
  double x = 0;
  if (evaluate(v, x, error)) {
    v.kind = ValueKind::Number;
    v.number = x;
  } else {
    v.kind = ValueKind::Failed;
    v.message = static_cast<unsigned>(failures_.size());
    failures_.push_back(error);
  }
  // The code of this expression is the last in the pool, so cutting at its beginning removes
  // nothing else. Without it each plain number in a deck would leave code behind.
  pool_.code.resize(e.begin);  // a number keeps no code
  return v;
}

Value Reader::value(const Item& it) {
  return compile(it.begin, it.end, it.deferred, {file_, it.line}, it.symbol);
}

// Compiles the terms one by one, so each keeps its own line and may be a number or a deferred
// expression. {0, 0.1} gives two values and {} none; an empty place as in {1,,2} is an error,
// since leaving it out would shift the orders that follow.
std::vector<Value> Reader::array(const Item& it) {
  const std::vector<MadxLexeme>& t = *tokens_;
  std::vector<Value> values;
  if (t[it.begin].kind != MadxToken::LBrace || matching(it.begin, it.end) != it.end - 1) {
    fail({file_, it.line}, upper(it.symbol) + " takes a list in braces: {k0l, k1l, ...}");
    return values;
  }
  for (size_t p = it.begin + 1; p < it.end - 1 && ok();) {
    const size_t stop = std::min(valueEnd(p, it.end - 1), it.end - 1);
    if (stop == p) {
      fail(at(p), upper(it.symbol) + ": a value is missing in the list");
      break;
    }
    values.push_back(compile(p, stop, it.deferred, at(p), it.symbol));
    p = stop + 1;
  }
  return values;
}

// Takes the characters between the first and the last token straight from the source, including
// blanks. The range must not be empty, and both tokens must view the same text.
std::string Reader::writtenText(const Item& it) const {
  const std::vector<MadxLexeme>& t = *tokens_;
  const char* first = t[it.begin].text.data();
  const char* last = t[it.end - 1].text.data() + t[it.end - 1].text.size();
  return {first, static_cast<size_t>(last - first)};
}

// Accepts exactly one name or string, otherwise -1. The name is interned and not looked up,
// because FROM, USE and BEAM may refer to something defined later.
int Reader::nameValue(const Item& it) {
  const std::vector<MadxLexeme>& t = *tokens_;
  if (it.flag || it.end != it.begin + 1) return -1;
  const MadxLexeme& v = t[it.begin];
  if (v.kind != MadxToken::Name && v.kind != MadxToken::String) return -1;
  return intern(v.text);
}

// The words TRUE and FALSE are tested first; as expressions they would be taken for variables. A
// value that cannot be evaluated counts as false.
bool Reader::truthValue(const Item& it) {
  const std::vector<MadxLexeme>& t = *tokens_;
  if (it.end == it.begin + 1 && t[it.begin].kind == MadxToken::Name) {
    const std::string word = lower(t[it.begin].text);
    if (word == "true") return true;
    if (word == "false") return false;
  }
  const Value v = value(it);
  double x = 0;
  std::string error;
  return evaluate(v, x, error) && x != 0;
}

int Reader::attribute(std::string_view name) {
  const int a = symbols_[static_cast<size_t>(intern(name))].attribute;
  return a >= kKnl ? -1 : a;
}

// --- Evaluation --------------------------------------------------------------------------------

bool Reader::evaluate(const Value& v, double& out, std::string& error) {
  switch (v.kind) {
    case ValueKind::None: out = 0; return true;
    case ValueKind::Number: out = v.number; return true;
    case ValueKind::Failed: error = failures_[v.message]; return false;
    case ValueKind::Expression: break;
  }
  if (depth_ >= kMaxEvaluationDepth) {
    error = located(v.where) + "definitions refer to each other too deeply (is one defined by itself?)";
    return false;
  }
  ++depth_;
  const Where outer = where_;
  where_ = v.where;
  const bool done = evaluateMadxExpression(pool_, v.expression, *this, stack_, out, error);
  where_ = outer;
  --depth_;
  return done;
}

bool Reader::variable(int symbol, double& value, std::string& error) {
  Symbol& s = symbols_[static_cast<size_t>(symbol)];
  if (!s.defined) return undefinedVariable(symbol, value, error);
  if (s.value.kind != ValueKind::Expression) return evaluate(s.value, value, error);
  // A deferred variable is worked out once per generation; without the cache, a chain in which
  // each variable uses the one before it twice would double the work at every step.
  if (s.stamp == generation_) {
    value = s.cached;
    return true;
  }
  // Catches circles: with a := b and b := 2*a, working out a asks for b, which asks for a again
  // while it is still marked. The depth limit in evaluate alone would report this much later and
  // less clearly.
  if (s.evaluating) {
    error = located(s.value.where) + upper(symbol) + " is defined by itself";
    return false;
  }
  s.evaluating = true;
  const bool done = evaluate(s.value, value, error);
  // No name is made while evaluating, so s is still in place.
  s.evaluating = false;
  if (done) {
    s.cached = value;
    s.stamp = generation_;
  }
  return done;
}

bool Reader::undefinedVariable(int symbol, double& value, std::string& error) {
  // mq.l: an attribute of an element, in the old dotted form.
  const std::string& name = symbols_[static_cast<size_t>(symbol)].name;
  // The last dot divides the name, since element names may contain dots themselves: mq.1.l is L of
  // the element mq.1.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    const int element = find(std::string_view(name).substr(0, dot));
    const int attribute = find(std::string_view(name).substr(dot + 1));
    if (element >= 0 && attribute >= 0 && symbols_[static_cast<size_t>(element)].element >= 0) {
      const int a = symbols_[static_cast<size_t>(attribute)].attribute;
      if (a >= 0 && a < kKnl) return elementAttribute(element, a, value, error);
    }
  }
  Symbol& s = symbols_[static_cast<size_t>(symbol)];
  // Warns once per name, however often it is used. The symbol stays undefined, so a definition
  // further down still takes effect.
  if (!s.warned) {
    s.warned = true;
    machine_.warnings.push_back(located(where_) + "the variable " + upper(symbol) +
                                " is not defined: taken as 0");
  }
  value = 0;
  return true;
}

bool Reader::elementValue(int element, int attribute, double& value, std::string& error) {
  const auto a = static_cast<MadxAttribute>(attribute);
  // Goes from the element to its parents, and the nearest one that sets the attribute wins. If
  // none does, the default of the class applies.
  for (int k = element; k >= 0; k = elements_[static_cast<size_t>(k)].parent)
    for (const auto& [have, v] : elements_[static_cast<size_t>(k)].values)
      if (have == a) return evaluate(v, value, error);
  value = madxDefault(elements_[static_cast<size_t>(element)].type, a);
  return true;
}

// Serves both NAME->ATTRIBUTE and the dotted form. A sequence has no attributes except L, its
// length.
bool Reader::elementAttribute(int symbol, int attribute, double& value, std::string& error) {
  const Symbol& s = symbols_[static_cast<size_t>(symbol)];
  if (s.element < 0) {
    if (s.sequence >= 0 && attribute == static_cast<int>(MadxAttribute::L))
      return evaluate(sequences_[static_cast<size_t>(s.sequence)].length, value, error);
    error = located(where_) + format("%s->%s: %s is not an element", upper(symbol).c_str(),
                                     madxAttributeName(static_cast<MadxAttribute>(attribute)),
                                     upper(symbol).c_str());
    return false;
  }
  const int element = s.element;
  if (!elementValue(element, attribute, value, error)) return false;
  // An RBEND's length is its arc wherever it is used, as in MAD-X.
  if (attribute == static_cast<int>(MadxAttribute::L) && rbarc_ &&
      elements_[static_cast<size_t>(element)].type == MadxClass::Rbend) {
    double angle = 0;
    if (!elementValue(element, static_cast<int>(MadxAttribute::Angle), angle, error)) return false;
    // Turns the chord into the arc: L = 2 and ANGLE = 0.2 give 2 * 0.1 / sin(0.1), about 2.0033.
    // An angle of 0 is left out because it would divide 0 by 0, and chord and arc are then equal.
    if (angle != 0) value *= angle / 2 / std::sin(angle / 2);
  }
  return true;
}

}  // namespace madx

// --- Entry points ------------------------------------------------------------------------------

MadxReadResult readMadxText(std::string_view text, const std::string& path, const MadxReadOptions& options) {
  madx::Reader reader(options);
  reader.readText(text, path);
  return reader.finish();
}

MadxReadResult readMadxDeck(const std::string& path, const MadxReadOptions& options) {
  std::string text;
  // The deck is opened before there is a Reader, so the choice between the caller's readFile and
  // the disk is made here as well. A deck that cannot be read gives a result with an error and
  // nothing else filled in.
  const bool read = options.readFile ? options.readFile(path, text) : readDiskFile(path, text);
  if (!read) {
    MadxReadResult r;
    r.error = path + ": the file cannot be read";
    return r;
  }
  return readMadxText(text, path, options);
}

}  // namespace kelta
