/*
 * Finds a program beside the running executable or in the helper folder and runs it in place of
 * the current process.
 */
#include "app/session/sibling_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"

namespace kelta {

namespace {

bool isExecutableFile(const std::filesystem::path& path) {
  std::error_code error;
  // The error code turns a missing path into false instead of an exception. The file type is
  // tested too because a folder can also pass X_OK.
  return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::filesystem::path helperProgramFolder() { return KELTA_HELPER_FOLDER_FROM_BIN; }

std::filesystem::path findSiblingProgram(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path beside = folder / name;
  if (isExecutableFile(beside)) return beside;
  // Resolves ".." as text: with a helper folder of ../libexec/kelta, /usr/bin leads to
  // /usr/libexec/kelta.
  return (folder / helperProgramFolder() / name).lexically_normal();
}

std::string siblingProgramPath(const std::string& name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return name;
  return findSiblingProgram(self.parent_path(), name).string();
}

std::string replaceWithSibling(const std::string& name, char** argv) {
  const std::string path = siblingProgramPath(name);
  // No shell and no search of PATH: exactly the program of this build or installation.
  execv(path.c_str(), argv);
  return format("Cannot start %s: %s", path.c_str(), std::strerror(errno));
}

}  // namespace kelta
