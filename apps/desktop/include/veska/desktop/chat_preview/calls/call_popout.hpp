#pragma once

/// The call in a window of its own: the pop-out toggle and the way back,
/// the window's title, and the root view of that window, which draws the
/// root view's call surface, its dialog layer and the settings opened from
/// the call from the same state.
/// Interface thread only.

#include <string>

#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/input.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/quirn/subscription.hpp"

namespace veska::quirn {
class ElementContext;
class Window;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview::calls {

/// "Veska — " and the call's conversation, or "Veska — звонок" outside the chat list.
[[nodiscard]] std::string call_popout_title(const ChatPreview& view);

/// The pop-out toggle: from the pop-out window it brings the call back;
/// otherwise it raises the pop-out window, or opens one (leaving the call's
/// full screen the toggle entered first).
void toggle_call_popout(ChatPreview& view, bool in_popout, quirn::Window& window, ViewContext& cx);
/// Removes the pop-out window `window` once the current update has ended; one already gone is left alone.
void remove_call_popout_window(ViewContext& cx, quirn::WindowId window);
/// Brings the call back into the main window and removes the pop-out window.
void close_call_popout(ChatPreview& view, ViewContext& cx);
/// A key pressed in the pop-out window. With the settings open there, Escape
/// steps back in them and other keys are left alone. Otherwise Escape closes
/// one layer a press (the call's menu, then its dialog, then the window's full
/// screen); Shift+F10, not repeated, opens the call's menu at the window's
/// centre. True when the key was taken.
bool on_call_popout_key(ChatPreview& view, const quirn::KeyDownEvent& event, quirn::Window& window, ViewContext& cx);
/// The call's pictures move to another window: every window lets them go
/// at the end of this update, and the window that shows them next uploads them.
void release_call_pictures(ChatPreview& view, ViewContext& cx);

/// The root view of the pop-out window.
class CallPopoutView {
 public:
  using Cx = quirn::Context<CallPopoutView>;
  /// Observes `chat` for the view's life: its changes redraw `window`, and
  /// the end of the call removes it.
  CallPopoutView(quirn::Entity<ChatPreview> chat, quirn::WindowId window, Cx& cx);
  quirn::AnyElement render(quirn::ElementContext& ecx, Cx& cx);

  quirn::Entity<ChatPreview> chat;
  quirn::FocusHandle focus_handle;

 private:
  quirn::WindowId m_window;
  quirn::Subscription m_observation;
};

}  // namespace veska::desktop::chat_preview::calls
