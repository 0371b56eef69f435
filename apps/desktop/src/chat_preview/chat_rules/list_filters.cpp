/*
 * Hands out the next matching chat, community or attachment, one per call. The walk object carries
 * the position, which moves past an entry before it is judged, so a call resumes after the
 * previous result and a finished walk keeps returning empty. Contact and community results point
 * at the walked entries, which must outlive them.
 */
#include "veska/desktop/chat_preview/chat_rules/list_filters.hpp"

#include "veska/protocol/unicode.hpp"

namespace veska::desktop::chat_preview::chat_rules {

namespace {

// Only the text is lowered, so the query must already be in lower case: "ann" is found in "Anna",
// "Ann" is not.
bool holds_query(std::string_view text, const std::string& query) {
  return protocol::to_lower_full(text).find(query) != std::string::npos;
}

}  // namespace

std::optional<InviteContact> next_invite_contact(InviteContactWalk& walk) {
  while (walk.position < walk.chats.size()) {
    const ChatEntry& entry = walk.chats[walk.position++];
    if (!entry.direct || entry.favourites || !entry.may_write) continue;
    const DirectChat& direct = *entry.direct;
    protocol::Uuid peer;
    // The peer is whichever member is not the own account; a conversation that holds the own
    // account on neither side is skipped.
    if (direct.first_member == walk.own_account) {
      peer = direct.second_member;
    } else if (direct.second_member == walk.own_account) {
      peer = direct.first_member;
    } else {
      continue;
    }
    // A conversation with oneself is never an invitation contact.
    if (peer == walk.own_account || direct.last_activity_ms <= 0) continue;
    if (walk.query.empty() || holds_query(entry.title, walk.query) || holds_query(direct.username, walk.query)) {
      return InviteContact{&entry, peer};
    }
  }
  return std::nullopt;
}

std::optional<InviteCommunity> next_invite_community(InviteCommunityWalk& walk) {
  while (walk.position < walk.communities.size()) {
    const CommunityEntry& entry = walk.communities[walk.position++];
    if (entry.is_local() || entry.hidden) continue;
    // The key is dereferenced unchecked, which relies on local entries having been passed over
    // just above.
    if (*entry.server_key != walk.account || (walk.community && entry.community_id != *walk.community)) continue;
    if (may_invite(entry.own_role, entry.members_may_invite)) {
      return InviteCommunity{&entry, entry.community_id};
    }
  }
  return std::nullopt;
}

std::optional<OutgoingAttachment> next_outgoing_attachment(OutgoingAttachmentWalk& walk) {
  while (walk.position < walk.attachments.size()) {
    const AttachmentItem& item = walk.attachments[walk.position++];
    // A local file is uploaded first; only the service's records go out as they are.
    if (item.server == nullptr) continue;
    OutgoingAttachment out;
    out.id = item.server->id;
    // An animated item without a media file name falls back to its ordinary name.
    out.name = item.animated && item.media_file_name ? *item.media_file_name : item.name;
    out.record = item.server;
    out.animated = item.animated;
    out.gif = item.treat_as_gif(walk.catalog);
    return out;
  }
  return std::nullopt;
}

}  // namespace veska::desktop::chat_preview::chat_rules
