#include "veska/desktop/chat_preview/records/communities.hpp"

namespace veska::desktop::chat_preview::communities {

bool room_viewable(const RoomEntry& room, GuildRole role) {
  if (room.deleted) return false;
  if (room.server != RoomServer::Local) return true;
  const std::uint8_t view = room.permissions[static_cast<std::size_t>(role) % room.permissions.size()].view;
  if (view == 1) return true;
  return view == 2 && (!room.is_private || role == GuildRole::Owner || role == GuildRole::Admin);
}

}  // namespace veska::desktop::chat_preview::communities
