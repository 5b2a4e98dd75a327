// kelta: three or more arguments run a batch report; any other start opens the desktop program.
// This executable links no toolkit, so a batch run loads none of its libraries.
#include <cstdio>
#include <string>
#include <vector>

#include "app/frame_rules.h"
#include "app/sibling_program.h"

int main(int argc, char** argv) {
  std::vector<std::string> commandLine(argv, argv + argc);
  const kelta::StartUp start = kelta::decideStartUp(commandLine);
  if (start.action == kelta::StartUp::Action::Batch)
    return kelta::runBatchStart(std::move(commandLine), start);
  const std::string failure = kelta::replaceWithSibling("kelta-desktop", argv);
  std::fprintf(stderr, "%s\n", failure.c_str());
  return 1;
}
