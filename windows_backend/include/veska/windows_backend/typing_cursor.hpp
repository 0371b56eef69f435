#pragma once

/// The pointer hidden while the user types: the platform hides it over the
/// window under it when a key press is dispatched, and the window the
/// pointer next moves in shows it again with its own cursor. The flag is
/// shared by the platform and its windows. Windows only; interface thread.

#include <atomic>
#include <cstdint>
#include <span>

namespace veska::windows_backend {

class TypingCursor {
 public:
  /// Hides the pointer when it is over one of `windows` (HWNDs); the first
  /// call after the pointer was shown counts, later ones do nothing. The
  /// flag goes to hidden either way, as the framework asked.
  void hide_until_mouse_moves(std::span<const std::uint64_t> windows);
  /// The pointer moved in a window: shown again with `cursor` (the window's
  /// HCURSOR; 0 for none).
  void mouse_moved(std::uint64_t cursor);
  /// The pointer left a window or a window was deactivated: counted as
  /// shown again; the system shows the pointer there by itself.
  void reset() { m_shown.store(true); }
  [[nodiscard]] bool is_shown() const { return m_shown.load(); }

 private:
  std::atomic<bool> m_shown = true;
};

}  // namespace veska::windows_backend
