// Whether the user looks at the main window: kept from its activation and
// hidden state, read by the banners (which wait while it is in front), the
// presence and the reading refresh; coming back into view reads the
// selected conversation.

#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {

void reading::update_window_attention(ChatPreview& view, bool active, bool hidden, ViewContext& cx) {
  // Offline the flag keeps its value: nothing there shows banners.
  if (view.online) view.banners_suppressed = active && !hidden;
  const quirn::Instant now = cx.app().foreground_executor().now();
  if (hidden) {
    view.attention->left_since.reset();
    view.attention->window_shown = false;
    view.window_attended = false;
  } else if (active) {
    if (!view.window_attended) view.attention->attended_since = now;
    view.attention->left_since.reset();
    view.attention->window_shown = true;
    view.window_attended = true;
  } else {
    if (view.window_attended) view.attention->left_since = now;
    view.attention->window_shown = true;
    view.window_attended = false;
  }
  view.main_window_visible = !hidden;
  message_tools::server::note_presence_window(view, !hidden, active, cx);
}

void reading::track_window_attention(ChatPreview& root_view, quirn::Window& window, ViewContext& cx) {
  const std::uint64_t handle = window.platform_window().native_handle();
  root_view.main_window_handle = handle != 0 ? std::optional<std::uint64_t>(handle) : std::nullopt;
  root_view.main_window_focused = window.is_active();
  update_window_attention(root_view, window.is_active(), window.is_hidden(), cx);
  root_view.subscriptions.push_back(
      cx.observe_window_activation(window, [](ChatPreview& view, quirn::Window& changed, ViewContext& vcx) {
        update_window_attention(view, changed.is_active(), changed.is_hidden(), vcx);
        if (view.window_attended) {
          read_selected_chat_on_attention(view, vcx);
          run_operation(view.media_operations->ensure_downloads_task, view, vcx);
        }
        on_main_window_activated(view, changed, vcx);
        vcx.notify();
      }));
  root_view.subscriptions.push_back(
      cx.observe_window_visibility(window, [](ChatPreview& view, quirn::Window& changed, ViewContext& vcx) {
        update_window_attention(view, changed.is_active(), changed.is_hidden(), vcx);
        if (view.window_attended) {
          read_selected_chat_on_attention(view, vcx);
          run_operation(view.media_operations->ensure_downloads_task, view, vcx);
        }
        sync_voice_overlay(view, vcx);
      }));
}

void reading::read_selected_chat_on_attention(ChatPreview& view, ViewContext& cx) {
  if (!view.selected_chat) return;
  const std::size_t chat = *view.selected_chat;
  if (message_tools::server::chat_server_supports_reading_state(view, chat)) {
    // The seen rows move the server's read position from here on.
    cx.notify();
    return;
  }
  VESKA_VERIFY(chat < view.chats.size());
  const ChatEntry& entry = view.chats[chat];
  if (entry.room) {
    // Only a text room shown in its own community's list: its window is
    // loaded again, and the newest page marks it read now that it is seen.
    const RoomLink link = *entry.room;
    if (view.selected_community != link.community || link.community >= view.communities.size()) return;
    const CommunityEntry& community = view.communities[link.community];
    if (link.room >= community.rooms.size() || community.hidden || community.pending_deletion()) return;
    const RoomEntry& room = community.rooms[link.room];
    if (room.deleted || room.voice || room.kind != k_room_text) return;
    run_operation(view.communities_operations->mark_room_read, view, link.community, link.room, cx);
    return;
  }
  if (!entry.direct || view.selected_community) return;
  const auto pending = view.pending_read_positions.find(chat);
  if (pending == view.pending_read_positions.end()) return;
  const protocol::Position position = pending->second;
  view.pending_read_positions.erase(pending);
  send_read_position(view, chat, position, cx);
}

}  // namespace veska::desktop::chat_preview
