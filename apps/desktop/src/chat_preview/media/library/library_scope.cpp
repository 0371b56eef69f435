#include "veska/desktop/chat_preview/media/library/library_scope.hpp"

#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview::media::library {

namespace {

constexpr std::uint8_t k_direct_scope = 0;
constexpr std::uint8_t k_community_scope = 1;
constexpr std::uint8_t k_room_scope = 2;

const CommunityEntry* shown_community(const ChatPreview& view, std::size_t index) {
  if (index >= view.communities.size()) return nullptr;
  const CommunityEntry& community = view.communities[index];
  if (community.hidden || community.pending_deletion()) return nullptr;
  return &community;
}

bool voice_room(const RoomEntry& room) { return room.voice || room.server == RoomServer::Voice; }

bool direct_shown(const ChatPreview& view, std::size_t chat) {
  return chat < view.chats.size() && view.chats[chat].direct.has_value() && !view.is_chat_blocked(chat);
}

}  // namespace

std::vector<std::size_t> library_scope_chats(const ChatPreview& view, const LibraryScope& scope) {
  std::vector<std::size_t> chats;
  if (scope.kind == k_direct_scope) {
    if (direct_shown(view, scope.index)) chats.push_back(scope.index);
    return chats;
  }
  const CommunityEntry* community = shown_community(view, scope.index);
  if (community == nullptr) return chats;
  const GuildRole role = effective_own_role(*community);
  const auto listed = [&](const RoomEntry& room) { return communities::room_viewable(room, role) && !voice_room(room); };
  if (scope.kind == k_community_scope) {
    for (const RoomEntry& room : community->rooms) {
      if (listed(room)) chats.push_back(room.chat_index);
    }
  } else if (scope.kind == k_room_scope && scope.sub_index < community->rooms.size()) {
    if (listed(community->rooms[scope.sub_index])) chats.push_back(community->rooms[scope.sub_index].chat_index);
  }
  return chats;
}

bool library_scope_accessible(const ChatPreview& view, const LibraryScope& scope) {
  if (scope.kind == k_direct_scope) {
    const bool panel_on_chat = view.message_tools && view.message_tools->peer_panel &&
                               view.message_tools->peer_panel->chat == scope.index;
    return panel_on_chat && direct_shown(view, scope.index);
  }
  const CommunityEntry* community = shown_community(view, scope.index);
  if (community == nullptr) return false;
  if (scope.kind == k_community_scope) return true;
  if (scope.kind != k_room_scope || scope.sub_index >= community->rooms.size()) return false;
  return communities::room_viewable(community->rooms[scope.sub_index], effective_own_role(*community));
}

}  // namespace veska::desktop::chat_preview::media::library
