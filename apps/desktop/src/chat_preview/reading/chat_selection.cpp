// Opening a conversation: which chats are refused, the order in which the
// previous conversation's state is torn down, the selection recorded and the
// new conversation's loads started (its opening reading target first).

#include <algorithm>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/ui/text_input.hpp"

#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/online.hpp"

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

bool ChatPreview::is_chat_blocked(std::size_t chat) const {
  if (chat >= chats.size()) return false;
  const ChatEntry& entry = chats[chat];
  if (!entry.direct) return false;
  if (online && online->session && !entry.favourites) {
    if (const auto peer = direct_peer(entry, online->session->account_id()); peer && is_peer_blocked(*peer)) return true;
  }
  const ConversationStatus status = entry.direct->status;
  return status == ConversationStatus::BlockedByYou || status == ConversationStatus::BlockedByPeer;
}

bool ChatPreview::chat_selection_refused(std::size_t chat) const {
  const ChatEntry& entry = chats[chat];
  if (entry.direct) {
    if (online && online->session && !entry.favourites) {
      const auto peer = direct_peer(entry, online->session->account_id());
      if (peer && is_peer_blocked(*peer)) return true;
    }
    // A peer who blocked the user still shows the history.
    return entry.direct->status == ConversationStatus::BlockedByYou;
  }
  if (!entry.room) return false;
  VESKA_VERIFY(entry.room->community < communities.size());
  const CommunityEntry& community = communities[entry.room->community];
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

void ChatPreview::select_chat(std::size_t chat, ViewContext& cx) {
  if (chat >= chats.size() || chat_selection_refused(chat)) return;
  if (selected_chat != chat) cancel_voice_recording(cx);
  if (message_tools) {
    message_tools->reset_conversation_state();
    invalidate_message_lookups();
    if (message_tools->find_in_chat_input) set_input_text(cx.app(), message_tools->find_in_chat_input, "");
  }
  // The chat being left closes its composer's pending undo group.
  if (selected_chat && *selected_chat < chats.size() && *selected_chat != chat) {
    cx.update_entity(chat_composer_input(*selected_chat), [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      (void)input.finish_undo_group(icx);
    });
  }
  search_palette_open = false;
  profile_stack.clear();
  if (chat_search_input) {
    cx.update_entity(*chat_search_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      if (!input.text().empty()) input.set_text("", ui::InputWindow{}, icx);
    });
  }
  const bool same = selected_chat == chat;
  save_reading_place(chat);
  ++selection_generation;
  selected_chat = chat;
  if (const auto& room = chats[chat].room) {
    selected_community = room->community;
  } else {
    selected_community.reset();
  }
  // Without the server's reading state the newest page opens the chat at
  // the place the user left it, when one was kept.
  if (!same && chats[chat].direct && !chat_server_supports_reading_state(chat)) {
    if (auto found = reading.find(chat); found != reading.end() && found->second.saved_place.anchored) {
      const ListPlace& place = found->second.saved_place;
      found->second.scroll_request = ScrollRequest{.kind = 1, .position = place.position, .offset_px = place.offset_px};
    }
  }
  if (online) {
    publish_watch_interest(cx);
    if (!same) jump_in_history(chat, reading::k_jump_open, 0, cx);
    start_batch_refresh(cx);
    refresh_voice_message_policy(cx);
  }
  if (chats[chat].may_write) {
    pending_focus = chat_composer_input(chat);
  } else {
    refocus_view = true;
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
