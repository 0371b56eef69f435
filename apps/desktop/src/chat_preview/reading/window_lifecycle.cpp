// The secondary windows whose existence is part of the root view's state:
// the call's pop-out and floating overlay, the media viewer and the window
// the settings are shown in. Each handler forgets or records its window, so
// the interface never points at a window that is gone.

#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"

namespace veska::desktop::chat_preview {

bool reading::on_main_window_close_requested(ChatPreview& view, ViewContext& cx) {
  // The overlay closes and a popped-out call comes back before the window goes.
  on_voice_overlay_close_requested(view, cx);
  if (view.call_windows && view.call_windows->popout) on_call_popout_close_requested(view, cx);
  return true;
}

void reading::on_call_popout_close_requested(ChatPreview& view, ViewContext& cx) {
  // The window is already closing: only the state goes back to the main window.
  if (view.call_windows) {
    view.call_windows->popout.reset();
    view.call_windows->docked = true;
  }
  sync_voice_overlay(view, cx);
  cx.notify();
}

void reading::on_voice_overlay_close_requested(ChatPreview& view, ViewContext&) {
  if (!view.call_windows) return;
  view.call_windows->overlay.reset();
  view.call_windows->overlay_opening = false;
}

void reading::on_voice_overlay_open_failed(ChatPreview& view, ViewContext&) {
  // No stale opening mark: the next call state change opens it again.
  if (view.call_windows) view.call_windows->overlay_opening = false;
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

void reading::on_settings_window_closed(ChatPreview& view, quirn::WindowId window, protocol::Uuid account,
                                        std::string account_text, ViewContext& cx) {
  if (!view.settings_open) return;
  // Only the settings still shown in that window, for that account, close.
  const auto shown_in = view.settings_window
                            ? std::optional<std::uint64_t>(view.settings_window->handle_low |
                                                           std::uint64_t{view.settings_window->handle_high} << 32U)
                            : (view.main_window ? std::optional<std::uint64_t>(view.main_window->value) : std::nullopt);
  const bool same_window = shown_in == window.value;
  const bool same_account = view.online && view.online->session && view.online->session->account_id() == account &&
                            view.online->session->account_id().to_string() == account_text;
  if (!same_window || !same_account) return;
  view.settings_open = false;
  view.settings_window.reset();
  view.settings_pages_built = false;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
