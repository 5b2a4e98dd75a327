/*
 * Moves text between files and windows. Reading collects the lines in a FileText, expanding
 * include directives for a lattice window, and hands the whole text to the window at once; files
 * and streams share readLines for this. Writing goes the other way: savedText builds the bytes,
 * folding includes if asked, and writeTextFile puts them in a temporary file, syncs it and renames
 * it over the target. That order keeps the old file intact until the new one is fully on disk.
 */
#include "app/text/text_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "common/format.h"
#include "common/text_functions.h"

namespace kelta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileRead = "File read";
constexpr const char* kFileWrite = "File write";
constexpr const char* kIncludeFilter = "(*.opt)|*.opt|(*.*)|*.*";
constexpr const char* kIncludeIndent = "  ";
// Must match the length of kIncludeKeyword, because what follows it in the line is taken as the
// file name.
constexpr size_t kKeywordLength = 8;  // "#INCLUDE"

// Opens regular files only: a directory or a pipe would read as empty or never end.
bool openForReading(std::ifstream& in, const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  in.open(path, std::ios::binary);
  return in.is_open();
}

// Accepts both line end styles by dropping one carriage return before the line feed. A last line
// without a line end is still delivered.
bool getLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

class FileText {
 public:
  // Reserves a tenth more than the file size plus 512 bytes, so that indents and added line ends
  // seldom force a reallocation.
  explicit FileText(size_t fileSize) { text_.reserve(fileSize + fileSize / 10 + 512); }

  void append(std::string_view prefix, std::string_view line) {
    text_.append(prefix);
    text_.append(line);
    text_ += '\n';
  }
  // Tested between appends, so the text may pass the limit by the last piece added; the reading
  // loops then stop instead of taking in the rest of a huge file.
  bool tooLong() const { return text_.size() > TextWindow::kMaxCharacters; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

enum class Include { Expanded, Stop };

// The included file's lines after the directive, indented, then "#END_INCLUDE".
Include expandInclude(const std::string& directive, const std::string& directory, FileText& out, Ui& ui) {
  // The caller has matched the keyword, so the line has at least that many characters and substr
  // cannot throw.
  const auto path = resolvePath(std::string_view(directive).substr(kKeywordLength), directory);
  if (!path) {
    ui.message("No file name in #INCLUDE command", kFileRead);
    return Include::Stop;
  }
  std::ifstream in;
  if (!openForReading(in, *path)) {
    ui.message(format("Cannot read the file %s. You will be asked to choose it manually.", path->c_str()),
               kFileRead);
    const auto chosen = ui.openFileName(kIncludeFilter);
    if (!chosen) return Include::Stop;
    // The user gets one choice; a second file that cannot be opened ends the reading.
    if (!openForReading(in, *chosen)) {
      ui.message(*chosen, "Error to open file - ");
      return Include::Stop;
    }
  }
  // Included lines are copied without looking for directives in them. The indent also keeps an
  // "#END_INCLUDE" inside the file from starting its line, where savedText would take it for the
  // end of the block.
  std::string line;
  while (getLine(in, line) && !out.tooLong()) out.append(kIncludeIndent, line);
  out.append("", kEndIncludeKeyword);
  return Include::Expanded;
}

std::atomic<int> temporaryCounter{0};

// A name beside the target that no other save uses at the same time.
fs::path temporaryBeside(const fs::path& target) {
  // The same directory means the same file system, which rename needs. The process id separates
  // running programs and the counter separates saves within one: "a.opt" in process 42 first gives
  // ".a.opt.42-0.kelta-save".
  return target.parent_path() / format(".%s.%d-%d.kelta-save", target.filename().c_str(),
                                       static_cast<int>(getpid()), temporaryCounter++);
}

// Forces the written bytes to the disk before the rename makes them the file.
bool syncToDisk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

namespace {

// The file name goes together with the text, so that a later Save cannot write the empty window
// over the file that failed to load.
void clearWindow(TextWindow& window) {
  window.clear();
  window.setFileName(std::nullopt);
  window.setModified(false);
}

// The lines of `in` into the window, "#INCLUDE" files looked for in directory; name is the file
// the window takes (none: it stays without one) and how the messages call the input.
ReadResult readLines(TextWindow& window, std::istream& in, size_t sizeHint, const std::string& name,
                     bool takesName, const std::string& directory, Ui& ui,
                     const std::string& applicationName) {
  FileText text(std::min<size_t>(sizeHint, TextWindow::kMaxCharacters));
  ReadResult result = ReadResult::Read;
  std::string line;
  while (getLine(in, line) && !text.tooLong()) {
    text.append("", line);
    // The directive line is already in the text at this point, and expandInclude adds only what
    // follows it. The window test comes first, so other windows keep such lines as plain text and
    // no file is opened.
    if (window.isLatticeText() && startsWith(kIncludeKeyword, line) &&
        expandInclude(line, directory, text, ui) == Include::Stop) {
      result = ReadResult::Stopped;
      break;
    }
  }

  if (text.tooLong() || !window.setText(text.text())) {
    clearWindow(window);
    ui.message(format("The file %s is longer than %d characters, the most a text window holds.", name.c_str(),
                      static_cast<int>(TextWindow::kMaxCharacters)),
               applicationName);
    return ReadResult::Unreadable;
  }
  window.setCaret(0, 0);
  window.setFileName(result == ReadResult::Read && takesName ? std::optional<std::string>(name)
                                                             : std::nullopt);
  // Has to follow setText, which in MemoryText puts the earlier modified state back.
  window.setModified(false);
  return result;
}

}  // namespace

ReadResult readTextFile(TextWindow& window, const std::string& path, Ui& ui,
                        const std::string& applicationName,
                        const std::optional<std::string>& includeDirectory) {
  std::ifstream in;
  if (!openForReading(in, path)) {
    clearWindow(window);
    ui.message(format("Unable to read file %s from disk.", path.c_str()), applicationName);
    return ReadResult::Unreadable;
  }
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The size only guides the reservation, so a failed query passes 0 and reading goes on.
  return readLines(window, in, ec ? 0 : static_cast<size_t>(size), path, true,
                   includeDirectory.value_or(directoryOf(path)), ui, applicationName);
}

ReadResult readTextStream(TextWindow& window, std::istream& in, const std::string& name,
                          const std::string& directory, Ui& ui, const std::string& applicationName) {
  return readLines(window, in, 0, name, false, directory, ui, applicationName);
}

std::string savedText(const TextBuffer& text, bool foldIncludes, bool& complete) {
  std::string out;
  complete = true;
  const int count = text.lineCount();
  for (int i = 0; i < count; ++i) {
    const std::string line = text.line(i);
    if (foldIncludes && startsWith(kIncludeKeyword, line)) {
      int end = i + 1;
      while (end < count && !startsWith(kEndIncludeKeyword, text.line(end))) ++end;
      if (end == count) {
        complete = false;
        break;
      }
      out += line;
      out += '\n';
      // Continues after the closing line, which is not written either: "#INCLUDE a", "  x",
      // "#END_INCLUDE", "y" has end = 2 and is saved as "#INCLUDE a" and "y".
      i = end;
    } else if (i + 1 < count || !line.empty()) {
      out += line;
      out += '\n';
    }
  }
  return out;
}

bool writeTextFile(const TextBuffer& text, bool foldIncludes, const std::string& path, Ui& ui) {
  std::error_code ec;
  fs::path target(path);
  // Replace the file a link points to, not the link.
  if (fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  // Formed after the link is resolved, so the temporary file lies beside the real file and not
  // beside the link.
  const fs::path temporary = temporaryBeside(target);
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) return false;

  bool complete = true;
  const std::string bytes = savedText(text, foldIncludes, complete);
  if (!complete)
    ui.message(
        "No #END_INCLUDE after #INCLUDE. File could be corrupted at Save. Add #END_INCLUDE and repeat Save "
        "again",
        kFileWrite);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Closing flushes the stream's buffer, so a full disk may show only now; the stream is therefore
  // tested after close and before the sync.
  if (!out || !syncToDisk(temporary)) {
    ui.message("Cannot write to file", kFileWrite);
    fs::remove(temporary, ec);
    return false;
  }
  // The new file keeps the old one's permissions.
  if (const auto status = fs::status(target, ec); !ec && fs::exists(status))
    fs::permissions(temporary, status.permissions(), fs::perm_options::replace, ec);
  // On POSIX the rename replaces the target in one step, so another program opening it finds
  // either the old file or the new one.
  fs::rename(temporary, target, ec);
  if (ec) {
    ui.message("Cannot write to file", kFileWrite);
    fs::remove(temporary, ec);
    return false;
  }
  return complete;
}

bool writeBackupCopy(const std::string& path) {
  std::error_code ec;
  // A missing file, as on a first save, needs no backup and counts as success.
  if (!fs::is_regular_file(path, ec)) return true;
  const std::string backup = replaceExtension(path);
  if (backup == path) return true;  // a backup's own backup would be itself
  return fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ec) && !ec;
}

}  // namespace kelta
