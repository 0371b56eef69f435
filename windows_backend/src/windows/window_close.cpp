#include "veska/windows_backend/window_close.hpp"

#include <windows.h>

namespace veska::windows_backend {

bool post_close_request(std::uint64_t native_handle) noexcept {
  if (native_handle == 0) return false;
  HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(native_handle));
  return PostMessageW(window, WM_CLOSE, 0, 0) != 0;
}

}  // namespace veska::windows_backend
