/*
 * Describes two JSON bodies about rooms: a rule paired with its role, and settings paired with a
 * layout. Here the layout has its own key, whereas a Room carries the layout keys at its top
 * level.
 */
#include "veska/client_core/communities/room_bodies.hpp"

namespace veska::client_core::communities {

const json::RecordDesc& RolePermission::json_record() {
  static const json::RecordDesc desc("RolePermission", {
      json::required("role", &RolePermission::role),
      json::required("rule", &RolePermission::rule),
  });
  return desc;
}

const json::RecordDesc& RoomSettingsWithLayout::json_record() {
  static const json::RecordDesc desc("RoomSettingsWithLayout", {
      json::required("settings", &RoomSettingsWithLayout::settings),
      json::required("layout", &RoomSettingsWithLayout::layout),
  });
  return desc;
}

}  // namespace veska::client_core::communities
