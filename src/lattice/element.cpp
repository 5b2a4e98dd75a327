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

std::string_view fieldView(const NameField& field) {
  return std::string_view(field.data(), strnlen(field.data(), field.size()));
}

bool endsToken(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

// The longest leading part of the text that reads as a decimal number, or empty. Hexadecimal
// and the words "inf" and "nan" are not decimal numbers.
std::string_view decimalPrefix(std::string_view text) {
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
    if (j > expStart) i = j;
  }
  return text.substr(0, i);
}

bool isNonFiniteWord(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.size() < 3) return false;
  std::string head(text.substr(0, 3));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "inf" || head == "nan";
}

std::int32_t toInteger(double v, IntegerRule rule) {
  double r = rule == IntegerRule::Truncate ? std::trunc(v) : std::floor(v);
  if (rule == IntegerRule::FloorAtLeastOne && r <= 1) r = 1;
  // Values reach here below 10^10; keep them inside the 32-bit field.
  r = std::clamp(r, -2147483648.0, 2147483647.0);
  return static_cast<std::int32_t>(r);
}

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
  name.fill('\0');
  text = text.substr(0, kNameLength);
  std::copy(text.begin(), text.end(), name.begin());
}

std::string_view ScannedName::nameView() const { return fieldView(name); }

int findElement(const ElementTable& elements, std::string_view name) {
  for (size_t i = 0; i < elements.size(); ++i)
    if (elements[i].nameView() == name) return static_cast<int>(i);
  return -1;
}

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
      v = HUGE_VAL;
    } else {
      const std::string number(decimalPrefix(word));
      if (!number.empty()) v = std::strtod(number.c_str(), nullptr);
    }
    if (!(std::fabs(v) <= kValueThreshold)) {
      out.overThreshold = true;
      break;
    }
    out.values[static_cast<size_t>(out.count++)] = v;
    i = end;
  }
  return out;
}

bool setElementParameters(Element& element, const std::array<double, kElementValues>& values,
                          int matrixNumber, const FileReferenceTable& fileReferences, std::string& message) {
  const char type = element.type();
  const ElementKind* kind = elementKind(type);
  if (kind == nullptr) return true;

  const NameField name = element.name;
  element = Element{};
  element.name = name;
  for (size_t k = 0; k < values.size(); ++k)
    if (kind->values[k]) store(element, kind->values[k]->slot, values[k], kind->integerRule);

  switch (type) {
    case 'A':
      if (element.Tilt <= kMinimumWaveLength) {
        message = "Wave length must be positive";
        return false;
      }
      break;
    case 'W': {
      const int ref = element.N;
      if (ref < 0 || ref >= kFileReferenceSlots || fileReferences[static_cast<size_t>(ref)].empty()) {
        message = format("No such file reference as %d ", ref);
        return false;
      }
      if (element.Tilt <= kMinimumWaveLength) {
        message = "Wave length must be positive";
        return false;
      }
      const FileReference& file = fileReferences[static_cast<size_t>(ref)];
      const double fileLength = file.x.back() - file.x.front();
      if (std::fabs(fileLength - element.L) > kCavityLengthTolerance) {
        message = format("Cavity length of %g is not equal to its value of %g from file %d", fileLength,
                         element.L, ref);
        return false;
      }
      break;
    }
    case 'X': element.N = matrixNumber; break;
    default: break;
  }
  return true;
}

namespace {

// The canonical format with every real conversion (%g, %lg and their widths) replaced by "%.<digits>lg".
std::string preciseFormat(const char* canonical, int digits) {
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

__attribute__((format(printf, 2, 3))) std::string line(int digits, const char* canonical, ...) {
  std::va_list args;
  va_start(args, canonical);
  const std::string text =
      digits > 0 ? vformat(preciseFormat(canonical, digits).c_str(), args) : vformat(canonical, args);
  va_end(args);
  return text;
}

}  // namespace

std::string formatElement(const Element& e) { return formatElement(e, 0); }

std::string formatElement(const Element& e, int digits) {
  const std::string nameText(e.nameView());
  const char* n = nameText.c_str();
  switch (e.type()) {
    case 'O': return line(digits, "%s \tL[cm]=%-8.8lg ", n, e.L);
    case 'I': return line(digits, "%s \tL[cm]=%-8.8lg \tTilt[deg]=%lg  ", n, e.L, e.Tilt);
    case 'B':
    case 'D': {
      std::string s =
          line(digits, "%s \tL[cm]=%-8.8lg   \tB[kG]=%-8.8lg   \tG[kG/cm]=%-7.7lg  \tTilt[deg]=%lg", n, e.L,
               e.B, e.G, e.Tilt);
      if (e.TiltError != 0) s += line(digits, "  \tTiltError[deg]=%lg", e.TiltError);
      return s;
    }
    case 'G':
      return line(digits, "%s \tB[kG]=%-8.8lg   Angle[deg]=%lg  EffLen[cm]=%lg  Tilt[deg]=%lg  ", n, e.B, e.G,
                  e.S, e.Tilt);
    case 'Q': {
      std::string s =
          line(digits, "%s \tL[cm]=%-8.8lg   \tG[kG/cm]=%-7.7lg \tTilt[deg]=%lg", n, e.L, e.G, e.Tilt);
      if (e.OfsX != 0 || e.OfsY != 0)
        s += line(digits, "  \tOfsX[cm]=%-7.7lg   \tOfsY[cm]=%-7.7lg", e.OfsX, e.OfsY);
      return s;
    }
    case 'S':
      return line(digits, "%s \tL[cm]=%-8.8lg   \tS[kG/cm/cm)]=%lg   Tilt[deg]=%lg", n, e.L, e.S, e.Tilt);
    case 'C':
      return line(digits, "%s \tL[cm]=%-8.8lg   \tB[kG]=%-8.8lg   \tAperture[cm]=%-8.8lg", n, e.L, e.B,
                  e.Aperture);
    case 'M':
      return line(digits, "%s Order:m=%d   Bm*L[kG/cm^(m-1)]=%lg   Tilt[deg]=%lg", n, e.N, e.S, e.Tilt);
    case 'K': return line(digits, "%s \tL[cm]=%-8.8lg   \tB[kG]=%lg   \tTilt[deg]=%lg", n, e.L, e.B, e.Tilt);
    case 'Z': return line(digits, "%s \tL[cm]=%-8.8lg  DE[MeV]=%-8.8lg  ", n, e.L, e.G);
    case 'A':
      return line(
          digits,
          "%s \tL[cm]=%-8.8lg  Ncell=%d  Eff_L[cm]=%lg  A[MeV]=%-8.8lg  Phase[deg]=%lg  WaveL[cm]=%lg", n,
          e.L, e.N, e.B, e.G, e.S, e.Tilt);
    case 'W':
      return line(digits, "%s \tL[cm]=%-8.8lg  A[MeV]=%-8.8lg  Phase[deg]=%lg  WaveL[cm]=%g FileRef=%d", n,
                  e.L, e.G, e.S, e.Tilt, e.N);
    case 'E': return line(digits, "%s \tL[cm]=%-8.8lg   \tDelta_E[MeV]=%lg ", n, e.L, e.B);
    case 'X': return line(digits, "%s \tEnergy increase[MeV]=%-8.8lg \tL[cm]=%-8.8lg", n, e.G, e.L);
    case 'R':
      return line(
          digits,
          "%s \tL[cm]=%-8.8lg   \tB[kG]=%-8.8lg   \tGb[kG/cm]=%lg  \tE[kV/cm]=%-8.8lg  \tGe[kV/cm^2]=%lg", n,
          e.L, e.B, e.G, e.S, e.Tilt);
    case 'L': return line(digits, "%s \tL[cm]=%-8.8lg   \tGe[kV/cm^2]=%lg ", n, e.L, e.G);
    case 'F': return line(digits, "%s \tL[cm]=%-8.8lg   \tj[kA/cm^2]=%lg", n, e.L, e.G);
    case 'H':
      return line(
          digits,
          "%s \tAx[cm]=%lg \tAy[cm]=%lg \tShape=%d \tOffsetX[cm]=%lg \tOffsetY[cm]=%lg \tTilt[deg]=%lg", n,
          e.S, e.Aperture, e.N, e.B, e.G, e.Tilt);
    case 'T':
      return line(digits, "%s \tRms angle[mrad]=%lg  \t1/L*dL/dx[1/cm]=%lg \tTilt[deg]=%lg", n, e.B, e.G,
                  e.Tilt);
    case 'U':
      return line(digits, "%s \tRms loss[MeV]=%lg  \t1/L*dL/dx[1/cm]=%lg \tTilt[deg]=%lg", n, e.B, e.G,
                  e.Tilt);
    default: return nameText;
  }
}

}  // namespace kelta
