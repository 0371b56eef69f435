#pragma once

// Mouse messages of the UI windows as the framework's pointer events: presses
// and releases with their click counts, moves with the held button, wheel
// turns, hover and leave, and the window's own caption buttons when the
// framework leaves their clicks alone. Interface thread only.

#include <windows.h>

#include <optional>

namespace veska::windows_backend {

struct WindowsWindowState;

/// A mouse message's handling: the answer, or nothing for DefWindowProcW;
/// nothing at all for a message that is not a mouse message.
[[nodiscard]] std::optional<std::optional<LRESULT>> handle_mouse_message(WindowsWindowState& state, UINT message,
                                                                       WPARAM wparam, LPARAM lparam);

/// The pointer left the window (also when a move or size loop ends).
void handle_mouse_leave(WindowsWindowState& state);

}  // namespace veska::windows_backend
