// Whom a mention in a community text room may name.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"

namespace veska::desktop::chat_preview {

const std::vector<chat_rules::MentionCandidate>& communities::mention_candidates(
    const ChatPreview& view, std::size_t chat, std::vector<chat_rules::MentionCandidate>& made) {
  made.clear();
  if (chat >= view.chats.size() || !view.chats[chat].may_write || !view.chats[chat].room) return made;
  if (const auto fixed = view.community_view->mention_candidate_lists.find(chat);
      fixed != view.community_view->mention_candidate_lists.end()) {
    return fixed->second;
  }
  const RoomLink link = *view.chats[chat].room;
  if (link.community >= view.communities.size()) return made;
  const CommunityEntry& community = view.communities[link.community];
  if (link.room >= community.rooms.size() || community.hidden || community.pending_deletion()) return made;
  const RoomEntry& room = community.rooms[link.room];
  if (room.deleted || room.voice) return made;
  const GuildRole own = effective_own_role(community);
  // A local room's view rules decide; the service lists only rooms the user sees.
  const bool local_room = room.server == RoomServer::Local;
  if (local_room && !communities::room_viewable(room, own)) return made;
  if (!community.is_local() && (own == GuildRole::Owner || own == GuildRole::Admin)) {
    made.push_back({protocol::Uuid{}, "Все участники канала", "все", true});
  }
  for (const MemberEntry& member : community.members) {
    if (member.is_self || member.user_name.empty()) continue;
    if (local_room && !communities::room_viewable(room, member.role)) continue;
    // Members read from the service come folded; others are folded here.
    if (member.mention_names.get() == nullptr) {
      made.emplace_back(member.account_id.value_or(protocol::Uuid{}), member.display_name, member.user_name, false);
    } else {
      made.emplace_back(member.account_id.value_or(protocol::Uuid{}), member.display_name, member.user_name, false,
                        member.mention_names);
    }
  }
  return made;
}

}  // namespace veska::desktop::chat_preview
