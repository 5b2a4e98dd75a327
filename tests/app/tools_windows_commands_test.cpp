// Tools|Tune Diagram: the opening dialog, the window numbers, and the working points of the open
// lattice against the closed form of a thick-quadrupole FODO cell.
#include "app/tools/tools_windows_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "session_test_support.h"

namespace kelta {
namespace {

const std::string kData = KELTA_TEST_DATA;

class TuneDiagramCommand : public testing::SessionTest {};

TEST_F(TuneDiagramCommand, OpensAfterTheDialogAndCancelLeavesTheNumberUsed) {
  ui.dialogEdits.push_back([](DialogDescription& d) { d.find("Qx max")->text = "0.5"; });
  ASSERT_TRUE(session->execute(CommandId::TuneDiagram));
  ASSERT_EQ(ui.dialogs.size(), 1u);
  const DialogDescription& d = ui.dialogs[0];
  EXPECT_EQ(d.title, "Tune Diagram Dialaog");
  std::vector<std::string> texts;
  for (const DialogField& f : d.fields)
    if (f.kind == DialogField::Kind::Text) texts.push_back(f.text);
  // The defaults, with the Qx max the user typed.
  EXPECT_EQ(texts, (std::vector<std::string>{"0", "0.5", "0", "1", "1", "5", "10", "10", "0", "0"}));
  EXPECT_EQ(d.find("Along Qy")->maxLength, 3);
  EXPECT_EQ(d.find("Qy min")->accepted, "0123456789.eE+-");

  const WindowId first = host.activeWindow();
  auto* window = dynamic_cast<keltTuneDiag*>(host.modelWindow(first));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(host.title(first), "Tune diagram 1");
  EXPECT_EQ(window->settings().qxMax, 0.5);
  EXPECT_TRUE(window->latticePoints().empty());  // no lattice window

  ui.dialogResults.push_back(false);
  session->execute(CommandId::TuneDiagram);
  EXPECT_EQ(host.windows().size(), 1u);
  ASSERT_TRUE(session->execute(CommandId::TuneDiagram));
  EXPECT_EQ(host.title(host.activeWindow()), "Tune diagram 3");
}

// Closed form of one cell: drift, QD, drift, QF with thick-lens matrices; cos(2 pi Q) is half the
// trace in each plane.
TEST_F(TuneDiagramCommand, WorkingPointsAreTheTunesOfTheOpenLattice) {
  const std::string text = testing::readFile(kData + "/batch_fodo_ring.opt");
  openLattice("fodo.opt", text);
  const std::string before = session->latticeText()->text();
  ASSERT_TRUE(session->execute(CommandId::TuneDiagram));
  auto* window = dynamic_cast<keltTuneDiag*>(host.modelWindow(host.activeWindow()));
  ASSERT_NE(window, nullptr);
  const auto& points = window->latticePoints();
  ASSERT_EQ(points.size(), 2u);

  const double mass = 0.511006, kinetic = 200;
  const double momentum = std::sqrt(kinetic * (kinetic + 2 * mass));  // MeV/c
  const double k = 0.2 / (3.335640951981521 * momentum);              // 1/cm^2
  const double phi = std::sqrt(k) * 10;
  struct M {
    double a, b, c, d;
  };
  const auto mul = [](M x, M y) {
    return M{x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c, x.c * y.b + x.d * y.d};
  };
  const M drift{1, 100, 0, 1};
  const M focus{std::cos(phi), std::sin(phi) / std::sqrt(k), -std::sqrt(k) * std::sin(phi), std::cos(phi)};
  const M defocus{std::cosh(phi), std::sinh(phi) / std::sqrt(k), std::sqrt(k) * std::sinh(phi),
                  std::cosh(phi)};
  const M x = mul(drift, mul(defocus, mul(drift, focus)));
  const M y = mul(drift, mul(focus, mul(drift, defocus)));
  const double cosX = (x.a + x.d) / 2, cosY = (y.a + y.d) / 2;
  ASSERT_LT(std::fabs(cosX), 1);
  ASSERT_LT(std::fabs(cosY), 1);

  const auto cos2pi = [](double q) { return std::cos(2 * std::numbers::pi * q); };
  EXPECT_NEAR(cos2pi(points[0].q.qx), cosX, 1e-9);
  EXPECT_NEAR(cos2pi(points[0].q.qy), cosY, 1e-9);
  EXPECT_EQ(points[0].label.rfind("Qx=", 0), 0u);
  // Without coupling the eigen-tunes are the two plane tunes.
  EXPECT_NEAR(cos2pi(points[1].q.qx), cosX, 1e-9);
  EXPECT_NEAR(cos2pi(points[1].q.qy), cosY, 1e-9);
  EXPECT_EQ(points[1].label.rfind("Q1=", 0), 0u);
  // The text and the session's lattice are left alone, and no message was shown.
  EXPECT_EQ(session->latticeText()->text(), before);
  EXPECT_FALSE(session->analysed());
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(TuneDiagramCommand, ALatticeThatDoesNotCloseGivesNoPointAndNoMessage) {
  openLattice("broken.opt", testing::readFile(kData + "/broken.opt"));
  ASSERT_TRUE(session->execute(CommandId::TuneDiagram));
  EXPECT_TRUE(latticeTunePoints(*session).empty());
  EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
}  // namespace kelta
