#pragma once
// A session test for the import and export commands: fixture files copied into the scratch
// folder, where a conversion writes beside its input, and the output windows found by title.
#include <filesystem>
#include <string>

#include "app/session_test_support.h"
#include "exchange/exchange_test_support.h"

namespace kelta::test {

class ExchangeSessionTest : public testing::SessionTest {
 protected:
  std::string fixture(const std::string& name) {
    const std::string to = path(name);
    std::filesystem::copy_file(kExchangeData + name, to);
    return to;
  }
  // Null when there is no window of that title.
  TextWindow* windowTitled(const std::string& title) {
    for (WindowId id : host.windows())
      if (host.title(id) == title) return host.textWindow(id);
    return nullptr;
  }
};

}  // namespace kelta::test
