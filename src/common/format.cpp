#include "common/format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Powers of ten that a double holds exactly, and the powers used to find a decimal exponent.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kExactPowerMax = 22;
constexpr std::uint64_t kIntegerPowers[] = {1,
                                            10,
                                            100,
                                            1000,
                                            10000,
                                            100000,
                                            1000000,
                                            10000000,
                                            100000000,
                                            1000000000,
                                            10000000000,
                                            100000000000,
                                            1000000000000,
                                            10000000000000,
                                            100000000000000,
                                            1000000000000000};
constexpr int kFastDigits = 15;

// magnitude * 10^power rounded to an integer as printf rounds the exact binary value, when one
// correctly rounded multiplication or division decides it beyond doubt: false when the power
// needs an inexact factor, the result is too large, or it lies too near a half.
bool scaledInteger(double magnitude, int power, std::uint64_t& result) {
  if (power > kExactPowerMax || power < -kExactPowerMax) return false;
  const double scaled = power >= 0 ? magnitude * kExactPowers[power] : magnitude / kExactPowers[-power];
  if (!(scaled < 1e15)) return false;
  const std::uint64_t truncated = static_cast<std::uint64_t>(scaled);  // floor: scaled is not negative
  const double fraction = scaled - static_cast<double>(truncated);
  // One rounding leaves the scaled value within an ulp of the exact product; far enough from the
  // half, the rounded integer is the exact one's.
  const double doubt = std::max(scaled, 1.0) * 0x1p-50;
  if (std::fabs(fraction - 0.5) <= doubt) return false;
  result = truncated + (fraction > 0.5 ? 1 : 0);
  return true;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the integer's decimal digits, exactly count of them with leading zeros, two at a time.
char* writeDigits(char* at, std::uint64_t value, int count) {
  int i = count;
  for (; i >= 2 && value > UINT32_MAX; i -= 2) {
    std::memcpy(at + i - 2, kDigitPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  auto small = static_cast<std::uint32_t>(value);  // 32-bit divisions for the rest
  for (; i >= 2; i -= 2) {
    std::memcpy(at + i - 2, kDigitPairs + 2 * (small % 100), 2);
    small /= 100;
  }
  if (i == 1) at[0] = static_cast<char>('0' + small % 10);
  return at + count;
}

// printf's %.<precision>f of a finite non-negative magnitude; null when the fast way cannot be
// sure, and the caller asks std::to_chars.
char* fastFixed(char* at, double magnitude, int precision) {
  std::uint64_t n = 0;
  if (precision > kFastDigits || !scaledInteger(magnitude, precision, n)) return nullptr;
  const std::uint64_t unit = kIntegerPowers[precision];
  const std::uint64_t whole = n / unit;
  int wholeDigits = 1;
  while (wholeDigits < kFastDigits && whole >= kIntegerPowers[wholeDigits]) ++wholeDigits;
  at = writeDigits(at, whole, wholeDigits);
  if (precision > 0) {
    *at++ = '.';
    at = writeDigits(at, n % unit, precision);
  }
  return at;
}

// printf's %.<precision>g (without '#') of a finite non-negative magnitude; null when the fast
// way cannot be sure.
char* fastGeneral(char* at, double magnitude, int precision) {
  if (precision == 0) precision = 1;
  if (precision > kFastDigits) return nullptr;
  if (magnitude == 0) {
    *at++ = '0';
    return at;
  }
  if (!(magnitude >= 1e-300)) return nullptr;
  // From the binary exponent: the decimal one is this or one more, which the digit count tells.
  // (e * 78913) >> 18 is floor(e * log10(2)) for every exponent of a double.
  const int binary = static_cast<int>((std::bit_cast<std::uint64_t>(magnitude) >> 52) & 0x7ff) - 1023;
  int exponent = (binary * 78913) >> 18;
  std::uint64_t n = 0;
  if (!scaledInteger(magnitude, precision - 1 - exponent, n)) return nullptr;
  if (n > kIntegerPowers[precision]) {
    ++exponent;
    if (!scaledInteger(magnitude, precision - 1 - exponent, n)) return nullptr;
  }
  if (n == kIntegerPowers[precision]) {  // rounded up to the next power of ten
    n = kIntegerPowers[precision - 1];
    ++exponent;
  }
  if (n < kIntegerPowers[precision - 1] || n >= kIntegerPowers[precision]) return nullptr;
  // The digits are written once where they end up, the point put in by moving the whole part.
  const bool scientific = exponent < -4 || exponent >= precision;
  char* digits = scientific || exponent >= 0 ? at + 1 : at + 1 - exponent;
  writeDigits(digits, n, precision);
  int kept = precision;  // %g drops trailing zeros
  while (kept > 1 && digits[kept - 1] == '0') --kept;
  if (scientific) {
    at[0] = digits[0];
    at[1] = '.';
    at += kept > 1 ? kept + 1 : 1;
    *at++ = 'e';
    *at++ = exponent < 0 ? '-' : '+';
    const int e = std::abs(exponent);
    return writeDigits(at, static_cast<std::uint64_t>(e), e >= 100 ? 3 : 2);
  }
  if (exponent < 0) {  // "0.", then -exponent-1 zeros before the digits
    at[0] = '0';
    at[1] = '.';
    for (char* zero = at + 2; zero != digits; ++zero) *zero = '0';
    return digits + kept;
  }
  const int whole = exponent + 1;  // not more than the digits: the rest are zeros already
  for (int i = 0; i < whole; ++i) at[i] = digits[i];
  if (kept <= whole) return at + whole;
  at[whole] = '.';
  return digits + kept;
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
  // A fixed 1e308 needs 309 digits before the point; the precision adds its own; one place
  // before them for the sign.
  char room[1 + 330 + 64];
  char* const buffer = room + 1;
  // The table formats are nearly all %g and %f of modest numbers: their digits come from one
  // multiplication; std::to_chars gives the rest.
  char* end = nullptr;
  if (kind == std::chars_format::general)
    end = fastGeneral(buffer, magnitude, precision);
  else if (kind == std::chars_format::fixed)
    end = fastFixed(buffer, magnitude, precision);
  if (!end) {
    const auto [last, ec] = std::to_chars(buffer, room + sizeof room, magnitude, kind, precision);
    if (ec != std::errc()) return;
    end = last;
  }
  if (upper)
    for (char* c = buffer; c != end; ++c)
      if (*c == 'e') *c = 'E';
  if (s.width == 0) {  // nothing to pad: sign and digits in one go
    char* first = buffer;
    if (*sign) *--first = *sign;
    out.append(first, static_cast<size_t>(end - first));
    return;
  }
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
  const size_t count = static_cast<size_t>(end - digits);
  size_t zeros = s.precision > 0 && static_cast<size_t>(s.precision) > count ? s.precision - count : 0;
  std::string_view prefix;
  if (s.conversion == 'd' || s.conversion == 'i') {
    prefix = negative ? "-" : s.plus ? "+" : s.space ? " " : "";
  } else if (s.alternate && s.conversion == 'o' && zeros == 0 && (count == 0 || digits[0] != '0')) {
    zeros = 1;
  } else if (s.alternate && magnitude != 0 && base == 16) {
    prefix = s.conversion == 'X' ? "0X" : "0x";
  }
  const std::string_view written(digits, count);
  if (zeros == 0) {
    appendPadded(out, s, prefix, written, s.precision < 0);
    return;
  }
  std::string body(zeros, '0');
  body.append(written);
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

void vappendFormat(std::string& out, const char* fmt, std::va_list args) {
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
}

}  // namespace

// printf's own rules, conversion by conversion, with the numbers written by std::to_chars,
// which gives the C library's digits several times faster.
std::string vformat(const char* fmt, std::va_list args) {
  std::string out;
  out.reserve(std::strlen(fmt) + 96);  // most lines need no second allocation
  vappendFormat(out, fmt, args);
  return out;
}

std::string format(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::string out = vformat(fmt, args);
  va_end(args);
  return out;
}

void appendFormat(std::string& out, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  vappendFormat(out, fmt, args);
  va_end(args);
}

std::string formatDouble(const char* fmt, double value) { return format(fmt, value); }

void appendGeneral(std::string& out, double value, int precision) {
  Conversion s;
  s.conversion = 'g';
  s.precision = precision;
  appendFloating(out, s, value);
}

void appendFixed(std::string& out, double value, int width, int precision) {
  Conversion s;
  s.conversion = 'f';
  s.width = width;
  s.precision = precision;
  appendFloating(out, s, value);
}

void appendDecimal(std::string& out, long long value, int width) {
  Conversion s;
  s.conversion = 'd';
  s.width = width;
  const unsigned long long magnitude =
      value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  appendInteger(out, s, magnitude, value < 0);
}

}  // namespace kelta
