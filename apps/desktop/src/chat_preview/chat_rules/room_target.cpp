#include "veska/desktop/chat_preview/chat_rules/room_target.hpp"

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"

namespace veska::desktop::chat_preview {
namespace chat_rules {

std::optional<RoomTarget> room_target_of(std::span<const ChatEntry> chats, std::span<const CommunityEntry> communities,
                                         const std::shared_ptr<const client_core::session::Session>& session,
                                         std::size_t chat) {
  if (chat >= chats.size() || !chats[chat].room) return std::nullopt;
  const RoomLink link = *chats[chat].room;
  if (link.community >= communities.size()) return std::nullopt;
  const CommunityEntry& community = communities[link.community];
  if (link.room >= community.rooms.size()) return std::nullopt;
  const RoomEntry& room = community.rooms[link.room];
  if (community.hidden || community.is_local()) return std::nullopt;
  if (room.deleted || !room.server_room) return std::nullopt;
  if (session == nullptr) return std::nullopt;
  if (!(*community.server_key == session->account_key())) return std::nullopt;
  auto room_id = protocol::Uuid::parse(*room.server_room);
  if (!room_id) return std::nullopt;
  return RoomTarget{*room_id, session, community.community_id};
}

}  // namespace chat_rules

std::optional<chat_rules::RoomTarget> chat_rules::server_room_target(const ChatPreview& view, std::size_t chat) {
  const std::shared_ptr<const client_core::session::Session> none;
  return chat_rules::room_target_of(view.chats, view.communities, view.online ? view.online->session : none, chat);
}

}  // namespace veska::desktop::chat_preview
