// Posting a close request to a real window (under Wine in the cross build):
// WM_CLOSE arrives through the queue, not inside the call, and a null or
// destroyed handle is refused.

#include "veska/windows_backend/window_close.hpp"

#include <windows.h>

#include <cstdint>

#include <gtest/gtest.h>

namespace veska::windows_backend {
namespace {

int g_close_messages = 0;

LRESULT CALLBACK counting_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    ++g_close_messages;
    return 0;  // the window stays, as a refusing should-close would keep it
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_window() {
  static const ATOM window_class = [] {
    WNDCLASSW description{};
    description.lpfnWndProc = counting_procedure;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = L"Veska::CloseRequestTest";
    return RegisterClassW(&description);
  }();
  EXPECT_NE(window_class, 0);
  return CreateWindowExW(0, L"Veska::CloseRequestTest", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

void drain(HWND window) {
  MSG message;
  while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

TEST(PostCloseRequest, ArrivesThroughTheQueue) {
  HWND window = make_window();
  ASSERT_NE(window, nullptr);
  drain(window);
  g_close_messages = 0;
  ASSERT_TRUE(post_close_request(reinterpret_cast<std::uintptr_t>(window)));
  EXPECT_EQ(g_close_messages, 0);
  drain(window);
  EXPECT_EQ(g_close_messages, 1);
  const auto handle = reinterpret_cast<std::uintptr_t>(window);
  DestroyWindow(window);
  EXPECT_FALSE(post_close_request(handle)) << "a destroyed window";
  EXPECT_FALSE(post_close_request(0));
}

}  // namespace
}  // namespace veska::windows_backend
