// The call overlay's window (under Wine in the cross build): placed where the
// program asks except during the user's drag, and the program told where a
// drag that moved it ended.

#include "veska/windows_backend/overlay_window.hpp"

#include <windows.h>

#include <cmath>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

namespace veska::windows_backend {
namespace {

LRESULT CALLBACK plain_overlay_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND open_plain_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = plain_overlay_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VeskaOverlayTest";
  RegisterClassExW(&window_class);
  return CreateWindowExW(WS_EX_TOOLWINDOW, window_class.lpszClassName, L"overlay", WS_POPUP, 10, 10, 100, 80, nullptr,
                         nullptr, window_class.hInstance, nullptr);
}

RECT rect_of(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

TEST(OverlayWindow, PlacedUnlessDraggedAndADragThatMovedItIsReported) {
  const HWND window = open_plain_window();
  ASSERT_NE(window, nullptr);
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
  const std::optional<WindowsDisplay> display = display_of_monitor(monitor);
  ASSERT_TRUE(display);
  const float scale = display->scale_factor;

  place_overlay_window(window, monitor, {{300, 200}, {120, 90}});
  EXPECT_EQ(rect_of(window).left, 10) << "a window not tracked is left alone";

  auto reports = std::make_shared<int>(0);
  std::optional<quirn::Point> moved_to;
  std::weak_ptr<int> alive = reports;
  ASSERT_TRUE(track_overlay_moves(window, [reports, &moved_to](quirn::Point point, const WindowsDisplay&) {
    ++*reports;
    moved_to = point;
  }));
  place_overlay_window(window, monitor, {{300, 200}, {120, 90}});
  RECT placed = rect_of(window);
  EXPECT_EQ(placed.left, std::lround(300 * scale));
  EXPECT_EQ(placed.right - placed.left, std::lround(120 * scale));

  // A drag that ends where it began reports nothing.
  SendMessageW(window, WM_ENTERSIZEMOVE, 0, 0);
  SendMessageW(window, WM_EXITSIZEMOVE, 0, 0);
  EXPECT_EQ(*reports, 0);

  // During a drag the program's placement waits; the drag's end is reported.
  SendMessageW(window, WM_ENTERSIZEMOVE, 0, 0);
  SetWindowPos(window, nullptr, 40, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);  // the user's drag
  place_overlay_window(window, monitor, {{500, 500}, {120, 90}});
  EXPECT_EQ(rect_of(window).left, 40) << "not moved under the user's pointer";
  SendMessageW(window, WM_EXITSIZEMOVE, 0, 0);
  EXPECT_EQ(*reports, 1);
  ASSERT_TRUE(moved_to);
  EXPECT_FLOAT_EQ(moved_to->x, 40 / scale);
  EXPECT_FLOAT_EQ(moved_to->y, 60 / scale);
  place_overlay_window(window, monitor, {{310, 210}, {120, 90}});
  EXPECT_EQ(rect_of(window).left, std::lround(310 * scale)) << "placed again once the drag ended";

  reports.reset();
  DestroyWindow(window);
  EXPECT_TRUE(alive.expired()) << "the callback goes with the window";
}

}  // namespace
}  // namespace veska::windows_backend
