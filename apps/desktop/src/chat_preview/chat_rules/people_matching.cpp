#include "veska/desktop/chat_preview/chat_rules/people_matching.hpp"

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/predicates.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::desktop::chat_preview::chat_rules {
namespace {

std::string_view without_leading_at_signs(std::string_view text) {
  while (text.starts_with('@')) text.remove_prefix(1);
  return text;
}

bool member_matches(MemberMatchWalk& walk, const MemberEntry& member) {
  const MentionNames* folded = member.mention_names.get();
  // Members of the local example are few and carry no folded names.
  MentionNames made;
  if (folded == nullptr) {
    made = MentionNames::fold(member.display_name, member.user_name);
    folded = &made;
  }
  std::string_view name = folded->display_name;
  if (member.is_self) {
    if (!walk.own_folded) walk.own_folded = protocol::to_lower_full(walk.own_display_name);
    name = *walk.own_folded;
  }
  if (folded_contains(name, walk.query)) return true;
  return !folded->user_name.empty() && folded_contains(folded->user_name, without_leading_at_signs(walk.query));
}

}  // namespace

const MemberEntry* next_member_match(MemberMatchWalk& walk) {
  while (walk.position < walk.members.size()) {
    const MemberEntry& member = walk.members[walk.position++];
    if (walk.staff_only && member.role == k_role_member) continue;
    if (member_matches(walk, member)) return &member;
  }
  return nullptr;
}

std::optional<MemberMatch> next_member_match_at(MemberMatchWalk& walk) {
  if (walk.yielded >= walk.limit) return std::nullopt;
  while (walk.position < walk.members.size()) {
    const std::size_t at = walk.position++;
    if (member_matches(walk, walk.members[at])) {
      ++walk.yielded;
      return MemberMatch{at, &walk.members[at]};
    }
  }
  return std::nullopt;
}

const MentionCandidate* next_matching_mention(MentionMatchWalk& walk) {
  if (walk.yielded >= walk.limit) return nullptr;
  while (walk.position < walk.candidates.size()) {
    const MentionCandidate& candidate = walk.candidates[walk.position++];
    if (candidate.matches(walk.query)) {
      ++walk.yielded;
      return &candidate;
    }
  }
  return nullptr;
}

bool draft_key_belongs_to(const ChatPreview& view, std::string_view key,
                          const client_core::session::AccountKey& account) {
  if (key.size() <= 2) return false;
  const auto own_session = [&] {
    return view.online && view.online->session != nullptr && view.online->session->account_key() == account;
  };
  if (key.starts_with(k_dm_draft_prefix)) return own_session();
  if (!key.starts_with(k_room_draft_prefix)) return false;
  const auto id = protocol::Uuid::parse(key.substr(k_room_draft_prefix.size()));
  if (!id || id->is_nil()) return false;
  for (const CommunityEntry& community : view.communities) {
    if (community.is_local()) continue;
    for (const RoomEntry& room : community.rooms) {
      if (!room.server_room) continue;
      const auto room_id = protocol::Uuid::parse(*room.server_room);
      if (room_id && *room_id == *id) return community.server_key && *community.server_key == account;
    }
  }
  return own_session();
}

std::optional<std::string> next_unlisted_draft_key(DraftKeyWalk& walk) {
  if (walk.keys == nullptr || walk.view == nullptr) return std::nullopt;
  auto at = walk.last ? walk.keys->upper_bound(*walk.last) : walk.keys->begin();
  for (; at != walk.keys->end(); ++at) {
    if (walk.leave_out != nullptr && walk.leave_out->contains(*at)) continue;
    if (!draft_key_belongs_to(*walk.view, *at, walk.account)) continue;
    walk.last = *at;
    return *at;
  }
  walk.last.reset();
  walk.keys = nullptr;
  return std::nullopt;
}

}  // namespace veska::desktop::chat_preview::chat_rules
