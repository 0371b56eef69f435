#pragma once

/// Files being written before they are complete: an owned open descriptor,
/// and a temporary file in the folder of its final name that disappears
/// unless it is released. Partial bytes never stand under a final name: a
/// download goes into a `TempFile` and is moved with
/// `veska::files::rename_no_replace` once it has been proved.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace veska::client_core::files {

/// An open file descriptor, closed when dropped.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int descriptor) noexcept : m_descriptor(descriptor) {}
  OpenFile(OpenFile&& other) noexcept : m_descriptor(other.release()) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  /// Whether reading a file may mark its last access time.
  enum class AccessTime : std::uint8_t { Update, Keep };
  /// Opens an existing file for reading. With `AccessTime::Keep` the reads
  /// leave the access time alone where the system allows it (only the file's
  /// owner may ask): under relatime a read of a file just replaced would mark
  /// its inode dirty, and the next write's flush would carry that to the disk.
  /// The name may be renamed or removed while the file is open.
  [[nodiscard]] static std::expected<OpenFile, std::error_code> open_for_reading(
      const std::filesystem::path& path, AccessTime access = AccessTime::Update);

  [[nodiscard]] bool is_open() const noexcept { return m_descriptor >= 0; }
  /// The file's current length.
  [[nodiscard]] std::expected<std::uint64_t, std::error_code> length() const;
  /// Reads at most `size` bytes from the current offset; 0 at the end.
  [[nodiscard]] std::expected<std::size_t, std::error_code> read_some(char* bytes, std::size_t size) const;
  [[nodiscard]] int descriptor() const noexcept { return m_descriptor; }
  /// Writes all of `bytes`, resuming after short writes and interruptions.
  [[nodiscard]] std::error_code write_all(const char* bytes, std::size_t size) const;
  /// Forces the contents to stable storage.
  [[nodiscard]] std::error_code sync() const;
  /// Cuts or extends the file to `length` bytes (new bytes read as zero).
  [[nodiscard]] std::error_code set_length(std::uint64_t length) const;
  /// Moves the offset back to the file's start.
  [[nodiscard]] std::error_code rewind() const;
  /// Closes now, reporting a failure of the close itself.
  [[nodiscard]] std::error_code close();
  /// Gives the descriptor up without closing it.
  int release() noexcept;

 private:
  int m_descriptor = -1;
};

/// Flushes a folder's entries to the disk (`fsync` of the folder itself):
/// after a rename over a file, so the replacement survives a power loss.
[[nodiscard]] std::error_code sync_folder(const std::filesystem::path& folder);

/// How many `sync_folder` calls succeeded in this process. Test seam: the
/// writers' tests read it, since a lost folder flush shows only after a power loss.
[[nodiscard]] std::uint64_t folder_syncs_done() noexcept;

/// A new file named ".tmp" and random letters and digits (six unless asked
/// for more), then an optional suffix such as an extension, in a folder,
/// created exclusively (never an existing name, never through a symbolic
/// link), readable and writable by its owner only. Removed when dropped
/// unless released.
class TempFile {
 public:
  /// Fails with the system's error when the folder refuses a new file.
  [[nodiscard]] static std::expected<TempFile, std::error_code> create(const std::filesystem::path& folder,
                                                                       std::size_t random_characters = 6,
                                                                       std::string_view suffix = {});

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }
  /// The open file, for the writer that fills it; the name stays owned here,
  /// so the file is still removed when this is dropped.
  [[nodiscard]] OpenFile take_file() noexcept { return std::move(m_file); }
  /// Keeps the file on disk (once it has been moved under its final name,
  /// or for a caller that moves it itself): its path.
  std::filesystem::path release() noexcept;

 private:
  TempFile(std::filesystem::path path, OpenFile file) noexcept : m_path(std::move(path)), m_file(std::move(file)) {}
  void remove() noexcept;

  std::filesystem::path m_path;
  OpenFile m_file;
  bool m_released = false;
};

}  // namespace veska::client_core::files
