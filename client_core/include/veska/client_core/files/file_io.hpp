#pragma once

/// The small whole-file steps the client's settings, records and caches
/// share, the same on every system: opening a regular file without following
/// a link, reading a file of bounded size, replacing a file's contents
/// atomically, locking a file, setting its times and making private folders.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "veska/client_core/files/temp_file.hpp"

namespace veska::client_core::files {

/// Opens the regular file `path` for reading: never through a final link
/// (refused with the system's error, or `invalid_argument` where the link
/// opens as itself), never waiting on a FIFO or a device (anything but a
/// regular file fails with `invalid_argument`). The name may be renamed or
/// removed while the file is open.
[[nodiscard]] std::expected<OpenFile, std::error_code> open_regular_file(const std::filesystem::path& path);

/// Reads from the file's current offset until its end or `limit` + 1 bytes,
/// whichever comes first, so a file over the limit is told without reading
/// all of it: `bytes` ends up holding what was read. The buffer grows from
/// the file's length, not from the limit; the old contents are read over,
/// never cleared first.
[[nodiscard]] std::error_code read_bounded(const OpenFile& file, std::size_t limit, std::string& bytes);
[[nodiscard]] std::error_code read_bounded(const OpenFile& file, std::size_t limit, std::vector<std::uint8_t>& bytes);

/// Writes `bytes` into a new `TempFile` in `folder`, flushed to the disk and
/// closed: the caller moves it under its final name (or drops it, which
/// removes it).
struct NewFileOptions {
  std::size_t random_characters = 6;
  /// Readable by everyone rather than by its owner only (a file the user
  /// saves to share); Windows gives every new file its folder's access list.
  bool readable_by_others = false;
};
[[nodiscard]] std::expected<TempFile, std::error_code> write_temp_file(const std::filesystem::path& folder,
                                                                       std::string_view bytes,
                                                                       NewFileOptions options = {});

/// Renames `from` over `to`, replacing a file there in one step; on Windows
/// the rename is written through before this returns, and it fails while
/// `to` is open anywhere (Windows keeps an open file's name), leaving both
/// files as they were.
[[nodiscard]] std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

/// Replaces the contents of `target` atomically: a reader sees the old bytes
/// or the new ones, never a part, and so does the disk after a power loss
/// (the new file and the folder's entries are flushed). A failure leaves the
/// old file as it was and no temporary file behind.
[[nodiscard]] std::error_code replace_file(const std::filesystem::path& target, std::string_view bytes,
                                           NewFileOptions options = {});

/// Writes `bytes` as the whole of `path` in place (created readable and
/// writable by its owner only, or cut to nothing first), flushed to the disk.
[[nodiscard]] std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes);

/// Opens `path` (created when missing, readable and writable by its owner
/// only; never through a final link) and waits for an exclusive lock on it.
/// The lock belongs to this open file: another open of the same file, in
/// this process or another, waits until it is closed.
[[nodiscard]] std::expected<OpenFile, std::error_code> lock_file_exclusively(const std::filesystem::path& path);
/// The same lock taken only when it is free now, never waiting:
/// `resource_unavailable_try_again` while another open file holds it.
[[nodiscard]] std::expected<OpenFile, std::error_code> try_lock_file_exclusively(const std::filesystem::path& path);

/// Sets the modification and access times of the file `path` itself (a final
/// link is not followed) to now.
[[nodiscard]] std::error_code set_modified_now(const std::filesystem::path& path);

/// Creates `folder` and its missing ancestors, each new one readable by its
/// owner only (on Windows they take their parent's access list: the user's
/// profile folder is private already).
[[nodiscard]] std::error_code create_private_folders(const std::filesystem::path& folder);

}  // namespace veska::client_core::files
