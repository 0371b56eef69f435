#pragma once

/// The messenger's side of the installed layout: R/Veska (the launcher),
/// R/current, and R/versions/V/ with the program and the `veska-release`
/// marker. The messenger only reads these files; the installer writes them.

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "veska/desktop/updates/release.hpp"
#include "veska/launcher/process.hpp"

namespace veska::desktop::updates {

struct InstalledLayout {
  std::filesystem::path root;                ///< the installation root R
  std::filesystem::path exe;                 ///< the running program, R/versions/V/veska-desktop
  launcher::NativeArguments forwarded_args;  ///< passed on when the program starts again

  /// The layout of the running program, or why it is not one: not found
  /// when the path has too few parents, invalid data when a name, the marker
  /// or the launcher does not match.
  [[nodiscard]] static std::expected<InstalledLayout, std::error_code> detect(launcher::NativeArguments forwarded);
  /// The same for a program at `exe` (tests place programs themselves).
  [[nodiscard]] static std::expected<InstalledLayout, std::error_code> detect_at(std::filesystem::path exe,
                                                                                 launcher::NativeArguments forwarded);

  /// The version named by R/current (UTF-8, trimmed, valid), or none.
  [[nodiscard]] std::optional<ReleaseVersion> current_version() const;

  /// Starts R/Veska with "--veska-updated" and the forwarded arguments when
  /// `current` names a newer version than the built-in one. An error says why
  /// nothing was handed over (no current version, not newer, or the start failed).
  [[nodiscard]] std::expected<void, std::error_code> hand_over_to_launcher() const;

  /// Starts this program hidden as the restart helper:
  /// exe "--veska-restart-after-exit" <this process id> <forwarded arguments>.
  [[nodiscard]] std::expected<void, std::error_code> spawn_restart_helper() const;

  /// A copy without any "--autostart" among the forwarded arguments.
  [[nodiscard]] InstalledLayout without_autostart() const;
};

}  // namespace veska::desktop::updates
