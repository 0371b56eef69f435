#pragma once

// The window procedure's door to the input handlers: keyboard, mouse and
// input-method messages of a UI window. Interface thread only.

#include <windows.h>

#include <optional>

namespace veska::windows_backend {

struct WindowsWindowState;

/// An input message's handling: the answer, or nothing for DefWindowProcW;
/// nothing at all for a message that is not an input message.
[[nodiscard]] std::optional<std::optional<LRESULT>> handle_input_message(WindowsWindowState& state, UINT message,
                                                                       WPARAM wparam, LPARAM lparam);

/// WM_ACTIVATE's input and accessibility steps.
void handle_activate(WindowsWindowState& state, bool active);

/// The window was created or the system's mouse settings changed: the
/// double-click time and rectangle and the wheel settings are read again.
void read_input_settings(WindowsWindowState& state);

}  // namespace veska::windows_backend
