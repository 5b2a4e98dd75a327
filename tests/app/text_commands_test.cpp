// Commands of a text window: Run calculator, Execute, Get File Name, Set Tabs, Choose Font.
#include "app/text/text_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/session/execute.h"
#include "common/text_functions.h"
#include "session_test_support.h"

namespace kelta {
namespace {

using testing::readFile;
using testing::SessionTest;
using testing::writeFile;

// Runs the calculator over a document built from the text and returns the rewritten text; messages
// are left in ui for the caller to check.
std::string calculate(const std::string& text, ScriptedUi& ui, const std::string& directory = "") {
  TextDocument document(text);
  runCalculatorOnText(document, ui, directory);
  return document.text();
}

TEST(RunCalculator, AnnotatesEachLine) {
  struct Case {
    const char* text;
    const char* result;
  };
  // An old result between the first ";" and the first "#" is replaced, and everything from that
  // "#" on is kept: ";;old#c1#c2" ends as ";  =>  6.28318531  #c1#c2". A string assignment gets
  // the ";" but no value, and a line starting with "stop" in either case ends the run.
  const Case cases[] = {
      // The value field is 12 characters wide ("%12.9lg").
      {"2*3 ;  =>5  # six", "2*3 ;  =>           6  # six"},
      {"1+1\nstop\n2+2", "1+1;  =>           2\nstop\n2+2"},
      {"1+1\nSTOP here\n2+2", "1+1;  =>           2\nSTOP here\n2+2"},
      {"$a=2\n$b=$a^3/4\n$b", "$a=2;  =>           2\n$b=$a^3/4;  =>           2\n$b;  =>           2"},
      {"$s=\"qf o qd\"  # cell", "$s=\"qf o qd\"  ;  # cell"},
      {"# a comment\n\n  \t\n1/4", "# a comment\n\n  \t\n1/4;  =>        0.25"},
      {"$pi*2;;old#c1#c2", "$pi*2;  =>  6.28318531  #c1#c2"},
  };
  for (const Case& c : cases) {
    ScriptedUi ui;
    EXPECT_EQ(calculate(c.text, ui), c.result) << c.text;
    EXPECT_TRUE(ui.messages.empty()) << c.text;  // the end of the text ends the run quietly
  }
}

TEST(RunCalculator, AnErrorEndsTheRunAtItsLine) {
  ScriptedUi ui;
  TextDocument document("1+1\n\nsqrt(-1) ;  =>3\n2+2\n");
  runCalculatorOnText(document, ui, "");
  // The failing line keeps its old "=>3" and 2+2 is never reached, while the result already
  // written on the first line stays. The caret line counts from 0, so 2 is the sqrt line.
  EXPECT_EQ(document.text(), "1+1;  =>           2\n\nsqrt(-1) ;  =>3\n2+2\n");
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "argument out of range in sqrt(...)");
  EXPECT_EQ(ui.messages[0].caption, "Calculator Error");
  EXPECT_EQ(document.caretLine(), 2);
}

TEST(RunCalculator, IncludedLinesCountButAreNotRewritten) {
  const auto dir = testing::makeScratchDirectory();
  writeFile(dir / "constants.txt", "$k=5\n# comment\n$m=$k+1\n");
  ScriptedUi ui;
  // The included file sets $k=5 and $m=6, which gives 5*6=30 on the line after the directive.
  EXPECT_EQ(calculate("#include constants.txt\n$k*$m", ui, dir.string() + "/"),
            "#include constants.txt\n$k*$m;  =>          30");
  EXPECT_EQ(readFile(dir / "constants.txt"), "$k=5\n# comment\n$m=$k+1\n");
  std::filesystem::remove_all(dir);
}

TEST_F(SessionTest, EachRunHasItsOwnCalculator) {
  session->execute(CommandId::New);
  session->analyseBeforeCommand();  // the lattice's calculator now knows $E
  session->execute(CommandId::NewText);
  const WindowId first = host.activeWindow();
  text(first).setText("$x=3");
  ASSERT_TRUE(session->execute(CommandId::RunCalculator));
  EXPECT_EQ(text(first).text(), "$x=3;  =>           3");

  session->execute(CommandId::NewText);
  const WindowId second = host.activeWindow();
  text(second).setText("$x*1\n$E");
  session->execute(CommandId::RunCalculator);
  // $x was set by the run in the first window, so finding it here would mean that variables leak
  // from one run to the next.
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Name not found: $x");

  text(second).setText("$E");
  session->execute(CommandId::RunCalculator);
  EXPECT_EQ(text(second).text(), "$E;  =>  2.71828183");  // the built-in constant, not the lattice's 200

  // Not in the lattice window.
  host.activate(session->latticeWindow);
  // Checked twice: the command is refused while the lattice window is active, and the direct call
  // below it leaves the text alone too.
  EXPECT_FALSE(session->execute(CommandId::RunCalculator));
  const std::string lattice = text(session->latticeWindow).text();
  session->runCalculator(session->latticeWindow);
  EXPECT_EQ(text(session->latticeWindow).text(), lattice);
}

// Runs the lines with standard output going to a file, and returns what was written there.
std::string executeCapturingOutput(const std::string& lines, ScriptedUi& ui,
                                   const std::filesystem::path& file) {
  // Flushed first, or output still buffered in this process could end up in the capture file.
  std::fflush(stdout);
  const int saved = dup(1);
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Programs started by executeLines inherit descriptor 1, so it is redirected at that level
  // rather than through a C++ stream. The saved duplicate brings the old output back afterwards.
  dup2(out, 1);
  ::close(out);
  executeLines(TextDocument(lines), ui);
  dup2(saved, 1);
  ::close(saved);
  return readFile(file);
}

TEST(Execute, WordsReachTheProgramWithoutAShell) {
  const auto dir = testing::makeScratchDirectory();
  ScriptedUi ui;
  // Double quotes group a word and are dropped, single quotes stay as typed, and $HOME and
  // backquotes are passed on unexpanded. The empty line ends the run, so "never" is not printed.
  const std::string output = executeCapturingOutput(
      "# comments are skipped\n/bin/echo a ; \"$(echo hi)\" '|' `id` $HOME\necho second\n\necho never\n", ui,
      dir / "out.txt");
  EXPECT_EQ(output, "a ; $(echo hi) '|' `id` $HOME\nsecond\n");
  EXPECT_TRUE(ui.messages.empty());

  // Programs are found on the PATH; a word like ";" is a file name like any other.
  const std::string d = dir.string();
  EXPECT_TRUE(executeLines(TextDocument("touch \"" + d + "/$(id)\" " + d + "/;\n"), ui));
  EXPECT_TRUE(std::filesystem::exists(dir / "$(id)"));
  EXPECT_TRUE(std::filesystem::exists(dir / ";"));
  std::filesystem::remove_all(dir);
}

TEST(Execute, AFailingProgramEndsTheRun) {
  const auto dir = testing::makeScratchDirectory();
  const std::string after = (dir / "after").string();
  // Three ways to fail: a program that returns non-zero, one that cannot be found, and one that
  // starts but reports an error. In each case the touch on the next line must not run.
  for (const std::string& failing :
       {std::string("/bin/false"), std::string("no-such-program-here x"), std::string("ls /no/such/path")}) {
    ScriptedUi ui;
    EXPECT_FALSE(executeLines(TextDocument(failing + "\ntouch " + after + "\n"), ui)) << failing;
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, wrapMessageText(failing));
    EXPECT_EQ(ui.messages[0].caption, "Cannot perform the command");
    EXPECT_FALSE(std::filesystem::exists(after));
  }
  // An empty word list names no program and counts as a failure.
  EXPECT_FALSE(runProgram({}));
  std::filesystem::remove_all(dir);
}

TEST_F(SessionTest, ExecuteRunsTheActiveTextWindowOnly) {
  const std::string marker = path("ran");
  session->execute(CommandId::NewText);
  text(host.activeWindow()).setText("touch " + marker);
  ASSERT_TRUE(session->execute(CommandId::Execute));
  EXPECT_TRUE(std::filesystem::exists(marker));

  // Removed so that a marker found at the end could only come from the lattice window.
  std::filesystem::remove(marker);
  session->execute(CommandId::New);
  text(session->latticeWindow).setText("touch " + marker);
  EXPECT_FALSE(session->execute(CommandId::Execute));
  session->executeText(session->latticeWindow);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SessionTest, GetFileNameInsertsTheQuotedFullPath) {
  session->execute(CommandId::NewText);
  TextWindow& window = text(host.activeWindow());
  window.setText("run  now");
  window.setCaret(0, 3);
  ui.fileNames.push_back("/data/beam.dat");
  ASSERT_TRUE(session->execute(CommandId::GetFileName));
  // The name goes in at the caret with a space on either side of its quotes; with the two spaces
  // already after "run", three stand before "now".
  EXPECT_EQ(window.text(), "run \"/data/beam.dat\"   now");

  ui.fileNames.push_back("rel.dat");
  window.setCaret(0, 0);
  // A relative name is completed from the current directory. It starts at column 2, after the
  // inserted space and quote.
  session->execute(CommandId::GetFileName);
  EXPECT_EQ(window.line(0).substr(0, 2), " \"");
  EXPECT_EQ(window.line(0).find(std::filesystem::current_path().string() + "/rel.dat\" "), 2u);

  const std::string before = window.text();
  // No file name is queued any more, which the scripted dialog treats as a cancel.
  session->execute(CommandId::GetFileName);  // cancelled
  EXPECT_EQ(window.text(), before);
}

TEST_F(SessionTest, SetTabsTakesTheWholePartOfTheNumber) {
  session->execute(CommandId::NewText);
  TextWindow& window = text(host.activeWindow());
  struct Case {
    std::optional<std::string> answer;
    int width;
  };
  // The rows share one window, so their order matters: after "20" the cancelled and refused
  // answers must leave 20 standing, and 1 at the end shows the smallest width accepted here.
  const Case cases[] = {
      {"8.9", 8}, {"20", 20}, {std::nullopt, 20}, {"0", 20}, {"-3", 20}, {"abc", 20}, {"1e9", 20}, {"1", 1},
  };
  for (const Case& c : cases) {
    ui.inputs.push_back(c.answer);
    session->execute(CommandId::SetTabs);
    EXPECT_EQ(window.tabWidth(), c.width) << c.answer.value_or("(cancel)");
  }
}

TEST_F(SessionTest, AChosenFontServesTheWindowsCreatedAfterwards) {
  session->execute(CommandId::NewText);
  const WindowId first = host.activeWindow();
  TextFont courier;
  courier.face = "Courier New";
  courier.height = -10;
  session->chooseFont(first, courier);
  EXPECT_EQ(text(first).font, courier);
  // The output window is requested only after the font was chosen, so it has to pick up the
  // session's new font and not a default.
  session->textOutputWindow();
  EXPECT_EQ(text(session->textOutput).font, courier);
}

}  // namespace
}  // namespace kelta
