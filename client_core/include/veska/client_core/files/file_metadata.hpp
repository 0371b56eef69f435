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
#include <system_error>

#include "veska/client_core/files/file_stamp.hpp"

namespace veska::client_core::files {

/// What a directory entry is.
enum class EntryKind : std::uint8_t { Regular, Directory, Link, Other };

/// An entry's kind and stamp.
struct FileMetadata {
  EntryKind kind = EntryKind::Other;
  FileStamp stamp;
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
