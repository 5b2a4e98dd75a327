/*
 * Runs the lines of a text as programs, strictly one at a time: executeLines splits a line into
 * words, and runProgram starts them and blocks until the child ends, so a later line can use what
 * an earlier one produced.
 */
#include "app/session/execute.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "common/text_functions.h"

extern char** environ;

namespace kelta {

bool runProgram(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  // The pointers borrow the strings in words, and the closing null marks the end of the arguments.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  // The program gets no terminal input: a window has none to give, and a program waiting
  // for it would never end.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;

  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool executeLines(const TextBuffer& text, Ui& ui) {
  for (int i = 0; i < text.lineCount(); ++i) {
    const std::string line = text.line(i);
    if (startsWith("#", line)) continue;
    const auto words = splitArguments(line, kMaxCommandWords);
    if (words.empty()) return true;
    if (!runProgram(words)) {
      ui.message(line, "Cannot perform the command");
      return false;
    }
  }
  return true;
}

}  // namespace kelta
