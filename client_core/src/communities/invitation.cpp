/*
 * Describes invitations, banned members and community notifications for the JSON reader and
 * writer. Each descriptor ties a key to a struct member and says whether the key must be present.
 * It is a local static, built on the first call and then shared, so the returned reference stays
 * valid between calls.
 */
#include "veska/client_core/communities/invitation.hpp"

#include "veska/client_core/communities/notification.hpp"

namespace veska::client_core::communities {

const json::RecordDesc& Invitation::json_record() {
  static const json::RecordDesc desc("Invitation", {
      json::required("id", &Invitation::id),
      json::optional("max_uses", &Invitation::max_uses),
      json::required("uses", &Invitation::uses),
      json::optional("expires_at_ms", &Invitation::expires_at_ms),
  });
  return desc;
}

const json::RecordDesc& BannedMember::json_record() {
  static const json::RecordDesc desc("BannedMember", {
      json::required("account_id", &BannedMember::account_id),
      json::optional("username", &BannedMember::username),
      // May be left off the end of the array form.
      json::defaulted("display_name", &BannedMember::display_name),
  });
  return desc;
}

// A notification without `preview` is still accepted, while a missing `position`, `room_id`,
// `message_id`, `actor_id` or `kind` fails the read.
const json::RecordDesc& CommunityNotification::json_record() {
  static const json::RecordDesc desc("CommunityNotification", {
      json::required("position", &CommunityNotification::position),
      json::required("room_id", &CommunityNotification::room_id),
      json::required("message_id", &CommunityNotification::message_id),
      json::required("actor_id", &CommunityNotification::actor_id),
      json::required("kind", &CommunityNotification::kind),
      json::defaulted("preview", &CommunityNotification::preview),
  });
  return desc;
}

}  // namespace veska::client_core::communities
