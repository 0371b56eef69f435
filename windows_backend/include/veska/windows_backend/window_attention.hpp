#pragma once

/// Asking for the user's attention for a window that is not in front: its
/// caption and task bar button flash once. Windows only.

#include <cstdint>

namespace veska::windows_backend {

/// Flashes the window whose HWND is `native_handle` once (caption and task
/// bar button, the system's rate) unless it is the calling thread's active
/// window, where the user already looks. Answers whether it flashed; false
/// for a null handle or a window that no longer exists.
bool request_attention(std::uint64_t native_handle) noexcept;

}  // namespace veska::windows_backend
