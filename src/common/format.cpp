#include "common/format.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kelta {

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The C library's own formatting, for the rare conversions left to it.
template <class... Args>
void appendLibc(std::string& out, const char* pattern, Args... args) {
  char small[128];
  const int n = std::snprintf(small, sizeof small, pattern, args...);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(n) + 1);
  std::snprintf(out.data() + at, static_cast<size_t>(n) + 1, pattern, args...);
  out.resize(at + static_cast<size_t>(n));
}
#pragma GCC diagnostic pop

// One conversion of a format: "%[flags][width][.precision][length]conversion".
struct Conversion {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int width = 0;
  int precision = -1;  // none given
  char length = 0;     // 'h', 'H' (hh), 'l', 'L' (also ll), 'j', 'z', 't' or none
  char conversion = 0;
};

// The printf pattern of one conversion with its flags, a '*' width and a '*' precision, for appendLibc.
std::string libcPattern(const Conversion& s, const char* length) {
  std::string pattern = "%";
  if (s.left) pattern += '-';
  if (s.plus) pattern += '+';
  if (s.space) pattern += ' ';
  if (s.alternate) pattern += '#';
  if (s.zero) pattern += '0';
  pattern += "*.*";
  pattern += length;
  pattern += s.conversion;
  return pattern;
}

// Appends body with its sign prefix, padded to the width as printf pads: blanks before the sign,
// zeros between sign and digits (only when allowed), blanks after with '-'.
void appendPadded(std::string& out, const Conversion& s, std::string_view prefix, std::string_view body,
                  bool zeroPadAllowed) {
  const size_t len = prefix.size() + body.size();
  const size_t pad =
      s.width > 0 && static_cast<size_t>(s.width) > len ? static_cast<size_t>(s.width) - len : 0;
  if (s.left) {
    out.append(prefix).append(body).append(pad, ' ');
  } else if (s.zero && zeroPadAllowed) {
    out.append(prefix).append(pad, '0').append(body);
  } else {
    out.append(pad, ' ').append(prefix).append(body);
  }
}

void appendFloating(std::string& out, const Conversion& s, double value) {
  const bool upper = s.conversion == 'F' || s.conversion == 'E' || s.conversion == 'G';
  const char* sign = std::signbit(value) ? "-" : s.plus ? "+" : s.space ? " " : "";
  const double magnitude = std::fabs(value);
  if (!std::isfinite(magnitude)) {
    const char* text = std::isnan(magnitude) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    appendPadded(out, s, sign, text, false);
    return;
  }
  std::chars_format kind = std::chars_format::general;
  switch (s.conversion) {
    case 'f':
    case 'F': kind = std::chars_format::fixed; break;
    case 'e':
    case 'E': kind = std::chars_format::scientific; break;
    default: break;
  }
  const int precision = s.precision < 0 ? 6 : s.precision;
  if (precision > 64) {  // longer than the buffer below allows: the C library's digits
    appendLibc(out, libcPattern(s, "").c_str(), s.width, precision, value);
    return;
  }
  // A fixed 1e308 needs 309 digits before the point; the precision adds its own.
  char buffer[330 + 64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, kind, precision);
  if (ec != std::errc()) return;
  if (upper)
    for (char* c = buffer; c != end; ++c)
      if (*c == 'e') *c = 'E';
  appendPadded(out, s, sign, std::string_view(buffer, static_cast<size_t>(end - buffer)), true);
}

template <class Unsigned>
void appendInteger(std::string& out, const Conversion& s, Unsigned magnitude, bool negative) {
  int base = 10;
  if (s.conversion == 'x' || s.conversion == 'X') base = 16;
  if (s.conversion == 'o') base = 8;
  char digits[72];
  char* end = digits;
  if (!(s.precision == 0 && magnitude == 0))
    end = std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr;
  if (s.conversion == 'X')
    for (char* c = digits; c != end; ++c)
      *c = static_cast<char>(*c >= 'a' && *c <= 'f' ? *c - 'a' + 'A' : *c);
  std::string body;
  const size_t count = static_cast<size_t>(end - digits);
  if (s.precision > 0 && static_cast<size_t>(s.precision) > count)
    body.append(static_cast<size_t>(s.precision) - count, '0');
  body.append(digits, count);
  std::string prefix;
  if (s.conversion == 'd' || s.conversion == 'i') {
    prefix = negative ? "-" : s.plus ? "+" : s.space ? " " : "";
  } else if (s.alternate && s.conversion == 'o' && (body.empty() || body.front() != '0')) {
    body.insert(0, 1, '0');
  } else if (s.alternate && magnitude != 0 && base == 16) {
    prefix = s.conversion == 'X' ? "0X" : "0x";
  }
  appendPadded(out, s, prefix, body, s.precision < 0);
}

// Reads the flags, width, precision and length of a conversion; fmt points after the '%'.
const char* parseConversion(const char* fmt, Conversion& s, std::va_list& args) {
  for (;; ++fmt) {
    if (*fmt == '-')
      s.left = true;
    else if (*fmt == '+')
      s.plus = true;
    else if (*fmt == ' ')
      s.space = true;
    else if (*fmt == '#')
      s.alternate = true;
    else if (*fmt == '0')
      s.zero = true;
    else
      break;
  }
  if (*fmt == '*') {
    s.width = va_arg(args, int);
    if (s.width < 0) {
      s.left = true;
      s.width = -s.width;
    }
    ++fmt;
  } else {
    while (*fmt >= '0' && *fmt <= '9') s.width = s.width * 10 + (*fmt++ - '0');
  }
  if (*fmt == '.') {
    ++fmt;
    s.precision = 0;
    if (*fmt == '*') {
      s.precision = va_arg(args, int);
      if (s.precision < 0) s.precision = -1;
      ++fmt;
    } else {
      while (*fmt >= '0' && *fmt <= '9') s.precision = s.precision * 10 + (*fmt++ - '0');
    }
  }
  if (fmt[0] == 'h' && fmt[1] == 'h') {
    s.length = 'H';
    fmt += 2;
  } else if (fmt[0] == 'l' && fmt[1] == 'l') {
    s.length = 'L';
    fmt += 2;
  } else if (*fmt && std::strchr("hlLjzt", *fmt)) {
    s.length = *fmt++;
  }
  s.conversion = *fmt;
  return *fmt ? fmt + 1 : fmt;
}

// One conversion with its argument, taken as printf takes it.
void appendConversion(std::string& out, const Conversion& s, std::va_list& args) {
  switch (s.conversion) {
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      if (s.length == 'L') {  // long double: the C library's own digits
        appendLibc(out, libcPattern(s, "L").c_str(), s.width, s.precision < 0 ? 6 : s.precision,
                   va_arg(args, long double));
        return;
      }
      const double value = va_arg(args, double);
      if (s.alternate) {  // '#' keeps the point and trailing zeros: rare, left to the C library
        appendLibc(out, libcPattern(s, "").c_str(), s.width, s.precision < 0 ? 6 : s.precision, value);
        return;
      }
      appendFloating(out, s, value);
      return;
    }
    case 'a':
    case 'A': {
      if (s.length == 'L')
        appendLibc(out, libcPattern(s, "L").c_str(), s.width, s.precision, va_arg(args, long double));
      else
        appendLibc(out, libcPattern(s, "").c_str(), s.width, s.precision, va_arg(args, double));
      return;
    }
    case 'd':
    case 'i': {
      long long value = 0;
      switch (s.length) {
        case 'l': value = va_arg(args, long); break;
        case 'L': value = va_arg(args, long long); break;
        case 'j': value = va_arg(args, intmax_t); break;
        case 'z': value = va_arg(args, std::ptrdiff_t); break;
        case 't': value = va_arg(args, std::ptrdiff_t); break;
        case 'h': value = static_cast<short>(va_arg(args, int)); break;
        case 'H': value = static_cast<signed char>(va_arg(args, int)); break;
        default: value = va_arg(args, int); break;
      }
      const unsigned long long magnitude =
          value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
      appendInteger(out, s, magnitude, value < 0);
      return;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      unsigned long long value = 0;
      switch (s.length) {
        case 'l': value = va_arg(args, unsigned long); break;
        case 'L': value = va_arg(args, unsigned long long); break;
        case 'j': value = va_arg(args, uintmax_t); break;
        case 'z': value = va_arg(args, std::size_t); break;
        case 't': value = static_cast<unsigned long long>(va_arg(args, std::ptrdiff_t)); break;
        case 'h': value = static_cast<unsigned short>(va_arg(args, unsigned)); break;
        case 'H': value = static_cast<unsigned char>(va_arg(args, unsigned)); break;
        default: value = va_arg(args, unsigned); break;
      }
      appendInteger(out, s, value, false);
      return;
    }
    case 'c': {
      const char c = static_cast<char>(va_arg(args, int));
      appendPadded(out, s, "", std::string_view(&c, 1), false);
      return;
    }
    case 's': {
      const char* text = va_arg(args, const char*);
      if (!text) text = "(null)";
      const size_t n = s.precision >= 0 ? strnlen(text, static_cast<size_t>(s.precision)) : std::strlen(text);
      appendPadded(out, s, "", std::string_view(text, n), false);
      return;
    }
    case 'p': appendLibc(out, s.left ? "%-*p" : "%*p", s.width, va_arg(args, void*)); return;
    case '%': out += '%'; return;
    default: return;  // %n and unknown conversions write nothing
  }
}

}  // namespace

// printf's own rules, conversion by conversion, with the numbers written by std::to_chars,
// which gives the C library's digits several times faster.
std::string vformat(const char* fmt, std::va_list args) {
  std::string out;
  out.reserve(std::strlen(fmt) + 96);  // most lines need no second allocation
  std::va_list list;
  va_copy(list, args);
  while (*fmt) {
    const char* percent = std::strchr(fmt, '%');
    if (!percent) {
      out.append(fmt);
      break;
    }
    out.append(fmt, static_cast<size_t>(percent - fmt));
    Conversion conversion;
    fmt = parseConversion(percent + 1, conversion, list);
    appendConversion(out, conversion, list);
  }
  va_end(list);
  return out;
}

std::string format(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::string out = vformat(fmt, args);
  va_end(args);
  return out;
}

std::string formatDouble(const char* fmt, double value) { return format(fmt, value); }

}  // namespace kelta
