#pragma once

/// The small rules of the Windows dispatcher and message window that need no
/// Windows header: error codes, the private message numbers and the timer due
/// time. They are built and tested on every platform.

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace veska::windows_backend {

/// A Windows error as an HRESULT (0x8007xxxx for an error code of the thread).
struct Hresult {
  std::uint32_t value = 0;
  friend bool operator==(Hresult, Hresult) = default;
};

/// HRESULT_FROM_WIN32: a positive code c becomes 0x80070000 | (c & 0xFFFF);
/// zero and codes that are negative as 32-bit values stay as they are.
[[nodiscard]] constexpr Hresult hresult_from_win32(std::uint32_t code) {
  if (static_cast<std::int32_t>(code) <= 0) return Hresult{code};
  return Hresult{0x80070000u | (code & 0xFFFFu)};
}

/// "0x80070005": how an HRESULT appears in log records.
[[nodiscard]] std::string to_string(Hresult result);

/// The backend's private messages to the platform message window. wParam is
/// always the platform's validation number.
inline constexpr std::uint32_t k_wm_user = 0x0400;
inline constexpr std::uint32_t k_msg_close_one_window = k_wm_user + 2;
/// WM_BACKEND_RUN_TASKS: the main-thread queue has work; lParam is 0.
inline constexpr std::uint32_t k_msg_main_thread_tasks = k_wm_user + 3;
inline constexpr std::uint32_t k_msg_dock_menu_action = k_wm_user + 4;
inline constexpr std::uint32_t k_msg_keyboard_layout_changed = k_wm_user + 6;
inline constexpr std::uint32_t k_msg_gpu_devices_recreated = k_wm_user + 7;
inline constexpr std::uint32_t k_msg_displays_changed = k_wm_user + 10;

/// True for the private messages of the message window, whose wParam must
/// carry the validation number; 1029, 1032 and 1033 are not among them.
[[nodiscard]] constexpr bool is_message_window_custom_message(std::uint32_t message) {
  return message == k_msg_close_one_window || message == k_msg_main_thread_tasks ||
         message == k_msg_dock_menu_action || message == k_msg_keyboard_layout_changed ||
         message == k_msg_gpu_devices_recreated || message == k_msg_displays_changed;
}

/// The due time of a one-shot thread-pool timer for a delay: the delay in
/// whole 100-ns units, negated (a relative time). A delay below 100 ns, or a
/// negative one, gives 0, which fires at once. Any duration type is taken and
/// computed in 128 bits, so a delay of several hundred years is exact and one
/// beyond the largest count of units saturates at it instead of wrapping.
template <class Rep, class Period>
  requires std::is_integral_v<Rep>
[[nodiscard]] constexpr std::int64_t relative_due_time(std::chrono::duration<Rep, Period> delay) {
  constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
  const __int128 units = static_cast<__int128>(delay.count()) * Period::num * 10'000'000 / Period::den;
  if (units <= 0) return 0;
  if (units > k_max) return -k_max;
  return -static_cast<std::int64_t>(units);
}

}  // namespace veska::windows_backend
