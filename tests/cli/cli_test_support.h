#pragma once
// What the kelta-cli tests share: a command run with its standard error captured, and whole
// files read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace kelta::cli::support {

const std::string kExamples = KELTA_EXAMPLES;
const std::string kData = KELTA_TEST_DATA;

struct CliRun {
  int status;
  std::string out, err;
};

// Runs `command(out)`, which returns the exit status; messages of the console Ui go to standard
// error and come back in err.
template <class Command>
CliRun captureRun(Command&& command) {
  std::ostringstream out;
  ::testing::internal::CaptureStderr();
  const int status = command(static_cast<std::ostream&>(out));
  std::string err = ::testing::internal::GetCapturedStderr();
  return {status, out.str(), std::move(err)};
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kelta::cli::support
