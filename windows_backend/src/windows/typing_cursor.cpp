#include "veska/windows_backend/typing_cursor.hpp"

#include <windows.h>

#include <algorithm>

namespace veska::windows_backend {

void TypingCursor::hide_until_mouse_moves(std::span<const std::uint64_t> windows) {
  if (!m_shown.exchange(false)) return;
  POINT at{};
  if (!GetCursorPos(&at)) return;
  HWND under = WindowFromPoint(at);
  if (under == nullptr) return;
  // The top-level window under the pointer: a child control counts as its window.
  const auto top = reinterpret_cast<std::uintptr_t>(GetAncestor(under, GA_ROOT));
  if (std::ranges::find(windows, top) != windows.end()) SetCursor(nullptr);
}

void TypingCursor::mouse_moved(std::uint64_t cursor) {
  if (m_shown.exchange(true)) return;
  SetCursor(reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(cursor)));
}

}  // namespace veska::windows_backend
