#pragma once

// The Windows build's notification list: silent toasts in the notification
// centre under the program's own identity, grouped per account, and the
// clicks on them. The notification centre itself sits behind `ToastCenter`
// so that what the program does around it (the sender's registration, the
// texts, the tags, the Russian errors, the clicks) is tested where Windows'
// runtime classes are missing, as under Wine. No Windows type appears here.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veska/platform/desktop_integration.hpp"

namespace veska::platform {

/// The program's application identity in the notification centre.
inline constexpr std::wstring_view k_toast_app_id = L"Veska.Desktop";

/// One toast as the notification centre is given it.
struct ToastEntry {
  /// The toast's XML document, with two empty text lines to fill.
  std::wstring document;
  /// The lines, cleaned, for the document's first and second text element.
  std::wstring title;
  std::wstring body;
  std::wstring tag;
  std::wstring group;
};

/// Which step of showing a toast the notification centre refused.
enum class ToastStep : std::uint8_t {
  /// The document, its texts, the toast, its tag or its group.
  Build,
  /// Switching the system's own banner off.
  SilencePopup,
  /// The notifier took no toast.
  Show,
};

/// A notifier of one application identity.
class ToastNotifierPort {
 public:
  virtual ~ToastNotifierPort() = default;
  /// The user's permission for the identity: 0 allowed, 1 off for the
  /// program, 2 off for the user, 3 off by policy, 4 off by the installation;
  /// or the system's error code.
  [[nodiscard]] virtual std::expected<std::int32_t, std::int32_t> setting() = 0;
  /// Shows `entry` with its banner switched off; `activated` runs, on a
  /// thread of the system's, each time the user clicks the toast.
  [[nodiscard]] virtual std::optional<ToastStep> show(const ToastEntry& entry, std::function<void()> activated) = 0;
};

class ToastCenter {
 public:
  virtual ~ToastCenter() = default;
  /// A new notifier for `app_id`, or the system's error code.
  [[nodiscard]] virtual std::expected<std::unique_ptr<ToastNotifierPort>, std::int32_t> notifier(
      std::wstring_view app_id) = 0;
  /// The user's notification mode: 0 unrestricted, otherwise priority-only,
  /// alarms-only or focus; or the system's error code.
  [[nodiscard]] virtual std::expected<std::int32_t, std::int32_t> notification_mode() = 0;
  /// Takes every toast of `group` of `app_id` out of the notification centre.
  virtual void remove_group(std::wstring_view group, std::wstring_view app_id) = 0;
};

/// The system's notification centre, over its runtime classes.
[[nodiscard]] std::shared_ptr<ToastCenter> system_toast_center();

/// The toast's tag: `sequence` in lower-case hexadecimal without leading zeros.
[[nodiscard]] std::wstring toast_tag(std::uint64_t sequence);

/// Makes sure Windows knows the program as a toast sender (the icon file
/// under LOCALAPPDATA, the identity's three registry values) and asks
/// `center` for the identity's notifier; the Russian reason otherwise.
[[nodiscard]] std::expected<std::unique_ptr<ToastNotifierPort>, std::string_view> toast_notifier(
    ToastCenter& center, std::wstring_view app_id);

/// Lists one silent toast under `group`, tagged `sequence`, whose click
/// runs `activated`: true when listed, false when the user forbids toasts
/// (no failure), the Russian reason when it could not be listed.
[[nodiscard]] std::expected<bool, std::string_view> show_windows_toast(ToastCenter& center, std::string_view group,
                                                                       std::uint64_t sequence, std::string_view title,
                                                                       std::string_view body,
                                                                       std::function<void()> activated);

/// The notification list over `center`.
[[nodiscard]] std::shared_ptr<DesktopIntegration> windows_toasts(std::shared_ptr<ToastCenter> center);

}  // namespace veska::platform
