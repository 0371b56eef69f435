#include "veska/windows_backend/window_attention.hpp"

#include <windows.h>

namespace veska::windows_backend {

bool request_attention(std::uint64_t native_handle) noexcept {
  HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(native_handle));
  if (window == nullptr || !IsWindow(window) || GetActiveWindow() == window) return false;
  FLASHWINFO flash{};
  flash.cbSize = sizeof(flash);
  flash.hwnd = window;
  flash.dwFlags = FLASHW_ALL;
  flash.uCount = 1;
  flash.dwTimeout = 0;
  // The answer only tells whether the caption was drawn active before: no failure to report.
  FlashWindowEx(&flash);
  return true;
}

}  // namespace veska::windows_backend
