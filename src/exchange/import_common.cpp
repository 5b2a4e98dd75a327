/*
 * Common ground of the importers: it writes the header of a converted lattice, builds elements,
 * reads numbers from foreign files and checks the finished text. Both number readers rest on
 * parseNumber and return a ready message on failure, so an empty message means success. The check
 * runs the normal lattice analysis with a user interface that answers by itself, then looks for
 * values that are not finite.
 */
#include "exchange/import_common.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "common/format.h"
#include "common/settings.h"
#include "common/text_buffer.h"
#include "common/ui.h"
#include "lattice/analysis.h"
#include "lattice/calculator.h"

namespace kelta {

// Ends with the "begin lattice" line, so the caller can append the element names straight away.
// The styles differ in number formats and blanks, not in the values written.
std::string importHeaderText(const LatticeHeader& h, ImportStyle style) {
  const bool resolve = style == ImportStyle::Resolve;
  std::string s = format(resolve ? "Energy[MeV]=%-8.8lg   Mass[MeV]=%-8.8lg  \n"
                                 : "Energy[MeV]=%-8.8lg   Mass[MeV]=%-8.8lg   \n",
                         h.Energy, h.Mass);
  s += format("Emittance: ex[cm]=%g  ey[cm]=%g  DP/P=%g \n", kImportEmittance, kImportEmittance,
              kImportMomentumSpread);
  s += format("Initial:\tBetaX[cm]=%g \tBetaY[cm]=%g \n", h.BetaX, h.BetaY);
  s += format("\tAlfaX=%g \tAlfaY=%g \n", h.AlfaX, h.AlfaY);
  s += format("\tDispersX[cm]=%g \tDispersY[cm]=%g \n", h.DispersX, h.DispersY);
  s += format("\tDsp_PrimeX=%g \tDspPrimeY=%g \n", h.Dsp_PrimeX, h.DspPrimeY);
  if (resolve) {
    s += format("\tX[cm]=%g \tY[cm]=%g \tZ[cm]=%g \tS[cm]=%-8.3lf \n", h.X, h.Y, h.Z, h.S);
    s += format("\ttetaX[deg]=%g \ttetaY[deg]=%g \n", h.tetaX, h.tetaY);
    s += format("begin lattice. Number of periods=%d \n", 1);
  } else {
    s += format("\tX[cm]=%-8.4lf \tY[cm]=%-8.4lf \tZ[cm]=%-8.4lf \tS[cm]=%-8.4lf \n", h.X, h.Y, h.Z, h.S);
    s += format("\ttetaX[deg]=%-8.8lg \ttetaY[deg]=%-8.8lg \n", h.tetaX, h.tetaY);
    s += "begin lattice. Number of periods=1 \n";
  }
  return s;
}

Element scratchElement(std::string_view name) {
  Element e;
  e.setName(name);
  return e;
}

Element edgeElement(std::string_view name, double field, double angleDeg, double effLenCm, double tiltDeg) {
  Element e = scratchElement(name);
  e.B = field;
  // The angle takes the sign of the field: 10 degrees with a negative field is stored as -10.
  e.G = field < 0 ? -angleDeg : angleDeg;
  e.S = effLenCm;
  e.Tilt = tiltDeg;
  return e;
}

double fringeEffectiveLength(double angleRad, double gapCm) {
  const double s = std::sin(angleRad), c = std::cos(angleRad);
  // At angle 0 this is the gap itself; at 60 degrees it is (1 + 0.75) / 0.125 = 14 times the gap.
  // The cosine must not be 0.
  return (1 + s * s) * gapCm / (c * c * c);
}

}  // namespace kelta

namespace kelta {

int truncatedCount(double value) {
  if (!std::isfinite(value)) return 0;
  // Converting a double outside the range of int is undefined, so the value is first held within
  // limits that a 32-bit int can store. NaN has to be caught before, as clamping does not remove
  // it.
  return static_cast<int>(std::clamp(value, -2e9, 2e9));
}

namespace {

enum class NumberStatus { Ok, NotANumber, NotFinite };

struct ParsedNumber {
  NumberStatus status = NumberStatus::NotANumber;
  double value = 0;
  size_t end = 0;  // after the number, or after the word that is not one
};

bool isBlankChar(char c) { return c == ' ' || c == '\t'; }
bool isSign(char c) { return c == '+' || c == '-'; }
bool isDigitChar(char c) { return c >= '0' && c <= '9'; }

size_t wordEnd(std::string_view text, size_t pos) {
  while (pos < text.size() && !isBlankChar(text[pos])) ++pos;
  return pos;
}

// Fortran drops the E of an exponent of three digits: a sign and three digits right after a
// mantissa, then a separator.
bool fortranExponentAt(std::string_view text, size_t pos) {
  if (pos + 4 > text.size() || !isSign(text[pos])) return false;
  for (size_t k = 1; k <= 3; ++k)
    if (!isDigitChar(text[pos + k])) return false;
  // A sign may follow at once, as columns in such files can touch.
  return pos + 4 == text.size() || isBlankChar(text[pos + 4]) || isSign(text[pos + 4]);
}

// The number that begins at pos. It ends at a blank, a tab, the end of the text, or a sign that
// begins the next number.
ParsedNumber parseNumber(std::string_view text, size_t pos) {
  const size_t start = pos;
  if (pos < text.size() && text[pos] == '+') ++pos;  // from_chars takes no plus sign
  // Without this "+-5" would read as -5, because from_chars accepts the minus after the skipped
  // plus.
  if (pos > start && pos < text.size() && isSign(text[pos]))
    return {NumberStatus::NotANumber, 0, wordEnd(text, start)};
  double value = 0;
  const auto [stop, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
  if (ec == std::errc::invalid_argument) return {NumberStatus::NotANumber, 0, wordEnd(text, start)};
  size_t end = static_cast<size_t>(stop - text.data());
  const std::string_view number = text.substr(start, end - start);
  const size_t exponent = number.find_first_of("eE");
  if (ec == std::errc::result_out_of_range) {
    // Too small reads as 0; too large is no number the program can use.
    const bool underflow =
        exponent != std::string_view::npos && exponent + 1 < number.size() && number[exponent + 1] == '-';
    // So "1e-400" gives 0 and "1e400" is refused.
    if (!underflow) return {NumberStatus::NotFinite, 0, end};
    value = 0;
  }
  // "1.5-101" stops at the minus and becomes 1.5e-101, with end moved past the four characters. A
  // mantissa that already has an E is left alone, so the sign after it begins another number.
  if (exponent == std::string_view::npos && std::isfinite(value) && fortranExponentAt(text, end)) {
    const int power = (text[end + 1] - '0') * 100 + (text[end + 2] - '0') * 10 + (text[end + 3] - '0');
    value *= std::pow(10.0, text[end] == '-' ? -power : power);
    end += 4;
  }
  // Catches "inf" and "nan", which from_chars accepts, and a Fortran exponent that overflows.
  if (!std::isfinite(value)) return {NumberStatus::NotFinite, value, end};
  // Other text right behind the digits, as in "12abc", spoils the whole word. A sign does not:
  // "1.5-2.5" yields 1.5 and leaves -2.5 for the next call.
  if (end < text.size() && !isBlankChar(text[end]) && !isSign(text[end]))
    return {NumberStatus::NotANumber, 0, wordEnd(text, start)};
  return {NumberStatus::Ok, value, end};
}

std::string refusal(NumberStatus status, std::string_view word, const FieldPlace& place) {
  const std::string w(word), file(place.file);
  return format(status == NumberStatus::NotFinite ? "<%s> is not a finite number: %s, line %d, field %s"
                                                  : "Cannot read <%s> as a number: %s, line %d, field %s",
                w.c_str(), file.c_str(), place.line, place.field.c_str());
}

// Keeps the first message the analysis shows.
class FirstMessageUi : public Ui {
 public:
  // Still empty when the analysis fails without a message, in which case convertedLatticeFault
  // supplies a general one.
  std::string first;

  // The questions get no answer and no window opens, so the analysis cannot wait for a user.
  std::optional<std::string> inputLine(const std::string&, const std::string&, const std::string&,
                                       int) override {
    return std::nullopt;
  }
  std::optional<std::string> openFileName(const std::string&) override { return std::nullopt; }
  std::optional<std::string> saveFileName(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  bool runDialog(DialogDescription&) override { return false; }

 protected:
  Answer showMessage(const std::string& text, const std::string& caption, Buttons) override {
    if (first.empty()) first = caption + ": " + text;
    return Answer::Ok;
  }
};

}  // namespace

// The field must hold exactly one number apart from blanks around it. "1.5-2.5" is refused here
// because parsing stops after 1.5, while readForeignNumbers would take it as two.
ValueRead readForeignValue(std::string_view text, const FieldPlace& place) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlankChar(text[begin])) ++begin;
  while (end > begin && isBlankChar(text[end - 1])) --end;
  const std::string_view word = text.substr(begin, end - begin);
  const ParsedNumber n = parseNumber(word, 0);
  if (n.status == NumberStatus::Ok && n.end == word.size()) return {n.value, {}};
  return {0, refusal(n.status == NumberStatus::Ok ? NumberStatus::NotANumber : n.status, word, place)};
}

// Fills the values from left to right; fields missing at the end of the line stay 0 and surplus
// text is not looked at. On a refusal the values before the bad field have already been stored.
std::string readForeignNumbers(std::string_view text, std::span<double> values, std::string_view file,
                               int line, int firstField) {
  std::fill(values.begin(), values.end(), 0.0);
  size_t pos = 0;
  for (size_t k = 0; k < values.size(); ++k) {
    while (pos < text.size() && isBlankChar(text[pos])) ++pos;
    if (pos >= text.size()) break;
    const ParsedNumber n = parseNumber(text, pos);
    if (n.status != NumberStatus::Ok) {
      const FieldPlace place{file, line, format("%d", firstField + static_cast<int>(k))};
      // A number that is not finite is quoted up to its own end, so a column touching it stays out
      // of the message; otherwise the whole word is quoted.
      const size_t stop = n.status == NumberStatus::NotFinite ? n.end : wordEnd(text, pos);
      return refusal(n.status, text.substr(pos, stop - pos), place);
    }
    values[k] = n.value;
    pos = n.end;
  }
  return {};
}

// Returns an empty string when the text analyses and its numbers are finite, otherwise the first
// fault found.
std::string convertedLatticeFault(const std::string& text, Lattice* analysed) {
  TextDocument document(text);
  FirstMessageUi ui;
  SCalculator calculator;
  ControlParameters control;
  Lattice lattice;
  AnalysisContext context{&document, ui, calculator, lattice, control, "", {}};
  if (analyseLattice(context, false) != 0)
    return ui.first.empty() ? std::string("the lattice cannot be analysed") : ui.first;
  // The analysis reads "nan" and "inf" as numbers; a converted lattice holds none.
  const LatticeHeader& h = lattice.header;
  for (double v : {h.Energy, h.Mass, h.BetaX, h.BetaY, h.AlfaX, h.AlfaY, h.DispersX, h.DispersY, h.Dsp_PrimeX,
                   h.DspPrimeY, h.X, h.Y, h.Z, h.S, h.tetaX, h.tetaY})
    if (!std::isfinite(v)) return "a header value is not a finite number";
  for (const Element& e : lattice.elements)
    for (double v : {e.L, e.B, e.G, e.S, e.Tilt, e.Aperture, e.OfsX, e.OfsY, e.TiltError})
      if (!std::isfinite(v)) return std::string(e.nameView()) + " has a value that is not a finite number";
  for (const UserMatrix& m : lattice.userMatrices)
    for (const auto& row : m)
      for (double v : row)
        if (!std::isfinite(v)) return "a user matrix has a value that is not a finite number";
  // Moved only after the last check, so the caller's lattice is unchanged when a fault is
  // returned.
  if (analysed) *analysed = std::move(lattice);
  return {};
}

}  // namespace kelta
