/*
 * Checks what callers can rely on when no person is there to answer the program's messages and
 * dialogs. The scripted UI takes answers, input lines, file names, dialog edits and dialog results
 * from queues filled by the test, and records the messages and dialogs it was given. An empty
 * queue means a refusal for questions, input lines and file names, but acceptance for dialogs. The
 * console UI writes messages to standard error and declines questions, inputs and dialogs. The
 * remaining tests cover finding fields by label, the number rules for their text, and nested busy
 * scopes.
 */
#include "common/ui.h"

#include <gtest/gtest.h>

#include <string>

namespace kelta {
namespace {

// Leaves the number rule at its default, under which firstRefusal accepts "-5"; a test that wants
// the text checked sets the rule itself.
DialogField field(DialogField::Kind kind, const std::string& label, const std::string& text = "") {
  DialogField f;
  f.kind = kind;
  f.label = label;
  f.text = text;
  return f;
}

TEST(UiMessage, TextIsWrappedBeforeItIsShown) {
  ScriptedUi ui;
  const std::string longName(40, 'Q');
  ui.message("No element with name <" + longName + ">", "Conversion Error");
  ASSERT_EQ(ui.messages.size(), 1u);
  // "<" and the first 35 letters make a run of 36.
  EXPECT_EQ(ui.messages[0].text, "No element with name <" + std::string(35, 'Q') + " QQQQQ>");
  EXPECT_EQ(ui.messages[0].caption, "Conversion Error");
  EXPECT_EQ(ui.messages[0].buttons, Buttons::Ok);

  // Blanks contain no unbroken run to split, so only the length limit acts here: 600 characters
  // are cut to 500.
  ui.message(std::string(600, ' '), "Long");
  EXPECT_EQ(ui.messages[1].text.size(), 500u);
}

TEST(ScriptedUi, AnswersFromTheQueueOrNegatively) {
  ScriptedUi ui;
  EXPECT_EQ(ui.message("q", "c", Buttons::YesNo), Answer::No);
  EXPECT_EQ(ui.message("q", "c", Buttons::OkCancel), Answer::Cancel);
  EXPECT_EQ(ui.message("q", "c", Buttons::Ok), Answer::Ok);

  // Two answers serve four messages: the note with only an Ok button takes none, the next two
  // questions take Yes and Ok in order, and the last one finds the queue empty and gets No.
  ui.answers = {Answer::Yes, Answer::Ok};
  EXPECT_EQ(ui.message("note", "c", Buttons::Ok), Answer::Ok);  // no question, queue untouched
  EXPECT_EQ(ui.answers.size(), 2u);
  EXPECT_EQ(ui.message("save?", "c", Buttons::YesNo), Answer::Yes);
  EXPECT_EQ(ui.message("go on?", "c", Buttons::OkCancel), Answer::Ok);
  EXPECT_EQ(ui.message("again?", "c", Buttons::YesNo), Answer::No);
  // Three messages came before the queue was filled and four after, so index 3 is the note and
  // index 4 is "save?".
  EXPECT_EQ(ui.messages.size(), 7u);
  EXPECT_EQ(ui.messages[4].text, "save?");
  EXPECT_EQ(ui.messages[4].buttons, Buttons::YesNo);
}

TEST(ScriptedUi, InputsAndFileNamesFromQueues) {
  ScriptedUi ui;
  EXPECT_EQ(ui.inputLine("Input user comment", ">", "", 59), std::nullopt);
  // A queued nullopt is one cancelled input and uses up its place, so "third" comes on the third
  // call. The fourth call finds the queue empty and looks the same to the caller.
  ui.inputs = {"first", std::nullopt, "third"};
  EXPECT_EQ(ui.inputLine("t", ">", "", 59), "first");
  EXPECT_EQ(ui.inputLine("t", ">", "", 59), std::nullopt);
  EXPECT_EQ(ui.inputLine("t", ">", "", 59), "third");
  EXPECT_EQ(ui.inputLine("t", ">", "", 59), std::nullopt);

  EXPECT_EQ(ui.openFileName("(*.opt)|*.opt|"), std::nullopt);
  EXPECT_EQ(ui.saveFileName("(*.opt)|*.opt|", "a.opt"), std::nullopt);
  // Opening and saving draw on one queue, so names must be listed in the order in which they will
  // be asked for.
  ui.fileNames = {"in.opt", "out.opt"};
  EXPECT_EQ(ui.openFileName("(*.opt)|*.opt|"), "in.opt");
  EXPECT_EQ(ui.saveFileName("(*.opt)|*.opt|", "a.opt"), "out.opt");
  EXPECT_TRUE(ui.fileNames.empty());
}

TEST(ScriptedUi, DialogsAreEditedRecordedAndAnswered) {
  ScriptedUi ui;
  DialogDescription dialog{"Tracking Parameters",
                           {field(DialogField::Kind::Text, "Number of turns", "1"),
                            field(DialogField::Kind::CheckBox, "Use fast tracking")}};
  // The edit acts as the user of the open dialog. It dereferences the result of find, so the label
  // must belong to a field of the dialog.
  ui.dialogEdits.push_back([](DialogDescription& d) { d.find("Number of turns")->text = "100"; });
  ui.dialogResults = {false};

  // A cancelled dialog still keeps the edit in the caller's object; nothing is rolled back.
  EXPECT_FALSE(ui.runDialog(dialog));
  EXPECT_EQ(dialog.find("Number of turns")->text, "100");
  EXPECT_TRUE(ui.runDialog(dialog));  // empty queue: OK
  ASSERT_EQ(ui.dialogs.size(), 2u);
  EXPECT_EQ(ui.dialogs[0].title, "Tracking Parameters");
  EXPECT_EQ(ui.dialogs[0].fields[0].text, "100");  // recorded as it closed
}

TEST(ConsoleUi, WritesCaptionAndTextAndAnswersNegatively) {
  struct Case {
    Buttons buttons;
    Answer expected;
  };
  for (const Case c : {Case{Buttons::Ok, Answer::Ok}, Case{Buttons::OkCancel, Answer::Cancel},
                       Case{Buttons::YesNo, Answer::No}}) {
    ConsoleUi ui;
    // Capturing has to start before the message and ends with GetCapturedStderr, so each pass
    // compares only its own line.
    testing::internal::CaptureStderr();
    const Answer answer = ui.message("You must close already opened lattice file", "Open Error", c.buttons);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Open Error: You must close already opened lattice file\n");
    EXPECT_EQ(answer, c.expected);
  }
}

// A terminal or a pipe takes a line whole (a blank inside a path would break it); the message box
// keeps its rule of a blank after every 36 characters without one.
TEST(ConsoleUi, KeepsTheLineWholeAndTrimsTheCaption) {
  const std::string path = "/home/user/lattices/" + std::string(40, 'x') + "/ring.opt";
  ConsoleUi console;
  testing::internal::CaptureStderr();
  console.message(path, "Calculator Error ");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Calculator Error: " + path + "\n");

  ScriptedUi box;
  // One letter more than the 36 allowed without a blank, so the box splits off the last one.
  box.message(std::string(37, 'x'), "Calculator Error ");
  ASSERT_EQ(box.messages.size(), 1u);
  EXPECT_EQ(box.messages[0].text, std::string(36, 'x') + " x");
}

TEST(ConsoleUi, DialogsAreCancelled) {
  ConsoleUi ui;
  DialogDescription dialog{"Control Dialog", {}};
  // The initial text "x" is not handed back: a cancelled input gives no value, not the default.
  EXPECT_EQ(ui.inputLine("t", ">", "x", 10), std::nullopt);
  EXPECT_EQ(ui.openFileName("All Files (*.*)|*.*|"), std::nullopt);
  EXPECT_EQ(ui.saveFileName("All Files (*.*)|*.*|", "a.opt"), std::nullopt);
  EXPECT_FALSE(ui.runDialog(dialog));
}

TEST(DialogDescription, FindByLabel) {
  DialogDescription dialog{"Distribution Function Parameters",
                           {field(DialogField::Kind::Text, "Number of particles", "1000"),
                            field(DialogField::Kind::Caption, "Distribution function:"),
                            field(DialogField::Kind::Text, "Edges: Rmin", "0"),
                            field(DialogField::Kind::Text, "Edges: Rmin", "duplicate")}};
  // The pointer leads into the dialog's own fields, not to a copy, which is why an edit through it
  // shows up in fields[0].
  DialogField* particles = dialog.find("Number of particles");
  ASSERT_NE(particles, nullptr);
  EXPECT_EQ(particles, &dialog.fields[0]);
  particles->text = "500";
  EXPECT_EQ(dialog.fields[0].text, "500");
  EXPECT_EQ(dialog.find("Edges: Rmin"), &dialog.fields[2]);  // the first of that label
  EXPECT_EQ(dialog.find("Rmax"), nullptr);
  EXPECT_EQ(dialog.find(""), nullptr);
}

// Text that does not read as a finite number is refused in quotes; a number outside its rule is
// refused without them. The label loses its closing "=" or ":", and "&&" is shown as "&".
TEST(NumberRules, ARefusalNamesTheFieldAndSaysWhy) {
  using R = NumberRule;
  const struct {
    const char* label;
    const char* text;
    NumberRule rule;
    const char* message;  // empty: accepted
  } cases[] = {
      {"Number of turns", "5", R::Positive, ""},
      {"Number of turns", " +5 ", R::Positive, ""},
      {"Number of turns", "0", R::Positive, "Number of turns: 0 must be positive"},
      {"Number of turns", "-5", R::Positive, "Number of turns: -5 must be positive"},
      {"Step [cm]", "0", R::NonNegative, ""},
      {"Step [cm]", "-0.5", R::NonNegative, "Step [cm]: -0.5 cannot be negative"},
      {"Energy[MeV]=", "abc", R::Positive, "Energy[MeV]: \"abc\" is not a number"},
      {"Do output at element=", "", R::Number, "Do output at element: \"\" is not a number"},
      {"Do output at element=", "12abc", R::Number, "Do output at element: \"12abc\" is not a number"},
      {"Do output at element=", "-3", R::Number, ""},
      {"MaxY=", "1e400", R::Number, "MaxY: \"1e400\" is not a number"},  // no finite number
      {"Start &&stop:", "x", R::Number, "Start &stop: \"x\" is not a number"},
      {"Qx min", "abc", R::None, ""},  // where no number reads as 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusalMessage(c.label, c.text, c.rule), c.message) << c.label << " " << c.text;
    // Text accepted under a real rule must also parse, or a caller could pass the check and have
    // no number. R::None is left out because it accepts "abc".
    if (*c.message == 0 && c.rule != R::None) {
      EXPECT_TRUE(parseNumber(c.text).has_value()) << c.text;
    }
  }

  DialogDescription dialog{"Tracking Parameters",
                           {field(DialogField::Kind::Text, "Number of turns", "-5"),
                            field(DialogField::Kind::Text, "Output at Element with number", "-1")}};
  EXPECT_FALSE(firstRefusal(dialog).has_value());  // no rules
  dialog.fields[0].number = R::Positive;
  const auto refused = firstRefusal(dialog);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->field, 0u);

  ScriptedUi ui;
  EXPECT_EQ(checkedNumber(ui, "Step=", "2.5", R::Positive), 2.5);
  EXPECT_EQ(checkedNumber(ui, "Step=", "-1", R::Positive), std::nullopt);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Step: -1 must be positive");
  EXPECT_EQ(ui.messages[0].caption, "Input Error");
}

// The busy state is a depth, not a flag: the end of the inner scope takes it from 2 to 1, so the
// UI stays busy until the outer scope ends too.
TEST(BusyScope, BalancesSetBusy) {
  ScriptedUi ui;
  {
    BusyScope outer(ui);
    EXPECT_EQ(ui.busyDepth, 1);
    {
      BusyScope inner(ui);
      EXPECT_EQ(ui.busyDepth, 2);
    }
    EXPECT_EQ(ui.busyDepth, 1);
  }
  EXPECT_EQ(ui.busyDepth, 0);
}

}  // namespace
}  // namespace kelta
