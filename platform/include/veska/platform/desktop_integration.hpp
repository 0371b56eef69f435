#pragma once

/// The desktop's notification list, behind a seam. The client's own banners
/// are what pops up; the desktop only keeps a silent entry per message in its
/// notification list, grouped per account so that signing out can take the
/// account's entries away again. Every call blocks on the desktop's service:
/// call them off the interface thread. No GIO type appears here.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veska::platform {

/// Whether screen-share capture and decoding may use the graphics hardware;
/// written by the session start from the account's performance settings and
/// read by the capture and decode workers.
inline std::atomic<bool> hardware_video_enabled{true};
/// The microphone's noise suppression: 3 off, 0 automatic (any other value
/// counts as on); written by the settings and read by the capture chain.
inline std::atomic<std::uint64_t> noise_suppression_mode{0};

/// Why the desktop's notification setting for the program is not known.
enum class NotificationSettingError : std::uint8_t {
  /// The desktop keeps no setting for the program: it has never listed one of its notifications.
  NotRegistered,
  /// No notification service answered in time, or the setting could not be read.
  Unavailable,
};

/// Starts a program from an argument list (the program first, looked up on
/// PATH) without waiting for it; false when it is not installed or did not
/// start.
using ProgramStarter = std::function<bool(const std::vector<std::string>& argv)>;

class DesktopIntegration {
 public:
  virtual ~DesktopIntegration() = default;
  /// Whether the desktop lets the program notify right now: false under the
  /// desktop's do-not-disturb mode or when that setting cannot be read.
  [[nodiscard]] virtual bool toasts_enabled() = 0;
  /// Puts one silent entry into the notification list under `group`, tagged
  /// `tag`. False when nothing was listed (no service, or a service that
  /// would only show a second pop-up).
  virtual bool show_toast(std::string_view group, std::uint64_t tag, std::string_view title,
                          std::string_view body) = 0;
  /// Takes every entry listed under `group` out of the notification list.
  virtual void remove_toast_group(std::string_view group) = 0;
  /// What the desktop lets the program show: 0 allowed, 1 off for the
  /// program, 2 off for the user (do not disturb), 3 off by the
  /// administrator, 4 off by the program's installation. Blocks up to 2 s on
  /// the desktop's service.
  [[nodiscard]] virtual std::expected<std::uint8_t, NotificationSettingError> notification_setting() = 0;
  /// Opens the desktop's own notification settings for the user, without
  /// waiting for them to close; false when the desktop has no program for
  /// them (nothing opens).
  [[nodiscard]] virtual bool open_notification_settings() = 0;
  /// Where a click on one of the program's listed entries goes, with the
  /// group and tag it was listed under; it runs on a thread of the
  /// desktop's own. Clicks made before a handler is set wait for it (the
  /// latest 64 of them). The Linux list's entries take no clicks.
  virtual void on_toast_activated(std::function<void(std::string group, std::uint64_t tag)> handler) {
    (void)handler;
  }
};

/// The most characters of a toast's title and of its body, after control
/// characters are taken out.
inline constexpr std::size_t k_toast_text_limit = 160;

/// `text` with every control character taken out (line breaks and tabs
/// too: nothing stands in for them) and cut to `k_toast_text_limit`
/// characters at a character boundary; with `markup`, `&`, `<` and `>`
/// escaped so the text shows as given.
[[nodiscard]] std::string clean_toast_text(std::string_view text, bool markup);

/// The desktop's notification service (`org.freedesktop.Notifications` on
/// the session bus) and GNOME's do-not-disturb switch
/// (`org.gnome.desktop.notifications` `show-banners`), with the program's
/// own entry among GNOME's applications (`application-children`, and
/// `enable` of `org.gnome.desktop.notifications.application` at
/// `/org/gnome/desktop/notifications/application/veska-desktop/`). `schema_dir` replaces
/// the system's schema folders, as for the animations setting. Its
/// notification settings are GNOME's panel, `gnome-control-center
/// notifications` (a fixed command line) started by `start`; without a
/// starter nothing opens.
[[nodiscard]] std::shared_ptr<DesktopIntegration> desktop_notifications(
    std::optional<std::filesystem::path> schema_dir = std::nullopt, ProgramStarter start = {});

}  // namespace veska::platform
