// Opening a conversation: which chats are refused, the order in which the
// previous conversation's state is torn down, the selection recorded and the
// new conversation's loads started (its opening reading target first).

#include <algorithm>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/ui/text_input.hpp"

#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/voice_messages.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The direct peer of `entry` when the own account is one of its two members.
std::optional<protocol::Uuid> direct_peer(const ChatEntry& entry, const protocol::Uuid& own) {
  if (!entry.direct) return std::nullopt;
  if (entry.direct->first_member == own) return entry.direct->second_member;
  if (entry.direct->second_member == own) return entry.direct->first_member;
  return std::nullopt;
}

}  // namespace

bool reading::is_chat_blocked(const ChatPreview& view, std::size_t chat) {
  if (chat >= view.chats.size()) return false;
  const ChatEntry& entry = view.chats[chat];
  if (!entry.direct) return false;
  if (view.online && view.online->session && !entry.favourites) {
    if (const auto peer = direct_peer(entry, view.online->session->account_id());
        peer && direct_chats::is_peer_blocked(view, *peer))
      return true;
  }
  const ConversationStatus status = entry.direct->status;
  return status == ConversationStatus::BlockedByYou || status == ConversationStatus::BlockedByPeer;
}

bool reading::chat_selection_refused(const ChatPreview& root_view, std::size_t chat) {
  const ChatEntry& entry = root_view.chats[chat];
  if (entry.direct) {
    if (root_view.online && root_view.online->session && !entry.favourites) {
      const auto peer = direct_peer(entry, root_view.online->session->account_id());
      if (peer && direct_chats::is_peer_blocked(root_view, *peer)) return true;
    }
    // A peer who blocked the user still shows the history.
    return entry.direct->status == ConversationStatus::BlockedByYou;
  }
  if (!entry.room) return false;
  VESKA_VERIFY(entry.room->community < root_view.communities.size());
  const CommunityEntry& community = root_view.communities[entry.room->community];
  // A suspended server community shows nothing but itself.
  if (entry.room->room >= community.rooms.size() || community.hidden || community.pending_deletion()) return true;
  const RoomEntry& room = community.rooms[entry.room->room];
  if (room.deleted) return true;
  if (!community.is_local()) return false;
  const GuildRole role = effective_own_role(community);
  const auto rank = static_cast<std::size_t>(role);
  const std::uint8_t view = room.permissions[std::min<std::size_t>(rank, room.permissions.size() - 1)].view;
  // 2: everyone while the room is open, only owners and admins once private.
  return view == 0 || (view == 2 && role > GuildRole::Admin && room.is_private);
}

void reading::select_chat(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (chat >= view.chats.size() || chat_selection_refused(view, chat)) return;
  if (view.selected_chat != chat) run_operation(view.voice_messages_operations->cancel_voice_recording, view, cx);
  if (view.message_tools) {
    view.message_tools->reset_conversation_state();
    message_tools::state::invalidate_message_lookups(view, cx);
    if (view.message_tools->find_in_chat_input) set_input_text(cx.app(), view.message_tools->find_in_chat_input, "");
  }
  // The chat being left closes its composer's pending undo group.
  if (view.selected_chat && *view.selected_chat < view.chats.size() && *view.selected_chat != chat) {
    close_input_undo_group(cx.app(), message_tools::composer::chat_composer_input(view, *view.selected_chat));
  }
  view.search_palette_open = false;
  view.profile_stack.clear();
  if (view.chat_search_input) {
    cx.update_entity(*view.chat_search_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      if (!input.text().empty()) input.set_text("", ui::InputWindow{}, icx);
    });
  }
  const bool same = view.selected_chat == chat;
  // The chat list's tab stop goes to the row just opened.
  view.chat_list_cursor.reset();
  save_reading_place(view, chat);
  ++view.selection_generation;
  view.selected_chat = chat;
  if (const auto& room = view.chats[chat].room) {
    view.selected_community = room->community;
  } else {
    view.selected_community.reset();
  }
  // Without the server's reading state the newest page opens the chat at
  // the place the user left it, when one was kept.
  if (!same && view.chats[chat].direct && !message_tools::server::chat_server_supports_reading_state(view, chat)) {
    if (auto found = view.reading.find(chat); found != view.reading.end() && found->second.saved_place.anchored) {
      const ListPlace& place = found->second.saved_place;
      found->second.scroll_request = ScrollRequest{.kind = 1, .position = place.position, .offset_px = place.offset_px};
    }
  }
  if (view.online) {
    run_operation(view.direct_chats_operations->publish_watch_interest, view, cx);
    if (!same) jump_in_history(view, chat, reading::k_jump_open, 0, cx);
    run_operation(view.direct_chats_operations->start_batch_refresh, view, cx);
    run_operation(view.voice_messages_operations->refresh_voice_message_policy, view, cx);
  }
  if (view.chats[chat].may_write) {
    view.pending_focus = message_tools::composer::chat_composer_input(view, chat);
  } else {
    view.refocus_view = true;
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
