// Attention for a window under Wine: flashed when another window is in
// front, nothing for the active one.

#include "veska/windows_backend/window_attention.hpp"

#include <windows.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "windows/window_handle.hpp"

namespace veska::windows_backend {
namespace {

// Two shown windows of one class share the test's thread; one is made active, and
// request_attention's answer is compared for each, then for a handle whose window is gone and for
// zero.
HWND make_attention_window() {
  // Registered on the first call only: a second RegisterClassW under the same name would fail and
  // return 0.
  static const ATOM window_class = [] {
    WNDCLASSW description{};
    description.lpfnWndProc = DefWindowProcW;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = L"Veska::AttentionTest";
    return RegisterClassW(&description);
  }();
  // ASSERT_NE cannot stand in a function that returns a value, so callers check the window for
  // null.
  EXPECT_NE(window_class, 0);
  HWND window = CreateWindowExW(0, L"Veska::AttentionTest", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(window, SW_SHOW);
  return window;
}

TEST(WindowAttention, OnlyAWindowThatIsNotActiveFlashes) {
  HWND behind = make_attention_window();
  HWND front = make_attention_window();
  ASSERT_NE(behind, nullptr);
  ASSERT_NE(front, nullptr);
  // The active window is per thread, so both windows must belong to this one.
  SetActiveWindow(front);
  ASSERT_EQ(GetActiveWindow(), front);
  EXPECT_TRUE(request_attention(window_handle(behind)));
  EXPECT_FALSE(request_attention(window_handle(front)));
  DestroyWindow(behind);
  DestroyWindow(front);
  EXPECT_FALSE(request_attention(window_handle(behind))) << "a destroyed window";
  EXPECT_FALSE(request_attention(0));
}

}  // namespace
}  // namespace veska::windows_backend
