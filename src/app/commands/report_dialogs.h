#pragma once
// What the report commands share: the optics context of the session, and the pieces of their
// dialogs (text lengths and the labels they have in common).
#include "app/commands/dialog_table.h"
#include "app/session/session.h"
#include "optics/element_maps.h"

namespace kelta {

inline OpticsContext opticsContext(Session& session) {
  return {&session.lattice, &session.control, &session.ui()};
}

namespace report_dialog {

inline constexpr int kNumberLength = 12;
inline constexpr int kFilterLength = 120;
// The prompt of Functions at Element, 2D and 4D.
inline constexpr const char* kElementPrompt = "Do output at element=";

// The labels the Functions and Trac Parameters dialogs have in common.
namespace labels {
inline constexpr const char* kFilter = "Filter (*,%, ...)";
inline constexpr const char* kMatchCase = "Match case";
inline constexpr const char* kPrintName = "Print element name";
inline constexpr const char* kStep = "Step [cm]";
inline constexpr const char* kStart = "Start from element";
inline constexpr const char* kStop = "Stop at element";
}  // namespace labels

}  // namespace report_dialog
}  // namespace kelta
