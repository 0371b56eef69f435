#pragma once

/// Moving a finished file under its final name without ever replacing
/// another file: the step that turns a temporary download into the file a
/// person or the cache sees.

#include <filesystem>
#include <system_error>

namespace veska::files {

/// Renames `from` to `to` only when nothing stands under `to`; an existing
/// `to` fails with `std::errc::file_exists` and stays untouched. Both must be
/// on one file system (a move across file systems fails with
/// `std::errc::cross_device_link`; the caller copies). Where the file system
/// has no atomic no-replace rename, the file is linked under the new name
/// and the old name removed, which also never replaces. Empty on success.
[[nodiscard]] std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace veska::files
