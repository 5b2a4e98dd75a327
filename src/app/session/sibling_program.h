#pragma once
// Starting a program that lies beside the running one. The batch runs and the reports stay free
// of the toolkit (its libraries cost more to load than a report takes); what needs windows or
// pictures runs as a sibling program in place of this process.
#include <filesystem>
#include <string>

namespace kelta {

// Where an installation puts the sibling programs, relative to the folder of kelta and
// kelta-cli ("../libexec/kelta"): they are not meant to be started by users, so they stay off
// PATH.
std::filesystem::path helperProgramFolder();

// The program of that name for a program running in the folder: beside it (the build tree), else
// in the installed layout's helper folder. Never searched on PATH. When neither is an executable
// file, the installed place, which messages then name.
std::filesystem::path findSiblingProgram(const std::filesystem::path& folder, const std::string& name);

// The sibling program of the running executable (found from /proc/self/exe, so a symbolic link
// to kelta in another folder still finds it).
std::string siblingProgramPath(const std::string& name);

// Replaces this process by the sibling program with the same arguments (argv[0] included, so
// messages name the program the user started). Returns only when it could not be started,
// with the message saying why.
std::string replaceWithSibling(const std::string& name, char** argv);

}  // namespace kelta
