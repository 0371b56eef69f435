/*
 * Turns starting at login on and off through a desktop entry in the user's XDG autostart folder.
 * Switching on builds the text with the launcher's path quoted, then replaces the file; switching
 * off deletes it. The state is not cached: each query reads and parses the file again, so a change
 * made by another program is seen. A missing folder path, an unquotable launcher or a failed write
 * all reach the caller as the same save failure.
 */
#include "veska/platform/autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace veska::platform {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view k_entry_name = "veska-desktop.desktop";
/// An entry is a few lines; a larger file is not one we wrote.
constexpr off_t k_max_entry_bytes = 64 * 1024;

// Unset, empty and relative values all count as absent, so a relative path is never resolved
// against the current directory.
std::optional<fs::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return fs::path(value);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

/// Reads a regular file of at most 64 KiB, without following a link at its name.
std::optional<std::string> read_entry(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO. The type and size are then checked on the
  // open descriptor, so they describe the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= k_max_entry_bytes) {
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    // A file that shrank after the size was taken, or a read that failed, leaves only the bytes
    // that arrived.
    bytes.resize(done);
    text = std::move(bytes);
  }
  ::close(fd);
  return text;
}

// A write may take only part of the bytes, so the loop goes on with the rest; an interrupted call
// is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

/// Through a sibling temporary file renamed over the entry, so the session
/// never reads half an entry.
bool write_entry(const fs::path& path, std::string_view text) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return false;
  // In the same folder as the entry, so the rename stays within one file system and replaces the
  // entry in one step.
  const fs::path temporary = path.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  // Flushed before the rename, so that a crash is not likely to leave the entry's name on a file
  // whose contents never reached the disk.
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  // Closing can report a late write error, which must also stop the rename.
  if (::close(fd) != 0) ok = false;
  if (ok) {
    fs::rename(temporary, path, error);
    ok = !error;
  }
  if (!ok) fs::remove(temporary, error);
  return ok;
}

class DesktopEntryAutostart final : public Autostart {
 public:
  [[nodiscard]] bool is_enabled() const override {
    const auto path = autostart_entry_path();
    if (!path) return false;
    const auto text = read_entry(*path);
    return text && autostart_entry_enabled(*text);
  }

  [[nodiscard]] std::optional<std::string_view> set(const fs::path& launcher, bool on) override {
    const auto path = autostart_entry_path();
    if (!path) return k_autostart_save_failed;
    if (!on) {
      std::error_code error;
      // Removing a file that does not exist is no error, so switching off twice succeeds.
      fs::remove(*path, error);
      if (error) return k_autostart_save_failed;
      return std::nullopt;
    }
    const auto text = autostart_entry_text(launcher);
    if (!text || !write_entry(*path, *text)) return k_autostart_save_failed;
    return std::nullopt;
  }
};

}  // namespace

std::optional<fs::path> autostart_entry_path() {
  if (auto config = absolute_variable("XDG_CONFIG_HOME")) return *config / "autostart" / k_entry_name;
  if (auto home = absolute_variable("HOME")) return *home / ".config" / "autostart" / k_entry_name;
  return std::nullopt;
}

std::optional<std::string> desktop_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    // A control character such as a newline would end the Exec line early, so a path holding one
    // is refused.
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
    switch (c) {
      // The quoting rule's escape, then the string rule's: a backslash of
      // the quoting rule is itself written as two.
      case '"':
      case '`':
      // A dollar sign comes out as two backslashes and the sign: the string rule reads the pair as
      // one backslash, and the quoting rule then reads that as the sign's escape. A backslash
      // itself therefore needs four.
      case '$': quoted += "\\\\"; quoted += c; break;
      case '\\': quoted += "\\\\\\\\"; break;
      // A single percent sign would begin a field code such as %f.
      case '%': quoted += "%%"; break;
      default: quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::optional<std::string> autostart_entry_text(const fs::path& launcher) {
  const auto program = desktop_exec_argument(launcher.native());
  if (!program) return std::nullopt;
  return "[Desktop Entry]\nType=Application\nName=Veska\nExec=" + *program + " --autostart\n";
}

bool autostart_entry_enabled(std::string_view text) {
  bool in_entry = false;
  bool has_exec = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // Without a final newline the last line takes all the remaining text, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Only keys of this group count; another group's header switches them off until this one
      // appears again.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    // A later Exec replaces an earlier one, so an empty last value leaves the entry disabled.
    if (key == "Exec") has_exec = !value.empty();
    // Either switch settles the answer at once, wherever it stands in the group; an Exec line
    // cannot outweigh it.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return has_exec;
}

std::shared_ptr<Autostart> desktop_entry_autostart() { return std::make_shared<DesktopEntryAutostart>(); }

}  // namespace veska::platform
