// The secondary windows whose existence is part of the root view's state:
// the call's pop-out and floating overlay, the media viewer and the window
// the settings are shown in. Each handler forgets or records its window, so
// the interface never points at a window that is gone.

#include <utility>

#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {

bool ChatPreview::on_main_window_close_requested(ViewContext& cx) {
  // The overlay closes and a popped-out call comes back before the window goes.
  on_voice_overlay_close_requested(cx);
  if (call_windows && call_windows->popout) on_call_popout_close_requested(cx);
  return true;
}

void ChatPreview::on_call_popout_close_requested(ViewContext& cx) {
  // The window is already closing: only the state goes back to the main window.
  if (call_windows) {
    call_windows->popout.reset();
    call_windows->docked = true;
  }
  sync_voice_overlay(cx);
  cx.notify();
}

void ChatPreview::on_voice_overlay_close_requested(ViewContext&) {
  if (!call_windows) return;
  call_windows->overlay.reset();
  call_windows->overlay_opening = false;
}

void ChatPreview::on_voice_overlay_open_failed(ViewContext&) {
  // No stale opening mark: the next call state change opens it again.
  if (call_windows) call_windows->overlay_opening = false;
}

void ChatPreview::on_media_viewer_opened(quirn::WindowId window, ViewContext& cx) {
  if (message_tools) {
    message_tools->media_viewer_window = window;
    message_tools->media_viewer_opening = false;
  }
  cx.notify();
}

void ChatPreview::on_media_viewer_close_requested(ViewContext& cx) {
  // The window is already closing: only the state forgets it.
  if (message_tools) {
    message_tools->viewer = MediaViewerSlot{};
    message_tools->media_viewer_window.reset();
  }
  cx.notify();
}

void ChatPreview::on_settings_window_closed(quirn::WindowId window, protocol::Uuid account, std::string account_text,
                                            ViewContext& cx) {
  if (!settings_open) return;
  // Only the settings still shown in that window, for that account, close.
  const auto shown_in = settings_window ? std::optional<std::uint64_t>(settings_window->handle_low |
                                                                      std::uint64_t{settings_window->handle_high} << 32U)
                                        : (main_window ? std::optional<std::uint64_t>(main_window->value) : std::nullopt);
  const bool same_window = shown_in == window.value;
  const bool same_account = online && online->session && online->session->account_id() == account &&
                            online->session->account_id().to_string() == account_text;
  if (!same_window || !same_account) return;
  settings_open = false;
  settings_window.reset();
  settings_pages_built = false;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
