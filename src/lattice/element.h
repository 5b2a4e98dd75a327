#pragma once
// The element and lattice model that the analysis builds and every computation reads.
// Units: cm, kG, kG/cm, kV/cm, MeV, degrees (radians only inside computations).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/units.h"

namespace kelta {

// The type of an element is the first letter of its name; its position here is its type code.
inline constexpr std::string_view kElementTypeLetters = "ABCDEFGHIKLMOQRSTUWXZ";
inline constexpr size_t kNameLength = 18;        // characters of an element name
inline constexpr size_t kNameField = 20;         // the name's NUL-padded field
inline constexpr size_t kLabelLength = 19;       // characters of a beam-line label
inline constexpr double kValueThreshold = 1e10;  // larger values in a line are rejected
inline constexpr int kElementValues = 6;
inline constexpr int kFileReferenceSlots = 10;

using NameField = std::array<char, kNameField>;

// Upper-cases a letter by clearing bit 5, as type letters are compared.
constexpr char typeLetterOf(char c) { return static_cast<char>(c & ~0x20); }
inline bool isTypeLetter(char c, std::string_view letters = kElementTypeLetters) {
  return c != 0 && letters.find(typeLetterOf(c)) != std::string_view::npos;
}

struct Element {
  NameField name{};
  double L = 0;
  double B = 0;
  double G = 0;
  double S = 0;
  double Tilt = 0;
  double Aperture = 0;
  std::int32_t N = 0;
  double OfsX = 0;
  double OfsY = 0;
  double TiltError = 0;

  std::string_view nameView() const;
  void setName(std::string_view text);  // cut to 18 characters
  char type() const { return typeLetterOf(name[0]); }
};

using ElementTable = std::vector<Element>;

struct LatticePosition {
  int element = -1;   // index into the element table
  std::string label;  // the token without its '&' characters, at most 19 characters
};

struct LatticeHeader {
  double Energy = 0, Mass = 0, rigidity = 0;
  double ex = 0, ey = 0, DPP = 0;
  double BetaX = 0, BetaY = 0;
  double AlfaX = 0, AlfaY = 0, Qx = 0, Qy = 0;
  double DispersX = 0, DispersY = 0;
  double Dsp_PrimeX = 0, DspPrimeY = 0;
  double X = 0, Y = 0, Z = 0, S = 0;
  double tetaX = 0, tetaY = 0;
};

// Maps the coordinate vector (x, x', y, y', l, delta) from an X element's entrance to its exit.
using UserMatrix = std::array<std::array<double, 6>, 6>;

// Field along a cavity axis with the natural cubic spline through it.
struct FileReference {
  std::vector<double> x, y, secondDerivatives;
  int count() const { return static_cast<int>(x.size()); }
  bool empty() const { return x.empty(); }
  void clear() {
    x.clear();
    y.clear();
    secondDerivatives.clear();
  }
};
using FileReferenceTable = std::array<FileReference, kFileReferenceSlots>;

// Line numbers of the lattice text used by Analyze Line and the editing commands.
struct TextAnchors {
  int afterKelta = -1;         // first header line
  int afterBeginLattice = -1;  // first beam-line line
  int firstElementLine = -1;   // first line after "begin list"
  int lastElementLine = -1;    // last line before "end list"
};

struct Lattice {
  LatticeHeader header;
  ElementTable elements;
  std::vector<UserMatrix> userMatrices;
  FileReferenceTable fileReferences;
  int periods = 1;
  std::vector<LatticePosition> positions;
  double totalLength = 0;
  double lengthChange = 0;
  TextAnchors anchors;
  bool analysed = false;
  // The fitting's undo copy of the element table; dropped when the element count changes.
  std::optional<ElementTable> fitUndo;

  const Element& elementAt(size_t position) const {
    return elements[static_cast<size_t>(positions[position].element)];
  }
};

// Index of the first element, in list order, whose name equals the text exactly; -1 when none.
int findElement(const ElementTable& elements, std::string_view name);

// Result of scanning one token of a line.
struct ScannedName {
  enum class Status { Ok, EndOfLine, InvalidType };
  Status status = Status::EndOfLine;
  size_t next = 0;    // position after the copied characters
  NameField name{};   // the part before the first '&', at most 18 characters
  std::string label;  // every character except '&'
  std::string_view nameView() const;
};

ScannedName scanElementName(std::string_view line, size_t position,
                            std::string_view typeLetters = kElementTypeLetters);

struct LineValues {
  std::array<double, kElementValues> values{};
  int count = 0;               // values found before any rejected one
  bool overThreshold = false;  // a value's magnitude exceeded 10^10 (or was not finite)
};

// Reads up to n (at most 6) values, each following a '='. A value above the threshold stops
// the reading: it and every value after it stay 0.
LineValues readLineValues(std::string_view line, int n);

// Fills the element's parameters from the six values of its line. On failure returns false
// with the message (its caption is "Conversion Error").
bool setElementParameters(Element& element, const std::array<double, kElementValues>& values,
                          int matrixNumber, const FileReferenceTable& fileReferences, std::string& message);

std::string formatElement(const Element& element);
// The same line with every real value written with `significantDigits` digits ("%.<n>lg")
// instead of the canonical widths; the analysis reads it back into the same record. 0 gives the
// canonical line.
std::string formatElement(const Element& element, int significantDigits);

}  // namespace kelta
