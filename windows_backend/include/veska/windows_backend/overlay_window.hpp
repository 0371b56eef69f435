#pragma once

/// A small floating window the program places itself (the call overlay):
/// placed where the program asks except while the user drags it, and the
/// program told where a drag left it. Windows only; interface thread.

#include <functional>

#include "veska/quirn/geometry.hpp"
#include "veska/windows_backend/windows_display.hpp"

namespace veska::windows_backend {

/// Where a drag left the window: its top-left corner (logical pixels of the
/// display it is on now) and that display.
using OverlayMoved = std::move_only_function<void(quirn::Point, const WindowsDisplay&)>;

/// Watches the window's move and size loops (its subclass 2) until it is
/// destroyed; false when the subclass could not be installed.
bool track_overlay_moves(void* window, OverlayMoved moved);

/// Moves and sizes the window to `bounds` (logical pixels of the monitor's
/// display) without activating it; nothing for a window not tracked, during
/// a drag, or when the monitor cannot be read.
void place_overlay_window(void* window, void* monitor, quirn::Bounds bounds);

}  // namespace veska::windows_backend
