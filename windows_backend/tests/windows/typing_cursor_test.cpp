// The pointer hidden while typing, under Wine: hidden only over our own
// windows, once per key press run, and back with the window's cursor when it moves.

#include "veska/windows_backend/typing_cursor.hpp"

#include <windows.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "windows/window_handle.hpp"

namespace veska::windows_backend {
namespace {

HWND make_window(int x) {
  static const ATOM window_class = [] {
    WNDCLASSW description{};
    description.lpfnWndProc = DefWindowProcW;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = L"Veska::TypingCursorTest";
    return RegisterClassW(&description);
  }();
  EXPECT_NE(window_class, 0);
  HWND window = CreateWindowExW(WS_EX_TOPMOST, L"Veska::TypingCursorTest", L"", WS_POPUP, x, 0, 200, 200, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  return window;
}

TEST(TypingCursor, HiddenOverOurWindowUntilThePointerMoves) {
  HWND ours = make_window(0);
  HWND other = make_window(300);
  ASSERT_NE(ours, nullptr);
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  const std::vector<std::uint64_t> windows{window_handle(ours)};
  TypingCursor cursor;

  ASSERT_TRUE(SetCursorPos(100, 100));
  SetCursor(arrow);
  cursor.hide_until_mouse_moves(windows);
  EXPECT_FALSE(cursor.is_shown());
  EXPECT_EQ(GetCursor(), nullptr);
  cursor.mouse_moved(reinterpret_cast<std::uintptr_t>(arrow));  // the window's own cursor comes back
  EXPECT_TRUE(cursor.is_shown());
  EXPECT_EQ(GetCursor(), arrow);

  // Over a window that is not ours the pointer stays, but the flag follows the request.
  ASSERT_TRUE(SetCursorPos(400, 100));
  cursor.hide_until_mouse_moves(windows);
  EXPECT_FALSE(cursor.is_shown());
  EXPECT_EQ(GetCursor(), arrow);

  // A second press before any move does nothing more; leaving shows it.
  ASSERT_TRUE(SetCursorPos(100, 100));
  cursor.hide_until_mouse_moves(windows);
  EXPECT_EQ(GetCursor(), arrow);
  cursor.reset();
  EXPECT_TRUE(cursor.is_shown());
  DestroyWindow(ours);
  DestroyWindow(other);
}

}  // namespace
}  // namespace veska::windows_backend
