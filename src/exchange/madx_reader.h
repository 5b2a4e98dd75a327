#pragma once
// The inside of the MAD-X reader: what a deck defines (variables, elements, sequences, lines,
// beams), kept until the end of the deck, when the used sequence or line is expanded and every
// value it needs is evaluated. Statements are in madx_deck.cpp, the expansion in madx_expand.cpp.
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exchange/madx_deck.h"
#include "exchange/madx_expression.h"
#include "exchange/madx_lexer.h"

namespace kelta::madx {

struct Where {
  int file = -1;  // index into Reader::files_
  int line = 0;
};

enum class ValueKind : unsigned char { None, Number, Expression, Failed };

// An attribute or variable as given: a number, or an expression to evaluate when needed
// (":=", or "=" whose evaluation failed and keeps its message for when the value is needed).
struct Value {
  ValueKind kind = ValueKind::None;
  double number = 0;
  MadxExpression expression;
  unsigned message = 0;  // Failed: index into Reader::failures_
  Where where;
};

enum class Command : unsigned char {
  None,
  Beam,
  Resbeam,
  Use,
  Call,
  Option,
  Return,
  Stop,
  Sequence,
  Endsequence,
  Line,
  Macro,
  If,
  Elseif,
  Else,
  While,
  Exec,
  Seqedit,
  Endedit,
  Match,
  Endmatch,
  Makethin,
  Const,
  Real,   // real, int, shared: words before a declaration that change nothing here
  Twiss,  // read for its initial values only
  Skip,   // the commands that compute or print (TWISS, SELECT, PLOT, ...)
};

// Array attributes, numbered after the scalar ones.
inline constexpr int kKnl = static_cast<int>(MadxAttribute::Count);
inline constexpr int kKsl = kKnl + 1;

// A name of the deck, case folded, with every meaning it has: a name can be a variable and an
// element at once (qf = 0.3; qf: quadrupole, k1 := qf;).
struct Symbol {
  std::string name;
  Command command = Command::None;
  int type = -1;       // the MadxClass a base keyword names
  int attribute = -1;  // the MadxAttribute (or kKnl, kKsl) the name stands for
  bool defined = false, constant = false, evaluating = false, warned = false;
  Value value;
  unsigned stamp = 0;  // the generation at which cached was computed
  double cached = 0;
  int element = -1, sequence = -1, line = -1, macro = -1;
};

struct ElementDef {
  int symbol = -1;
  MadxClass type = MadxClass::Marker;
  int parent = -1;  // the element it inherits from; attributes it lacks are looked up there
  std::vector<std::pair<MadxAttribute, Value>> values;
  std::vector<Value> knl, ksl;
  bool hasKnl = false, hasKsl = false;
  Where where;
  int placed = -1;  // its evaluated record in Reader::templates_, once it is placed
};

enum class Refer : unsigned char { Centre, Entry, Exit };

struct Placement {
  int symbol = -1;  // an element or a sequence, looked up when the sequence is expanded
  Value at;
  int from = -1;
  Where where;
};

struct SequenceDef {
  int symbol = -1;
  Value length;
  Refer refer = Refer::Centre;
  int refpos = -1;
  std::vector<Placement> items;
  Where where;
};

struct LineItem {
  int symbol = -1;  // -1 for a group in parentheses
  int repeat = 1;
  bool reflect = false;
  std::vector<LineItem> group;
};

struct LineDef {
  int symbol = -1;
  std::vector<LineItem> items;
  Where where;
};

struct MacroDef {
  bool changesLattice = false;  // defines elements or edits sequences
  Where where;
};

enum class EnergyKind : unsigned char { None, Energy, Pc, Gamma, Beta, Brho };

struct BeamDef {
  std::string particle = "positron";
  Value mass, charge;
  EnergyKind energyKind = EnergyKind::None;
  Value energy;
  Value ex, ey, exn, eyn, sige, sigt, npart;
  bool given = false;
  Where where;
};

// The initial values a TWISS gives (BETX, ALFX, BETY, ALFY, DX, DPX, DY, DPY).
struct TwissStartDef {
  std::array<Value, 8> values;
  bool given = false;
};

// A SEQEDIT or MAKETHIN of a sequence: refused when that sequence is part of the machine.
struct SequenceEdit {
  int symbol = -1;
  Where where;
  const char* command = "";
};

// An attribute, flag or option of a statement: ", name", ", -name" or ", name = tokens".
struct Item {
  int symbol = -1;
  bool flag = false, negated = false, deferred = false;
  size_t begin = 0, end = 0;  // the tokens of the value
  int line = 0;
};

struct ItemPosition {
  double centre = 0;
  double length = 0;
  unsigned char state = 0;  // 0 to do, 1 under way, 2 done
};

class Reader : public MadxScope {
 public:
  explicit Reader(const MadxReadOptions& options);

  // Reads a file's text (the deck, or a file it CALLs) as file number file.
  void readText(std::string_view text, const std::string& name);
  // Expands the used sequence or line into result.machine.
  MadxReadResult finish();

  // MadxScope
  int symbol(std::string_view name) override { return intern(name); }
  int attribute(std::string_view name) override;
  bool variable(int symbol, double& value, std::string& error) override;
  bool elementAttribute(int element, int attribute, double& value, std::string& error) override;

 private:
  // Names
  int intern(std::string_view name);
  int find(std::string_view name);
  std::string upper(int symbol) const;
  std::string located(Where w) const;
  Where at(size_t pos) const { return {file_, (*tokens_)[pos].line}; }
  bool ok() const { return error_.empty(); }
  bool fail(Where w, const std::string& message);
  void skipped(size_t pos, const std::string& what);

  // Statements
  void run(size_t pos, size_t end, int nesting);
  size_t statementEnd(size_t pos, size_t end) const;
  size_t matching(size_t open, size_t end) const;  // the token that closes the bracket at open
  Command commandAt(size_t pos);
  size_t runIf(size_t pos, size_t end, int nesting);
  size_t skipBlock(size_t pos, size_t end, const char* what);
  bool isMacroDefinition(size_t pos, size_t end) const;
  size_t defineMacro(size_t pos, size_t end);
  size_t skipMatch(size_t pos, size_t end);
  size_t seqedit(size_t pos, size_t end);
  void statement(size_t pos, size_t end);
  void assign(size_t pos, size_t end, bool constant);
  void assignAttribute(size_t pos, size_t end);
  void definition(size_t pos, size_t end);
  void command(size_t pos, size_t end);
  void defineElement(int label, int type, int parent, const std::vector<Item>& items, Where where);
  void setAttributes(int element, const std::vector<Item>& items, Placement* placement);
  void setAttribute(ElementDef& e, int attribute, const Item& item);
  // changes: the placement's attributes other than AT and FROM change the element.
  void place(int symbol, const std::vector<Item>& items, Where where, bool changes);
  void beginSequence(int label, size_t pos, size_t end);
  void defineLine(int label, size_t pos, size_t end);
  size_t lineItems(size_t pos, size_t end, std::vector<LineItem>& items, int nesting);
  void beam(size_t pos, size_t end);
  void use(size_t pos, size_t end);
  void call(size_t pos, size_t end);
  void option(size_t pos, size_t end);
  void twiss(size_t pos, size_t end);
  void exec(size_t pos, size_t end);
  void sequenceEdit(size_t pos, size_t end, const char* command);
  bool attributes(size_t pos, size_t end, std::vector<Item>& items);
  size_t valueEnd(size_t pos, size_t end) const;
  Value value(const Item& item);
  Value compile(size_t begin, size_t end, bool deferred, Where where, int name);
  std::vector<Value> array(const Item& item);
  int nameValue(const Item& item);                  // the name an item gives (sequence=ring), -1 if none
  std::string writtenText(const Item& item) const;  // the value as written (file=../a.str)
  bool truthValue(const Item& item);
  void ignoredAttribute(int symbol, Where where);

  // Values
  bool evaluate(const Value& v, double& out, std::string& error);
  bool elementValue(int element, int attribute, double& value, std::string& error);
  bool undefinedVariable(int symbol, double& value, std::string& error);

  // Expansion (madx_expand.cpp)
  int machineSymbol();
  double countOf(int symbol, Where where);
  double countSequence(int sequence);
  double countLine(const std::vector<LineItem>& items, const std::string& line, Where where);
  bool computeBeam(int top, MadxBeam& beam);
  bool computeStart();
  bool positions(int sequence);
  bool itemCentre(int sequence, size_t item);
  bool itemLength(const Placement& p, double& length);
  int placedRecord(int element);
  bool expandSequence(int sequence, double offset);
  bool expandLine(const std::vector<LineItem>& items, bool reflect, double& s);
  void emitElement(int element, double entry);
  void emitFilled(std::string name, MadxClass type, double entry, double length);

  MadxReadOptions options_;
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
  const std::vector<MadxLexeme>* tokens_ = nullptr;
  int file_ = -1;
  int callDepth_ = 0;
  bool stop_ = false, return_ = false;
  std::string error_;

  std::vector<Symbol> symbols_;
  std::unordered_map<std::string, int> index_;
  std::string key_;
  MadxCodePool pool_;
  std::vector<std::string> failures_;
  std::vector<double> stack_;
  unsigned generation_ = 1;
  int depth_ = 0;
  Where where_;  // of the expression being evaluated, for the undefined-variable notes

  std::vector<ElementDef> elements_;
  std::vector<SequenceDef> sequences_;
  std::vector<LineDef> lines_;
  std::vector<MacroDef> macros_;
  BeamDef defaultBeam_;
  std::vector<std::pair<int, BeamDef>> sequenceBeams_;
  std::vector<SequenceEdit> edits_;
  TwissStartDef twissStart_;
  int currentSequence_ = -1;
  int use_ = -1;
  Where useWhere_;
  bool rbarc_ = true;
  std::vector<std::pair<int, std::pair<int, Where>>> ignored_;  // symbol, count, first place

  // The symbols of the attribute names that statements look for.
  struct Names {
    int at, from, l, refer, refpos, sequence, period, range, file, particle, mass, charge;
    int energy, pc, gamma, beta, brho, ex, ey, exn, eyn, sige, sigt, npart, rbarc;
    std::array<int, 8> twiss;  // betx, alfx, bety, alfy, dx, dpx, dy, dpy
  } names_{};

  // Expansion
  std::vector<double> sequenceCount_, lineCount_;
  std::vector<char> inMachine_;
  std::vector<std::vector<ItemPosition>> positions_;
  std::vector<char> positioned_;
  std::vector<std::unordered_map<int, size_t>> firstItem_;
  std::vector<MadxPlaced> templates_;
  int drifts_ = 0;
  MadxMachine machine_;
};

}  // namespace kelta::madx
