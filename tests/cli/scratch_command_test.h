#pragma once
// A kelta-cli command test with a scratch folder for the files the command writes, and the
// command's two output streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/session_test_support.h"

namespace kelta::cli::support {

class ScratchCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch = kelta::testing::makeScratchDirectory(); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  }
  std::string path(const std::string& name) const { return (scratch / name).string(); }
  std::filesystem::path scratch;
  std::ostringstream out, err;
};

}  // namespace kelta::cli::support
