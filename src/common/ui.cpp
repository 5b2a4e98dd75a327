#include "common/ui.h"

#include <cstdio>
#include <utility>

#include "common/text_functions.h"

namespace kelta {

DialogField textField(std::string label, std::string accepted, int maxLength, std::string text) {
  return {
      DialogField::Kind::Text, std::move(label), std::move(accepted), maxLength, std::move(text), false, 0};
}

DialogField checkBox(std::string label, bool checked) {
  return {DialogField::Kind::CheckBox, std::move(label), "", 0, "", checked, 0};
}

DialogField radioButton(std::string label, bool checked, int radioGroup) {
  return {DialogField::Kind::Radio, std::move(label), "", 0, "", checked, radioGroup};
}

DialogField groupBox(std::string label) {
  return {DialogField::Kind::Group, std::move(label), "", 0, "", false, 0};
}

DialogField captionField(std::string label) {
  return {DialogField::Kind::Caption, std::move(label), "", 0, "", false, 0};
}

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

Answer Ui::message(const std::string& text, const std::string& caption, Buttons buttons) {
  return showMessage(wrapMessageText(text), caption, buttons);
}

static Answer negativeAnswer(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok: return Answer::Ok;
    case Buttons::OkCancel: return Answer::Cancel;
    case Buttons::YesNo: return Answer::No;
  }
  return Answer::Ok;
}

Answer ConsoleUi::showMessage(const std::string& text, const std::string& caption, Buttons buttons) {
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
  if (buttons == Buttons::Ok) return Answer::Ok;
  if (answers.empty()) return negativeAnswer(buttons);
  const Answer a = answers.front();
  answers.pop_front();
  return a;
}

std::optional<std::string> ScriptedUi::inputLine(const std::string&, const std::string&, const std::string&,
                                                 int) {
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

std::optional<std::string> ScriptedUi::saveFileName(const std::string& filter, const std::string&) {
  return openFileName(filter);
}

bool ScriptedUi::runDialog(DialogDescription& dialog) {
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
