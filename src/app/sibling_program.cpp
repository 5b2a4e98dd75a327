#include "app/sibling_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/format.h"

namespace kelta {

std::string siblingProgramPath(const std::string& name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return name;
  return (self.parent_path() / name).string();
}

std::string replaceWithSibling(const std::string& name, char** argv) {
  const std::string path = siblingProgramPath(name);
  // No shell and no search of PATH: exactly the program installed beside this one.
  execv(path.c_str(), argv);
  return format("Cannot start %s: %s", path.c_str(), std::strerror(errno));
}

}  // namespace kelta
