// Finding the program that runs in place of kelta or kelta-cli, in the build tree and installed.
#include "app/session/sibling_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace kelta {
namespace {

namespace fs = std::filesystem;

// A temporary prefix with bin/ and the helper folder beside it.
class SiblingProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so it needs a writable string, and pattern then holds
    // the real name.
    std::string pattern = (fs::temp_directory_path() / "kelta-sibling-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    prefix = pattern;
    bin = prefix / "bin";
    // Normalising resolves the leading ".." by text alone: prefix/bin/../libexec/kelta becomes
    // prefix/libexec/kelta. The paths compared in the tests are therefore free of "..".
    helpers = (bin / helperProgramFolder()).lexically_normal();
    fs::create_directories(bin);
    fs::create_directories(helpers);
  }
  void TearDown() override { fs::remove_all(prefix); }

  static void makeFile(const fs::path& path, bool executable) {
    std::ofstream(path) << "#!/bin/sh\n";
    // A file created by ofstream has no execute bits, so the mode is set explicitly, whichever way
    // the umask stands.
    chmod(path.c_str(), executable ? 0755 : 0644);
  }

  fs::path prefix, bin, helpers;
};

// Off PATH: a folder of the prefix's own (libexec/kelta), not one inside bin.
TEST_F(SiblingProgramTest, TheHelperFolderLiesOutsideBin) {
  EXPECT_TRUE(helperProgramFolder().is_relative());
  EXPECT_EQ(*helperProgramFolder().begin(), "..");
  EXPECT_EQ(helpers.filename(), "kelta");
  EXPECT_EQ(helpers.parent_path().parent_path(), prefix);
}

TEST_F(SiblingProgramTest, FindsTheProgramBesideOrInTheHelperFolder) {
  struct Case {
    const char* what;
    bool beside, besideExecutable, helper;
    bool expectBeside;
  };
  // The last two rows differ in what exists: in the fourth a 0644 file beside is skipped for the
  // helper, in the fifth nothing exists and the helper path is still returned.
  const Case cases[] = {
      {"build tree: beside", true, true, false, true},
      {"installed: in the helper folder", false, false, true, false},
      {"beside wins over the helper folder", true, true, true, true},
      {"a file beside that cannot run is passed over", true, false, true, false},
      {"neither: the installed place, for the message", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both places are emptied so that no file survives from the row before; fs::remove just
    // returns false when there is nothing to remove.
    fs::remove(bin / "kelta-desktop");
    fs::remove(helpers / "kelta-desktop");
    if (c.beside) makeFile(bin / "kelta-desktop", c.besideExecutable);
    if (c.helper) makeFile(helpers / "kelta-desktop", true);
    const fs::path found = findSiblingProgram(bin, "kelta-desktop");
    EXPECT_EQ(found, c.expectBeside ? bin / "kelta-desktop" : helpers / "kelta-desktop");
  }
}

TEST_F(SiblingProgramTest, AFolderOfThatNameIsNoProgram) {
  // Directories normally carry execute bits, so a check of permissions alone would accept this
  // one. The search has to go on to the helper folder.
  fs::create_directories(bin / "kelta-cli-plot");
  makeFile(helpers / "kelta-cli-plot", true);
  EXPECT_EQ(findSiblingProgram(bin, "kelta-cli-plot"), helpers / "kelta-cli-plot");
}

}  // namespace
}  // namespace kelta
