#pragma once
// How the program talks to its user: message boxes, input dialogs, file dialogs and dialogs
// described as data. The Qt frame, the console and the tests each implement it.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelta {

enum class Buttons { Ok, OkCancel, YesNo };
enum class Answer { Ok, Cancel, Yes, No };

// What a numeric text field must hold before its value is used. Fields whose text reads as 0
// when it is no number keep None.
enum class NumberRule { None, Number, NonNegative, Positive };

// One control of a dialog described as data.
struct DialogField {
  enum class Kind { Text, CheckBox, Radio, Caption, Group };
  Kind kind = Kind::Text;
  std::string label;
  std::string accepted;                  // characters a text field accepts; empty: any
  int maxLength = 0;                     // longest text of a text field; 0: no limit
  std::string text;                      // value of a text field
  bool checked = false;                  // value of a check box or radio button
  int radioGroup = 0;                    // radio buttons of one group exclude each other
  NumberRule number = NumberRule::None;  // a text field refused on OK unless it holds such a number
};

// The field makers: a text field with its accepted characters (empty: any) and longest text,
// a check box, a radio button of a group, a titled group of the fields after it, and a caption.
DialogField textField(std::string label, std::string accepted, int maxLength, std::string text = {});
DialogField checkBox(std::string label, bool checked = false);
DialogField radioButton(std::string label, bool checked, int radioGroup);
DialogField groupBox(std::string label);
DialogField captionField(std::string label = {});

struct DialogDescription {
  std::string title;
  std::vector<DialogField> fields;

  // The first field with the label; none when there is none.
  DialogField* find(const std::string& label);
  const DialogField* find(const std::string& label) const;
};

// --- Refusing numbers that cannot be used, the same way in every dialog ---

inline constexpr const char* kInputErrorCaption = "Input Error";

// The number the text holds, blanks around it allowed; none when it is not one finite number.
std::optional<double> parseNumber(std::string_view text);
// Why the text of the field cannot be used under the rule, naming the field by its label
// ("Number of turns: -5 cannot be negative"); empty when it can.
std::string refusalMessage(std::string_view label, const std::string& text, NumberRule rule);
struct FieldRefusal {
  size_t field = 0;
  std::string message;
};
// The first text field of the dialog whose text its rule refuses.
std::optional<FieldRefusal> firstRefusal(const DialogDescription& dialog);

class Ui {
 public:
  virtual ~Ui() = default;

  // Shows a modal message; the text is first passed through wrapMessageText when the Ui shows
  // messages in a box.
  Answer message(const std::string& text, const std::string& caption, Buttons buttons = Buttons::Ok);

  virtual std::optional<std::string> inputLine(const std::string& title, const std::string& prompt,
                                               const std::string& initial, int maxLength) = 0;
  // Filters are given as "(*.opt)|*.opt|All Files (*.*)|*.*|".
  virtual std::optional<std::string> openFileName(const std::string& filter) = 0;
  virtual std::optional<std::string> saveFileName(const std::string& filter,
                                                  const std::string& suggested) = 0;
  // Runs a modal dialog on the description; true when OK closed it.
  virtual bool runDialog(DialogDescription& dialog) = 0;
  virtual void setBusy(bool busy) { (void)busy; }
  virtual void processPendingEvents() {}
  // A progress text in the status bar of the frame; empty clears it.
  virtual void status(const std::string& text) { (void)text; }

 protected:
  virtual Answer showMessage(const std::string& text, const std::string& caption, Buttons buttons) = 0;
  // A message box is narrow; a terminal or a pipe takes the line as it is (a blank put into a
  // path would break it for the reader and for a script).
  virtual bool wrapsMessages() const { return true; }
};

// The number typed into a one-line input dialog whose prompt names the field; none after the
// refusal was shown.
std::optional<double> checkedNumber(Ui& ui, std::string_view label, const std::string& text, NumberRule rule);

// Shows the busy cursor for the life of the object.
class BusyScope {
 public:
  explicit BusyScope(Ui& ui) : ui_(ui) { ui_.setBusy(true); }
  ~BusyScope() { ui_.setBusy(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  Ui& ui_;
};

// For batch runs and kelta-cli: messages go to standard error with their caption; every
// question gets its negative answer, so a script never changes a text through a question it
// cannot see.
class ConsoleUi : public Ui {
 public:
  std::optional<std::string> inputLine(const std::string&, const std::string&, const std::string&,
                                       int) override {
    return std::nullopt;
  }
  std::optional<std::string> openFileName(const std::string&) override { return std::nullopt; }
  std::optional<std::string> saveFileName(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  bool runDialog(DialogDescription&) override { return false; }

 protected:
  Answer showMessage(const std::string& text, const std::string& caption, Buttons buttons) override;
  bool wrapsMessages() const override { return false; }
};

// For tests: records every message and answers from queues.
class ScriptedUi : public Ui {
 public:
  struct Message {
    std::string text;
    std::string caption;
    Buttons buttons;
  };

  std::vector<Message> messages;
  std::deque<Answer> answers;                        // default when empty: Ok / No
  std::deque<std::optional<std::string>> inputs;     // inputLine, default: cancelled
  std::deque<std::optional<std::string>> fileNames;  // open/save dialogs, default: cancelled
  std::deque<bool> dialogResults;                    // runDialog, default: OK
  std::vector<DialogDescription> dialogs;            // every dialog as it was shown
  // Called on each dialog before it "closes", to fill fields as a user would.
  std::deque<std::function<void(DialogDescription&)>> dialogEdits;
  int busyDepth = 0;
  std::vector<std::string> statuses;  // every status bar text, in order

  std::optional<std::string> inputLine(const std::string& title, const std::string& prompt,
                                       const std::string& initial, int maxLength) override;
  std::optional<std::string> openFileName(const std::string& filter) override;
  std::optional<std::string> saveFileName(const std::string& filter, const std::string& suggested) override;
  bool runDialog(DialogDescription& dialog) override;
  void setBusy(bool busy) override { busyDepth += busy ? 1 : -1; }
  void status(const std::string& text) override { statuses.push_back(text); }

 protected:
  Answer showMessage(const std::string& text, const std::string& caption, Buttons buttons) override;
};

}  // namespace kelta
