// The guide in docs/guide names every menu command as "Menu|Label" (the label without its '&'
// and with single blanks), has a row for every element type letter, and links only to files
// that exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "lattice/element.h"

namespace kelta {
namespace {

namespace fs = std::filesystem;

// The text keeps the file's bytes as they are, table escapes included; the link checks read it
// directly, and the path gives the directory that relative links start from.
struct Page {
  fs::path path;
  std::string text;
};

// Reads the .md files directly in the directory, without descending into subdirectories. The
// iterator's order is unspecified, so the pages are sorted by path to keep the joined text and the
// failure messages the same from run to run.
std::vector<Page> readGuide(const fs::path& directory) {
  std::vector<Page> pages;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    pages.push_back({entry.path(), text.str()});
  }
  std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.path < b.path; });
  return pages;
}

// Markdown tables escape '|' inside a cell as "\|"; the reader sees '|'.
std::string readableText(const std::vector<Page>& pages) {
  std::string all;
  // The added newline keeps the last line of a page apart from the first line of the next: a table
  // row is recognised only at the start of the text or after a newline.
  for (const Page& page : pages) all += page.text + "\n";
  return std::regex_replace(all, std::regex(R"(\\\|)"), "|");
}

// "File > Import" and "from &MAD-X TFS ..." become "File|Import|from MAD-X TFS ...".
std::string menuPath(const Command& command) {
  std::string path = std::regex_replace(std::string(command.menu), std::regex(" > "), "|") + "|";
  std::string label;
  for (char c : command.label) {
    if (c == '&') continue;
    // Drops leading blanks and all but one of a run, so "&Find  ..." becomes "Find ..."; the loop
    // below takes off the one blank that may remain at the end.
    if (c == ' ' && (label.empty() || label.back() == ' ')) continue;
    label += c;
  }
  while (!label.empty() && label.back() == ' ') label.pop_back();
  return path + label;
}

// Returns the menu paths that do not occur in the guide, in table order. The search is an exact,
// case-sensitive substring search, so the path may stand anywhere in the text, but a label without
// its menu does not count.
std::vector<std::string> missingCommands(std::span<const Command> commands, const std::string& guide) {
  std::vector<std::string> missing;
  for (const Command& command : commands) {
    if (command.menu.empty()) continue;  // toolbar-only commands
    const std::string path = menuPath(command);
    if (guide.find(path) == std::string::npos) missing.push_back(path);
  }
  return missing;
}

// A table row whose first cell lists the letter, alone or with others: "| Q |", "| B, D |".
std::vector<char> missingElementTypes(std::string_view letters, const std::string& guide) {
  std::vector<char> missing;
  for (char letter : letters) {
    // For D this matches "| B, D |" through the group before the letter. "| QF |" does not match
    // Q, because the letter must be followed by ", " and another letter or by " |".
    const std::regex row("(^|\\n)\\| ([A-Z], )*" + std::string(1, letter) + "(, [A-Z])* \\|");
    if (!std::regex_search(guide, row)) missing.push_back(letter);
  }
  return missing;
}

// Relative link and image targets of a page that name no existing file (anchors are not checked).
std::vector<std::string> brokenLinks(const Page& page) {
  std::vector<std::string> broken;
  // Group 1 is the target, which ends at a blank or ')'; a quoted title may follow it. Images
  // match too, since the pattern starts at the "](" they share with links.
  static const std::regex link(R"(\]\(([^)\s]+)(\s+"[^"]*")?\))");
  for (auto it = std::sregex_iterator(page.text.begin(), page.text.end(), link); it != std::sregex_iterator();
       ++it) {
    std::string target = (*it)[1].str();
    if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
    // "commands.md#file" is checked as "commands.md", while "#top" leaves an empty target, which
    // points into the page itself and is skipped.
    target = target.substr(0, target.find('#'));
    if (target.empty()) continue;
    if (!fs::exists(page.path.parent_path() / target))
      broken.push_back(page.path.filename().string() + ": " + target);
  }
  return broken;
}

class GuideTest : public ::testing::Test {
 protected:
  // Must stay declared before guide, whose initializer reads it.
  std::vector<Page> pages = readGuide(KELTA_GUIDE_DIR);
  std::string guide = readableText(pages);
};

TEST_F(GuideTest, NamesEveryMenuCommand) {
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(missingCommands(commandTable(), guide), std::vector<std::string>{});
}

TEST_F(GuideTest, HasARowForEveryElementType) {
  EXPECT_EQ(missingElementTypes(kElementTypeLetters, guide), std::vector<char>{});
}

TEST_F(GuideTest, LinksAndImagesResolve) {
  for (const Page& page : pages) EXPECT_EQ(brokenLinks(page), std::vector<std::string>{});
}

TEST_F(GuideTest, ContentsPageLinksEveryPage) {
  const auto contents = std::find_if(pages.begin(), pages.end(),
                                     [](const Page& p) { return p.path.filename() == "README.md"; });
  // The iterator is dereferenced below, so a missing README.md has to end the test here.
  ASSERT_NE(contents, pages.end());
  for (const Page& page : pages) {
    if (page.path.filename() == "README.md") continue;
    EXPECT_NE(contents->text.find("](" + page.path.filename().string() + ")"), std::string::npos)
        << page.path.filename();
  }
}

// The checks themselves find what a guide leaves out.
TEST(GuideChecks, ReportWhatIsMissing) {
  // The labels carry '&', double blanks and trailing blanks on purpose. The last command has no
  // menu, so none of the expected lists below contains it.
  const Command commands[] = {
      {CommandId::ImportMad, "File > Import", "from &MAD", {}, "", EnablingRule::Always, false},
      {CommandId::Find, "Search", "&Find  ...", {"F4"}, "", EnablingRule::Always, false},
      {CommandId::Increment, "Edit", "&Increment   ", {}, "", EnablingRule::Always, false},
      {CommandId::SaveFunctions, "", "", {}, "", EnablingRule::Always, false},
  };
  EXPECT_EQ(missingCommands(commands, "File|Import|from MAD, Search|Find ... and Edit|Increment"),
            std::vector<std::string>{});
  EXPECT_EQ(missingCommands(commands, "File|Import|from MAD and Search|Find ..."),
            std::vector<std::string>{"Edit|Increment"});
  EXPECT_EQ(missingCommands(commands, "Find ... Increment"),
            (std::vector<std::string>{"File|Import|from MAD", "Search|Find ...", "Edit|Increment"}));

  EXPECT_EQ(missingElementTypes("OBDQ", "| O | drift |\n| B, D | dipole |\n"), std::vector<char>{'Q'});
  EXPECT_EQ(missingElementTypes("Q", "a Q in the text\n| QF | not a letter |\n"), std::vector<char>{'Q'});

  // The page's text is made up, but its directory is the real guide, so commands.md has to exist
  // there for the first two links to resolve.
  const Page page{fs::path(KELTA_GUIDE_DIR) / "README.md",
                  "[a](commands.md) [b](commands.md#file) ![c](images/none.png) [d](https://example.org) "
                  "[e](#top) [f](nowhere.md)"};
  EXPECT_EQ(brokenLinks(page),
            (std::vector<std::string>{"README.md: images/none.png", "README.md: nowhere.md"}));
}

}  // namespace
}  // namespace kelta
