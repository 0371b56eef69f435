#pragma once

// The Windows build's notification list: silent toasts in the notification
// centre under the program's own identity, grouped per account, and the
// clicks on them. The notification centre itself is the Windows platform's
// `ToastCenter` port, so that what the program does around it (the sender's
// registration, the texts, the tags, the Russian errors, the clicks) is
// tested where Windows' runtime classes are missing, as under Wine. No
// Windows type appears here.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veska/platform/desktop_integration.hpp"
#include "veska/windows_backend/toast_center.hpp"

namespace veska::platform {

/// The program's application identity in the notification centre.
inline constexpr std::wstring_view k_toast_app_id = L"Veska.Desktop";

/// The notification centre's port, which the Windows platform shares.
using windows_backend::ShownToast;
using windows_backend::system_toast_center;
using windows_backend::ToastCenter;
using windows_backend::ToastClick;
using windows_backend::ToastEntry;
using windows_backend::ToastNotifierPort;
using windows_backend::ToastStep;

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
