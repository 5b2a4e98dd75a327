// Reading files into text windows with "#INCLUDE" expansion, and saving them with the backup
// copy and "#INCLUDE" folding, without ever losing the old file to a failed write.
#include "app/text/text_files.h"

#include <signal.h>
#include <sys/resource.h>

#include "common/text_functions.h"
#include "lattice/template.h"
#include "session_test_support.h"

namespace kelta {
namespace {

using testing::linesOf;
using testing::readFile;
using testing::SessionTest;
using testing::writeFile;

using Lines = std::vector<std::string>;

TEST_F(SessionTest, IncludeIsExpandedOnReadingAndFoldedOnSaving) {
  writeFile(path("part.opt"), "qf L[cm]=20\n\n#INCLUDE nested.opt\n");
  const std::string main = "Kelta\n#INCLUDE part.opt\nbegin list\n#INCLUDE part.opt\n";
  writeFile(path("main.opt"), main);
  const WindowId id = session->openDocument(path("main.opt"), DocumentKind::Lattice);
  TextWindow& window = text(id);
  // Included lines are indented; included files are not searched for further directives.
  EXPECT_EQ(linesOf(window),
            (Lines{"Kelta", "#INCLUDE part.opt", "  qf L[cm]=20", "  ", "  #INCLUDE nested.opt",
                   "#END_INCLUDE", "begin list", "#INCLUDE part.opt", "  qf L[cm]=20", "  ",
                   "  #INCLUDE nested.opt", "#END_INCLUDE", ""}));
  EXPECT_FALSE(window.isModified());
  EXPECT_EQ(window.fileName(), path("main.opt"));
  EXPECT_TRUE(ui.messages.empty());

  // The last block ends with the text's last line: still folded back to its directive.
  window.replaceLine(6, "begin list of elements");
  ASSERT_TRUE(session->save(id));
  EXPECT_EQ(readFile(path("main.opt")),
            "Kelta\n#INCLUDE part.opt\nbegin list of elements\n#INCLUDE part.opt\n");
  EXPECT_EQ(readFile(path("main.~pt")), main);  // the backup holds the file as it was
  EXPECT_EQ(readFile(path("part.opt")), "qf L[cm]=20\n\n#INCLUDE nested.opt\n");
  EXPECT_FALSE(window.isModified());
}

TEST_F(SessionTest, AsTextTheDirectiveIsAnOrdinaryLine) {
  writeFile(path("part.opt"), "qf L[cm]=20\n");
  writeFile(path("main.opt"), "Kelta\n#INCLUDE part.opt\nend\n");
  const WindowId id = session->openDocument(path("main.opt"), DocumentKind::Text);
  EXPECT_EQ(linesOf(text(id)), (Lines{"Kelta", "#INCLUDE part.opt", "end", ""}));
  text(id).replaceLine(2, "#END_INCLUDE");
  ASSERT_TRUE(session->save(id));
  EXPECT_EQ(readFile(path("main.opt")), "Kelta\n#INCLUDE part.opt\n#END_INCLUDE\n");
}

TEST_F(SessionTest, MissingEndIncludeWritesTheTextBeforeTheBlockAndReports) {
  writeFile(path("main.opt"), "old text\n");
  const WindowId id = session->openDocument(path("main.opt"), DocumentKind::Lattice);
  text(id).setText("first\nsecond\n#INCLUDE part.opt\n  qf\nafter\n");
  text(id).setModified(true);
  EXPECT_FALSE(session->save(id));
  EXPECT_EQ(readFile(path("main.opt")), "first\nsecond\n");
  EXPECT_EQ(readFile(path("main.~pt")), "old text\n");
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(
      ui.messages[0].text,
      wrapMessageText("No #END_INCLUDE after #INCLUDE. File could be corrupted at Save. Add #END_INCLUDE and "
                      "repeat Save again"));
  EXPECT_EQ(ui.messages[0].caption, "File write");
  EXPECT_EQ(ui.messages[1].text, wrapMessageText("Unable to write file " + path("main.opt") + " to disk."));
  EXPECT_EQ(ui.messages[1].caption, "Kelta5.0");
  EXPECT_TRUE(text(id).isModified());
  EXPECT_EQ(text(id).lineCount(), 6);  // the window keeps the whole text
}

TEST(TextFiles, LineEndsOnWriting) {
  struct Case {
    const char* text;
    const char* file;
  };
  const Case cases[] = {
      {"a\nb", "a\nb\n"},    // a last line without a line end gets one
      {"a\nb\n", "a\nb\n"},  // an empty last line adds nothing
      {"a\n\n", "a\n\n"},   {"", ""}, {"x\r\ny\r\n", "x\ny\n"},
  };
  const auto dir = testing::makeScratchDirectory();
  for (const Case& c : cases) {
    ScriptedUi ui;
    ASSERT_TRUE(writeTextFile(TextDocument(c.text), false, (dir / "out.txt").string(), ui)) << c.text;
    EXPECT_EQ(readFile(dir / "out.txt"), c.file) << c.text;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(SessionTest, CarriageReturnsReadLikeLineFeeds) {
  writeFile(path("dos.txt"), "one\r\ntwo\r\nthree");
  const WindowId id = session->openDocument(path("dos.txt"), DocumentKind::Text);
  EXPECT_EQ(linesOf(text(id)), (Lines{"one", "two", "three", ""}));
  EXPECT_EQ(text(id).characterCount(), 14u);
}

TEST_F(SessionTest, AnUnreadableFileLeavesAnEmptyWindowWithoutName) {
  const WindowId id = session->openDocument(path("missing.opt"), DocumentKind::Text);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            wrapMessageText("Unable to read file " + path("missing.opt") + " from disk."));
  EXPECT_EQ(ui.messages[0].caption, "Kelta5.0");
  EXPECT_EQ(text(id).text(), "");
  EXPECT_FALSE(text(id).fileName());
  const WindowId directory = session->openDocument(scratch.string(), DocumentKind::Text);
  EXPECT_FALSE(text(directory).fileName());
}

TEST_F(SessionTest, AnIncludeWithoutNameStopsReading) {
  writeFile(path("main.opt"), "before\n#INCLUDE   \nafter\n");
  const WindowId id = session->openDocument(path("main.opt"), DocumentKind::Lattice);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "No file name in #INCLUDE command");
  EXPECT_EQ(ui.messages[0].caption, "File read");
  EXPECT_EQ(linesOf(text(id)), (Lines{"before", "#INCLUDE   ", ""}));
  // Without its name the partial text cannot be saved over the file by accident.
  EXPECT_FALSE(text(id).fileName());
}

TEST_F(SessionTest, AnUnreadableIncludeAsksForTheFile) {
  writeFile(path("main.opt"), "#INCLUDE gone.opt\nlast\n");
  writeFile(path("other.opt"), "x\n");

  // Cancel stops reading.
  WindowId id = session->openDocument(path("main.opt"), DocumentKind::Lattice);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, wrapMessageText("Cannot read the file " + path("gone.opt") +
                                                 ". You will be asked to choose it manually."));
  EXPECT_EQ(ui.messages[0].caption, "File read");
  EXPECT_EQ(linesOf(text(id)), (Lines{"#INCLUDE gone.opt", ""}));
  host.close(id);

  // A chosen file that cannot be read either.
  ui.messages.clear();
  ui.fileNames.push_back(path("also-gone.opt"));
  id = session->openDocument(path("main.opt"), DocumentKind::Lattice);
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].text, wrapMessageText(path("also-gone.opt")));
  EXPECT_EQ(ui.messages[1].caption, "Error to open file - ");
  host.close(id);

  // A chosen file that reads takes the place of the missing one.
  ui.messages.clear();
  ui.fileNames.push_back(path("other.opt"));
  id = session->openDocument(path("main.opt"), DocumentKind::Lattice);
  EXPECT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(linesOf(text(id)), (Lines{"#INCLUDE gone.opt", "  x", "#END_INCLUDE", "last", ""}));
  EXPECT_EQ(text(id).fileName(), path("main.opt"));
}

TEST_F(SessionTest, SaveAsMovesTheLatticeDirectory) {
  std::filesystem::create_directory(scratch / "sub");
  session->execute(CommandId::New);
  const WindowId id = session->latticeWindow;
  const std::string target = path("sub/new.opt");
  ui.fileNames.push_back(target);
  ASSERT_TRUE(session->execute(CommandId::Save));  // no name yet: Save As
  EXPECT_EQ(text(id).fileName(), target);
  EXPECT_EQ(host.title(id), "MAIN:" + target);
  EXPECT_EQ(session->latticeDirectory, path("sub/"));
  EXPECT_EQ(session->recentFiles.entries().front(), target);
  EXPECT_FALSE(std::filesystem::exists(path("sub/new.~pt")));
  EXPECT_EQ(readFile(target), latticeTemplate() + (latticeTemplate().ends_with('\n') ? "" : "\n"));

  // A name that cannot be written: the message names it, the window keeps its old name.
  ui.fileNames.push_back(path("no/such/dir/x.opt"));
  EXPECT_FALSE(session->saveAs(id));
  EXPECT_EQ(ui.messages.back().text,
            wrapMessageText("Unable to write file " + path("no/such/dir/x.opt") + " to disk."));
  EXPECT_EQ(text(id).fileName(), target);

  // Cancel ends.
  EXPECT_FALSE(session->saveAs(id));
}

TEST_F(SessionTest, SavingKeepsTheFilesPermissions) {
  writeFile(path("keep.txt"), "a\n");
  std::filesystem::permissions(path("keep.txt"),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const WindowId id = session->openDocument(path("keep.txt"), DocumentKind::Text);
  text(id).appendLines({"b"});
  ASSERT_TRUE(session->save(id));
  EXPECT_EQ(std::filesystem::status(path("keep.txt")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Nothing is left beside it but the file and its backup.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch)) ++files;
  EXPECT_EQ(files, 3u);  // keep.txt, keep.~xt, config
}

// A write that fails half-way (the file size limit of the process is reached) leaves the old
// file as it was and nothing else behind.
TEST(TextFilesDeathTest, AFailedWriteLeavesTheOldFileIntact) {
  const auto dir = testing::makeScratchDirectory();
  const auto file = dir / "lattice.opt";
  writeFile(file, "the old lattice\n");
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "o L[cm]=10.  line of a long lattice text\n";
  EXPECT_EXIT(
      {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 8192;
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
        ScriptedUi ui;
        const bool written = writeTextFile(TextDocument(big), false, file.string(), ui);
        const bool reported = !ui.messages.empty() && ui.messages[0].text == "Cannot write to file" &&
                              ui.messages[0].caption == "File write";
        std::exit(!written && reported ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(readFile(file), "the old lattice\n");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(dir);
}

TEST_F(SessionTest, AFileTooLongForAWindowIsNotShown) {
  std::string big(TextWindow::kMaxCharacters + 10, 'x');
  writeFile(path("huge.txt"), big);
  const WindowId id = session->openDocument(path("huge.txt"), DocumentKind::Text);
  EXPECT_EQ(text(id).text(), "");
  EXPECT_FALSE(text(id).fileName());
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "Kelta5.0");
}

TEST(TextFiles, BackupCopy) {
  const auto dir = testing::makeScratchDirectory();
  writeFile(dir / "a.opt", "A\n");
  EXPECT_TRUE(writeBackupCopy((dir / "a.opt").string()));
  EXPECT_EQ(readFile(dir / "a.~pt"), "A\n");
  writeFile(dir / "b.~pt", "B\n");  // a backup's backup is itself: left alone
  EXPECT_TRUE(writeBackupCopy((dir / "b.~pt").string()));
  EXPECT_EQ(readFile(dir / "b.~pt"), "B\n");
  EXPECT_TRUE(writeBackupCopy((dir / "none.opt").string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelta
