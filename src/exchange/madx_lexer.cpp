/*
 * Cuts MAD-X text into tokens in one forward pass. At each position madxTokens tries blanks,
 * comments, names, numbers, strings and punctuation in that order, and a character that fits none
 * becomes an Other token, so no input stops the pass. Token texts are views into the input, and a
 * token carries the line on which it begins.
 */
#include "exchange/madx_lexer.h"

#include <charconv>
#include <cmath>

namespace kelta {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == '$'; }

struct Punctuation {
  char first, second;  // second is 0 for one character
  MadxToken kind;
};

// Two-character tokens first, so that ":=" is not read as ':' and '='.
constexpr Punctuation kPunctuation[] = {
    {':', '=', MadxToken::Define},       {'-', '>', MadxToken::Arrow},  {'<', '=', MadxToken::LessEqual},
    {'>', '=', MadxToken::GreaterEqual}, {'=', '=', MadxToken::Equal},  {'<', '>', MadxToken::NotEqual},
    {'&', '&', MadxToken::And},          {'|', '|', MadxToken::Or},     {',', 0, MadxToken::Comma},
    {';', 0, MadxToken::Semicolon},      {':', 0, MadxToken::Colon},    {'=', 0, MadxToken::Assign},
    {'+', 0, MadxToken::Plus},           {'-', 0, MadxToken::Minus},    {'*', 0, MadxToken::Star},
    {'/', 0, MadxToken::Slash},          {'^', 0, MadxToken::Caret},    {'(', 0, MadxToken::LParen},
    {')', 0, MadxToken::RParen},         {'{', 0, MadxToken::LBrace},   {'}', 0, MadxToken::RBrace},
    {'[', 0, MadxToken::LBracket},       {']', 0, MadxToken::RBracket}, {'<', 0, MadxToken::Less},
    {'>', 0, MadxToken::Greater},
};

// The end of a number that begins at i: digits, a fraction, an exponent with its sign.
size_t numberEnd(std::string_view t, size_t i) {
  while (i < t.size() && isDigit(t[i])) ++i;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  // The 'e' belongs to the number when a digit follows it, with or without a sign: "2e-3" is one
  // number, while "2e" ends after the 2 and the e begins a name.
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    if (j < t.size() && isDigit(t[j])) {
      while (j < t.size() && isDigit(t[j])) ++j;
      i = j;
    }
  }
  return i;
}

}  // namespace

std::vector<MadxLexeme> madxTokens(std::string_view t) {
  std::vector<MadxLexeme> out;
  out.reserve(t.size() / 4 + 16);
  int line = 1;
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    const char next = i + 1 < t.size() ? t[i + 1] : '\0';
    if (c == '!' || (c == '/' && next == '/')) {
      while (i < t.size() && t[i] != '\n') ++i;
      // The newline is left unread so that the branch above counts it.
      continue;
    }
    if (c == '/' && next == '*') {
      i += 2;
      while (i < t.size() && !(t[i] == '*' && i + 1 < t.size() && t[i + 1] == '/')) {
        if (t[i] == '\n') ++line;
        ++i;
      }
      // A comment without its end runs to the end of the text, where there is no closing pair to
      // step over.
      i = i < t.size() ? i + 2 : i;
      continue;
    }
    const size_t start = i;
    if (isLetter(c) || c == '_') {
      while (i < t.size() && isNameChar(t[i])) ++i;
      out.push_back({MadxToken::Name, line, t.substr(start, i - start)});
      continue;
    }
    // A sign is a token of its own: "-.5" gives Minus and the Number 0.5. A '.' without a digit
    // after it ends up as Other.
    if (isDigit(c) || (c == '.' && isDigit(next))) {
      i = numberEnd(t, i);
      MadxLexeme n{MadxToken::Number, line, t.substr(start, i - start)};
      const auto result = std::from_chars(n.text.data(), n.text.data() + n.text.size(), n.number);
      // Beyond the range of a double: 0 for a tiny value, infinite (refused where used) for a huge one.
      if (result.ec == std::errc::result_out_of_range)
        n.number = n.text.find_first_of("-") != std::string_view::npos ? 0.0 : HUGE_VAL;
      out.push_back(n);
      continue;
    }
    if (c == '"' || c == '\'') {
      const size_t end = t.find(c, i + 1);
      if (end == std::string_view::npos) {
        // Reading goes on right after the lone quote, so the rest of the text is still cut into
        // tokens.
        out.push_back({MadxToken::Other, line, t.substr(start, 1)});
        ++i;
        continue;
      }
      const int firstLine = line;
      // A string may span lines: its token keeps the first one, and the tokens after it need the
      // advanced count.
      for (size_t k = i + 1; k < end; ++k) line += t[k] == '\n';
      out.push_back({MadxToken::String, firstLine, t.substr(i + 1, end - i - 1)});
      i = end + 1;
      continue;
    }
    MadxToken kind = MadxToken::Other;
    size_t length = 1;
    // The first match wins: "<>" gives NotEqual, "<5" passes the two-character entries and gives
    // Less.
    for (const Punctuation& p : kPunctuation) {
      if (c != p.first || (p.second != 0 && next != p.second)) continue;
      kind = p.kind;
      length = p.second != 0 ? 2 : 1;
      break;
    }
    out.push_back({kind, line, t.substr(start, length)});
    i += length;
  }
  return out;
}

}  // namespace kelta
