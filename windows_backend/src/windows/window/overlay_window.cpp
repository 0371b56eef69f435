/*
 * Reports where the user leaves an overlay window after dragging it, and places that window for
 * the program while no drag runs. A window subclass notes the corner when a move or size loop
 * begins, compares it when the loop ends and passes a changed position to the callback. One
 * heap-allocated state serves both sides: the subclass gets it as its reference data, placement
 * finds it through a window property. Placement therefore does nothing until tracking has been set
 * up, and the state lives until WM_NCDESTROY.
 */
#include "veska/windows_backend/overlay_window.hpp"

#include <windows.h>

#include <commctrl.h>

#include <optional>
#include <utility>

#include "windows/window/window_geometry.hpp"

namespace veska::windows_backend {
namespace {

constexpr UINT_PTR k_overlay_subclass = 2;
/// The window property that finds the tracking state of a window.
constexpr wchar_t k_overlay_property[] = L"VeskaOverlayMove";

struct OverlayMoveState {
  OverlayMoved moved;
  /// The window's top-left corner when a move or size loop began; present
  /// exactly while such a loop runs.
  std::optional<POINT> drag_start;
};

LRESULT CALLBACK overlay_move_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                            DWORD_PTR data) {
  auto* state = reinterpret_cast<OverlayMoveState*>(data);
  RECT rect{};
  switch (message) {
    case WM_ENTERSIZEMOVE:
      state->drag_start = GetWindowRect(window, &rect) ? std::optional(POINT{rect.left, rect.top}) : std::nullopt;
      break;
    case WM_EXITSIZEMOVE: {
      if (!GetWindowRect(window, &rect)) {
        // Even when the rectangle can't be read the drag is over; a start left behind would keep
        // blocking place_overlay_window.
        state->drag_start.reset();
        break;
      }
      // Cleared before the callback runs, so the callback may itself place the window.
      const std::optional<POINT> start = std::exchange(state->drag_start, std::nullopt);
      // Sizing by the right or bottom edge leaves the corner where it was and is not reported.
      if (!start || (start->x == rect.left && start->y == rect.top)) break;
      HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONULL);
      if (monitor == nullptr) break;
      const std::optional<WindowsDisplay> display = display_of_monitor(monitor);
      if (!display || !state->moved) break;
      const float scale = display->scale_factor;
      // Device to logical pixels: a left edge of 300 at scale 1.5 is reported as 200.
      state->moved({static_cast<float>(rect.left) / scale, static_cast<float>(rect.top) / scale}, *display);
      break;
    }
    case WM_NCDESTROY: {
      RemoveWindowSubclass(window, &overlay_move_subclass_proc, k_overlay_subclass);
      // The property goes before the state is freed, so no later lookup finds a dangling pointer.
      RemovePropW(window, k_overlay_property);
      const LRESULT result = DefSubclassProc(window, message, wparam, lparam);
      delete state;
      return result;
    }
    default:
      break;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

bool track_overlay_moves(void* window, OverlayMoved moved) {
  const HWND hwnd = static_cast<HWND>(window);
  // A second call for the same window returns false and keeps the first callback.
  if (GetPropW(hwnd, k_overlay_property) != nullptr) return false;
  auto* state = new OverlayMoveState{std::move(moved), std::nullopt};
  if (!SetPropW(hwnd, k_overlay_property, state)) {
    delete state;
    return false;
  }
  if (!SetWindowSubclass(hwnd, &overlay_move_subclass_proc, k_overlay_subclass, reinterpret_cast<DWORD_PTR>(state))) {
    RemovePropW(hwnd, k_overlay_property);
    delete state;
    return false;
  }
  return true;
}

void place_overlay_window(void* window, void* monitor, quirn::Bounds bounds) {
  const HWND hwnd = static_cast<HWND>(window);
  const auto* state = static_cast<const OverlayMoveState*>(GetPropW(hwnd, k_overlay_property));
  if (state == nullptr) return;
  // A window the user is dragging is never moved by the program.
  if (state->drag_start) return;
  const std::optional<WindowsDisplay> display = display_of_monitor(monitor);
  if (!display) return;
  const float scale = display->scale_factor;
  // Logical to device pixels, each value rounded by itself: an x of 100.5 at scale 1.5 is 150.75
  // and becomes 151.
  SetWindowPos(hwnd, nullptr, saturating_round(bounds.origin.x * scale), saturating_round(bounds.origin.y * scale),
               saturating_round(bounds.size.width * scale), saturating_round(bounds.size.height * scale),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace veska::windows_backend
