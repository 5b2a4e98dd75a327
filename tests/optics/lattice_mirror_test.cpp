// Inverse Lattice: the mirror image of a line, walked from the mirrored start, ends where the
// line started, with the signs of the reversed direction.
#include "optics/lattice_mirror.h"

#include <gtest/gtest.h>

#include "optics_test_support.h"

namespace kelta {
namespace {

using test::makeElement;
using test::makeLattice;

constexpr double kMass = 0.511006;

TEST(LatticeMirror, TheMirrorImageLeadsBackToTheStart) {
  const std::vector<Element> elements{makeElement("o", 100), makeElement("qF", 20, 0, 0.05),
                                      makeElement("D", 150, 4)};
  Lattice line = makeLattice(elements, {0, 1, 0, 2, 0, 1}, 200, kMass);
  TwissState start;
  start.betaX = 1000, start.alfaX = 0.3, start.betaY = 500, start.alfaY = -0.2;
  start.dispX = 10, start.dispPrX = 0.01;
  storeClosedSolution(line.header, start);
  const ControlParameters control;
  const LatticeEnd end = walkToEnd({&line, &control, nullptr}, line);
  ASSERT_EQ(end.used, (std::vector<bool>{true, true, true}));
  EXPECT_NE(end.twiss.betaX, start.betaX);

  // The image: the elements as mirrored, the beam line backwards, the mirrored start.
  std::vector<Element> mirrored;
  for (size_t i = 0; i < elements.size(); ++i) {
    MirroredElement m;
    ASSERT_TRUE(mirroredElement(line, i, end, m));
    mirrored.push_back(m.element);
  }
  EXPECT_EQ(mirrored[2].B, -4);  // the dipole bends the other way
  Lattice image = makeLattice(mirrored, {1, 0, 2, 0, 1, 0}, end.energy, kMass);
  storeClosedSolution(image.header, mirrorStart(end).twiss);
  const LatticeEnd back = walkToEnd({&image, &control, nullptr}, image);

  // Mirrored once more, the image's end is the line's start.
  const TwissState t = mirrorStart(back).twiss;
  EXPECT_NEAR(t.betaX, start.betaX, 1e-9 * start.betaX);
  EXPECT_NEAR(t.alfaX, start.alfaX, 1e-9);
  EXPECT_NEAR(t.betaY, start.betaY, 1e-9 * start.betaY);
  EXPECT_NEAR(t.alfaY, start.alfaY, 1e-9);
  EXPECT_NEAR(t.dispX, start.dispX, 1e-9);
  EXPECT_NEAR(t.dispPrX, start.dispPrX, 1e-12);
}

TEST(LatticeMirror, AnElementTiltedByAnUnusedDipoleIsNotFound) {
  const std::vector<Element> elements{makeElement("o", 100), makeElement("D", 150, 4)};
  const Lattice line = makeLattice(elements, {0}, 200, kMass);
  const ControlParameters control;
  const LatticeEnd end = walkToEnd({&line, &control, nullptr}, line);
  MirroredElement m;
  EXPECT_TRUE(mirroredElement(line, 0, end, m));
  EXPECT_TRUE(m.changes.empty());  // a drift stays as it is
  EXPECT_FALSE(mirroredElement(line, 1, end, m));
}

}  // namespace
}  // namespace kelta
