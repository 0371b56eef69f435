/*
 * Holds the JSON tables for a notification level and for an object whose single key, mode, is
 * required; each table is built on first call and shared afterwards.
 */
#include "veska/client_core/communities/notification_preference.hpp"

namespace veska::client_core::communities {

namespace json = protocol::json;

// Only the words are listed, so their order is what ties them to the enumerators; change both
// sides together.
const json::EnumDesc& json_enum(json::Tag<NotificationLevel>) {
  static const json::EnumDesc desc("NotificationLevel", {"all", "mentions", "muted"});
  return desc;
}

const json::RecordDesc& NotificationPreference::json_record() {
  static const json::RecordDesc desc("NotificationPreference", {json::required("mode", &NotificationPreference::mode)},
                                     json::Openness::Closed);
  return desc;
}

}  // namespace veska::client_core::communities
