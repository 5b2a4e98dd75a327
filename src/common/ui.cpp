/*
 * Builds dialog fields, checks typed numbers, and supplies the console and scripted forms of the
 * user interface. Numbers go through refusalMessage, which calls parseNumber and turns a broken
 * rule into a text; firstRefusal applies it to a whole dialog, and checkedNumber to a single
 * input, where it also shows the text. Messages enter by Ui::message, which wraps them if the Ui
 * asks for it and hands them to the showMessage of the class. ScriptedUi takes its replies from
 * the front of its queues, so they must be filled in the order of the calls.
 */
#include "common/ui.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/format.h"
#include "common/text_functions.h"

namespace kelta {

// The makers fill DialogField by position, so their values must follow the order of its members.
// The number rule starts as None; a caller that wants the text checked sets it afterwards.
DialogField textField(std::string label, std::string accepted, int maxLength, std::string text) {
  return {
      DialogField::Kind::Text, std::move(label), std::move(accepted), maxLength, std::move(text), false, 0,
      NumberRule::None};
}

DialogField checkBox(std::string label, bool checked) {
  return {DialogField::Kind::CheckBox, std::move(label), "", 0, "", checked, 0, NumberRule::None};
}

DialogField radioButton(std::string label, bool checked, int radioGroup) {
  return {DialogField::Kind::Radio, std::move(label), "", 0, "", checked, radioGroup, NumberRule::None};
}

DialogField groupBox(std::string label) {
  return {DialogField::Kind::Group, std::move(label), "", 0, "", false, 0, NumberRule::None};
}

DialogField captionField(std::string label) {
  return {DialogField::Kind::Caption, std::move(label), "", 0, "", false, 0, NumberRule::None};
}

// The label must match in full, with any '&' or trailing '=' it carries. The pointer leads into
// the fields vector and is no longer valid once that vector reallocates.
DialogField* DialogDescription::find(const std::string& label) {
  for (auto& field : fields)
    if (field.label == label) return &field;
  return nullptr;
}

const DialogField* DialogDescription::find(const std::string& label) const {
  for (const auto& field : fields)
    if (field.label == label) return &field;
  return nullptr;
}

std::optional<double> parseNumber(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
  if (text.front() == '+') text.remove_prefix(1);  // from_chars takes no leading plus
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // All of the trimmed text must be used up, so "5 cm" is refused. from_chars also reads inf and
  // nan, which the last test turns away.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string refusalMessage(std::string_view label, const std::string& text, NumberRule rule) {
  if (rule == NumberRule::None) return {};
  // The label as the user reads it: "&&" shows as "&", a trailing "=" or ":" is the prompt's.
  std::string name;
  for (size_t i = 0; i < label.size(); ++i) {
    // Skipping the first '&' of a pair leaves one, so "B&&C =" is shown as "B&C"; a single '&' is
    // kept.
    if (label[i] == '&' && i + 1 < label.size() && label[i + 1] == '&') ++i;
    name += label[i];
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '=' || name.back() == ':')) name.pop_back();
  const std::optional<double> value = parseNumber(text);
  if (!value) return format("%s: \"%s\" is not a number", name.c_str(), text.c_str());
  // parseNumber has succeeded, so there is a character that is not a blank and the position is
  // valid.
  const std::string shown = text.substr(text.find_first_not_of(" \t"));
  if (rule == NumberRule::NonNegative && *value < 0)
    return format("%s: %s cannot be negative", name.c_str(), shown.c_str());
  if (rule == NumberRule::Positive && *value <= 0)
    return format("%s: %s must be positive", name.c_str(), shown.c_str());
  return {};
}

std::optional<FieldRefusal> firstRefusal(const DialogDescription& dialog) {
  for (size_t i = 0; i < dialog.fields.size(); ++i) {
    const DialogField& f = dialog.fields[i];
    if (f.kind != DialogField::Kind::Text) continue;
    std::string message = refusalMessage(f.label, f.text, f.number);
    // The index is the position among all the fields, not among the text fields alone, so it can
    // be used on dialog.fields directly.
    if (!message.empty()) return FieldRefusal{i, std::move(message)};
  }
  return std::nullopt;
}

std::optional<double> checkedNumber(Ui& ui, std::string_view label, const std::string& text,
                                    NumberRule rule) {
  const std::string message = refusalMessage(label, text, rule);
  if (!message.empty()) {
    ui.message(message, kInputErrorCaption);
    return std::nullopt;
  }
  // Under NumberRule::None nothing is refused, so a text that is no number gives an empty result
  // here without any message.
  return parseNumber(text);
}

Answer Ui::message(const std::string& text, const std::string& caption, Buttons buttons) {
  return showMessage(wrapsMessages() ? wrapMessageText(text) : text, caption, buttons);
}

// The answer that agrees to nothing. A plain Ok box offers no refusal, so it gives Ok.
static Answer negativeAnswer(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok: return Answer::Ok;
    case Buttons::OkCancel: return Answer::Cancel;
    case Buttons::YesNo: return Answer::No;
  }
  return Answer::Ok;
}

Answer ConsoleUi::showMessage(const std::string& text, const std::string& caption, Buttons buttons) {
  // Blanks at the end of the caption would stand before the colon, and a caption of blanks alone
  // counts as none.
  std::string shownCaption = caption;
  while (!shownCaption.empty() && shownCaption.back() == ' ') shownCaption.pop_back();
  if (shownCaption.empty())
    std::fprintf(stderr, "%s\n", text.c_str());
  else
    std::fprintf(stderr, "%s: %s\n", shownCaption.c_str(), text.c_str());
  return negativeAnswer(buttons);
}

Answer ScriptedUi::showMessage(const std::string& text, const std::string& caption, Buttons buttons) {
  messages.push_back({text, caption, buttons});
  // A plain Ok message takes nothing from the queue, so answers holds entries for questions only.
  if (buttons == Buttons::Ok) return Answer::Ok;
  if (answers.empty()) return negativeAnswer(buttons);
  const Answer a = answers.front();
  answers.pop_front();
  return a;
}

std::optional<std::string> ScriptedUi::inputLine(const std::string&, const std::string&, const std::string&,
                                                 int) {
  // An empty entry in the queue is a cancelled input too, which lets a script cancel one call and
  // answer the next.
  if (inputs.empty()) return std::nullopt;
  auto value = inputs.front();
  inputs.pop_front();
  return value;
}

std::optional<std::string> ScriptedUi::openFileName(const std::string&) {
  if (fileNames.empty()) return std::nullopt;
  auto value = fileNames.front();
  fileNames.pop_front();
  return value;
}

// Open and save dialogs draw on the same fileNames queue, in the order of the calls.
std::optional<std::string> ScriptedUi::saveFileName(const std::string& filter, const std::string&) {
  return openFileName(filter);
}

bool ScriptedUi::runDialog(DialogDescription& dialog) {
  // The edit runs before the copy is stored, so dialogs records the edited fields. It works on the
  // caller's description, which keeps the changes even when the result is false. Each call uses up
  // one edit, so a dialog to be left alone needs a function that does nothing.
  if (!dialogEdits.empty()) {
    dialogEdits.front()(dialog);
    dialogEdits.pop_front();
  }
  dialogs.push_back(dialog);
  if (dialogResults.empty()) return true;
  const bool ok = dialogResults.front();
  dialogResults.pop_front();
  return ok;
}

}  // namespace kelta
