// The secondary windows whose existence is part of the root view's state:
// the call's pop-out and floating overlay and the media viewer (the settings
// keep their own window-closed observer). Each handler forgets or records its
// window, so the interface never points at a window that is gone.

#include <utility>

#include "veska/desktop/chat_preview/calls/call_popout.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/screen_fullscreen.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

bool reading::on_main_window_close_requested(ChatPreview& view, ViewContext& cx) {
  // The overlay closes and a popped-out call comes back before the window goes.
  on_voice_overlay_close_requested(view, cx);
  if (view.call_surface_state && view.call_surface_state->popout_window) on_call_popout_closed(view, cx);
  return true;
}

void reading::on_call_popout_closed(ChatPreview& view, ViewContext& cx) {
  // The window is already closing: only the state goes back to the main window.
  if (view.call_surface_state && view.call_surface_state->popout_window) {
    calls::CallSurfaceState& state = *view.call_surface_state;
    calls::forget_screen_fullscreen_of(view, state.popout_window->window);
    state.popout_window.reset();
    state.docked = true;
    // The menu belonged to the window that goes; back in the main window the
    // controls show at once and the chromes switch without a fade.
    state.participant_menu.open = false;
    state.controls_visible = true;
    state.controls_visibility_counter = 0;
    // The pictures sat in the closed window's atlas; the main window uploads its own.
    calls::release_call_pictures(view, cx);
  }
  sync_voice_overlay(view, cx);
  cx.notify();
}

void reading::on_voice_overlay_close_requested(ChatPreview& view, ViewContext&) {
  if (!view.call_surface_state) return;
  view.call_surface_state->voice_overlay_window.reset();
  view.call_surface_state->voice_overlay_opening = false;
}

void reading::on_voice_overlay_open_failed(ChatPreview& view, ViewContext&) {
  // No stale opening mark: the next call state change opens it again.
  if (view.call_surface_state) view.call_surface_state->voice_overlay_opening = false;
}

void reading::on_media_viewer_opened(ChatPreview& view, quirn::WindowId window, ViewContext& cx) {
  if (view.message_tools) {
    view.message_tools->media_viewer_window = window;
    view.message_tools->media_viewer_opening = false;
  }
  cx.notify();
}

void reading::on_media_viewer_close_requested(ChatPreview& view, ViewContext& cx) {
  // The window is already closing: only the state forgets it.
  if (view.message_tools) {
    view.message_tools->viewer = MediaViewerSlot{};
    view.message_tools->media_viewer_window.reset();
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
