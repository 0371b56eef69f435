#pragma once

/// The contacts part of a community invitation card: which of the user's
/// direct contacts the card's current link was sent to, and how far each
/// send got. The card's status line is the card's own (`ProfileCard::status`).

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview {

/// Changes whenever a new link is stored in the card: a send started under
/// an older token belongs to a link the card no longer shows.
using InvitationToken = std::array<std::uint8_t, 16>;

/// How far the link's send to one contact got: never sent (or the last send
/// failed), on its way, sent.
enum class InviteSendState : std::uint8_t { Ready, Sending, Sent };

/// One marked contact: the client message id its sends go out with (a retry
/// reuses it, so the service stores the invitation once) and its state.
struct InvitationContact {
  protocol::Uuid client_message_id;
  InviteSendState state = InviteSendState::Ready;
  friend bool operator==(const InvitationContact&, const InvitationContact&) = default;
};

/// Which link the card holds: none issued yet, one without an end, one
/// that expires, or one that can no longer be used.
enum class InvitationLinkState : std::uint8_t { None, Permanent, Expiring, Unusable };

/// The invitation card's link, its identity token and its marked contacts,
/// keyed by the user's direct conversation with each; the contacts are
/// emptied with the card's status whenever a new link is stored.
struct InvitationContacts {
  /// The invitation is into a voice room rather than into the community.
  bool voice_room = false;
  InvitationLinkState link_state = InvitationLinkState::None;
  /// An expiring link's end, in milliseconds since the Unix epoch (UTC).
  std::int64_t expiry_ms = 0;
  /// The link as text: the message a contact is sent.
  std::string link_text;
  InvitationToken identity_token{};
  std::map<protocol::DmKey, InvitationContact> marked;
  friend bool operator==(const InvitationContacts&, const InvitationContacts&) = default;
};

}  // namespace veska::desktop::chat_preview
