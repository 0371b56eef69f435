/*
 * Decides whether a role can see a room, and turns an invitation's end in milliseconds into a time
 * point. Both results depend on the arguments alone.
 */
#include "veska/desktop/chat_preview/records/communities.hpp"

#include <chrono>

namespace veska::desktop::chat_preview::communities {

bool room_viewable(const RoomEntry& room, GuildRole role) {
  if (room.deleted) return false;
  if (room.server != RoomServer::Local) return true;
  // The modulo keeps the index inside the table for an out-of-range role.
  const std::uint8_t view = room.permissions[static_cast<std::size_t>(role) % room.permissions.size()].view;
  if (view == 1) return true;
  return view == 2 && (!room.is_private || role == GuildRole::Owner || role == GuildRole::Admin);
}

// Nullopt means no end or one outside the calendar; store_invitation_link tests its input first to
// tell them apart.
std::optional<std::chrono::sys_time<std::chrono::milliseconds>> invitation_expiry(std::optional<std::int64_t> ms) {
  using namespace std::chrono;
  if (!ms) return std::nullopt;
  const sys_time<milliseconds> at{milliseconds(*ms)};
  const year_month_day day{floor<days>(at)};
  if (!day.ok() || day.year() < year::min() || day.year() > year::max()) return std::nullopt;
  // Outside the calendar's years the day count wraps around: compare back.
  if (sys_days(day) != floor<days>(at)) return std::nullopt;
  return at;
}

}  // namespace veska::desktop::chat_preview::communities
