#pragma once
// The batch run of `kelta option lattice output [arguments...]`: one report written into the
// output file without a window and without questions, ending with an exit status.
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/ui.h"

namespace kelta {

inline constexpr const char* kIncorrectCommandLine = "Incorrect command line";
inline constexpr size_t kLoginNameLength = 79;

// Where a batch run learns the time and the user for the snapshot header; tests fix both.
struct BatchEnvironment {
  std::function<std::time_t()> now;        // default: the system clock
  std::function<std::string()> loginName;  // default: systemLoginName()
};

// The user running the program: the password entry of the effective user, else $LOGNAME or
// $USER; at most kLoginNameLength characters.
std::string systemLoginName();

// What the snapshot header needs besides the lattice.
struct SnapshotHeader {
  std::string time;  // 24-character form
  std::string login;
  std::string latticeFile;  // as given on the command line
};

// The magnet-setting snapshot: the header, then a line per distinct magnet setting, each
// line preceded by a line end and none after the last.
std::string snapshotText(const SnapshotHeader& header, const std::vector<std::string>& settingLines);

// argv[0] is the program; argv[1] the option ("-" and a letter), argv[2] the lattice file,
// argv[3] the output file, then the option's arguments. Messages go through ui; the result is
// the exit status. Fewer than three arguments do nothing (status 0).
int runBatch(const std::vector<std::string>& argv, Ui& ui, const BatchEnvironment& environment = {});

}  // namespace kelta
