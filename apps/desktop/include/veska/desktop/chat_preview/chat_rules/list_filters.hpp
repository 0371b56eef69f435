#pragma once

/// Walks over the root view's lists that pick entries for other screens:
/// the contacts the community invitation dialog offers, the community the
/// voice menu's invite picker invites into, and the attachments of a message
/// being sent that the service already holds, each with its GIF flag. Each
/// walk keeps its place and gives one entry per call.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/attachment_item.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview::chat_rules {

/// The direct chats whose peer may be invited into a community.
struct InviteContactWalk {
  std::span<const ChatEntry> chats;
  /// The signed-in account.
  protocol::Uuid own_account;
  /// The search text, lower-cased by the caller; empty matches every contact.
  std::string query;
  std::size_t position = 0;
};
struct InviteContact {
  const ChatEntry* entry = nullptr;
  protocol::Uuid peer;
};
/// The next direct chat with another person that may be written to, has
/// seen activity and whose title or user name (Unicode lower case) holds
/// the query; none at the end.
[[nodiscard]] std::optional<InviteContact> next_invite_contact(InviteContactWalk& walk);

/// The communities the invite picker invites into, by their server, and
/// the one community asked for (none: every such community).
struct InviteCommunityWalk {
  std::span<const CommunityEntry> communities;
  client_core::session::AccountKey account;
  std::optional<protocol::Uuid> community;
  std::size_t position = 0;
};
struct InviteCommunity {
  const CommunityEntry* entry = nullptr;
  protocol::Uuid community_id;
};
/// The next shown server community of the key in which the user may invite
/// (owner, administrator, or invites open to members), in list order.
[[nodiscard]] std::optional<InviteCommunity> next_invite_community(InviteCommunityWalk& walk);

/// The attachments of a message being sent.
struct OutgoingAttachmentWalk {
  std::span<const AttachmentItem> attachments;
  /// Whether the chat's server announced the GIF catalog.
  GifCatalog catalog = GifCatalog::Absent;
  std::size_t position = 0;
};
struct OutgoingAttachment {
  protocol::Uuid id;
  std::string name;
  std::shared_ptr<const client_core::dm::Attachment> record;
  bool animated = false;
  bool gif = false;
};
/// The next attachment the service already holds (local files still to be
/// uploaded are passed over), with its GIF flag; none at the end.
[[nodiscard]] std::optional<OutgoingAttachment> next_outgoing_attachment(OutgoingAttachmentWalk& walk);

}  // namespace veska::desktop::chat_preview::chat_rules
