#pragma once

/// The downloaded installer, opened once for reading and kept open until it
/// has run: the bytes that were verified are the bytes that run. On Linux the
/// file is opened without following links and run from the same descriptor
/// (never reopened by its path); on Windows it is opened with read-only
/// sharing, so nobody can write, rename or delete it while it is held.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

#include "veska/launcher/process.hpp"

namespace veska::launcher {

/// A read-only view of a whole file; unmapped when dropped.
class FileMapping {
 public:
  FileMapping() noexcept = default;
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  [[nodiscard]] std::span<const std::byte> bytes() const noexcept { return {m_data, m_size}; }

 private:
  friend class InstallerFile;
  void reset() noexcept;
  const std::byte* m_data = nullptr;
  std::size_t m_size = 0;
  void* m_view = nullptr;  // the Windows mapping object; unused on Linux
};

class InstallerFile {
 public:
  /// Opens the file for reading. Fails with the system's error: missing,
  /// refused, a link (Linux), a writer still holding it (Windows sharing).
  [[nodiscard]] static std::expected<InstallerFile, std::error_code> open(const std::filesystem::path& path);

  InstallerFile(InstallerFile&& other) noexcept;
  InstallerFile& operator=(InstallerFile&& other) noexcept;
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;
  ~InstallerFile();

  /// The size from the open file's metadata.
  [[nodiscard]] std::expected<std::uint64_t, std::error_code> size() const;
  /// Maps `size` bytes (the file's size) read-only; a size that does not fit
  /// a signed 64-bit offset or the address space is invalid data.
  [[nodiscard]] std::expected<FileMapping, std::error_code> map(std::uint64_t size) const;
  /// Runs the opened file with `arguments` in `folder` and waits for it to
  /// end; gives its exit code. `program_name` is the name it sees as its own.
  [[nodiscard]] std::expected<int, std::error_code> run(const std::filesystem::path& folder,
                                                        const NativeString& program_name,
                                                        std::span<const NativeString> arguments) const;

 private:
  InstallerFile() noexcept = default;
  void close() noexcept;

  std::filesystem::path m_path;
  std::intptr_t m_handle = -1;  // a descriptor on Linux, a HANDLE on Windows
};

}  // namespace veska::launcher
