// The kinds table: one row per type letter, and every rule that writes into an element line
// names a slot the line holds.
#include "lattice/element_kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kelta {
namespace {

TEST(ElementKinds, OneRowPerTypeLetter) {
  std::string letters;
  for (const ElementKind& kind : kElementKinds) letters += kind.letter;
  EXPECT_EQ(std::set<char>(letters.begin(), letters.end()),
            std::set<char>(kElementTypeLetters.begin(), kElementTypeLetters.end()));
  EXPECT_EQ(letters.size(), kElementTypeLetters.size());
  EXPECT_EQ(elementKind('q'), elementKind('Q'));
  EXPECT_EQ(elementKind('J'), nullptr);
  Element unknown;
  unknown.setName("jx");
  EXPECT_EQ(kindOf(unknown).letter, '\0');
}

// Inverse Lattice, the increments and the field integrals change the n-th value of a line in
// place: each slot they name has to be one of the line's values.
TEST(ElementKinds, RulesThatRewriteALineNameSlotsOfTheLine) {
  for (const ElementKind& kind : kElementKinds) {
    SCOPED_TRACE(kind.letter);
    // The line value (from 0) of a slot, at least `first`.
    const auto expectInLine = [&](Slot slot, int first) { EXPECT_GE(valueIndexOf(kind, slot), first); };
    for (const auto& slot : kind.mirror.negated) {
      if (slot) expectInLine(*slot, 0);
    }
    if (kind.mirror.tiltFromExitRoll) expectInLine(Slot::Tilt, 0);
    for (const auto& step : kind.steps) {
      if (step) expectInLine(step->slot, 1);  // the first value steps the length
    }
    if (kind.integralSlot) expectInLine(*kind.integralSlot, 0);
    for (const auto& rule : kind.scaling) {
      if (rule) expectInLine(rule->slot, 0);
    }
    for (int k = 0; k < 10; ++k) {
      const auto slot = static_cast<Slot>(k);
      if (kind.fitSlots & slotBit(slot)) expectInLine(slot, 0);
    }
  }
}

TEST(ElementKinds, AnswerTheQuestionsOfTheWalks) {
  EXPECT_EQ(std::set<char>(fittableLetters().begin(), fittableLetters().end()),
            (std::set<char>{'O', 'B', 'D', 'Q', 'C'}));
  std::string energy, bends, random, ownMaps;
  for (const ElementKind& kind : kElementKinds) {
    if (!kind.spaceChargeMap) ownMaps += kind.letter;
    if (kind.changesEnergy) energy += kind.letter;
    if (kind.sectorBend) bends += kind.letter;
    if (kind.random) random += kind.letter;
  }
  EXPECT_EQ(std::set<char>(energy.begin(), energy.end()), (std::set<char>{'A', 'E', 'W', 'X'}));
  EXPECT_EQ(bends, "BD");
  EXPECT_EQ(random, "TU");
  // The space-charge walk keeps the maps of the cavities, edges, thin and scattering elements.
  EXPECT_EQ(std::set<char>(ownMaps.begin(), ownMaps.end()),
            (std::set<char>{'A', 'G', 'H', 'M', 'T', 'U', 'W', 'X'}));
  Element z;
  z.setName("z1");
  EXPECT_TRUE(keptWhole(z, kTrajectoryWalk));
  EXPECT_FALSE(keptWhole(z, kViewsWalk));
  Element e;
  e.setName("e1");
  e.B = 6;
  EXPECT_EQ(kindOf(e).sharedByPieces, Slot::B);
  EXPECT_EQ(slotValue(e, Slot::B), 6);
  EXPECT_EQ(realSlot(e, Slot::N), nullptr);
}

}  // namespace
}  // namespace kelta
