/*
 * Turns the texts typed into dialog fields into numbers that fit their targets, and decides
 * whether a radio button is the one clear choice of its group.
 */
#include "app/commands/dialog_table.h"

#include <climits>
#include <cstdlib>

namespace kelta {

namespace {

constexpr long kElementNumberLimit = 1000000000L;

long clamped(long value, long limit) { return value > limit ? limit : value < -limit ? -limit : value; }

}  // namespace

int readInteger(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // strtol saturates at the limits of long, which can be wider than int, so the value is clamped
  // before the narrowing cast.
  return static_cast<int>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
}

int readElementNumber(const std::string& text) {
  return static_cast<int>(clamped(std::strtol(text.c_str(), nullptr, 10), kElementNumberLimit));
}

double readReal(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

bool isOnlyChoice(const DialogDescription& dialog, const DialogField& button) {
  if (!button.checked) return false;
  int checked = 0;
  for (const DialogField& f : dialog.fields)
    if (f.kind == DialogField::Kind::Radio && f.radioGroup == button.radioGroup && f.checked) ++checked;
  return checked == 1;
}

}  // namespace kelta
