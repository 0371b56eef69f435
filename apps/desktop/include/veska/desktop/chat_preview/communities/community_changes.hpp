#pragma once

/// A community change as the root view sends it: what its answer is applied
/// against, and whom a member action is about.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "veska/client_core/communities/admin_change.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview::communities {

/// Captured when a change starts, for its answer.
struct ChangeContext {
  std::uint64_t epoch = 0;
  /// The community the change is about (none: a new one, or unknown).
  std::optional<std::size_t> community;
  /// The identity of the profile card on top (none: no card was open).
  std::optional<protocol::Uuid> card;
  /// The change takes the community away from the user.
  bool removes_community = false;
  /// The form that sent the change stays open once it succeeded.
  bool keep_form = false;
  /// The invitation a revoke takes out of its community's list once done.
  std::optional<protocol::Uuid> revoked_invitation;
  /// A room's rule stored on its own: the room keeps it once done.
  std::optional<client_core::communities::SetRoomPermission> stored_rule;
};

/// One member of a community's member list: a server member by account id,
/// a member of the local example by display name.
struct MemberRef {
  std::optional<protocol::Uuid> account;
  std::string display_name;
};

/// Whether the form that sent `change` stays open once it succeeded: a
/// role change, an unban, a revoked link and a single room rule keep it;
/// everything else closes it.
[[nodiscard]] bool keeps_form_open(const client_core::communities::AdminChange& change);

/// The community a change names directly, and the room a room change names.
[[nodiscard]] std::optional<protocol::Uuid> change_community_id(const client_core::communities::AdminChange& change);
[[nodiscard]] std::optional<protocol::Uuid> change_room_id(const client_core::communities::AdminChange& change);

}  // namespace veska::desktop::chat_preview::communities
