#include "common/ui.h"

#include <cstdio>

#include "common/text_functions.h"

namespace kelta {

DialogField* DialogDescription::find(const std::string& label) {
  for (auto& field : fields)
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

std::optional<std::string> ScriptedUi::inputLine(const std::string&, const std::string&,
                                                 const std::string&, int) {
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
