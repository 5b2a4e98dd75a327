/*
 * Checks how an element line is read into a record and written back. scanElementName splits off
 * the name, readLineValues collects the number after each '=', setElementParameters puts the
 * numbers into the slots of the element's type, and formatElement writes the canonical line.
 * elementFromLine chains the first three in that order, so the format and slot tests use the same
 * reading path, while the scanner, the value reader and the refused cavity lines have tables of
 * their own. The last tests cover lookup by name, the cut of long names and the rigidity formula.
 */
#include "lattice/element.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace kelta {
namespace {

// Parses an element line the way the analysis does: name, then the six values after it.
Element elementFromLine(std::string_view line, int matrixNumber = 0, const FileReferenceTable& refs = {}) {
  // The name has to be scanned first: its letter decides what the values mean, and scanned.next
  // tells where they begin.
  const ScannedName scanned = scanElementName(line, 0);
  EXPECT_EQ(scanned.status, ScannedName::Status::Ok) << line;
  Element e;
  e.name = scanned.name;
  const LineValues values = readLineValues(line.substr(scanned.next), kElementValues);
  EXPECT_FALSE(values.overThreshold);
  std::string message;
  EXPECT_TRUE(setElementParameters(e, values.values, matrixNumber, refs, message)) << message;
  return e;
}

// Fills one slot of the table with five evenly spaced points and leaves the others empty. From -15
// to 15 the points are -15, -7.5, 0, 7.5 and 15, which makes a field 30 long.
FileReferenceTable fieldFile(int slot, double xFirst, double xLast) {
  FileReferenceTable refs;
  for (int i = 0; i < 5; ++i) {
    refs[static_cast<size_t>(slot)].x.push_back(xFirst + (xLast - xFirst) * i / 4.0);
    refs[static_cast<size_t>(slot)].y.push_back(1.0);
  }
  return refs;
}

// line may use short labels, leave them out or omit trailing values; canonical is the full text
// that formatElement has to produce from it.
struct FormatCase {
  const char* line;
  const char* canonical;
};

// Expected lines written out from the canonical formats of each type, e.g. "%-8.8lg" of 10 is
// "10" padded to eight characters.
const FormatCase kFormatCases[] = {
    {"o L[cm]=10.", "o \tL[cm]=10       "},
    {"i1 L=12.5 Tilt=90", "i1 \tL[cm]=12.5     \tTilt[deg]=90  "},
    {"D L[cm]=100. B[kG]=5.25298",
     "D \tL[cm]=100        \tB[kG]=5.25298    \tG[kG/cm]=0        \tTilt[deg]=0"},
    {"bend =50 =3.3 =-0.01 =90 =0.5",
     "bend \tL[cm]=50         \tB[kG]=3.3        \tG[kG/cm]=-0.01    \tTilt[deg]=90  \tTiltError[deg]=0.5"},
    {"g1 B=5 Angle=15 EffLen=4 Tilt=0", "g1 \tB[kG]=5          Angle[deg]=15  EffLen[cm]=4  Tilt[deg]=0  "},
    {"qF L[cm]=20 G[kG/cm]=0.08 Tilt[deg]=0", "qF \tL[cm]=20         \tG[kG/cm]=0.08    \tTilt[deg]=0"},
    {"qF L[cm]=20 G[kG/cm]=0.08 Tilt[deg]=0 OfsX=0.1",
     "qF \tL[cm]=20         \tG[kG/cm]=0.08    \tTilt[deg]=0  \tOfsX[cm]=0.1       \tOfsY[cm]=0      "},
    {"sx L=10 S=0.0123 Tilt=30", "sx \tL[cm]=10         \tS[kG/cm/cm)]=0.0123   Tilt[deg]=30"},
    {"c1 L=40 B=2.5 Aperture=3", "c1 \tL[cm]=40         \tB[kG]=2.5        \tAperture[cm]=3       "},
    {"m1 Order:m=2.9 Bm*L=1", "m1 Order:m=2   Bm*L[kG/cm^(m-1)]=1   Tilt[deg]=0"},
    {"k1 L=5 B=0.01 Tilt=90", "k1 \tL[cm]=5          \tB[kG]=0.01   \tTilt[deg]=90"},
    {"z1 L=3 DE=0.25", "z1 \tL[cm]=3         DE[MeV]=0.25      "},
    {"a1 L=30 Ncell=3.7 Eff_L=28 A=1.5 Phase=-10 WaveL=10.5",
     "a1 \tL[cm]=30        Ncell=3  Eff_L[cm]=28  A[MeV]=1.5       Phase[deg]=-10  WaveL[cm]=10.5"},
    {"e1 L=50 Delta_E=0.3", "e1 \tL[cm]=50         \tDelta_E[MeV]=0.3 "},
    {"xx Energy increase[MeV]=0 L[cm]=10", "xx \tEnergy increase[MeV]=0        \tL[cm]=10      "},
    {"r1 L=60 B=1.2 Gb=0.01 E=15 Ge=-0.5",
     "r1 \tL[cm]=60         \tB[kG]=1.2        \tGb[kG/cm]=0.01  \tE[kV/cm]=15        \tGe[kV/cm^2]=-0.5"},
    {"l1 L=25 Ge=2.5", "l1 \tL[cm]=25         \tGe[kV/cm^2]=2.5 "},
    {"f1 L=15 j=12", "f1 \tL[cm]=15         \tj[kA/cm^2]=12"},
    {"h1 Ax=2 Ay=1.5 Shape=1.9 OffsetX=0.1 OffsetY=-0.2 Tilt=45",
     "h1 \tAx[cm]=2 \tAy[cm]=1.5 \tShape=1 \tOffsetX[cm]=0.1 \tOffsetY[cm]=-0.2 \tTilt[deg]=45"},
    {"t1 Rms=0.5 dl=0.001 Tilt=0", "t1 \tRms angle[mrad]=0.5  \t1/L*dL/dx[1/cm]=0.001 \tTilt[deg]=0"},
    {"u1 Rms=0.01 dl=0.002 Tilt=0", "u1 \tRms loss[MeV]=0.01  \t1/L*dL/dx[1/cm]=0.002 \tTilt[deg]=0"},
};

// Integer slots show their cut in the canonical line: Ncell=3.7 comes back as 3 and Order:m=2.9 as
// 2.
TEST(FormatElement, CanonicalLinePerType) {
  for (const auto& c : kFormatCases) EXPECT_EQ(formatElement(elementFromLine(c.line)), c.canonical) << c.line;
}

// A canonical line has to survive another round of reading and writing unchanged. The fields are
// compared as well as the text, so that a value the text does not carry over is noticed.
TEST(FormatElement, CanonicalLineReadsBackToTheSameRecord) {
  for (const auto& c : kFormatCases) {
    const Element first = elementFromLine(c.line);
    const Element again = elementFromLine(formatElement(first));
    EXPECT_EQ(formatElement(again), c.canonical) << c.line;
    // Compares the whole name field including the padding after the name, which a comparison of
    // the visible names would pass over.
    EXPECT_EQ(std::memcmp(&first.name, &again.name, sizeof first.name), 0);
    for (auto [a, b] : {std::pair{first.L, again.L},
                        {first.B, again.B},
                        {first.G, again.G},
                        {first.S, again.S},
                        {first.Tilt, again.Tilt},
                        {first.Aperture, again.Aperture},
                        {first.OfsX, again.OfsX},
                        {first.OfsY, again.OfsY},
                        {first.TiltError, again.TiltError}})
      EXPECT_DOUBLE_EQ(a, b) << c.line;
    EXPECT_EQ(first.N, again.N) << c.line;
  }
}

// The reference 3.9 is cut to 3. Slot 3 has to hold a field as long as L, here from -15 to 15 for
// 30, or the line would be refused.
TEST(FormatElement, CavityFromFileWithItsReference) {
  const FileReferenceTable refs = fieldFile(3, -15.0, 15.0);
  const Element w = elementFromLine("w1 L=30 A=2 Phase=5 WaveL=10.5 FileRef=3.9", 0, refs);
  EXPECT_EQ(w.N, 3);
  EXPECT_EQ(formatElement(w), "w1 \tL[cm]=30        A[MeV]=2         Phase[deg]=5  WaveL[cm]=10.5 FileRef=3");
}

TEST(ElementParameters, SlotsPerType) {
  const Element q = elementFromLine("qF L[cm]=20 G[kG/cm]=0.08 Tilt[deg]=0");
  EXPECT_EQ(q.type(), 'Q');
  EXPECT_DOUBLE_EQ(q.L, 20);
  EXPECT_DOUBLE_EQ(q.G, 0.08);
  EXPECT_EQ(q.OfsX, 0);
  EXPECT_EQ(q.OfsY, 0);

  // Labels are not read: only the order of the values counts.
  const Element a = elementFromLine("o L[cm]=10.");
  const Element b = elementFromLine("O =10");
  EXPECT_DOUBLE_EQ(a.L, b.L);
  EXPECT_EQ(a.type(), b.type());

  const Element m = elementFromLine("m1 Order:m=2.9 Bm*L=1");
  EXPECT_EQ(m.N, 2);
  EXPECT_DOUBLE_EQ(m.S, 1);
  const Element m2 = elementFromLine("m2 Order:m=-2.9 Bm*L=1");
  EXPECT_EQ(m2.N, -2);  // integer part, toward zero

  // The matrix number does not come from the line: the caller passes 4 and it ends up in N.
  const Element x = elementFromLine("xx Energy increase[MeV]=0 L[cm]=10", 4);
  EXPECT_DOUBLE_EQ(x.G, 0);
  EXPECT_DOUBLE_EQ(x.L, 10);
  EXPECT_EQ(x.N, 4);

  // This type reuses general slots: Ax goes to S, Ay to Aperture, and the offsets to B and G
  // instead of OfsX and OfsY.
  const Element h = elementFromLine("h1 Ax=2 Ay=1.5 Shape=1.9 OffsetX=0.1 OffsetY=-0.2 Tilt=45");
  EXPECT_DOUBLE_EQ(h.S, 2);
  EXPECT_DOUBLE_EQ(h.Aperture, 1.5);
  EXPECT_EQ(h.N, 1);
  EXPECT_DOUBLE_EQ(h.B, 0.1);
  EXPECT_DOUBLE_EQ(h.G, -0.2);
  EXPECT_DOUBLE_EQ(h.Tilt, 45);
}

TEST(ElementParameters, CavityCellCountAndWaveLength) {
  // Cell counts below 1 are raised to 1 and not refused, unlike a wave length of zero.
  for (const char* cells : {"0", "-3", "1"}) {
    const Element a =
        elementFromLine(std::string("a1 L=30 Ncell=") + cells + " Eff_L=28 A=1 Phase=0 WaveL=10");
    EXPECT_EQ(a.N, 1) << cells;
  }
  const Element floorCells = elementFromLine("a1 L=30 Ncell=2.99 Eff_L=28 A=1 Phase=0 WaveL=10");
  EXPECT_EQ(floorCells.N, 2);

  // slot, xFirst and xLast describe the single field file that the reference table holds for the
  // row.
  struct Failure {
    const char* line;
    int slot;
    double xFirst, xLast;
    const char* message;
  };
  // The two wave length rows point at a fitting file or need none, so the zero is the one thing
  // wrong with them. References 1, 12 and -1 fail because only slot 0 is filled. In the last row
  // the file runs from 0 to 29, which does not match L=30.
  const Failure failures[] = {
      {"a1 L=30 Ncell=2 Eff_L=28 A=1 Phase=0 WaveL=0", 0, 0, 30, "Wave length must be positive"},
      {"w1 L=30 A=1 Phase=0 WaveL=0 FileRef=0", 0, 0, 30, "Wave length must be positive"},
      {"w1 L=30 A=1 Phase=0 WaveL=10 FileRef=1", 0, 0, 30, "No such file reference as 1 "},
      {"w1 L=30 A=1 Phase=0 WaveL=10 FileRef=12", 0, 0, 30, "No such file reference as 12 "},
      {"w1 L=30 A=1 Phase=0 WaveL=10 FileRef=-1", 0, 0, 30, "No such file reference as -1 "},
      {"w1 L=30 A=1 Phase=0 WaveL=10 FileRef=2", 2, 0, 29,
       "Cavity length of 29 is not equal to its value of 30 from file 2"},
  };
  for (const auto& f : failures) {
    const FileReferenceTable refs = fieldFile(f.slot, f.xFirst, f.xLast);
    const ScannedName scanned = scanElementName(f.line, 0);
    Element e;
    e.name = scanned.name;
    std::string message;
    // Adding scanned.next to the character pointer skips the name, so the reader sees just the
    // text after it.
    EXPECT_FALSE(setElementParameters(e, readLineValues(f.line + scanned.next, 6).values, 0, refs, message))
        << f.line;
    EXPECT_EQ(message, f.message);
  }
}

TEST(ReadLineValues, ValuesAfterEachEqualsSign) {
  // count is how many values were stored before the line ended, n was reached or a value was too
  // large. Places beyond count stay 0, which is why all six are compared.
  struct Case {
    const char* line;
    int n;
    int count;
    std::array<double, 6> values;
    bool over;
  };
  // Text that is no number still takes its place as 0, so later values keep their positions:
  // "x=abc y=2" gives 0 and 2. A magnitude of exactly 1e10 is accepted; a larger one, an infinity
  // or a NaN stops the reading, so "x=1 y=1e11 z=3" keeps the 1 and never gets to z.
  const Case cases[] = {
      {"L[cm]=10. B[kG]=5.25", 6, 2, {10, 5.25}, false},
      {"=1 =2 =3 =4 =5 =6 =7", 6, 6, {1, 2, 3, 4, 5, 6}, false},
      {"=1 =2 =3", 2, 2, {1, 2}, false},
      {"a=   7  b=8", 6, 2, {7, 8}, false},
      {"a=\t7 b=8", 6, 2, {0, 8}, false},  // a tab right after '=' gives 0
      {"x=abc y=2", 6, 2, {0, 2}, false},
      {"x=0x10", 6, 1, {0}, false},  // decimal only
      {"x=1.5e3kG", 6, 1, {1500}, false},
      {"x=2e y=3", 6, 2, {2, 3}, false},
      {"no values here", 6, 0, {}, false},
      {"x=1e10", 6, 1, {1e10}, false},
      {"x=-1e10", 6, 1, {-1e10}, false},
      {"x=1 y=1e11 z=3", 6, 1, {1}, true},
      {"x=1 y=-1.1e10", 6, 1, {1}, true},
      {"x=nan", 6, 0, {}, true},
      {"x=1 y=inf", 6, 1, {1}, true},
      {"x=-INF", 6, 0, {}, true},
      {"x=1e400", 6, 0, {}, true},
  };
  for (const auto& c : cases) {
    const LineValues v = readLineValues(c.line, c.n);
    EXPECT_EQ(v.count, c.count) << c.line;
    EXPECT_EQ(v.overThreshold, c.over) << c.line;
    for (size_t k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(v.values[k], c.values[k]) << c.line << " value " << k;
  }
}

// An '&' ends the name but not the token: "qF&2" is the element qF with the label qF2. Scanning
// goes on after the whole token, so next is 6 for "  qF&2 o".
TEST(ScanElementName, TokensNamesAndLabels) {
  struct Case {
    const char* line;
    size_t from;
    ScannedName::Status status;
    const char* name;
    const char* label;
    size_t next;
  };
  using S = ScannedName::Status;
  // An invalid type still consumes its token and fills the label, so a caller can name it and
  // continue. The two length limits differ: a name that reaches 18 characters ends its token
  // there, while a label after '&' stops growing but the rest of the token is still skipped, up to
  // 28 in the last row.
  const Case cases[] = {
      {"  qF&2 o", 0, S::Ok, "qF", "qF2", 6},
      {"qf&a", 0, S::Ok, "qf", "qfa", 4},
      {"&a", 0, S::InvalidType, "", "a", 2},
      {"   \t", 0, S::EndOfLine, "", "", 4},
      {"", 0, S::EndOfLine, "", "", 0},
      {"o D", 1, S::Ok, "D", "D", 3},
      {"Nope", 0, S::InvalidType, "Nope", "Nope", 4},
      {"jx", 0, S::InvalidType, "jx", "jx", 2},
      // 20 characters: the name stops after 18, the rest is the next token.
      {"qabcdefghijklmnopqrs", 0, S::Ok, "qabcdefghijklmnopq", "qabcdefghijklmnopq", 18},
      // After '&' the name stops growing; the label keeps at most 19 characters.
      {"q&abcdefghijklmnopqrstuvwxyz", 0, S::Ok, "q", "qabcdefghijklmnopqr", 28},
  };
  for (const auto& c : cases) {
    const ScannedName s = scanElementName(c.line, c.from);
    EXPECT_EQ(s.status, c.status) << c.line;
    EXPECT_EQ(s.nameView(), c.name) << c.line;
    if (c.status != S::EndOfLine) {
      EXPECT_EQ(s.label, c.label) << c.line;
    }
    EXPECT_EQ(s.next, c.next) << c.line;
  }
  // The remainder of an over-long token reads as a token of its own.
  const ScannedName rest = scanElementName("qabcdefghijklmnopqrs", 18);
  EXPECT_EQ(rest.nameView(), "rs");
  EXPECT_EQ(rest.status, S::Ok);
  // The name field is NUL-padded after the name.
  const ScannedName qf = scanElementName("qF", 0);
  for (size_t i = 2; i < kNameField; ++i) EXPECT_EQ(qf.name[i], '\0');
}

// Equal names may stand in the table, but a search by name reaches only the first of them. Names
// are compared with their case, even though "q" and "Q" stand for the same type.
TEST(ElementTable, FindElementTakesTheFirstOfEqualNames) {
  ElementTable table(3);
  table[0].setName("qf");
  table[0].L = 1;
  table[1].setName("qd");
  table[2].setName("qf");
  table[2].L = 2;
  EXPECT_EQ(findElement(table, "qf"), 0);
  EXPECT_EQ(findElement(table, "qd"), 1);
  EXPECT_EQ(findElement(table, "QF"), -1);  // case-sensitive
  EXPECT_EQ(findElement(table, "q"), -1);   // whole name only
}

TEST(ElementModel, NameIsCutToEighteenCharacters) {
  Element e;
  // setName cuts at 18 characters, the same limit as the scanner, so a name set directly can match
  // one read from a line.
  e.setName("q1234567890123456789");  // 20 characters
  EXPECT_EQ(e.nameView(), "q12345678901234567");
  EXPECT_EQ(typeLetterOf('o'), 'O');
  EXPECT_TRUE(isTypeLetter('w'));
  EXPECT_FALSE(isTypeLetter('j'));
  EXPECT_FALSE(isTypeLetter('\0'));
}

TEST(Rigidity, MomentumTimesRigidityOfOneMeV) {
  // Brho [T m] = p [GeV/c] / 0.299792458 and 1 T m = 1000 kG cm, so
  // Brho [kG cm] = p [MeV/c] / 0.299792458.
  const double energy = 200.0, mass = kElectronMassMeV;
  // The energy is kinetic: with E = T + m, p^2 = E^2 - m^2 becomes T^2 + 2mT.
  const double p = std::sqrt(energy * energy + 2 * mass * energy);
  EXPECT_NEAR(rigidity(energy, mass), p / 0.299792458, 1e-9);
  // A 1 GeV/c proton: p = 1000 MeV/c when T = sqrt(p^2 + m^2) - m.
  const double mp = kProtonMassMeV;
  // Solves the momentum formula for the kinetic energy, about 433 MeV here. The expected rigidity
  // is then 1000 / 0.299792458 = 3335.64.
  const double t = std::sqrt(1000.0 * 1000.0 + mp * mp) - mp;
  EXPECT_NEAR(rigidity(t, mp), 3335.640951981521, 1e-6);
}

}  // namespace
}  // namespace kelta
