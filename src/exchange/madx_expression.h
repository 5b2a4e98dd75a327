#pragma once
// Expressions of the MAD-X language, compiled once into a flat list of operations (reverse
// Polish) and evaluated as often as their variables change. Names are resolved by the owner
// of the expressions through MadxScope, so a deferred expression sees the values that hold
// when it is evaluated.
#include <string>
#include <string_view>
#include <vector>

#include "exchange/madx_lexer.h"

namespace kelta {

enum class MadxOp : unsigned char {
  Number,     // number
  Variable,   // a: symbol
  Attribute,  // a: element symbol, b: attribute
  Unknown,    // a: index of a message in MadxCodePool::messages; evaluating it fails
  Negate,
  Add,
  Subtract,
  Multiply,
  Divide,
  Power,
  Less,
  Greater,
  LessEqual,
  GreaterEqual,
  Equal,
  NotEqual,
  And,
  Or,
  Function,  // a: index into the function table; its arguments are on the stack
};

struct MadxCode {
  MadxOp op;
  unsigned a = 0;
  unsigned b = 0;
  double number = 0;
};

// Where the compiled expressions of a deck live: one pool, no allocation per expression.
struct MadxCodePool {
  std::vector<MadxCode> code;
  std::vector<std::string> messages;
};

// A compiled expression: the operations [begin, end) of its pool.
struct MadxExpression {
  unsigned begin = 0;
  unsigned end = 0;
};

class MadxScope {
 public:
  virtual ~MadxScope() = default;
  // Compiling: the symbol of a name (the scope folds case), and the attribute of an element
  // that a name stands for (-1 for none).
  virtual int symbol(std::string_view name) = 0;
  virtual int attribute(std::string_view name) = 0;
  // Evaluating: false with a message when the value cannot be had.
  virtual bool variable(int symbol, double& value, std::string& error) = 0;
  virtual bool elementAttribute(int element, int attribute, double& value, std::string& error) = 0;
};

// Compiles the expression that begins at tokens[pos] and leaves pos at the first token after
// it. False, with a message, when the tokens do not begin with an expression.
bool compileMadxExpression(const std::vector<MadxLexeme>& tokens, size_t& pos, size_t end, MadxScope& scope,
                           MadxCodePool& pool, MadxExpression& expression, std::string& error);

// True when the expression holds neither variables nor element attributes.
bool isConstantMadxExpression(const MadxCodePool& pool, MadxExpression expression);

// Evaluates with stack as work space (left as it was found). The arithmetic follows C, so a
// division by zero gives an infinity for the caller to refuse.
bool evaluateMadxExpression(const MadxCodePool& pool, MadxExpression expression, MadxScope& scope,
                            std::vector<double>& stack, double& value, std::string& error);

}  // namespace kelta
