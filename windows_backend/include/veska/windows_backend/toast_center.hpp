#pragma once

/// The system's notification centre as the program uses it: a notifier per
/// application identity that shows toasts from an XML document and takes
/// them away again, the user's permission and notification mode, and the
/// removal of a group. One port for both users of toasts: the messenger's
/// notification list (in the platform module) and the framework's system
/// notifications (the Windows platform); the system's side is the Windows
/// runtime's toast manager, which Wine lacks, so both are tested against
/// fakes of this port. No Windows type appears here.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veska::windows_backend {

/// One toast as the notification centre is given it.
struct ToastEntry {
  /// The toast's XML document; its first and second `text` elements are
  /// filled with `title` and `body` as the elements' inner text (so the
  /// document escapes them).
  std::wstring document;
  std::wstring title;
  std::wstring body;
  std::wstring tag;
  /// None when empty.
  std::wstring group;
  /// Whether the system's own banner is switched off, so the toast only
  /// stays in the notification centre.
  bool suppress_popup = true;
};

/// Which step of showing a toast the notification centre refused.
enum class ToastStep : std::uint8_t {
  /// The document, its texts, the toast, its tag, its group or its click handler.
  Build,
  /// Switching the system's own banner off.
  SilencePopup,
  /// The notifier took no toast.
  Show,
};

/// A toast the notifier showed, for taking it away again.
class ShownToast {
 public:
  virtual ~ShownToast() = default;
};

/// Runs on a thread of the system's each time the user clicks the toast: the
/// activation's arguments (a button's), none for the toast itself.
using ToastClick = std::function<void(std::optional<std::wstring> arguments)>;

/// A notifier of one application identity.
class ToastNotifierPort {
 public:
  virtual ~ToastNotifierPort() = default;
  /// The user's permission for the identity: 0 allowed, 1 off for the
  /// program, 2 off for the user, 3 off by policy, 4 off by the installation;
  /// or the system's error code.
  [[nodiscard]] virtual std::expected<std::int32_t, std::int32_t> setting() = 0;
  /// Shows `entry`; `activated` runs for each click on it.
  [[nodiscard]] virtual std::expected<std::shared_ptr<ShownToast>, ToastStep> show(const ToastEntry& entry,
                                                                                  ToastClick activated) = 0;
  /// Takes a toast this notifier showed away; the system's error code otherwise.
  [[nodiscard]] virtual std::expected<void, std::int32_t> hide(const ShownToast& toast) = 0;
};

class ToastCenter {
 public:
  virtual ~ToastCenter() = default;
  /// A new notifier for `app_id` (empty: the package's own identity), or the
  /// system's error code.
  [[nodiscard]] virtual std::expected<std::unique_ptr<ToastNotifierPort>, std::int32_t> notifier(
      std::wstring_view app_id) = 0;
  /// The user's notification mode: 0 unrestricted, otherwise priority-only,
  /// alarms-only or focus; or the system's error code.
  [[nodiscard]] virtual std::expected<std::int32_t, std::int32_t> notification_mode() = 0;
  /// Takes every toast of `group` of `app_id` out of the notification centre.
  virtual void remove_group(std::wstring_view group, std::wstring_view app_id) = 0;
};

/// The system's notification centre, over the Windows runtime's toast
/// manager and XML document (activated on the calling thread, which joins
/// the process's multithreaded apartment when it has none).
[[nodiscard]] std::shared_ptr<ToastCenter> system_toast_center();

}  // namespace veska::windows_backend
