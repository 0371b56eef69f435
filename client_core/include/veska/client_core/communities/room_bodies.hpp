#pragma once

/// The JSON bodies of the room management requests.

#include <optional>

#include "veska/client_core/communities/guild.hpp"
#include "veska/client_core/communities/room.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::client_core::communities {

/// One entry of a room's permission list: {"role":…,"rule":{…} or null}.
/// PATCH "/api/v1/rooms/{room}/permissions" sends an array of them.
struct RolePermission {
  GuildRole role = GuildRole::Member;
  std::optional<PermissionRule> rule;  ///< written as null when none

  static const json::RecordDesc& json_record();
  friend bool operator==(const RolePermission&, const RolePermission&) = default;
};

/// {"settings":…,"layout":…}: PUT "/api/v1/rooms/{room}/configuration".
struct RoomSettingsWithLayout {
  RoomConfiguration settings;
  RoomLayout layout;

  static const json::RecordDesc& json_record();
};

}  // namespace veska::client_core::communities
