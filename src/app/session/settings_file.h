#pragma once
// The settings file kelta.ini in the user's configuration directory. Only the recently used
// files are stored in it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelta {

// $XDG_CONFIG_HOME/kelta/kelta.ini, else ~/.config/kelta/kelta.ini; none without a home.
std::optional<std::filesystem::path> settingsFilePath();

// The recently used files, most recent first, at most four.
class RecentFiles {
 public:
  static constexpr size_t kMaxEntries = 4;

  // An empty path keeps the list in memory only.
  explicit RecentFiles(std::optional<std::filesystem::path> file = settingsFilePath());

  const std::vector<std::string>& entries() const { return entries_; }
  // Puts the path first (moving it up when listed already) and stores the list.
  void add(const std::string& path);

  void load();
  // False when the settings file could not be written.
  bool save() const;

 private:
  std::optional<std::filesystem::path> file_;
  std::vector<std::string> entries_;
};

}  // namespace kelta
