/*
 * Describes a room message in JSON and reads one from text, refusing input that lacks a required
 * key.
 */
#include "veska/client_core/communities/room_message.hpp"

namespace veska::client_core::communities {

namespace json = protocol::json;

// has_spoiler, silent and attachments are defaulted, so a message without these keys still reads.
// reply_to is optional instead: its absence stays visible to the caller and is not turned into an
// ordinary value.
const json::RecordDesc& RoomMessage::json_record() {
  static const json::RecordDesc desc("RoomMessage", {
      json::required("id", &RoomMessage::id),
      json::required("room_id", &RoomMessage::room_id),
      json::required("author_id", &RoomMessage::author_id),
      json::required("client_message_id", &RoomMessage::client_message_id),
      json::required("position", &RoomMessage::position),
      json::required("content", &RoomMessage::content),
      json::defaulted("has_spoiler", &RoomMessage::has_spoiler),
      json::optional("reply_to", &RoomMessage::reply_to),
      json::required("created_at_ms", &RoomMessage::created_at_ms),
      json::defaulted("silent", &RoomMessage::silent),
      json::defaulted("attachments", &RoomMessage::attachments),
  });
  return desc;
}

std::expected<RoomMessage, json::ReadError> RoomMessage::deserialize(std::string_view text) {
  return json::deserialize<RoomMessage>(text);
}

}  // namespace veska::client_core::communities
