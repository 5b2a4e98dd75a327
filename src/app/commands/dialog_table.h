#pragma once
// Dialogs as binding tables: each row is a field of the dialog (kind, label, accepted
// characters, longest text) bound to a member of a settings record, so that one table both
// fills the dialog and reads it back. Numbers are edited as texts and keep only the precision
// of their text.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/ui.h"

namespace kelta {

// Accepted characters shared by the dialogs.
namespace dialog_characters {
inline constexpr const char* kDigits = "0123456789";
inline constexpr const char* kSignedDigits = "0123456789-";
inline constexpr const char* kReal = "0123456789.eE+-";
}  // namespace dialog_characters

// A decimal integer as atoi reads it (0 when the text is no number), kept inside int.
int readInteger(const std::string& text);
// An element number typed into a dialog, kept within +-10^9 so that arithmetic on it cannot
// overflow.
int readElementNumber(const std::string& text);
// A real number as atof reads it (0 when the text is no number).
double readReal(const std::string& text);

// True when the field is the one checked radio button of its group; a group with no choice or
// more than one leaves its setting as it was.
bool isOnlyChoice(const DialogDescription& dialog, const DialogField& button);

template <class Settings>
struct DialogRow {
  DialogField field;                                         // everything but the value
  std::function<void(const Settings&, DialogField&)> write;  // none for groups and captions
  // For a radio button: called when it is the only choice of its group.
  std::function<void(const DialogField&, Settings&)> read;
};

template <class Settings>
struct DialogTable {
  std::string title;
  std::vector<DialogRow<Settings>> rows;

  DialogDescription fill(const Settings& settings) const {
    DialogDescription dialog;
    dialog.title = title;
    dialog.fields.reserve(rows.size());
    for (const DialogRow<Settings>& row : rows) {
      dialog.fields.push_back(row.field);
      if (row.write) row.write(settings, dialog.fields.back());
    }
    return dialog;
  }

  // Fields are found by their labels; a field that is missing leaves its setting as it was.
  void read(const DialogDescription& dialog, Settings& settings) const {
    for (const DialogRow<Settings>& row : rows) {
      if (!row.read) continue;
      const DialogField* field = dialog.find(row.field.label);
      if (!field) continue;
      if (field->kind == DialogField::Kind::Radio && !isOnlyChoice(dialog, *field)) continue;
      row.read(*field, settings);
    }
  }

  // Runs the dialog and reads it back on OK; false when it was cancelled, or when a field held
  // a number its rule refuses (the desktop's dialog refuses it before it closes; any other
  // user interface is told here, and nothing is read).
  bool run(Ui& ui, Settings& settings) const {
    DialogDescription dialog = fill(settings);
    if (!ui.runDialog(dialog)) return false;
    if (const auto refused = firstRefusal(dialog)) {
      ui.message(refused->message, kInputErrorCaption);
      return false;
    }
    read(dialog, settings);
    return true;
  }
};

// The row makers. `member` is a pointer to a member of the settings or a callable that gives a
// reference to the value from a settings reference (const or not).
template <class Settings>
DialogRow<Settings> groupRow(const char* label) {
  return {groupBox(label), {}, {}};
}

template <class Settings>
DialogRow<Settings> captionRow(const char* label = "") {
  return {captionField(label), {}, {}};
}

template <class Settings, class Member>
DialogRow<Settings> textRow(const char* label, const char* accepted, int maxLength, Member member) {
  return {textField(label, accepted, maxLength),
          [member](const Settings& s, DialogField& f) { f.text = std::invoke(member, s); },
          [member](const DialogField& f, Settings& s) { std::invoke(member, s) = f.text; }};
}

template <class Settings, class Member>
DialogRow<Settings> checkRow(const char* label, Member member) {
  return {checkBox(label),
          [member](const Settings& s, DialogField& f) { f.checked = std::invoke(member, s); },
          [member](const DialogField& f, Settings& s) { std::invoke(member, s) = f.checked; }};
}

// An integer written with "%d" and read back by `parse`.
template <class Settings, class Member>
DialogRow<Settings> integerRow(const char* label, const char* accepted, int maxLength, Member member,
                               int (*parse)(const std::string&) = readInteger) {
  return {textField(label, accepted, maxLength),
          [member](const Settings& s, DialogField& f) { f.text = format("%d", std::invoke(member, s)); },
          [member, parse](const DialogField& f, Settings& s) { std::invoke(member, s) = parse(f.text); }};
}

// A real number written with a printf format of one double ("%g", "%6.1e").
template <class Settings, class Member>
DialogRow<Settings> realRow(const char* label, const char* accepted, int maxLength, const char* numberFormat,
                            Member member) {
  return {textField(label, accepted, maxLength),
          [member, numberFormat](const Settings& s, DialogField& f) {
            f.text = formatDouble(numberFormat, std::invoke(member, s));
          },
          [member](const DialogField& f, Settings& s) { std::invoke(member, s) = readReal(f.text); }};
}

// The row with its text refused on OK unless it holds a number the rule accepts.
template <class Settings>
DialogRow<Settings> refusing(NumberRule rule, DialogRow<Settings> row) {
  row.field.number = rule;
  return row;
}

// A radio button that stands for one value of a setting.
template <class Settings, class Member, class Value>
DialogRow<Settings> choiceRow(const char* label, int radioGroup, Member member, Value value) {
  return {radioButton(label, false, radioGroup),
          [member, value](const Settings& s, DialogField& f) { f.checked = std::invoke(member, s) == value; },
          [member, value](const DialogField&, Settings& s) { std::invoke(member, s) = value; }};
}

}  // namespace kelta
