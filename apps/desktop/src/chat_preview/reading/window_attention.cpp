// Whether the user looks at the main window: kept from its activation and
// hidden state, read by the banners (which wait while it is in front), the
// presence and the reading refresh; coming back into view reads the
// selected conversation.

#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {

void ChatPreview::update_window_attention(bool active, bool hidden, ViewContext& cx) {
  // Offline the flag keeps its value: nothing there shows banners.
  if (online) banners_suppressed = active && !hidden;
  const quirn::Instant now = cx.app().foreground_executor().now();
  if (hidden) {
    left_since.reset();
    window_shown = false;
    window_attended = false;
  } else if (active) {
    if (!window_attended) attended_since = now;
    left_since.reset();
    window_shown = true;
    window_attended = true;
  } else {
    if (window_attended) left_since = now;
    window_shown = true;
    window_attended = false;
  }
  main_window_visible = !hidden;
  note_presence_window(!hidden, active, cx);
}

void ChatPreview::track_window_attention(quirn::Window& window, ViewContext& cx) {
  const std::uint64_t handle = window.platform_window().native_handle();
  main_window_handle = handle != 0 ? std::optional<std::uint64_t>(handle) : std::nullopt;
  main_window_focused = window.is_active();
  update_window_attention(window.is_active(), window.is_hidden(), cx);
  subscriptions.push_back(cx.observe_window_activation(window, [](ChatPreview& view, quirn::Window& changed,
                                                                  ViewContext& vcx) {
    view.update_window_attention(changed.is_active(), changed.is_hidden(), vcx);
    if (view.window_attended) {
      view.read_selected_chat_on_attention(vcx);
      view.ensure_downloads_task(vcx);
    }
    view.on_main_window_activated(changed, vcx);
    vcx.notify();
  }));
  subscriptions.push_back(cx.observe_window_visibility(window, [](ChatPreview& view, quirn::Window& changed,
                                                                  ViewContext& vcx) {
    view.update_window_attention(changed.is_active(), changed.is_hidden(), vcx);
    if (view.window_attended) {
      view.read_selected_chat_on_attention(vcx);
      view.ensure_downloads_task(vcx);
    }
    view.sync_voice_overlay(vcx);
  }));
}

void ChatPreview::read_selected_chat_on_attention(ViewContext& cx) {
  if (!selected_chat) return;
  const std::size_t chat = *selected_chat;
  if (chat_server_supports_reading_state(chat)) {
    // The seen rows move the server's read position from here on.
    cx.notify();
    return;
  }
  VESKA_VERIFY(chat < chats.size());
  const ChatEntry& entry = chats[chat];
  if (entry.room) {
    // Rooms are marked read by the community room lists once they keep
    // their read positions.
    return;
  }
  if (!entry.direct || selected_community) return;
  const auto pending = pending_read_positions.find(chat);
  if (pending == pending_read_positions.end()) return;
  const protocol::Position position = pending->second;
  pending_read_positions.erase(pending);
  send_read_position(chat, position, cx);
}

}  // namespace veska::desktop::chat_preview
