#pragma once

/// A screen share shown alone, filling a window that shows the call (the
/// main window or the call's pop-out) and the display: the received picture
/// or the own preview, a hint while there is none, and a small bar with the
/// frame rate and the exit button. Escape or the button leaves it; the
/// window leaves full screen again when entering switched it, and the
/// keyboard goes back where it was. Interface thread only; every operation
/// does nothing without the call surface's state.

#include <optional>

#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/platform_window.hpp"

namespace veska::quirn {
class ElementContext;
class Window;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview::calls {

/// Shows the call's screen share full screen in `window`, remembering what
/// had the keyboard there and whether the window was full screen already.
void enter_screen_fullscreen(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// Leaves the view when it belongs to `window`: an open call pop-up closes
/// first, the window leaves full screen when entering switched it, and the
/// saved focus comes back.
void exit_screen_fullscreen(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// Leaves the view in whichever window holds it (a hang-up, wherever the
/// press came from); the window's full screen and focus as on exit.
void exit_screen_fullscreen_anywhere(ChatPreview& view, ViewContext& cx);
/// Forgets the view when it is shown in `window`, which is going away:
/// nothing of that window is restored.
void forget_screen_fullscreen_of(ChatPreview& view, quirn::WindowId window);
/// Leaves whichever full-screen mode the call has in `window`: this view,
/// else the call's own mode (the controls show again); false when neither was on.
bool exit_call_fullscreen(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// The view for `window`; none when it is not shown there. A view that no
/// longer makes sense (nothing shared any more, the call hidden, another
/// chat selected, the call moved to or from its pop-out) is left here.
[[nodiscard]] std::optional<quirn::AnyElement> render_screen_fullscreen(ChatPreview& view, quirn::Window& window,
                                                                        quirn::ElementContext& ecx, ViewContext& cx);
/// Closes the call surface's open pop-up (the participant menu, else the
/// invitation picker) in `window`; whether one was open.
bool dismiss_call_popover(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// Fills the root's full-screen slot and the stage's full-screen hook.
void install_screen_fullscreen(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::calls
