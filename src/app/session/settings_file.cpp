/*
 * Keeps the list of recent files in memory and mirrors it to an ini file. The constructor loads
 * the list and add stores each change; without a file path neither touches the disk. load picks
 * out one section and ignores other lines, while save writes a file with that section alone.
 */
#include "app/session/settings_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/format.h"

namespace kelta {

namespace {

constexpr const char* kSection = "[Recent Files]";

// getline leaves the carriage return of a CRLF file in place, where it would spoil the section
// comparison and end up in the path.
std::string trimLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

std::optional<std::filesystem::path> settingsFilePath() {
  // An empty or relative XDG_CONFIG_HOME is to be ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return std::filesystem::path(config) / "kelta" / "kelta.ini";
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
    return std::filesystem::path(home) / ".config" / "kelta" / "kelta.ini";
  return std::nullopt;
}

RecentFiles::RecentFiles(std::optional<std::filesystem::path> file) : file_(std::move(file)) { load(); }

void RecentFiles::add(const std::string& path) {
  if (path.empty()) return;
  if (!entries_.empty() && entries_.front() == path) return;  // the file says so already
  // Removing the old entry first makes a listed file move up: a, b, c becomes c, a, b when c is
  // added.
  entries_.erase(std::remove(entries_.begin(), entries_.end(), path), entries_.end());
  entries_.insert(entries_.begin(), path);
  if (entries_.size() > kMaxEntries) entries_.resize(kMaxEntries);
  save();
}

void RecentFiles::load() {
  entries_.clear();
  if (!file_) return;
  std::ifstream in(*file_);
  if (!in) return;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    line = trimLineEnd(line);
    if (!line.empty() && line.front() == '[') {
      inSection = line == kSection;
      continue;
    }
    // The number after "File" is not read; the order of the lines gives the order of the list.
    if (!inSection || line.rfind("File", 0) != 0) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals + 1 >= line.size()) continue;
    const std::string path = line.substr(equals + 1);
    if (std::find(entries_.begin(), entries_.end(), path) == entries_.end()) entries_.push_back(path);
    if (entries_.size() == kMaxEntries) break;
  }
}

bool RecentFiles::save() const {
  if (!file_) return false;
  std::error_code ec;
  std::filesystem::create_directories(file_->parent_path(), ec);
  // A whole new file replaces the old one, so a failed write never leaves half a list.
  const std::filesystem::path temporary = file_->string() + format(".%d.tmp", static_cast<int>(getpid()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << kSection << '\n';
    for (size_t i = 0; i < entries_.size(); ++i) {
      // A path with a line break would be read back as two lines, so it is left out. The gap in
      // the numbers does no harm to load.
      if (entries_[i].find('\n') != std::string::npos) continue;
      out << "File" << (i + 1) << '=' << entries_[i] << '\n';
    }
    // Closing flushes the buffer, so a full disk shows up in the stream's state before the old
    // file is replaced.
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, ec);
      return false;
    }
  }
  // The temporary file lies in the same folder, so the rename stays within one directory.
  std::filesystem::rename(temporary, *file_, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace kelta
