#pragma once
// The expression calculator of the math header and of "Run calculator".
#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelta {

class SCalculator {
 public:
  struct Variable {
    std::string name;  // with the leading '$'
    double value = 1.0;
    std::optional<std::string> text;
  };

  static constexpr int kChainCount = 23;
  static constexpr size_t kMaxNameLength = 23;  // characters after '$'
  static constexpr int kMaxOpenCalls = 10;

  SCalculator();

  // Removes every variable and defines the built-in constants.
  void reset();

  // Evaluates one line. Returns -1 for a text assignment (result = the text), 0 on success
  // (value and result = the value printed with resultFormat), n > 0 for n errors (error = the
  // first message).
  int evaluateLine(std::string_view line, const char* resultFormat, double& value, std::string& result,
                   std::string& error);

  // 0: value found, text = value printed with fmt; -1: the variable has a text, text = it;
  // positive: no such variable, text = "Name not found: " and the name.
  int lookupVariable(std::string_view name, const char* fmt, double& value, std::string& text) const;

  Variable& findOrCreateVariable(std::string_view name);
  const Variable* findVariable(std::string_view name) const;

  // The hash chain a name belongs to (|hash| mod 23).
  static int chainOf(std::string_view name);
  // Names in one chain, head first (for tests of the table layout).
  std::vector<std::string> chain(int index) const;

 private:
  // Each chain lists its head first. A deque keeps references to its variables valid while
  // others are added, so a Variable& from findOrCreateVariable stays usable until reset().
  std::array<std::deque<Variable>, kChainCount> chains_;

  // Evaluation state of one line.
  struct Evaluation;
};

}  // namespace kelta
