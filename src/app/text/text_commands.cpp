/*
 * Carries out the commands a user gives on a text window: calculating or executing its lines,
 * inserting a file name, setting tabs and choosing a font. The Session methods resolve the window
 * id through the host first, and an id without a text window ends the command, except that
 * chooseFont still records the default font. The calculation itself is a free function over a
 * TextBuffer, so it needs no window, only a Ui for messages and a directory for include files.
 */
#include "app/text/text_commands.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/session/execute.h"
#include "app/session/session.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "lattice/analysis.h"
#include "lattice/calculator.h"
#include "lattice/lattice_reader.h"

namespace kelta {

namespace {

constexpr const char* kGetFileNameFilter =
    "All Files (*.*)|*.*|*.pl|*.pl|*.dat|*.dat|*.exe|*.exe|*.bat|*.bat|*.opt|*.opt|";
constexpr int kMaxTabWidth = 1000;  // beyond any page; keeps the stop positions in range

// The cast matters because isalnum is undefined for negative values, which a plain char can hold
// for bytes above 127.
bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }

// "$name" alone, with blanks around it; the calculator accepts it without evaluating.
std::optional<std::string> lonelyVariable(std::string_view expression) {
  const size_t first = expression.find_first_not_of(" \t");
  // The npos test has to come first, since an expression of blanks only has no character to index.
  if (first == std::string_view::npos || expression[first] != '$') return std::nullopt;
  size_t end = first + 1;
  while (end < expression.size() && isNameCharacter(expression[end])) ++end;
  // Anything but blanks after the name makes it an ordinary expression: "  $x1 " gives "$x1",
  // while "$x1 + 1" gives nothing.
  if (expression.find_first_not_of(" \t", end) != std::string_view::npos) return std::nullopt;
  return std::string(expression.substr(first, end - first));
}

}  // namespace

void runCalculatorOnText(TextBuffer& text, Ui& ui, const std::string& directory) {
  SCalculator calculator;
  calculator.reset();
  LatticeReader reader(text, ui, directory);
  int n = 0;
  ContentLine line;
  while (reader.read(n, line) == LatticeReader::Status::Line) {
    n = line.next;
    if (startsWith("stop", line.text) || startsWith("STOP", line.text)) break;
    // Cutting at the first ";" also drops the result of an earlier run, so running again on "x;
    // =>5" evaluates "x" and replaces the old value. Without ";" or "#" the position is npos and
    // the whole line is taken.
    const size_t cut = line.text.find_first_of(";#");
    const std::string expression = line.text.substr(0, cut);
    double value = 0;
    std::string result, error;
    const int rc = calculator.evaluateLine(expression, kCalculatorResultFormat, value, result, error);
    if (rc > 0) {
      ui.message(error, "Calculator Error");
      // A line from an include file has no place in this text, so the caret stays where it was.
      if (!line.fromInclude) text.setCaret(line.index(), 0);
      break;
    }
    // A variable named alone is not evaluated; show its value, which is what it is asked for.
    if (rc == 0 && result.empty())
      if (const auto name = lonelyVariable(expression))
        calculator.lookupVariable(*name, kCalculatorResultFormat, value, result);
    if (!line.fromInclude)
      text.replaceLine(
          line.index(),
          rewrittenMathLine(expression, rc < 0 || result.empty() ? std::string(";") : ";  =>" + result,
                            mathLineComment(line.text, cut)));
  }
  // A "stop" line or an error can leave the loop in the middle of an include file.
  reader.closeInclude();
}

void Session::runCalculator(WindowId id) {
  TextWindow* window = host_.textWindow(id);
  if (!window || id == latticeWindow) return;
  runCalculatorOnText(*window, ui_, directoryOf(window->fileName().value_or("")));
}

void Session::executeText(WindowId id) {
  TextWindow* window = host_.textWindow(id);
  if (!window || id == latticeWindow) return;
  executeLines(*window, ui_);
}

void Session::getFileName(WindowId id) {
  TextWindow* window = host_.textWindow(id);
  if (!window) return;
  const auto chosen = ui_.openFileName(kGetFileNameFilter);
  if (!chosen || chosen->empty()) return;
  std::error_code ec;
  // When no absolute path can be formed, the name is inserted as chosen.
  const auto full = std::filesystem::absolute(*chosen, ec);
  window->insertAtCaret(" \"" + (ec ? *chosen : full.string()) + "\" ");
}

void Session::setTabs(WindowId id) {
  TextWindow* window = host_.textWindow(id);
  if (!window) return;
  const auto answer =
      ui_.inputLine("Input tab stops", "Tabulation stops=", format("%d", window->tabWidth()), 24);
  if (!answer) return;
  const auto typed = checkedNumber(ui_, "Tabulation stops", *answer, NumberRule::Positive);
  if (!typed) return;
  // Fractions are dropped before the range check: 7.9 becomes 7, while 0.5 becomes 0 and leaves
  // the old width in place.
  const double width = std::trunc(*typed);
  // A width below one character would put every stop at the line start.
  if (width >= 1 && width <= kMaxTabWidth) window->setTabWidth(static_cast<int>(width));
}

void Session::chooseFont(WindowId id, const TextFont& font) {
  if (TextWindow* window = host_.textWindow(id)) window->font = font;
  defaultTextFont = font;
}

}  // namespace kelta
