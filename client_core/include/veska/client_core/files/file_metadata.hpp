#pragma once

/// The metadata of a file as the downloads index compares it: what kind of
/// entry it is and its stamp (size, creation time, last-write time). A
/// path is read without following a final symbolic link, so a link is seen
/// as a link, never as its target. Where the file system keeps no creation
/// time, the time is the epoch itself ({0, 0}) for the writer and the
/// reader alike, so a stamp still compares equal to itself.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "veska/client_core/files/file_stamp.hpp"

namespace veska::client_core::files {

/// What a directory entry is.
enum class EntryKind : std::uint8_t { Regular, Directory, Link, Other };

/// Which file an entry is and when its inode last changed. With the stamp it
/// tells one version of a file from another without reading it: a rewrite in
/// place moves the change time, a replacement brings another inode, and no
/// call sets the change time back.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changed_secs = 0;
  std::uint32_t changed_nanos = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// An entry's kind and stamp.
struct FileMetadata {
  EntryKind kind = EntryKind::Other;
  FileStamp stamp;
  /// None where the file system does not give the inode and the change time.
  std::optional<FileIdentity> identity;
};

/// The metadata of `path` itself (a final link is not followed). Fails with
/// the system's error, or `value_too_large` for a time before 1970.
[[nodiscard]] std::expected<FileMetadata, std::error_code> metadata_of_path(const std::filesystem::path& path);

/// The metadata of the entry `name` of the open folder `folder` (a final
/// link is not followed): a lookup of one name, not of a whole path.
[[nodiscard]] std::expected<FileMetadata, std::error_code> metadata_in_folder(int folder, const char* name);

/// The metadata of an open file descriptor.
[[nodiscard]] std::expected<FileMetadata, std::error_code> metadata_of_file(int descriptor);

}  // namespace veska::client_core::files
