// View|Integrals and View|Integration Step through the Session.
#include "app/commands/integrals_command.h"

#include <optional>

#include "session_test_support.h"

namespace kelta::testing {
namespace {

// A ring of four sector magnets of radius 500 cm with field index 1/2 for 1 GeV electrons.
constexpr const char* kWeakFocusingRing = R"($E=1000.
$rho=500.
$n=0.5
$p=sqrt($E^2+2*$Me*$E)
$Brho=3.335640951981521*$p
$B=$Brho/$rho
$G=-$n*$B/$rho
$Lb=2*$pi*$rho/4
Kelta
Energy[MeV]=$E  Mass[MeV]=$Me
Emittance: ex[cm]=2.e-5  ey[cm]=2.e-7  DP/P=5e-4
Initial: BetaX[cm]=700. 	BetaY[cm]=710.
         AlfaX=0. 	AlfaY=0.
         DispersX[cm]=990. 	DispersY[cm]=0
         Dsp_PrimeX=0.     DspPrimeY=0.
         X=0.	Y=0.	Z=0.
         tetaX=0.     tetaY=0.
begin lattice. Number of periods=4
b
end lattice
begin list
b L[cm]=$Lb B[kG]=$B G[kG/cm]=$G
end list
)";

constexpr const char* kUnstableLine = R"(Kelta
Energy[MeV]=1000.  Mass[MeV]=0.511
Emittance: ex[cm]=2.e-5  ey[cm]=2.e-7  DP/P=5e-4
Initial: BetaX[cm]=100. 	BetaY[cm]=100.
         AlfaX=0. 	AlfaY=0.
         DispersX[cm]=0. 	DispersY[cm]=0
         Dsp_PrimeX=0.     DspPrimeY=0.
         X=0.	Y=0.	Z=0.
         tetaX=0.     tetaY=0.
begin lattice. Number of periods=1
o
end lattice
begin list
o L[cm]=100.
end list
)";

class IntegralsCommandTest : public SessionTest {
 protected:
  void openLattice(const char* text) {
    SessionTest::openLattice("lattice.opt", text);
    installIntegralsCommands(*session);
  }
};

TEST_F(IntegralsCommandTest, WeakFocusingRingReportMatchesTheGoldenText) {
  // Run as a line from header values near the ring's periodic ones (beta = rho/sqrt(1-n) =
  // 707.1 cm, D = rho/(1-n) = 1000 cm), so that no printed number is rounding noise. Checked by
  // hand: the matrix is the sector magnet's with sqrt(Kx) L = pi/(2 sqrt 2) (cos = 0.444016,
  // sin/sqrt(Kx) = 633.581, D (1 - cos) = 555.984); the end state is that matrix applied to the
  // start (beta = M00^2 beta0 + M01^2/beta0 = 711.469, alpha = -M00 M10 beta0 - M01 M11/beta0 =
  // -0.00804, D = 995.56, D' = 0.01267); momentum compaction (D M40 + D' M41 + M45)/L = 2.0018;
  // U = C_gamma E^4/rho = 17.73 keV for the ring (C_gamma = 8.8463e-5 m/GeV^3); gx = gy = 1,
  // gz = 2; sigma = sqrt(C_q gamma^2/(2 rho)) = 3.833e-4 (C_q = 3.8319e-13 m); the chromaticities
  // are near the periodic ring's -n(1+n)/(2(1-n)^(3/2)) = -1.0607 and sqrt(n)(1+n)/(2(1-n)) = 1.0607.
  openLattice(kWeakFocusingRing);
  ASSERT_TRUE(session->execute(CommandId::Integrals));
  ASSERT_NE(session->textOutput, kNoWindow);
  EXPECT_EQ(text(session->textOutput).text(), readFile(KELTA_TEST_DATA "/integrals_weak_ring.txt"));
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(IntegralsCommandTest, RingStartsFromTheClosedSolution) {
  // The header's start values are spoiled: the ring mode closes the period itself.
  std::string lattice = kWeakFocusingRing;
  lattice.replace(lattice.find("BetaX[cm]=700."), 14, "BetaX[cm]=100.");
  session->control.mode = "Ring";
  openLattice(lattice.c_str());
  ASSERT_TRUE(session->execute(CommandId::Integrals));
  const std::string out = text(session->textOutput).text();
  EXPECT_NE(out.find("   0    0.0\t707.107\t"), std::string::npos) << out;
  EXPECT_NE(out.find("Total Length=785.398  \t Tunes: Qx=0.176777     Qy=0.176777 \n"), std::string::npos);
  EXPECT_NE(out.find("Damping parameters: gx = 1 \tgy = 1 \tgz = 2 \n"), std::string::npos);
}

TEST_F(IntegralsCommandTest, UnstableRingShowsTheCloseErrorAndPrintsNothing) {
  session->control.mode = "Ring";
  openLattice(kUnstableLine);
  ASSERT_TRUE(session->execute(CommandId::Integrals));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Cannot close for X&Y");
  EXPECT_EQ(ui.messages[0].caption, "Close Error");
  EXPECT_EQ(session->textOutput, kNoWindow);
}

TEST_F(IntegralsCommandTest, TransferLineStartsFromTheHeaderValues) {
  openLattice(kUnstableLine);
  ASSERT_TRUE(session->execute(CommandId::Integrals));
  const std::string out = text(session->textOutput).text();
  EXPECT_NE(out.find("   0    0.0\t100\t0\t100\t0\t0\t0\t0\t0\t0\t0\n"), std::string::npos) << out;
  // Through a 100 cm drift beta = beta0 + L^2/beta0 = 200 cm and alpha = -L/beta0 = -1.
  EXPECT_NE(out.find("   2  100.0\t200\t-1\t200\t-1\t0\t0\t0\t0\t"), std::string::npos) << out;
  EXPECT_NE(out.find("Damping parameters: gx = 1 \tgy = 1 \tgz = 2 \n"), std::string::npos);
}

struct StepCase {
  std::optional<std::string> typed;
  double expected;
};

TEST_F(IntegralsCommandTest, IntegrationStepTakesOnlyPositiveNumbers) {
  const StepCase cases[] = {
      {"0.5", 0.5}, {" 7 ", 7.0}, {"+3e1", 30.0}, {"0", 2.0},
      {"-1", 2.0},  {"abc", 2.0}, {"", 2.0},      {std::nullopt, 2.0},
  };
  installIntegralsCommands(*session);
  session->execute(CommandId::New);
  for (const StepCase& c : cases) {
    session->integrationStep = 2.0;
    ui.inputs.push_back(c.typed);
    session->execute(CommandId::IntegrationStep);
    EXPECT_EQ(session->integrationStep, c.expected) << c.typed.value_or("(cancelled)");
  }
}

// Remembers what the input box showed.
struct InputRecordingUi : ScriptedUi {
  std::string title, prompt, initial;
  std::optional<std::string> inputLine(const std::string& t, const std::string& p, const std::string& i,
                                       int maxLength) override {
    title = t;
    prompt = p;
    initial = i;
    return ScriptedUi::inputLine(t, p, i, maxLength);
  }
};

TEST_F(IntegralsCommandTest, IntegrationStepDialogShowsTheCurrentStep) {
  InputRecordingUi recording;
  HeadlessWindowHost otherHost;
  Session other(recording, otherHost);
  other.integrationStep = 2.5;
  integrationStepDialog(other);
  EXPECT_EQ(recording.title, "Step of the Integration");
  EXPECT_EQ(recording.prompt, "Step=");
  EXPECT_EQ(recording.initial, "2.5");
  EXPECT_EQ(other.integrationStep, 2.5);  // cancelled
}

}  // namespace
}  // namespace kelta::testing
