#pragma once

/// The user's Downloads folder as the XDG user-dirs file names it: one
/// reader for the platform layer and the client's downloads handling.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace veska::files {

/// Reads an environment variable; none when unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char*)>;

/// XDG_DOWNLOAD_DIR of `user-dirs.dirs` in the config folder
/// (`XDG_CONFIG_HOME` when absolute, else $HOME/.config; "$HOME" expanded),
/// else $HOME/Downloads; none without an absolute HOME. A value equal to
/// HOME means the folder is disabled, so HOME/Downloads is used. `env`
/// reads variables (the process environment when empty).
[[nodiscard]] std::optional<std::filesystem::path> xdg_downloads_dir(const EnvironmentReader& env = {});

}  // namespace veska::files
