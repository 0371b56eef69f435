#pragma once

/// Desktop services over the session bus (GDBus): the colour scheme from the
/// desktop portal's settings and its change signal, files and folders opened
/// through the portal's OpenURI, and a file shown in the file manager
/// (org.freedesktop.FileManager1). Where a service is missing, files and
/// folders are opened with `xdg-open` (one argument, through the spawner).
///
/// The calls wait for the bus, so they belong on a background thread, never
/// on the interface thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "veska/linux_backend/desktop_services.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/platform_window.hpp"

namespace veska::linux_backend {

/// The portal's "color-scheme" setting of "org.freedesktop.appearance".
enum class ColorScheme : std::uint8_t { NoPreference = 0, Dark = 1, Light = 2 };

/// Dark for a dark preference, light for anything else.
[[nodiscard]] quirn::WindowAppearance appearance_of(std::optional<ColorScheme> scheme);

/// The current colour scheme, or nothing when the portal cannot be read or
/// answers a value it does not define.
[[nodiscard]] std::optional<ColorScheme> read_color_scheme();

/// Hears the portal's SettingChanged signal for the colour scheme on a
/// `veska-portal-settings` thread; `on_change` runs there with the new
/// scheme. Dropping the watch stops the thread.
class ColorSchemeWatch {
 public:
  enum class Start : std::uint8_t {
    ChangesOnly,
    /// The current scheme is read on the thread and handed over first.
    CurrentThenChanges,
  };
  explicit ColorSchemeWatch(std::function<void(std::optional<ColorScheme>)> on_change, Start start = Start::ChangesOnly);
  ~ColorSchemeWatch();
  ColorSchemeWatch(const ColorSchemeWatch&) = delete;
  ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

  /// Whether the signal subscription stands (the bus was reachable).
  /// Test seam: for the tests against the fake portal.
  [[nodiscard]] bool is_listening() const;

  struct Thread;

 private:
  std::unique_ptr<Thread> m_thread;
};

/// Whether the session bus's address is known (DBUS_SESSION_BUS_ADDRESS, or
/// the bus socket in XDG_RUNTIME_DIR), so reaching it never launches one.
[[nodiscard]] bool session_bus_known();

/// Opens a file or folder with the user's program for it: the portal's
/// OpenURI.OpenFile with a descriptor of the path, else `xdg-open` with the
/// absolute path as its only argument.
[[nodiscard]] std::expected<void, quirn::Error> shell_open(const std::filesystem::path& path, const Spawner& spawner);

/// Shows a file selected in the file manager (FileManager1.ShowItems with
/// its file URI); without a file manager service its folder is opened.
[[nodiscard]] std::expected<void, quirn::Error> reveal_path(const std::filesystem::path& path, const Spawner& spawner);

/// The file URI of an absolute path, bytes outside the unreserved set and
/// "/" percent-encoded.
[[nodiscard]] std::string file_uri(const std::filesystem::path& path);

}  // namespace veska::linux_backend
