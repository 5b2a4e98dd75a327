/*
 * Turns element lines of the lattice text into Element records and back. A line passes through
 * scanElementName for its name, readLineValues for its numbers and setElementParameters, which
 * places the numbers in the fields that the kind's table entry names. formatElement goes the other
 * way, filling the same table's printf-style text one conversion at a time. What a type stores and
 * prints thus comes from the table, and the code here handles only the parsing, rounding and
 * checks.
 */
#include "lattice/element.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common/format.h"
#include "lattice/element_kinds.h"

namespace kelta {

namespace {

// strnlen keeps the read inside the field even without a terminating NUL. The view points into the
// field, so it must not outlive the element.
std::string_view fieldView(const NameField& field) {
  return std::string_view(field.data(), strnlen(field.data(), field.size()));
}

bool endsToken(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

// The longest leading part of the text that reads as a decimal number, or empty. Hexadecimal
// and the words "inf" and "nan" are not decimal numbers.
std::string_view decimalPrefix(std::string_view text) {
  // Accepts ".5" and "5." but not a lone "."; "0x10" gives just "0".
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return {};
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const size_t expStart = j;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    // An exponent without digits is left out, so "1.5e" reads as 1.5.
    if (j > expStart) i = j;
  }
  return text.substr(0, i);
}

// Only the first three letters after a sign count, in either case, so "-Infinity" matches too.
bool isNonFiniteWord(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.size() < 3) return false;
  std::string head(text.substr(0, 3));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "inf" || head == "nan";
}

// For -2.7 truncation gives -2 and floor gives -3; FloorAtLeastOne raises 0.4 to 1. The clamp has
// to come before the cast, because converting a double outside the integer's range is undefined.
std::int32_t toInteger(double v, IntegerRule rule) {
  double r = rule == IntegerRule::Truncate ? std::trunc(v) : std::floor(v);
  if (rule == IntegerRule::FloorAtLeastOne && r <= 1) r = 1;
  // Values reach here below 10^10; keep them inside the 32-bit field.
  r = std::clamp(r, -2147483648.0, 2147483647.0);
  return static_cast<std::int32_t>(r);
}

// N is the one integer field, so it is rounded here instead of being written through realSlot's
// pointer to a double.
void store(Element& e, Slot slot, double v, IntegerRule rule) {
  if (slot == Slot::N)
    e.N = toInteger(v, rule);
  else
    *realSlot(e, slot) = v;
}

constexpr double kMinimumWaveLength = 0.00001;     // cm
constexpr double kCavityLengthTolerance = 0.0001;  // cm

}  // namespace

std::string_view Element::nameView() const { return fieldView(name); }

void Element::setName(std::string_view text) {
  // Clearing first removes the tail of a longer old name, which nameView would otherwise show.
  name.fill('\0');
  text = text.substr(0, kNameLength);
  std::copy(text.begin(), text.end(), name.begin());
}

std::string_view ScannedName::nameView() const { return fieldView(name); }

// The comparison is case-sensitive, and of two elements with the same name the later one is never
// found.
int findElement(const ElementTable& elements, std::string_view name) {
  for (size_t i = 0; i < elements.size(); ++i)
    if (elements[i].nameView() == name) return static_cast<int>(i);
  return -1;
}

// Reads one token into a name and a label: "Q1&a" gives the name "Q1" and the label "Q1a". The
// type letter is checked in either case, and a token starting with '&' has an empty name and so an
// invalid type.
ScannedName scanElementName(std::string_view line, size_t position, std::string_view typeLetters) {
  ScannedName out;
  size_t i = position;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || line[i] == '\n' || line[i] == '\0') {
    out.status = ScannedName::Status::EndOfLine;
    out.next = i;
    return out;
  }
  size_t nameLength = 0;
  bool nameClosed = false;
  // Scanning also stops once the name has 18 characters, so for a longer token next points inside
  // it. After an '&' the name no longer grows and the rest of the token is consumed.
  while (i < line.size() && !endsToken(line[i]) && nameLength < kNameLength) {
    const char c = line[i++];
    if (c == '&') {
      nameClosed = true;
      continue;
    }
    if (out.label.size() < kLabelLength) out.label += c;
    if (!nameClosed) out.name[nameLength++] = c;
  }
  out.next = i;
  out.status =
      isTypeLetter(out.name[0], typeLetters) ? ScannedName::Status::Ok : ScannedName::Status::InvalidType;
  return out;
}

// Labels before each '=' are ignored; values go by position alone. In "L=12 G=3e10 T=1" the first
// value is 12, the second stops the reading, and count is 1.
LineValues readLineValues(std::string_view line, int n) {
  LineValues out;
  n = std::clamp(n, 0, kElementValues);
  size_t i = 0;
  while (out.count < n) {
    const size_t eq = line.find('=', i);
    if (eq == std::string_view::npos) break;
    i = eq + 1;
    while (i < line.size() && line[i] == ' ') ++i;
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\n' &&
           line[end] != '\r')
      ++end;
    const std::string_view word = line.substr(i, end - i);
    double v = 0.0;
    if (isNonFiniteWord(word)) {
      // Makes the word fail the threshold test below; decimalPrefix would otherwise turn it into
      // 0.
      v = HUGE_VAL;
    } else {
      const std::string number(decimalPrefix(word));
      // A word that is no number keeps v at 0 and still takes its place, so later values don't
      // shift.
      if (!number.empty()) v = std::strtod(number.c_str(), nullptr);
    }
    // Written as a negation so that a NaN would be rejected too.
    if (!(std::fabs(v) <= kValueThreshold)) {
      out.overThreshold = true;
      break;
    }
    out.values[static_cast<size_t>(out.count++)] = v;
    i = end;
  }
  return out;
}

// The record is overwritten before the checks run, so after a false return it already holds the
// new values. An unknown type returns true with the element untouched.
bool setElementParameters(Element& element, const std::array<double, kElementValues>& values,
                          int matrixNumber, const FileReferenceTable& fileReferences, std::string& message) {
  const char type = element.type();
  const ElementKind* kind = elementKind(type);
  if (kind == nullptr) return true;

  // The reset clears fields this type doesn't use; only the name is carried over.
  const NameField name = element.name;
  element = Element{};
  element.name = name;
  for (size_t k = 0; k < values.size(); ++k)
    if (kind->values[k]) store(element, kind->values[k]->slot, values[k], kind->integerRule);

  if (kind->fieldFile) {
    // Here N holds the file number typed in the line. The range and the loaded data must be
    // checked before the table is indexed and x.back() is read below.
    const int ref = element.N;
    if (ref < 0 || ref >= kFileReferenceSlots || fileReferences[static_cast<size_t>(ref)].empty()) {
      message = format("No such file reference as %d ", ref);
      return false;
    }
  }
  if (kind->waveLength && slotValue(element, *kind->waveLength) <= kMinimumWaveLength) {
    message = "Wave length must be positive";
    return false;
  }
  if (kind->fieldFile) {
    const FileReference& file = fileReferences[static_cast<size_t>(element.N)];
    const double fileLength = file.x.back() - file.x.front();
    // The cavity must be as long as its field data: x from 0 to 30 needs L within 0.0001 of 30.
    if (std::fabs(fileLength - element.L) > kCavityLengthTolerance) {
      message = format("Cavity length of %g is not equal to its value of %g from file %d", fileLength,
                       element.L, element.N);
      return false;
    }
  }
  // Comes last because it replaces whatever the values stored in N.
  if (kind->matrixLines) element.N = matrixNumber;
  return true;
}

namespace {

// The canonical format with every real conversion (%g, %lg and their widths) replaced by "%.<digits>lg".
std::string preciseFormat(const char* canonical, int digits) {
  // Flags and widths go as well: with 12 digits "%-8.8lg" becomes "%.12lg", while "%s" and "%d"
  // are copied as they are.
  std::string out;
  for (const char* p = canonical; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char* q = p + 1;
    while (*q && std::strchr("-+ #0123456789.l", *q)) ++q;
    if (!*q) break;
    if (*q == 'g') {
      out += "%." + std::to_string(digits) + "lg";
    } else {
      out.append(p, q + 1);
    }
    p = q;
  }
  return out;
}

// Formats a single conversion; the argument's type must match it, since varargs are not checked.
std::string piece(const char* conversion, ...) {
  std::va_list args;
  va_start(args, conversion);
  std::string text = vformat(conversion, args);
  va_end(args);
  return text;
}

// The printed text with the name for its first conversion and the listed slots for the others.
std::string printedText(const ElementLineText& printed, std::string_view name, const Element& e, int digits) {
  const std::string text =
      digits > 0 ? preciseFormat(std::string(printed.text).c_str(), digits) : std::string(printed.text);
  std::string out;
  size_t next = 0;
  // The name is consumed only when the text begins with "%s"; otherwise the first conversion
  // already takes a slot.
  bool nameDone = printed.text.empty() || printed.text.substr(0, 2) != "%s";
  for (size_t p = 0; p < text.size(); ++p) {
    if (text[p] != '%') {
      out += text[p];
      continue;
    }
    size_t q = p + 1;
    while (q < text.size() && std::strchr("-+ #0123456789.l", text[q])) ++q;
    if (q == text.size()) break;
    const std::string conversion = text.substr(p, q - p + 1);
    if (!nameDone) {
      out += piece(conversion.c_str(), std::string(name).c_str());
      // A conversion with no slot left prints nothing, but the text around it is kept.
      nameDone = true;
    } else if (next < printed.values.size() && printed.values[next]) {
      const Slot slot = *printed.values[next++];
      // N is passed as an integer for "%d"; the other conversions need a double.
      out += text[q] == 'd' ? piece(conversion.c_str(), e.N) : piece(conversion.c_str(), slotValue(e, slot));
    }
    p = q;
  }
  return out;
}

}  // namespace

std::string formatElement(const Element& e) { return formatElement(e, 0); }

std::string formatElement(const Element& e, int digits) {
  const ElementKind& kind = kindOf(e);
  std::string text = printedText(kind.printed, e.nameView(), e, digits);
  // The extra part is printed only if one of its values is nonzero. Leaving it out loses nothing,
  // as readLineValues gives 0 for missing values.
  const auto& extra = kind.printedExtra.values;
  if (std::any_of(extra.begin(), extra.end(),
                  [&](const auto& slot) { return slot && slotValue(e, *slot) != 0; }))
    text += printedText(kind.printedExtra, {}, e, digits);
  return text;
}

}  // namespace kelta
