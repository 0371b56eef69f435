// Small queries the message surfaces share: the notification level of a
// room chat.

#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {

std::uint8_t ChatPreview::room_notification_level(std::size_t chat) const {
  constexpr std::uint8_t k_unknown = 255;
  if (chat >= chats.size() || !chats[chat].room) return k_unknown;
  const RoomLink& link = *chats[chat].room;
  if (link.community >= communities.size()) return k_unknown;
  const CommunityEntry& community = communities[link.community];
  if (link.room >= community.rooms.size() || community.hidden) return k_unknown;
  const RoomEntry& room = community.rooms[link.room];
  if (room.deleted) return k_unknown;
  return room.notification_level;
}

}  // namespace veska::desktop::chat_preview
