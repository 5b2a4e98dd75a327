/*
 * Looks for an optics table next to a lattice and turns it into a reference; a missing file gives
 * neither reference nor message, while an unreadable or malformed one gives a message that starts
 * with the file name.
 */
#include "app/session/reference.h"

#include <filesystem>
#include <system_error>

#include "common/text_functions.h"

namespace kelta {

std::string referenceFileBeside(const std::string& latticePath) {
  std::filesystem::path path(latticePath);
  // Replaces just the last extension: ring.opt gives ring.ref, and a name without an extension
  // gains .ref.
  path.replace_extension(".ref");
  return path.string();
}

SavedReference readSavedReference(const std::string& latticePath) {
  const std::string name = referenceFileBeside(latticePath);
  std::error_code error;
  if (!std::filesystem::exists(name, error)) return {};
  const std::optional<std::string> text = readWholeFile(name);
  if (!text) return {std::nullopt, name + ": the file cannot be read"};
  OpticsTableReadResult read = readOpticsTable(*text);
  if (!read.ok) return {std::nullopt, name + ": " + read.error};
  ReferenceOptics reference;
  reference.optics = std::move(read.table);
  reference.name = name;
  return {std::move(reference), {}};
}

}  // namespace kelta
