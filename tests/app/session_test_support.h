#pragma once
// A session on a headless host with a scripted user, its settings file in a directory of its
// own, and a scratch directory for files; the lattice makers and text readers the session tests
// share.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/plots/plot_window.h"
#include "app/session/session.h"
#include "app/session/window_host.h"
#include "common/ui.h"

namespace kelta::testing {

inline std::filesystem::path makeScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelta-app-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every line of the text, the empty one after a last line end included.
inline std::vector<std::string> linesOf(const TextBuffer& text) {
  std::vector<std::string> lines;
  for (int i = 0; i < text.lineCount(); ++i) lines.push_back(text.line(i));
  return lines;
}

// The lines as a table shows them: without the empty line after the last line end.
inline std::vector<std::string> tableLines(const TextBuffer& text) {
  std::vector<std::string> lines = linesOf(text);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The header of a 200 MeV electron line starting at a waist of beta 100 cm (x) and 400 cm (y).
inline const std::string kWaistHeader =
    "Kelta\n"
    "Energy[MeV]=200  Mass[MeV]=0.511006\n"
    "Emittance: ex[cm]=1e-5  ey[cm]=1e-7  DP/P=1e-4\n"
    "Initial: BetaX[cm]=100 \tBetaY[cm]=400\n"
    "         AlfaX=0 \tAlfaY=0\n"
    "         DispersX[cm]=0 \tDispersY[cm]=0\n"
    "         Dsp_PrimeX=0     DspPrimeY=0\n"
    "         X=0\tY=0\tZ=0\tS=0\n"
    "         tetaX=0     tetaY=0\n";

// A session over a scripted user (or one of its kind) and a headless host, with its settings in
// a scratch directory.
template <class UserUi = ScriptedUi>
class SessionTestWith : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = makeScratchDirectory();
    ASSERT_FALSE(scratch.empty());
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    session = std::make_unique<Session>(ui, host);
  }
  void TearDown() override {
    session.reset();
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  }

  TextWindow& text(WindowId id) { return *host.textWindow(id); }
  std::string path(const std::string& name) const { return (scratch / name).string(); }

  // The lattice text written into the scratch directory and opened as File|Open opens it.
  void openLattice(const std::string& name, const std::string& latticeText) {
    writeFile(scratch / name, latticeText);
    ASSERT_NE(session->openDocument(path(name), DocumentKind::Lattice), kNoWindow);
  }
  // The file opened as the lattice window, computed as a line or a ring.
  void open(const std::string& file, const char* mode = "LINE") {
    ASSERT_NE(session->openDocument(file, DocumentKind::Lattice), kNoWindow);
    session->control.mode = mode;
  }
  // The model of the plot window registered in the slot; a failure when there is none.
  const PlotModel& plot(PlotSlot slot) {
    PlotWindow* window = session->plotWindow(slot);
    EXPECT_NE(window, nullptr);
    return window->model();
  }
  // A new lattice window holding the text, as if it had been typed.
  TextWindow& typeLattice(const std::string& latticeText) {
    session->newLattice();
    TextWindow& window = *session->latticeText();
    window.setText(latticeText);
    return window;
  }

  std::filesystem::path scratch;
  UserUi ui;
  HeadlessWindowHost host;
  std::unique_ptr<Session> session;
};

using SessionTest = SessionTestWith<>;

}  // namespace kelta::testing
