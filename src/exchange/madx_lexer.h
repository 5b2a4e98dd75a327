#pragma once
// The tokens of the MAD-X language. A file is cut into tokens at once; the reader then walks
// them by index, which makes skipping a statement or a braced block a matter of counting.
// Comments ("!", "//", "/* */") and blanks never become tokens.
#include <string_view>
#include <vector>

namespace kelta {

enum class MadxToken : unsigned char {
  Name,    // a letter or '_' followed by letters, digits, '_', '.' and '$'
  Number,  // 1, 1.5, .5, 2e-3
  String,  // "..." or '...', text without the quotes
  Comma,
  Semicolon,
  Colon,
  Assign,  // =
  Define,  // :=
  Plus,
  Minus,
  Star,
  Slash,
  Caret,
  LParen,
  RParen,
  LBrace,
  RBrace,
  LBracket,
  RBracket,
  Arrow,  // ->
  Less,
  Greater,
  LessEqual,
  GreaterEqual,
  Equal,     // ==
  NotEqual,  // <>
  And,       // &&
  Or,        // ||
  Other,     // any other character (macro bodies hold such), or a string without its end
};

struct MadxLexeme {
  MadxToken kind;
  int line;               // from 1
  std::string_view text;  // a view of the file's text
  double number = 0;      // the value of a Number
};

// The tokens of a text; the views point into the text, which must outlive them.
std::vector<MadxLexeme> madxTokens(std::string_view text);

}  // namespace kelta
