#pragma once
// What the report commands share: the optics context of the session, and the pieces of their
// dialogs (accepted characters, text lengths, field makers, numbers read back).
#include <string>

#include "app/session.h"
#include "common/ui.h"
#include "optics/element_maps.h"

namespace kelta {

inline OpticsContext opticsContext(Session& session) {
  return {&session.lattice, &session.control, &session.ui()};
}

namespace report_dialog {

inline constexpr const char* kDigits = "0123456789";
inline constexpr const char* kSignedDigits = "0123456789-";
inline constexpr const char* kRealCharacters = "0123456789.eE+-";
inline constexpr int kNumberLength = 12;
inline constexpr int kFilterLength = 120;

// The labels the Functions and Trac Parameters dialogs have in common.
namespace labels {
inline constexpr const char* kFilter = "Filter (*,%, ...)";
inline constexpr const char* kMatchCase = "Match case";
inline constexpr const char* kPrintName = "Print element name";
inline constexpr const char* kStep = "Step [cm]";
inline constexpr const char* kStart = "Start from element";
inline constexpr const char* kStop = "Stop at element";
}  // namespace labels

inline DialogField checkBox(const char* label, bool checked) {
  return {DialogField::Kind::CheckBox, label, "", 0, "", checked, 0};
}
inline DialogField textField(const char* label, const char* accepted, int maxLength, std::string text) {
  return {DialogField::Kind::Text, label, accepted, maxLength, std::move(text), false, 0};
}

// An element number typed into a dialog, kept within +-10^9 so that arithmetic on it cannot
// overflow.
int readInteger(const std::string& text);

}  // namespace report_dialog
}  // namespace kelta
