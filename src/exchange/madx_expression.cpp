/*
 * Turns the tokens of a MAD-X expression into reverse Polish code and runs that code on a stack of
 * doubles. Compiler walks the tokens by recursive descent, one method per level of precedence, and
 * appends each operation after its operands, so 2-3*4 becomes 2 3 4 * - and gives -10. Names
 * become symbols of the MadxScope while compiling, and their values are asked for during
 * evaluation. What cannot be resolved, such as an unknown function, still compiles, to an
 * operation that fails with its message when it is evaluated. Code and messages go into a pool
 * that the caller must keep as long as its expressions.
 */
#include "exchange/madx_expression.h"

#include <array>
#include <cmath>

#include "common/format.h"

namespace kelta {

namespace {

// The sign of x stays with the fraction: -1.25 gives -0.25, not 0.75.
double fractionalPart(double x) {
  double whole = 0;
  return std::modf(x, &whole);
}
// The test keeps x = 0 from dividing 0 by 0; the limit there is 1.
double sinc(double x) { return x == 0 ? 1.0 : std::sin(x) / x; }
double absolute(double x) { return std::fabs(x); }
// Halves go away from zero whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3.
double roundHalfAway(double x) { return std::round(x); }
double larger(double a, double b) { return a > b ? a : b; }
double smaller(double a, double b) { return a < b ? a : b; }

// Just one of the two pointers is set in each row. The compiler takes the number of arguments from
// that, and the evaluator which pointer to call.
struct MadxFunction {
  const char* name;
  double (*one)(double);
  double (*two)(double, double);
};

// MAD-X's functions of one argument, and the few of two. Random numbers and table look-ups
// are not among them: a lattice read from a deck is the same at every reading.
constexpr std::array<MadxFunction, 25> kFunctions{{
    {"sqrt", [](double x) { return std::sqrt(x); }, nullptr},
    {"exp", [](double x) { return std::exp(x); }, nullptr},
    {"log", [](double x) { return std::log(x); }, nullptr},
    {"log10", [](double x) { return std::log10(x); }, nullptr},
    {"sin", [](double x) { return std::sin(x); }, nullptr},
    {"cos", [](double x) { return std::cos(x); }, nullptr},
    {"tan", [](double x) { return std::tan(x); }, nullptr},
    {"asin", [](double x) { return std::asin(x); }, nullptr},
    {"acos", [](double x) { return std::acos(x); }, nullptr},
    {"atan", [](double x) { return std::atan(x); }, nullptr},
    {"sinh", [](double x) { return std::sinh(x); }, nullptr},
    {"cosh", [](double x) { return std::cosh(x); }, nullptr},
    {"tanh", [](double x) { return std::tanh(x); }, nullptr},
    {"abs", absolute, nullptr},
    {"floor", [](double x) { return std::floor(x); }, nullptr},
    {"ceil", [](double x) { return std::ceil(x); }, nullptr},
    {"round", roundHalfAway, nullptr},
    {"frac", fractionalPart, nullptr},
    {"sinc", sinc, nullptr},
    {"erf", [](double x) { return std::erf(x); }, nullptr},
    {"erfc", [](double x) { return std::erfc(x); }, nullptr},
    {"atan2", nullptr, [](double y, double x) { return std::atan2(y, x); }},
    {"mod", nullptr, [](double x, double y) { return std::fmod(x, y); }},
    {"max", nullptr, larger},
    {"min", nullptr, smaller},
}};

// Folds ASCII capitals of text only, without the locale; lower must already be in small letters.
bool sameLower(std::string_view text, const char* lower) {
  size_t i = 0;
  for (; i < text.size() && lower[i] != '\0'; ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != lower[i]) return false;
  }
  // Both must end together, or "sin" would match "sinh".
  return i == text.size() && lower[i] == '\0';
}

// The index found here is stored in the compiled code and used again on kFunctions in
// evaluateMadxExpression.
int findFunction(std::string_view name) {
  for (size_t k = 0; k < kFunctions.size(); ++k)
    if (sameLower(name, kFunctions[k].name)) return static_cast<int>(k);
  return -1;
}

// Deep enough for any expression a person writes; a bound keeps hostile input off the stack.
constexpr int kMaxNesting = 200;

// Every grammar method that returns true has added code that leaves one more value on the stack,
// which is what lets an operator be emitted right after its operands. One that returns false has
// left a message, and its caller passes the false straight up.
class Compiler {
 public:
  Compiler(const std::vector<MadxLexeme>& tokens, size_t pos, size_t end, MadxScope& scope,
           MadxCodePool& pool)
      : t_(tokens), pos_(pos), end_(end), scope_(scope), pool_(pool) {}

  // pos is written back on failure too, so it then shows where compiling stopped; error is left
  // alone on success.
  bool run(size_t& pos, std::string& error) {
    const bool ok = orExpression();
    pos = pos_;
    if (!ok) error = error_;
    return ok;
  }

 private:
  // The bound is end_, not the size of the token list, so an expression does not run into the
  // tokens after its own range.
  bool at(MadxToken kind) const { return pos_ < end_ && t_[pos_].kind == kind; }
  void emit(MadxOp op, unsigned a = 0, unsigned b = 0, double number = 0) {
    pool_.code.push_back({op, a, b, number});
  }
  // Keeps the first message, and returns false so that a caller can fail and leave in one
  // statement.
  bool fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
  }

  bool orExpression() {
    if (!andExpression()) return false;
    while (at(MadxToken::Or)) {
      ++pos_;
      if (!andExpression()) return false;
      emit(MadxOp::Or);
    }
    return true;
  }

  bool andExpression() {
    if (!comparison()) return false;
    while (at(MadxToken::And)) {
      ++pos_;
      if (!comparison()) return false;
      emit(MadxOp::And);
    }
    return true;
  }

  // Takes one comparison at most: in a < b < c the second '<' is left unread, for whoever called
  // to accept or refuse.
  bool comparison() {
    if (!sum()) return false;
    if (pos_ >= end_) return true;
    MadxOp op;
    switch (t_[pos_].kind) {
      case MadxToken::Less: op = MadxOp::Less; break;
      case MadxToken::Greater: op = MadxOp::Greater; break;
      case MadxToken::LessEqual: op = MadxOp::LessEqual; break;
      case MadxToken::GreaterEqual: op = MadxOp::GreaterEqual; break;
      case MadxToken::Equal: op = MadxOp::Equal; break;
      case MadxToken::NotEqual: op = MadxOp::NotEqual; break;
      // Any other token, such as a comma or a ')', ends the expression here without being
      // consumed.
      default: return true;
    }
    ++pos_;
    if (!sum()) return false;
    emit(op);
    return true;
  }

  bool sum() {
    if (!term()) return false;
    while (at(MadxToken::Plus) || at(MadxToken::Minus)) {
      // Emitting inside the loop groups from the left: 8-3-2 becomes 8 3 - 2 - and gives 3.
      const MadxOp op = t_[pos_++].kind == MadxToken::Plus ? MadxOp::Add : MadxOp::Subtract;
      if (!term()) return false;
      emit(op);
    }
    return true;
  }

  bool term() {
    if (!unary()) return false;
    while (at(MadxToken::Star) || at(MadxToken::Slash)) {
      const MadxOp op = t_[pos_++].kind == MadxToken::Star ? MadxOp::Multiply : MadxOp::Divide;
      if (!unary()) return false;
      emit(op);
    }
    return true;
  }

  // -a^2 is -(a^2); a^-2 and a^b^c = a^(b^c) as written on paper.
  bool unary() {
    // Brackets, function arguments, signs and exponents all recurse through here, so this one
    // counter bounds the whole recursion. A long sum is a loop and costs no depth.
    if (++depth_ > kMaxNesting) return fail("the expression is nested too deeply");
    bool ok;
    if (at(MadxToken::Minus) || at(MadxToken::Plus)) {
      // The sign is taken before the operand and its power, so -2^2 emits 2 2 Power Negate and
      // gives -4.
      const bool negate = t_[pos_++].kind == MadxToken::Minus;
      ok = unary();
      if (ok && negate) emit(MadxOp::Negate);
    } else {
      ok = primary();
      if (ok && at(MadxToken::Caret)) {
        ++pos_;
        // Calling unary() for the exponent admits a sign, as in 2^-1, and groups from the right:
        // 2^3^2 is 2^9 = 512.
        ok = unary();
        if (ok) emit(MadxOp::Power);
      }
    }
    --depth_;
    return ok;
  }

  bool primary() {
    if (pos_ >= end_) return fail("an expression is missing");
    const MadxLexeme& t = t_[pos_];
    switch (t.kind) {
      case MadxToken::Number:
        ++pos_;
        emit(MadxOp::Number, 0, 0, t.number);
        return true;
      // Brackets emit nothing themselves; the order of the emitted code already holds the
      // grouping.
      case MadxToken::LParen:
        ++pos_;
        if (!orExpression()) return false;
        if (!at(MadxToken::RParen)) return fail("a ')' is missing");
        ++pos_;
        return true;
      case MadxToken::Name: ++pos_; return name(t.text);
      default:
        return fail(
            format("an expression cannot begin with '%.*s'", static_cast<int>(t.text.size()), t.text.data()));
    }
  }

  // A name before '(' is a function, before '->' or '[' an element, else a variable; q1->k1 and
  // q1[k1] compile to the same operation.
  bool name(std::string_view name) {
    if (at(MadxToken::LParen)) return call(name);
    const bool arrow = at(MadxToken::Arrow);
    if (arrow || at(MadxToken::LBracket)) {
      ++pos_;
      if (!at(MadxToken::Name))
        return fail(
            format("an attribute name is missing after %.*s", static_cast<int>(name.size()), name.data()));
      const std::string_view attribute = t_[pos_++].text;
      if (!arrow) {
        if (!at(MadxToken::RBracket)) return fail("a ']' is missing");
        ++pos_;
      }
      const int a = scope_.attribute(attribute);
      // Compiling goes on, so the deck can still be read if nobody evaluates this expression.
      if (a < 0) {
        unknown(format("%.*s->%.*s: no such attribute", static_cast<int>(name.size()), name.data(),
                       static_cast<int>(attribute.size()), attribute.data()));
      } else {
        emit(MadxOp::Attribute, static_cast<unsigned>(scope_.symbol(name)), static_cast<unsigned>(a));
      }
      return true;
    }
    emit(MadxOp::Variable, static_cast<unsigned>(scope_.symbol(name)));
    return true;
  }

  bool call(std::string_view name) {
    const int f = findFunction(name);
    // name() calls this only with a '(' at pos_, so it can be skipped unchecked.
    ++pos_;  // (
    if (f < 0) {
      // table(twiss, ip1, betx) and the like hold no expressions; the value stays unknown,
      // which matters only where the lattice needs it.
      for (int depth = 1; depth > 0; ++pos_) {
        if (pos_ >= end_) return fail("a ')' is missing");
        // The opening bracket is already counted as 1, so inner pairs cancel out and the loop ends
        // just past the matching ')'.
        depth += t_[pos_].kind == MadxToken::LParen ? 1 : t_[pos_].kind == MadxToken::RParen ? -1 : 0;
      }
      unknown(format("%.*s() is not a function of the MAD-X language that can be read here",
                     static_cast<int>(name.size()), name.data()));
      return true;
    }
    const int arity = kFunctions[static_cast<size_t>(f)].one != nullptr ? 1 : 2;
    for (int k = 0; k < arity; ++k) {
      if (k > 0) {
        if (!at(MadxToken::Comma))
          return fail(format("%s() takes %d arguments", kFunctions[static_cast<size_t>(f)].name, arity));
        ++pos_;
      }
      // Arguments are compiled from left to right, so the last one ends up on top of the stack.
      if (!orExpression()) return false;
    }
    if (!at(MadxToken::RParen))
      return fail(format("%s() takes %d argument%s", kFunctions[static_cast<size_t>(f)].name, arity,
                         arity == 1 ? "" : "s"));
    ++pos_;
    emit(MadxOp::Function, static_cast<unsigned>(f));
    return true;
  }

  void unknown(std::string message) {
    // The index is the size before the message is added; emitting after push_back would point one
    // too far.
    emit(MadxOp::Unknown, static_cast<unsigned>(pool_.messages.size()));
    pool_.messages.push_back(std::move(message));
  }

  const std::vector<MadxLexeme>& t_;
  size_t pos_;
  size_t end_;
  MadxScope& scope_;
  MadxCodePool& pool_;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

// expression is set only on success. On failure the code written so far is cut off again, so the
// ranges of earlier expressions stay valid.
bool compileMadxExpression(const std::vector<MadxLexeme>& tokens, size_t& pos, size_t end, MadxScope& scope,
                           MadxCodePool& pool, MadxExpression& expression, std::string& error) {
  const size_t begin = pool.code.size();
  Compiler compiler(tokens, pos, end, scope, pool);
  if (!compiler.run(pos, error)) {
    pool.code.resize(begin);
    return false;
  }
  expression = {static_cast<unsigned>(begin), static_cast<unsigned>(pool.code.size())};
  return true;
}

// Functions of constants count as constant, since the table holds nothing random; an Unknown does
// not, because evaluating it fails.
bool isConstantMadxExpression(const MadxCodePool& pool, MadxExpression e) {
  for (unsigned k = e.begin; k < e.end; ++k) {
    const MadxOp op = pool.code[k].op;
    if (op == MadxOp::Variable || op == MadxOp::Attribute || op == MadxOp::Unknown) return false;
  }
  return true;
}

// The range must not be empty, because the result is read from the top of the stack.
bool evaluateMadxExpression(const MadxCodePool& pool, MadxExpression e, MadxScope& scope,
                            std::vector<double>& stack, double& value, std::string& error) {
  // Values of the caller may lie below base; each way out shrinks the stack back to it.
  const size_t base = stack.size();
  for (unsigned k = e.begin; k < e.end; ++k) {
    const MadxCode& c = pool.code[k];
    double x = 0;
    switch (c.op) {
      case MadxOp::Number: stack.push_back(c.number); continue;
      case MadxOp::Variable:
        if (!scope.variable(static_cast<int>(c.a), x, error)) {
          stack.resize(base);
          return false;
        }
        stack.push_back(x);
        continue;
      case MadxOp::Attribute:
        if (!scope.elementAttribute(static_cast<int>(c.a), static_cast<int>(c.b), x, error)) {
          stack.resize(base);
          return false;
        }
        stack.push_back(x);
        continue;
      case MadxOp::Unknown:
        error = pool.messages[c.a];
        stack.resize(base);
        return false;
      case MadxOp::Negate: stack.back() = -stack.back(); continue;
      case MadxOp::Function: {
        const MadxFunction& f = kFunctions[c.a];
        if (f.one != nullptr) {
          stack.back() = f.one(stack.back());
        } else {
          // The second argument is on top and comes off first: mod(7, 3) finds 3, then 7, and
          // calls fmod(7, 3) = 1.
          const double y = stack.back();
          stack.pop_back();
          stack.back() = f.two(stack.back(), y);
        }
        continue;
      }
      default: break;
    }
    // Only operators with two operands get here, the other cases having continued the loop. The
    // right operand is on top, and the result replaces the left one in place.
    const double y = stack.back();
    stack.pop_back();
    double& r = stack.back();
    switch (c.op) {
      case MadxOp::Add: r += y; break;
      case MadxOp::Subtract: r -= y; break;
      case MadxOp::Multiply: r *= y; break;
      case MadxOp::Divide: r /= y; break;
      case MadxOp::Power: r = std::pow(r, y); break;
      // Comparisons and logic give 1 or 0 as a number, so their results can enter arithmetic.
      case MadxOp::Less: r = r < y; break;
      case MadxOp::Greater: r = r > y; break;
      case MadxOp::LessEqual: r = r <= y; break;
      case MadxOp::GreaterEqual: r = r >= y; break;
      case MadxOp::Equal: r = r == y; break;
      case MadxOp::NotEqual: r = r != y; break;
      // Both sides have been evaluated by now, so an unknown value on the right fails the
      // expression even when the left one decides it.
      case MadxOp::And: r = r != 0 && y != 0; break;
      case MadxOp::Or: r = r != 0 || y != 0; break;
      default: break;
    }
  }
  value = stack.back();
  stack.resize(base);
  return true;
}

}  // namespace kelta
