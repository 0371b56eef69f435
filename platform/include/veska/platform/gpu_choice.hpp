#pragma once

/// The user's pinned graphics adapter, kept as the file "graphics-adapter"
/// (the adapter's identity, exactly its bytes) in the folder the caller
/// names. Every writer, in any process of the user, holds the exclusive lock
/// on "graphics.lock" beside it and replaces the file atomically, so a
/// reader, which takes no lock, sees no file or one whole name.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "veska/client_core/files/temp_file.hpp"

namespace veska::platform {

/// The saved identity; none when nothing is saved. A file that cannot be
/// read, is over 64 KiB, is reached through a link or is not UTF-8 is an
/// error.
[[nodiscard]] std::expected<std::optional<std::string>, std::error_code> read_saved_gpu_choice(
    const std::filesystem::path& folder);

/// Saves `identity` as the choice, or removes the choice when none, under
/// the lock (the folder is created first).
[[nodiscard]] std::error_code save_gpu_choice(const std::filesystem::path& folder,
                                              const std::optional<std::string>& identity);

/// Removes the choice only when it is `identity`, byte for byte (the
/// fall-back's forgetting, which must not undo a newer choice). Never waits
/// for the lock: held elsewhere, it fails with `resource_unavailable_try_again`.
[[nodiscard]] std::error_code clear_saved_gpu_choice_if(const std::filesystem::path& folder, std::string_view identity);

/// The folder's "graphics.lock", open and exclusively locked until closed;
/// waits while another holder keeps it.
[[nodiscard]] std::expected<client_core::files::OpenFile, std::error_code> lock_gpu_choice(
    const std::filesystem::path& folder);

/// Removes "graphics-adapter" (a missing file is no error). Takes no lock:
/// its callers hold it.
[[nodiscard]] std::error_code delete_saved_gpu_choice(const std::filesystem::path& folder);

}  // namespace veska::platform
