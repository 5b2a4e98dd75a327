#pragma once
// What the program knows about each element type, one row per type letter. Every question of
// the form "is this a bend", "does this type keep its energy", "which slot holds its field" is
// asked of this table, so that adding or changing a type is one row.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lattice/element.h"

namespace kelta {

// The parameter slots of an Element.
enum class Slot : std::uint8_t { L, B, G, S, Tilt, Aperture, N, OfsX, OfsY, TiltError };

// One value of an element line: the slot it fills and its unit as the line writes it.
struct SlotValue {
  Slot slot;
  std::string_view unit;
};

// How the N slot is made from its value.
enum class IntegerRule : std::uint8_t { Truncate, Floor, FloorAtLeastOne };

// The walks along the beam line that cut elements into pieces of a step.
enum Walk : std::uint8_t {
  kViewsWalk = 1,       // optics views, envelopes
  kIntegralsWalk = 2,   // synchrotron-radiation integrals
  kTrajectoryWalk = 4,  // trajectory tables and plots
};

// How a slot follows a new beam energy (Scale Energy): with the rigidity B*rho (magnetic
// fields), with p*beta (electric fields), or with the kinetic energy (cavity amplitudes).
enum class Scaling : std::uint8_t { Rigidity, ElectricRigidity, Energy };
struct SlotScaling {
  Slot slot;
  Scaling scaling;
};

// What a measured field integral sets: the slot times the length (fields and gradients), or
// the slot itself (energy gains).
enum class IntegralRule : std::uint8_t { None, FieldTimesLength, Value };

// How Inverse Lattice mirrors an element: the listed slots change sign; a sector bend's tilt
// becomes its exit roll with the sign changed.
struct MirrorRule {
  std::array<std::optional<Slot>, 2> negated{};
  bool tiltFromExitRoll = false;
};

// The increment step (Increment/Decrement) of a slot other than the length.
enum class StepQuantity : std::uint8_t { Field, Gradient, SextupoleGradient, Amplitude, Phase };
struct SlotStep {
  Slot slot;
  StepQuantity step;
};

// How an element prints as a lattice line: a printf text whose first conversion takes the name
// and each further one the next listed slot (%d for N).
struct ElementLineText {
  std::string_view text;
  std::array<std::optional<Slot>, 6> values{};
};

// A MAD-X keyword that an element's own value chooses: when the slot compares so with the
// value, the element is written as the keyword.
enum class Compare : std::uint8_t { Equal, Less };
struct KeywordCase {
  Slot slot;
  Compare compare;
  double value;
  std::string_view keyword;
};

struct ElementKind {
  char letter;
  std::string_view meaning;
  // The slots of the 1st to 6th value of an element line, in reading order.
  std::array<std::optional<SlotValue>, kElementValues> values;
  IntegerRule integerRule = IntegerRule::Truncate;
  // The reference energy changes across the element (A, E, W, X).
  bool changesEnergy = false;
  // Six lines of a user matrix follow the element line (X).
  bool matrixLines = false;
  // A sector bend (B, D): the edges belong to it, its exit roll carries over to the next piece.
  bool sectorBend = false;
  // A pole face (G): the edge of the sector bend beside it.
  bool edge = false;
  // It stops particles outside its opening (H); no other pass loses a particle there.
  bool aperture = false;
  // Its pass draws random numbers (scattering): particles must pass it in one order.
  bool random = false;
  // The space-charge envelope walk has a map of its focusing with the beam's own field.
  bool spaceChargeMap = false;
  std::uint8_t keptWhole = 0;  // Walk bits: walks that never cut it
  std::uint16_t fitSlots = 0;  // bits (1 << Slot) a fit group may vary
  // The slots the increment commands step at their value's "=", besides the first value.
  std::array<std::optional<SlotStep>, 2> steps{};
  // The slot that one of n pieces holds divided by n (a gain spread over the length).
  std::optional<Slot> sharedByPieces;
  std::array<std::optional<SlotScaling>, 4> scaling{};
  IntegralRule integral = IntegralRule::None;
  std::optional<Slot> integralSlot;
  MirrorRule mirror{};
  std::string_view madxKeyword = "DRIFT";
  std::array<std::optional<KeywordCase>, 2> madxKeywordCases{};
  // The lattice line; the extra part follows when one of its slots is not zero.
  ElementLineText printed{"%s", {}};
  ElementLineText printedExtra{};
  // The slot holding an RF wave length, which must be positive.
  std::optional<Slot> waveLength;
  // The N slot names a file reference whose field covers the element's length.
  bool fieldFile = false;
};

constexpr std::uint16_t slotBit(Slot s) { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(s)); }

namespace kinds_detail {

using enum Slot;
using enum Scaling;
inline constexpr std::optional<SlotValue> none = std::nullopt;
constexpr SlotValue v(Slot s, std::string_view unit) { return {s, unit}; }
constexpr std::optional<SlotStep> st(Slot s, StepQuantity q) { return SlotStep{s, q}; }
using enum StepQuantity;
constexpr std::optional<SlotScaling> sc(Slot s, Scaling how) { return SlotScaling{s, how}; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// clang-format off
// B and D are the same sector bend under two letters.
constexpr ElementKind sectorBend(char letter) {
  ElementKind row{.letter = letter, .meaning = "sector dipole with gradient",
      .values = {v(L, "cm"), v(B, "kG"), v(G, "kG/cm"), v(Tilt, "deg"), v(TiltError, "deg"), none},
      .sectorBend = true, .spaceChargeMap = true, .fitSlots = slotBit(L) | slotBit(B) | slotBit(G),
      .steps = {st(B, Field), st(G, Gradient)},
      .scaling = {sc(B, Rigidity), sc(G, Rigidity)},
      .integral = IntegralRule::FieldTimesLength, .integralSlot = B,
      .mirror = {.negated = {B}, .tiltFromExitRoll = true}, .madxKeyword = "SBEND",
      .printed = {"%s \tL[cm]=%-8.8lg   \tB[kG]=%-8.8lg   \tG[kG/cm]=%-7.7lg  \tTilt[deg]=%lg", {L, B, G, Tilt}},
      .printedExtra = {"  \tTiltError[deg]=%lg", {TiltError}}};
  return row;
}

// Each row names only what differs from the defaults of ElementKind.
inline constexpr std::array<ElementKind, 21> kElementKinds{{
    {.letter = 'O', .meaning = "drift",
     .values = {v(L, "cm"), none, none, none, none, none},
     .spaceChargeMap = true, .keptWhole = kIntegralsWalk, .fitSlots = slotBit(L),
     .printed = {"%s \tL[cm]=%-8.8lg ", {L}}},
    {.letter = 'I', .meaning = "drift with a tilt",
     .values = {v(L, "cm"), v(Tilt, "deg"), none, none, none, none},
     .spaceChargeMap = true, .keptWhole = kIntegralsWalk, .madxKeyword = "MONITOR",
     .madxKeywordCases = {KeywordCase{L, Compare::Equal, 0, "MARKER"}},
     .printed = {"%s \tL[cm]=%-8.8lg \tTilt[deg]=%lg  ", {L, Tilt}}},
    sectorBend('B'),
    sectorBend('D'),
    {.letter = 'G', .meaning = "magnet edge",
     .values = {v(B, "kG"), v(G, "deg"), v(S, "cm"), v(Tilt, "deg"), none, none},
     .edge = true, .scaling = {sc(B, Rigidity)},
     .mirror = {.negated = {B, Tilt}}, .madxKeyword = "DIPEDGE",
     .printed = {"%s \tB[kG]=%-8.8lg   Angle[deg]=%lg  EffLen[cm]=%lg  Tilt[deg]=%lg  ", {B, G, S, Tilt}}},
    {.letter = 'Q', .meaning = "quadrupole",
     .values = {v(L, "cm"), v(G, "kG/cm"), v(Tilt, "deg"), v(OfsX, "cm"), v(OfsY, "cm"), none},
     .spaceChargeMap = true, .fitSlots = slotBit(L) | slotBit(G),
     .steps = {st(G, Gradient)},
     .scaling = {sc(G, Rigidity)},
     .integral = IntegralRule::FieldTimesLength, .integralSlot = G,
     .mirror = {.negated = {Tilt}}, .madxKeyword = "QUADRUPOLE",
     .printed = {"%s \tL[cm]=%-8.8lg   \tG[kG/cm]=%-7.7lg \tTilt[deg]=%lg", {L, G, Tilt}},
     .printedExtra = {"  \tOfsX[cm]=%-7.7lg   \tOfsY[cm]=%-7.7lg", {OfsX, OfsY}}},
    {.letter = 'S', .meaning = "sextupole",
     .values = {v(L, "cm"), v(S, "kG/cm^2"), v(Tilt, "deg"), none, none, none},
     .spaceChargeMap = true,
     .steps = {st(S, SextupoleGradient)},
     .scaling = {sc(S, Rigidity)},
     .integral = IntegralRule::FieldTimesLength, .integralSlot = S, .madxKeyword = "SEXTUPOLE",
     .printed = {"%s \tL[cm]=%-8.8lg   \tS[kG/cm/cm)]=%lg   Tilt[deg]=%lg", {L, S, Tilt}}},
    {.letter = 'C', .meaning = "solenoid",
     .values = {v(L, "cm"), v(B, "kG"), v(Aperture, "cm"), none, none, none},
     .spaceChargeMap = true, .fitSlots = slotBit(L) | slotBit(B),
     .steps = {st(B, Field)},
     .integral = IntegralRule::FieldTimesLength, .integralSlot = B,
     .mirror = {.negated = {B}}, .madxKeyword = "SOLENOID",
     .printed = {"%s \tL[cm]=%-8.8lg   \tB[kG]=%-8.8lg   \tAperture[cm]=%-8.8lg", {L, B, Aperture}}},
    {.letter = 'M', .meaning = "thin multipole",
     .values = {v(N, ""), v(S, "kG/cm^(m-1)"), v(Tilt, "deg"), none, none, none},
     .madxKeyword = "MULTIPOLE",
     .madxKeywordCases = {KeywordCase{N, Compare::Less, -1, "MARKER"}, KeywordCase{N, Compare::Equal, -1, "MATRIX"}},
     .printed = {"%s Order:m=%d   Bm*L[kG/cm^(m-1)]=%lg   Tilt[deg]=%lg", {N, S, Tilt}}},
    {.letter = 'K', .meaning = "transverse corrector",
     .values = {v(L, "cm"), v(B, "kG"), v(Tilt, "deg"), none, none, none},
     .spaceChargeMap = true,
     .steps = {st(B, Field)},
     .integral = IntegralRule::FieldTimesLength, .integralSlot = B,
     .mirror = {.negated = {Tilt}}, .madxKeyword = "KICKER",
     .printed = {"%s \tL[cm]=%-8.8lg   \tB[kG]=%lg   \tTilt[deg]=%lg", {L, B, Tilt}}},
    {.letter = 'Z', .meaning = "longitudinal corrector",
     .values = {v(L, "cm"), v(G, "MeV"), none, none, none, none},
     .spaceChargeMap = true, .keptWhole = kTrajectoryWalk,
     .integral = IntegralRule::Value, .integralSlot = G,
     .printed = {"%s \tL[cm]=%-8.8lg  DE[MeV]=%-8.8lg  ", {L, G}}},
    {.letter = 'A', .meaning = "standing-wave RF cavity",
     .values = {v(L, "cm"), v(N, ""), v(B, "cm"), v(G, "MeV"), v(S, "deg"), v(Tilt, "cm")},
     .integerRule = IntegerRule::FloorAtLeastOne,
     .changesEnergy = true, .keptWhole = kViewsWalk | kIntegralsWalk | kTrajectoryWalk,
     .steps = {st(G, Amplitude), st(S, Phase)},
     .scaling = {sc(G, Energy)},
     .integral = IntegralRule::Value, .integralSlot = G,
     .mirror = {.negated = {G}}, .madxKeyword = "RFCAVITY",
     .printed = {"%s \tL[cm]=%-8.8lg  Ncell=%d  Eff_L[cm]=%lg  A[MeV]=%-8.8lg  Phase[deg]=%lg  WaveL[cm]=%lg",
                 {L, N, B, G, S, Tilt}},
     .waveLength = Tilt},
    {.letter = 'W', .meaning = "RF cavity with a field file",
     .values = {v(L, "cm"), v(G, "MeV"), v(S, "deg"), v(Tilt, "cm"), v(N, ""), none},
     .integerRule = IntegerRule::Floor,
     .changesEnergy = true, .keptWhole = kViewsWalk | kIntegralsWalk | kTrajectoryWalk,
     .steps = {st(G, Amplitude), st(S, Phase)},
     .scaling = {sc(G, Energy)},
     .integral = IntegralRule::Value, .integralSlot = G,
     .mirror = {.negated = {G}}, .madxKeyword = "RFCAVITY",
     .printed = {"%s \tL[cm]=%-8.8lg  A[MeV]=%-8.8lg  Phase[deg]=%lg  WaveL[cm]=%g FileRef=%d", {L, G, S, Tilt, N}},
     .waveLength = Tilt, .fieldFile = true},
    {.letter = 'E', .meaning = "electrostatic accelerating section",
     .values = {v(L, "cm"), v(B, "MeV"), none, none, none, none},
     .changesEnergy = true, .spaceChargeMap = true, .sharedByPieces = B,
     .printed = {"%s \tL[cm]=%-8.8lg   \tDelta_E[MeV]=%lg ", {L, B}}},
    {.letter = 'X', .meaning = "user transfer matrix",
     .values = {v(G, "MeV"), v(L, "cm"), none, none, none, none},
     .changesEnergy = true, .matrixLines = true, .keptWhole = kViewsWalk | kIntegralsWalk | kTrajectoryWalk,
     .madxKeyword = "MATRIX",
     .printed = {"%s \tEnergy increase[MeV]=%-8.8lg \tL[cm]=%-8.8lg", {G, L}}},
    {.letter = 'R', .meaning = "combined magneto-electrostatic bend",
     .values = {v(L, "cm"), v(B, "kG"), v(G, "kG/cm"), v(S, "kV/cm"), v(Tilt, "kV/cm^2"), none},
     .spaceChargeMap = true,
     .steps = {st(B, Field)},
     .scaling = {sc(B, Rigidity), sc(G, Rigidity), sc(S, ElectricRigidity), sc(Tilt, ElectricRigidity)},
     .integral = IntegralRule::FieldTimesLength, .integralSlot = S,
     .printed = {"%s \tL[cm]=%-8.8lg   \tB[kG]=%-8.8lg   \tGb[kG/cm]=%lg  \tE[kV/cm]=%-8.8lg  \tGe[kV/cm^2]=%lg",
                 {L, B, G, S, Tilt}}},
    {.letter = 'L', .meaning = "electrostatic quadrupole",
     .values = {v(L, "cm"), v(G, "kV/cm^2"), none, none, none, none},
     .spaceChargeMap = true,
     .steps = {st(G, Gradient)},
     .scaling = {sc(G, ElectricRigidity)},
     .integral = IntegralRule::FieldTimesLength, .integralSlot = G, .madxKeyword = "QUADRUPOLE",
     .printed = {"%s \tL[cm]=%-8.8lg   \tGe[kV/cm^2]=%lg ", {L, G}}},
    {.letter = 'F', .meaning = "lithium lens",
     .values = {v(L, "cm"), v(G, "kA/cm^2"), none, none, none, none},
     .spaceChargeMap = true,
     .steps = {st(G, Gradient)},
     .scaling = {sc(G, Rigidity)},
     .printed = {"%s \tL[cm]=%-8.8lg   \tj[kA/cm^2]=%lg", {L, G}}},
    {.letter = 'H', .meaning = "scraper or aperture",
     .values = {v(S, "cm"), v(Aperture, "cm"), v(N, ""), v(B, "cm"), v(G, "cm"), v(Tilt, "deg")},
     .aperture = true, .madxKeyword = "MARKER",
     .printed = {"%s \tAx[cm]=%lg \tAy[cm]=%lg \tShape=%d \tOffsetX[cm]=%lg \tOffsetY[cm]=%lg \tTilt[deg]=%lg",
                 {S, Aperture, N, B, G, Tilt}}},
    {.letter = 'T', .meaning = "transverse scattering",
     .values = {v(B, "mrad"), v(G, "1/cm"), v(Tilt, "deg"), none, none, none},
     .random = true,
     .printed = {"%s \tRms angle[mrad]=%lg  \t1/L*dL/dx[1/cm]=%lg \tTilt[deg]=%lg", {B, G, Tilt}}},
    {.letter = 'U', .meaning = "longitudinal scattering",
     .values = {v(B, "MeV"), v(G, "1/cm"), v(Tilt, "deg"), none, none, none},
     .random = true,
     .printed = {"%s \tRms loss[MeV]=%lg  \t1/L*dL/dx[1/cm]=%lg \tTilt[deg]=%lg", {B, G, Tilt}}},
}};
// clang-format on
#pragma GCC diagnostic pop

}  // namespace kinds_detail

inline constexpr const std::array<ElementKind, 21>& kElementKinds = kinds_detail::kElementKinds;

// The row of a type letter (either case), or null for a letter that is no type.
constexpr const ElementKind* elementKind(char letter) {
  const char upper = typeLetterOf(letter);
  for (const ElementKind& kind : kElementKinds)
    if (kind.letter == upper) return &kind;
  return nullptr;
}

// The row of an element; elements whose letter is no type (never made by the analysis) get a
// row that asks for nothing.
const ElementKind& kindOf(const Element& element);

// The real-valued slot, or null for the integer slot N.
double* realSlot(Element& element, Slot slot);
double slotValue(const Element& element, Slot slot);

// Whether the walk keeps the element in one piece.
inline bool keptWhole(const Element& element, Walk walk) { return (kindOf(element).keptWhole & walk) != 0; }
inline bool isSectorBend(char letter) {
  const ElementKind* kind = elementKind(letter);
  return kind != nullptr && kind->sectorBend;
}
inline bool isBendEdge(char letter) {
  const ElementKind* kind = elementKind(letter);
  return kind != nullptr && kind->edge;
}
inline bool hasMatrixLines(char letter) {
  const ElementKind* kind = elementKind(letter);
  return kind != nullptr && kind->matrixLines;
}
inline bool changesEnergy(const Element& element) { return kindOf(element).changesEnergy; }

// The letters of the types a fit group may hold, for scanElementName.
std::string_view fittableLetters();

// The line value (0-based) that fills the slot, or -1.
int valueIndexOf(const ElementKind& kind, Slot slot);

}  // namespace kelta
