#include "lattice/calculator.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/format.h"
#include "common/units.h"

namespace kelta {

namespace {

// Primaries in progress at once. "((((..." and "----..." recurse once per character, so a
// fuzzed or pasted line could otherwise exhaust the stack; deeper input is rejected with
// "must be a primary". A level of parentheses takes about 1.5 KB of stack in a sanitizer
// build, so this stays well inside a 1 MB stack; no real lattice nests this deep.
constexpr int kMaxNesting = 256;

enum class Function { sin, cos, tan, asin, acos, atan, exp, log, sqrt, abs, theta };

struct FunctionName {
  std::string_view name;
  Function function;
};

constexpr FunctionName kFunctions[] = {
    {"sin", Function::sin},   {"cos", Function::cos},   {"tan", Function::tan},     {"asin", Function::asin},
    {"acos", Function::acos}, {"atan", Function::atan}, {"exp", Function::exp},     {"log", Function::log},
    {"sqrt", Function::sqrt}, {"abs", Function::abs},   {"theta", Function::theta},
};

// The C locale's classes, spelled out so that bytes above 127 are never letters or blanks.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == ':'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Names keep "$" and at most kMaxNameLength further characters; longer ones are cut the same
// way wherever a name enters, so the long spelling and the cut one are the same variable.
std::string_view storedName(std::string_view name) { return name.substr(0, 1 + SCalculator::kMaxNameLength); }

}  // namespace

struct SCalculator::Evaluation {
  enum class Token {
    end,
    separator,
    variable,
    number,
    function,
    open,
    close,
    times,
    plus,
    minus,
    divide,
    assign,
    power,
  };

  Evaluation(SCalculator& calculator, std::string_view line) : calc(calculator), text(line) {
    // A NUL ends the text as it would in a C string.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  }

  SCalculator& calc;
  std::string_view text;
  size_t pos = 0;
  Token token = Token::end;
  double number = 0;
  std::string name;
  Function function = Function::sin;
  int openCalls = 0;
  int nesting = 0;
  int errors = 0;
  std::string message;

  void restart() {
    pos = 0;
    token = Token::end;
    openCalls = 0;
    nesting = 0;
    errors = 0;
    message.clear();
  }

  void fail(std::string why) {
    if (errors++ == 0) message = std::move(why);
  }

  double outOfRange(const char* functionName) {
    fail(format("argument out of range in %s(...)", functionName));
    return 0;
  }

  void skipBlanks() {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
  }

  void next() {
    skipBlanks();
    if (pos >= text.size()) {
      token = Token::end;
      return;
    }
    const char c = text[pos];
    const size_t start = pos;
    if (c == ';' || c == '\n') {
      ++pos;
      token = Token::separator;
    } else if (c == '$') {
      ++pos;
      while (pos < text.size() && isNameChar(text[pos])) ++pos;
      name = storedName(text.substr(start, pos - start));
      token = Token::variable;
    } else if (isDigit(c) || c == '.') {
      while (pos < text.size()) {
        const char d = text[pos];
        if (d == 'e' || d == 'E') {
          ++pos;
          if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        } else if (isDigit(d) || d == '.') {
          ++pos;
        } else {
          break;
        }
      }
      // The token holds only digits, '.', 'e', 'E' and signs, so strtod reads plain decimal
      // numbers and stops at the longest valid prefix; the copy bounds it to the token.
      const std::string copy(text.substr(start, pos - start));
      number = std::strtod(copy.c_str(), nullptr);
      token = Token::number;
    } else if (isLetter(c)) {
      while (pos < text.size() && (isLetter(text[pos]) || isDigit(text[pos]))) ++pos;
      const std::string_view id = text.substr(start, pos - start);
      for (const FunctionName& f : kFunctions) {
        if (f.name == id) {
          function = f.function;
          token = Token::function;
          return;
        }
      }
      fail("not existing function:" + std::string(id));
      token = Token::separator;
    } else {
      ++pos;
      switch (c) {
        case '(': token = Token::open; break;
        case ')': token = Token::close; break;
        case '*': token = Token::times; break;
        case '+': token = Token::plus; break;
        case '-': token = Token::minus; break;
        case '/': token = Token::divide; break;
        case '=': token = Token::assign; break;
        case '^': token = Token::power; break;
        default: fail(format("bad token:<%c>", c)); token = Token::separator;
      }
    }
  }

  // Each level starts at its first token and leaves the token after it current. After the
  // first error every level returns 0 without looking further.

  double expression() {
    double left = term();
    while (errors == 0 && (token == Token::plus || token == Token::minus)) {
      const bool add = token == Token::plus;
      next();
      const double right = term();
      if (errors) return 0;
      left = add ? left + right : left - right;
    }
    return errors ? 0 : left;
  }

  double term() {
    double left = power();
    while (errors == 0 && (token == Token::times || token == Token::divide)) {
      const bool divide = token == Token::divide;
      next();
      const double right = power();
      if (errors) return 0;
      if (!divide) {
        left *= right;
      } else if (right == 0) {
        fail("dividing by zero");
        return 0;
      } else {
        left /= right;
      }
    }
    return errors ? 0 : left;
  }

  double power() {
    double base = primary();
    while (errors == 0 && token == Token::power) {
      next();
      const double exponent = primary();
      if (errors) return 0;
      if (base < 0) {
        fail("negative argument in computing power");
        return 0;
      }
      base = base == 0 ? 0 : std::exp(exponent * std::log(base));
    }
    return errors ? 0 : base;
  }

  double primary() {
    if (errors) return 0;
    if (nesting >= kMaxNesting) {
      fail("must be a primary");
      return 0;
    }
    ++nesting;
    const double value = primaryBody();
    --nesting;
    return errors ? 0 : value;
  }

  double primaryBody() {
    switch (token) {
      case Token::number: {
        const double value = number;
        next();
        return value;
      }
      case Token::variable: {
        const std::string target = name;
        next();
        if (errors) return 0;
        if (token == Token::assign) {
          next();
          const double value = expression();
          if (errors) return 0;
          calc.findOrCreateVariable(target).value = value;
          if (token == Token::close) fail("excessive ')'");
          return value;
        }
        if (const Variable* v = calc.findVariable(target)) return v->value;
        calc.findOrCreateVariable(target);
        // The name is told: in a header of many lines the message alone does not say which.
        fail("Name not found: " + target);
        return 0;
      }
      case Token::function: {
        // The eleventh call open at once is refused rather than allowed, so the limit of ten
        // holds as documented for the calculator.
        if (openCalls >= kMaxOpenCalls) {
          fail("too many nested functions");
          return 0;
        }
        const Function f = function;
        ++openCalls;
        next();
        if (errors) return 0;
        if (token != Token::open) {
          fail("missed '(' after function name");
          return 0;
        }
        next();
        const double argument = expression();
        if (errors) return 0;
        if (token != Token::close) {
          fail("missed ')'");
          return 0;
        }
        const double value = apply(f, argument);
        if (errors) return 0;
        --openCalls;
        next();
        return value;
      }
      case Token::open: {
        next();
        const double value = expression();
        if (errors) return 0;
        if (token != Token::close) {
          fail("missed ')'");
          return 0;
        }
        next();
        return value;
      }
      case Token::minus: {
        next();
        return -primary();
      }
      case Token::end:
        // An operand missing at the end of the text counts as 1: "3+" is 4, "$a=" sets 1.
        return 1;
      default: fail("must be a primary"); return 0;
    }
  }

  double apply(Function f, double x) {
    switch (f) {
      case Function::sin: return std::sin(x);
      case Function::cos: return std::cos(x);
      case Function::tan: return std::tan(x);
      case Function::asin: return std::fabs(x) > 1 ? outOfRange("asin") : std::asin(x);
      case Function::acos: return std::fabs(x) > 1 ? outOfRange("acos") : std::acos(x);
      case Function::atan: return std::atan(x);
      case Function::exp: return std::exp(x);
      // log(0) is -inf, deliberately not an error.
      case Function::log: return x < 0 ? outOfRange("log") : std::log(x);
      case Function::sqrt: return x < 0 ? outOfRange("sqrt") : std::sqrt(x);
      case Function::abs: return std::fabs(x);
      case Function::theta: return x > 0 ? 1 : 0;
    }
    return 0;
  }
};

SCalculator::SCalculator() { reset(); }

void SCalculator::reset() {
  for (auto& c : chains_) c.clear();
  static constexpr struct {
    std::string_view name;
    double value;
  } kConstants[] = {
      {"$pi", 3.141592653589793},
      {"$e", 2.718281828459045},
      {"$PI", 3.141592653589793},
      {"$E", 2.718281828459045},
      {"$Me", 0.5110034},
      {"$Mp", 938.2796},
      {"$Mmu", 105.6},
      {"$c", kSpeedOfLight},
  };
  for (const auto& c : kConstants) findOrCreateVariable(c.name).value = c.value;
}

int SCalculator::evaluateLine(std::string_view line, const char* resultFormat, double& value,
                              std::string& result, std::string& error) {
  Evaluation ev(*this, line);
  error.clear();

  // A line that is one variable name is accepted as it is; a variable assigned a quoted
  // text is handled here, before the expression grammar (which has no strings) sees it.
  ev.next();
  if (ev.token == Evaluation::Token::end) return 0;
  if (ev.errors) {
    error = ev.message;
    return ev.errors;
  }
  if (ev.token == Evaluation::Token::variable) {
    const std::string target = ev.name;
    ev.next();
    if (ev.token == Evaluation::Token::end) return 0;
    if (ev.errors) {
      error = ev.message;
      return ev.errors;
    }
    if (ev.token == Evaluation::Token::assign) {
      ev.skipBlanks();
      const std::string_view text = ev.text;
      if (ev.pos < text.size() && text[ev.pos] == '"') {
        const size_t open = ev.pos + 1;
        const size_t close = text.find('"', open);
        if (close == std::string_view::npos) {
          result = text.substr(open);
          error = "no \" at the end of text string";
          return 1;
        }
        Variable& v = findOrCreateVariable(target);
        v.value = 1;
        v.text = std::string(text.substr(open, close - open));
        result = *v.text;
        return -1;
      }
    }
  }

  ev.restart();
  while (ev.pos < ev.text.size()) {
    ev.next();
    if (ev.errors || ev.token == Evaluation::Token::end) break;
    if (ev.token == Evaluation::Token::separator) continue;
    const double v = ev.expression();
    // A failed expression leaves the outputs of the last good one; the caller shows the error.
    if (ev.errors == 0) {
      value = v;
      result = formatDouble(resultFormat, v);
    }
  }
  error = ev.message;
  return ev.errors;
}

int SCalculator::lookupVariable(std::string_view name, const char* fmt, double& value,
                                std::string& text) const {
  const Variable* v = findVariable(name);
  if (!v) {
    text = "Name not found: " + std::string(name);
    return 1;
  }
  value = v->value;
  if (v->text) {
    text = *v->text;
    return -1;
  }
  text = formatDouble(fmt, v->value);
  return 0;
}

SCalculator::Variable& SCalculator::findOrCreateVariable(std::string_view name) {
  const std::string_view key = storedName(name);
  auto& c = chains_[static_cast<size_t>(chainOf(key))];
  for (Variable& v : c) {
    if (v.name == key) return v;
  }
  c.push_front(Variable{std::string(key), 1.0, std::nullopt});
  return c.front();
}

const SCalculator::Variable* SCalculator::findVariable(std::string_view name) const {
  const std::string_view key = storedName(name);
  for (const Variable& v : chains_[static_cast<size_t>(chainOf(key))]) {
    if (v.name == key) return &v;
  }
  return nullptr;
}

int SCalculator::chainOf(std::string_view name) {
  // The hash is defined on signed 8-bit codes in 32-bit arithmetic; unsigned math keeps the
  // wrap-around well defined and the 64-bit magnitude covers INT32_MIN.
  uint32_t hash = 0;
  for (const char ch : storedName(name)) {
    const auto k = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(ch)));
    hash = (hash * 2u) ^ k;
  }
  const int64_t signedHash = static_cast<int32_t>(hash);
  return static_cast<int>(std::llabs(signedHash) % kChainCount);
}

std::vector<std::string> SCalculator::chain(int index) const {
  std::vector<std::string> names;
  if (index < 0 || index >= kChainCount) return names;
  for (const Variable& v : chains_[static_cast<size_t>(index)]) names.push_back(v.name);
  return names;
}

}  // namespace kelta
