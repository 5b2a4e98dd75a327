// The settings file and the recently used files it keeps.
#include "app/session/settings_file.h"

#include <gtest/gtest.h>

#include "session_test_support.h"

namespace kelta {
namespace {

using testing::SessionTest;

// The list keeps four names, newest first. Adding a to e leaves e, d, c, b, with a pushed out as
// the oldest; adding c again only reorders them to c, e, d, b.
TEST_F(SessionTest, RecentFilesOutliveTheSession) {
  for (const char* name : {"a.opt", "b.opt", "c.opt", "d.opt", "e.opt"}) session->recentFiles.add(path(name));
  session->recentFiles.add(path("c.opt"));  // listed already: moves up
  const std::vector<std::string> expected = {path("c.opt"), path("e.opt"), path("d.opt"), path("b.opt")};
  EXPECT_EQ(session->recentFiles.entries(), expected);

  // The first session must be gone before the second is built, so the entries can only have come
  // through the file.
  session.reset();
  Session next(ui, host);
  EXPECT_EQ(next.recentFiles.entries(), expected);
  EXPECT_TRUE(std::filesystem::exists(scratch / "config" / "kelta" / "kelta.ini"));
}

// Scripts open the same lattice thousands of times: an unchanged list is not written again.
TEST_F(SessionTest, RecentFilesAreWrittenOnlyWhenTheListChanges) {
  const auto file = scratch / "config" / "kelta" / "kelta.ini";
  session->recentFiles.add(path("a.opt"));
  // With the file deleted, its existence after an add shows whether that add wrote it.
  ASSERT_TRUE(std::filesystem::remove(file));
  session->recentFiles.add(path("a.opt"));
  EXPECT_FALSE(std::filesystem::exists(file));
  session->recentFiles.add(path("b.opt"));
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(SettingsFile, LivesInTheUsersConfigurationDirectory) {
  // Copied into strings because a later setenv may invalidate the pointer getenv returned.
  const std::string oldConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(settingsFilePath(), std::filesystem::path("/tmp/cfg/kelta/kelta.ini"));
  setenv("XDG_CONFIG_HOME", "", 1);  // empty or relative: ignored
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(settingsFilePath(), std::filesystem::path("/home/someone/.config/kelta/kelta.ini"));
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_EQ(settingsFilePath(), std::nullopt);
  if (!oldHome.empty()) setenv("HOME", oldHome.c_str(), 1);
  if (!oldConfig.empty()) setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
}

TEST(SettingsFile, ReadsAHandWrittenFile) {
  const auto dir = testing::makeScratchDirectory();
  const auto file = dir / "kelta.ini";
  testing::writeFile(
      file,
      "[Other]\r\nFile1=/not/this\r\n[Recent Files]\r\nFile1=/a.opt\r\nFile2=/a.opt\r\nbroken\r\n"
      "File3=/b.opt\r\nFile4=/c.opt\r\nFile5=/d.opt\r\nFile6=/e.opt\r\n");
  // File1 under [Other] is ignored, the repeated /a.opt is kept once and the line without "=" is
  // skipped. The four places are then full before /e.opt.
  RecentFiles recent(file);
  EXPECT_EQ(recent.entries(), (std::vector<std::string>{"/a.opt", "/b.opt", "/c.opt", "/d.opt"}));
  // Without a path the list still works in memory, but save() reports false.
  RecentFiles memoryOnly(std::nullopt);
  memoryOnly.add("/x.opt");
  EXPECT_EQ(memoryOnly.entries().size(), 1u);
  EXPECT_FALSE(memoryOnly.save());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelta
