#pragma once
// Starting a program that lies beside the running one. The batch runs and the reports stay free
// of the toolkit (its libraries cost more to load than a report takes); what needs windows or
// pictures runs as a sibling program in place of this process.
#include <string>

namespace kelta {

// The path of the program of that name in the directory of the running executable.
std::string siblingProgramPath(const std::string& name);

// Replaces this process by the sibling program with the same arguments (argv[0] included, so
// messages name the program the user started). Returns only when it could not be started,
// with the message saying why.
std::string replaceWithSibling(const std::string& name, char** argv);

}  // namespace kelta
