#pragma once

/// Desktop services of the Linux platform that need no window: opening links
/// and files with the user's programs, revealing a file, the downloads
/// folder and the program's own path.
///
/// Programs are started from argument lists (posix_spawn), never through a
/// shell; a link or path is always one argument of its own.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/error.hpp"

namespace veska::linux_backend {

/// Starts a program: the first item is the program (looked up on PATH when
/// it has no slash), the rest its arguments. The program is not waited for.
using Spawner = std::function<std::expected<void, quirn::Error>(const std::vector<std::string>& argv)>;
/// The real spawner: posix_spawn of the program found on PATH; a thread
/// reaps the child when it ends.
[[nodiscard]] Spawner process_spawner();

/// Opens a web link in the user's browser: `xdg-open` with the link as its
/// only argument. Only http and https links are opened; any other scheme
/// ("file:", "javascript:", "ms-settings:", a command-line option) and links
/// with control characters are logged and refused with an error.
[[nodiscard]] std::expected<void, quirn::Error> open_url(std::string_view url, const Spawner& spawner);

/// Opens a file or folder with the program the desktop associates with it
/// (`xdg-open` with the absolute path as its only argument).
[[nodiscard]] std::expected<void, quirn::Error> open_path(const std::filesystem::path& path, const Spawner& spawner);

/// The downloads folder: XDG_DOWNLOAD_DIR from `user-dirs.dirs` in the
/// config folder ($HOME expanded), else ~/Downloads; `env` reads variables
/// (the environment when not given).
[[nodiscard]] std::optional<std::filesystem::path> downloads_folder(
    const std::function<std::optional<std::string>(const char*)>& env = {});

/// The running program's path, from /proc/self/exe.
[[nodiscard]] std::expected<std::filesystem::path, quirn::Error> app_path();

}  // namespace veska::linux_backend
