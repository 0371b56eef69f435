#pragma once

/// A real window manager for window tests: openbox started on the test's X
/// server (the one `DISPLAY` names) for the life of an object, and a probe
/// that tells whether the manager has taken the pointer (a move or resize it
/// runs). Xlib-free, so a test includes it anywhere.

#include <sys/types.h>

#include <chrono>

namespace veska::linux_backend::testing {

/// The manager and the X server are processes of their own: on a loaded
/// two-core machine either may wait many seconds for a core. A wait ends as
/// soon as its condition holds; the limit only stops one that never would.
inline constexpr std::chrono::seconds k_window_manager_wait_limit{60};

/// openbox on the test's server for the life of the object.
class Openbox {
 public:
  Openbox();
  ~Openbox();
  Openbox(const Openbox&) = delete;
  Openbox& operator=(const Openbox&) = delete;

  /// Waits (on the server, within the wait limit) until the manager has taken the screen
  /// and its event loop answers.
  [[nodiscard]] bool wait_until_running() const;
  /// Stops and continues the manager's process: a manager that answers late,
  /// as on a loaded machine, while the server goes on delivering what it does
  /// not hold back for it.
  void pause() const;
  void resume() const;

 private:
  pid_t m_pid = 0;
};

/// A connection of its own to the test's server, asking whether some client
/// holds the pointer grab. It asks for a grab on a window that is not mapped:
/// the server answers AlreadyGrabbed while another client holds the pointer
/// and GrabNotViewable otherwise, so the probe never takes the grab itself (a
/// taken grab, however brief, makes the manager's own grab fail, and then it
/// drops the move).
class PointerGrabProbe {
 public:
  PointerGrabProbe();
  ~PointerGrabProbe();
  PointerGrabProbe(const PointerGrabProbe&) = delete;
  PointerGrabProbe& operator=(const PointerGrabProbe&) = delete;

  /// Whether the connection to the server is open.
  [[nodiscard]] bool connected() const { return m_display != nullptr; }
  [[nodiscard]] bool grabbed_elsewhere() const;

 private:
  void* m_display = nullptr;
  unsigned long m_unmapped = 0;
};

}  // namespace veska::linux_backend::testing
