#pragma once

/// Asking a top-level window to close itself the way its close button does.
/// Windows only.

#include <cstdint>

namespace veska::windows_backend {

/// Posts WM_CLOSE (no parameters) to the window whose HWND is `native_handle`:
/// the window procedure later handles it like a click on the system close
/// button, so the window's should-close rule decides. Answers false for a null
/// handle or when posting failed (the window stays).
bool post_close_request(std::uint64_t native_handle) noexcept;

}  // namespace veska::windows_backend
