#pragma once
// What several lattice tests share: the folder of the test data files.
#include <string>

namespace kelta::test {

// The test data folder with its trailing slash.
inline const std::string kData = std::string(KELTA_TEST_DATA) + "/";

}  // namespace kelta::test
