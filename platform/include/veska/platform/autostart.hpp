#pragma once

/// Starting the client when the user logs in: on Linux a desktop entry in
/// the user's autostart folder ("veska-desktop.desktop" under
/// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart), which the session
/// starts with the launcher and "--autostart". The settings page reaches it
/// through the `Autostart` seam.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veska::platform {

/// The one error text of a change that could not be made.
inline constexpr std::string_view k_autostart_save_failed = "Не удалось сохранить настройку автозапуска Veska";

/// The entry's path; none without an absolute XDG_CONFIG_HOME or HOME.
[[nodiscard]] std::optional<std::filesystem::path> autostart_entry_path();

/// One argument as the Exec key of a desktop entry holds it: in double
/// quotes with `"`, `` ` ``, `$` and `\` escaped, `%` doubled, and the
/// string escape of the key's value applied on top (so a `\` becomes four).
/// None for an argument with a line break or another control character.
[[nodiscard]] std::optional<std::string> desktop_exec_argument(std::string_view argument);

/// The entry that starts `launcher` with "--autostart"; none when the
/// launcher's path cannot be written into it.
[[nodiscard]] std::optional<std::string> autostart_entry_text(const std::filesystem::path& launcher);

/// Whether an entry's text starts the program: a non-empty Exec in its
/// "[Desktop Entry]" group, and neither Hidden=true nor
/// X-GNOME-Autostart-enabled=false.
[[nodiscard]] bool autostart_entry_enabled(std::string_view text);

class Autostart {
 public:
  virtual ~Autostart() = default;
  /// Whether the program starts at login; any failure to read counts as off.
  [[nodiscard]] virtual bool is_enabled() const = 0;
  /// Turns it on for `launcher` or off; none on success, else the error text.
  [[nodiscard]] virtual std::optional<std::string_view> set(const std::filesystem::path& launcher, bool on) = 0;
};

/// The desktop entry in the user's autostart folder, read and written anew at every call.
[[nodiscard]] std::shared_ptr<Autostart> desktop_entry_autostart();

}  // namespace veska::platform
