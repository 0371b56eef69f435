#pragma once

/// The launcher `Veska` and the installed layout it shares with the
/// messenger: a root folder holding the launcher, the `current` file that
/// names the current version, and one folder per version under `versions`,
/// each with its `veska-desktop` program.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veska/launcher/process.hpp"
#include "veska/launcher/version.hpp"

namespace veska::launcher {

#if defined(_WIN32)
inline constexpr std::string_view k_program_suffix = ".exe";
#else
inline constexpr std::string_view k_program_suffix = "";
#endif

/// File names of the installed layout.
[[nodiscard]] std::string launcher_file_name();  ///< "Veska" (".exe" on Windows)
[[nodiscard]] std::string desktop_file_name();   ///< "veska-desktop" (".exe" on Windows)
inline constexpr std::string_view k_current_file_name = "current";
inline constexpr std::string_view k_versions_folder_name = "versions";
inline constexpr std::string_view k_release_marker_name = "veska-release";

/// The current version's text in `root`/current: UTF-8, trimmed of White_Space
/// at both ends, and a valid release version. None when the file is missing,
/// unreadable, not UTF-8 or names no valid version (a byte-order mark counts
/// as text, so it makes the version invalid).
[[nodiscard]] std::optional<std::string> read_current_version_text(const std::filesystem::path& root);

/// The launcher: starts `root`/versions/V/veska-desktop with
/// "--veska-installed" and `arguments` (its own, without its program name),
/// where root is the launcher's folder and V the current version. Gives the
/// exit code: 0 when the messenger was started, 1 on any failure.
[[nodiscard]] int run_launcher(std::span<const NativeString> arguments);

}  // namespace veska::launcher
