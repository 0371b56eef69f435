#pragma once

/// The main window's icon in the notification area. While the icon is
/// shown, closing the window only hides it; a click on the icon shows or
/// hides the window, and its menu opens the window ("Открыть Veska") or
/// quits the program ("Выйти из Veska") through the window's usual close.
/// The icon comes back when Explorer restarts, and a taskbar that is not
/// there yet is waited for (a retry every 1.5 s, 20 times, after which the
/// window is shown so it is never left hidden without an icon). Windows only.

#include <cstdint>

namespace veska::windows_backend {

/// The icon's callback message, and the show request of a later copy.
inline constexpr std::uint32_t k_tray_callback_message = 0x8034;
inline constexpr std::uint32_t k_show_instance_message = 0x8035;
/// The menu's commands and the retry timer on the main window.
inline constexpr std::uint16_t k_tray_open_command = 47745;
inline constexpr std::uint16_t k_tray_exit_command = 47746;
inline constexpr std::uintptr_t k_tray_retry_timer = 47747;

/// Installs the icon on `window` (an HWND), once per window; every failure
/// leaves the window as it was, without an icon. With `restore_maximized`
/// the window's next show is maximised.
void install_tray_icon(std::uint64_t window, bool restore_maximized);

}  // namespace veska::windows_backend
