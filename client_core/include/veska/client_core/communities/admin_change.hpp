#pragma once

/// One management change of a community: its settings, members and bans,
/// invitation links, rooms, categories and room permissions. Each change is
/// one request (two on the compatibility path of `PatchCommunity`), its
/// answer checked against what was asked; a change the service applied
/// stays applied when its answer is then refused.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "veska/client_core/communities/community_answers.hpp"
#include "veska/client_core/communities/guild.hpp"
#include "veska/client_core/communities/invitation.hpp"
#include "veska/client_core/communities/room.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/communities/room_bodies.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::communities {

using protocol::Uuid;

/// The answer of a new invitation link: the token and short code beside the
/// invitation's own keys. "token" (required) and "short_code" belong to
/// this record; every other key is kept in order and read as an `Invitation`.
struct IssuedInvitation {
  std::string token;
  std::optional<std::string> short_code;
  Invitation invitation;

  [[nodiscard]] static std::expected<IssuedInvitation, protocol::json::ReadError> deserialize(std::string_view text);
  friend bool operator==(const IssuedInvitation&, const IssuedInvitation&) = default;
};

struct CreateCommunity {
  Uuid id;
  std::optional<bool> is_public;
  std::string name;
  std::string description;
  std::optional<GuildHeader> header_style;
  std::optional<bool> block_voice_messages;
};
struct CreateInvitation {
  Uuid guild;
  Uuid id;
  std::optional<std::uint16_t> max_uses;
  std::optional<std::uint16_t> expires_in_hours;
  std::optional<Uuid> room_id;
  std::optional<GuildRole> role;
};
struct UpdateCommunity {
  Uuid guild;
  std::string name;
  std::string description;
  std::optional<GuildHeader> header_style;
  std::optional<bool> block_voice_messages;
};
struct PatchCommunity {
  Uuid guild;
  /// The service accepts a partial update of a community.
  bool partial_update = false;
  std::optional<bool> is_public;
  std::optional<GuildHeader> header_style;
};
struct RemoveMember {
  Uuid guild;
  Uuid account;
};
struct SetMemberRole {
  Uuid guild;
  Uuid account;
  GuildRole role = GuildRole::Member;
};
struct SetBan {
  Uuid guild;
  Uuid account;
  bool banned = false;
};
struct RevokeInvitation {
  Uuid guild;
  Uuid invitation;
};
struct CreateRoom {
  Uuid guild;
  Uuid id;
  RoomKind kind = RoomKind::Text;
  RoomLayout layout;
  RoomConfiguration settings;
};
struct UpdateRoom {
  Uuid room;
  RoomConfiguration settings;
  std::optional<RoomLayout> layout;
};
struct SetRoomLayout {
  Uuid room;
  RoomLayout layout;
};
struct DeleteRoom {
  Uuid room;
};
struct CreateCategory {
  Uuid guild;
  Uuid id;
  std::string name;
  std::optional<std::int32_t> position;
};
/// Renames a category; with a position it also moves it (the list's drag).
struct RenameCategory {
  Uuid guild;
  Uuid category;
  std::string name;
  std::optional<std::int32_t> position{};
};
struct DeleteCategory {
  Uuid guild;
  Uuid category;
};
struct SetRoomPermission {
  Uuid room;
  GuildRole role = GuildRole::Member;
  std::optional<PermissionRule> rule;
};
struct ReplaceRoomPermissions {
  Uuid room;
  std::vector<RolePermission> permissions;
};

/// The seventeen kinds of change, in their fixed order.
using AdminChange =
    std::variant<CreateCommunity, CreateInvitation, UpdateCommunity, PatchCommunity, RemoveMember, SetMemberRole,
                 SetBan, RevokeInvitation, CreateRoom, UpdateRoom, SetRoomLayout, DeleteRoom, CreateCategory,
                 RenameCategory, DeleteCategory, SetRoomPermission, ReplaceRoomPermissions>;

/// What a change hands back.
struct AdminOutcome {
  enum class Kind : std::uint8_t { Done, CommunityCreated, CommunityUpdated, InvitationCode };
  Kind kind = Kind::Done;
  std::optional<Guild> guild;  ///< CommunityCreated, CommunityUpdated
  std::string code;            ///< InvitationCode: 22 characters
  /// InvitationCode: the new invitation's id, use limit, uses and expiry.
  std::optional<Invitation> invitation{};
};

/// The request body of a change that has one (none for the bodiless kinds
/// and for `PatchCommunity` on its compatibility path).
[[nodiscard]] std::optional<std::string> admin_change_body(const AdminChange& change);

/// Carries out one change (see the file comment).
[[nodiscard]] runtime::Async<std::expected<AdminOutcome, ClientError>> apply_admin_change(ApiClient api,
                                                                                         session::Session session,
                                                                                         AdminChange change);

/// Carries out `changes` one after another, each answer dropped; the first
/// failure stops the rest and is the result.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> apply_admin_changes(ApiClient api,
                                                                                  session::Session session,
                                                                                  std::vector<AdminChange> changes);

/// The community with its categories, rooms and members (a load without the
/// member list is refused).
[[nodiscard]] runtime::Async<std::expected<LoadedCommunity, ClientError>> fetch_community_details(ApiClient api,
                                                                                                 session::Session session,
                                                                                                 Uuid guild);

}  // namespace veska::client_core::communities
