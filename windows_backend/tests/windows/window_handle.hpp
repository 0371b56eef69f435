#pragma once

// A window's handle as the platform layer passes it around.

#include <windows.h>

#include <cstdint>

namespace veska::windows_backend {

inline std::uint64_t window_handle(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

}  // namespace veska::windows_backend
