#pragma once

/// The desktop's top-level windows as the window manager announces them
/// (EWMH): the process of the active window, the processes owning a window
/// the taskbar lists, and a process's window icon. Other programs write
/// these properties: every read is bounded and a window that goes away
/// mid-read is simply left out. Xlib-free.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace veska::linux_backend {

struct EwmhListing {
  std::optional<std::uint32_t> active_pid;
  std::set<std::uint32_t> window_pids;
};

/// 32 × 32 pixels, rows top to bottom, red, green, blue and straight alpha.
using EwmhIcon = std::array<std::uint8_t, 32 * 32 * 4>;

/// At most this many listed windows are read.
inline constexpr std::size_t k_ewmh_window_limit = 4096;

/// A connection of its own to the X server; safe to use from any thread
/// (one read at a time).
class EwmhWindows {
 public:
  /// None when the display (`DISPLAY` when null) cannot be opened.
  [[nodiscard]] static std::unique_ptr<EwmhWindows> open(const char* display_name = nullptr);
  ~EwmhWindows();
  EwmhWindows(const EwmhWindows&) = delete;
  EwmhWindows& operator=(const EwmhWindows&) = delete;

  /// `_NET_ACTIVE_WINDOW`'s and `_NET_CLIENT_LIST`'s processes by
  /// `_NET_WM_PID`; windows in state `_NET_WM_STATE_SKIP_TASKBAR` count for
  /// neither.
  [[nodiscard]] EwmhListing list();
  /// The `_NET_WM_ICON` image of a listed window of `pid` nearest 32 px,
  /// scaled to 32 × 32; none without one.
  [[nodiscard]] std::optional<EwmhIcon> icon(std::uint32_t pid);

  struct State;

 private:
  explicit EwmhWindows(std::unique_ptr<State> state);
  std::mutex m_mutex;
  std::unique_ptr<State> m_state;
};

}  // namespace veska::linux_backend
