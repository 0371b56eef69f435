#pragma once

/// The per-user folders of the client's local files. Both only compute a
/// path from the environment, read again at every call: they create nothing
/// and touch no file. Callers append their own names and report their own
/// message when there is no folder.

#include <filesystem>
#include <optional>

namespace veska::platform {

/// `LOCALAPPDATA`/Veska; when it is unset or empty, the XDG data folder
/// (`XDG_DATA_HOME`, else `~/.local/share`)/Veska; none without any.
[[nodiscard]] std::optional<std::filesystem::path> local_app_data_dir();

/// `LOCALAPPDATA`/Veska, else `APPDATA`/Veska, else the XDG data folder/Veska.
[[nodiscard]] std::optional<std::filesystem::path> app_data_dir();

/// The user's Downloads folder: XDG_DOWNLOAD_DIR of `user-dirs.dirs`, else
/// $HOME/Downloads; none without an absolute HOME. On Windows the folder the
/// shell names, else `USERPROFILE`/Downloads.
[[nodiscard]] std::optional<std::filesystem::path> user_downloads_dir();

/// The folder an environment variable names; none when it is unset or
/// empty. Windows keeps the environment in UTF-16, and it is read so there.
[[nodiscard]] std::optional<std::filesystem::path> environment_folder(const char* name);

/// The user's own folder: `USERPROFILE` on Windows, `HOME` elsewhere.
[[nodiscard]] std::optional<std::filesystem::path> user_home_dir();

}  // namespace veska::platform
