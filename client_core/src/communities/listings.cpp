/*
 * Decodes the list of rooms with a call in progress, where every key of an entry is required, and
 * reads a single Uuid out of a collected value.
 */
#include "veska/client_core/communities/listings.hpp"

namespace veska::client_core::communities {

namespace json = protocol::json;

const json::RecordDesc& ActiveRoom::json_record() {
  static const json::RecordDesc desc("ActiveRoom", {
      json::required("room_id", &ActiveRoom::room_id),
      json::required("call_id", &ActiveRoom::call_id),
      json::required("elapsed_seconds", &ActiveRoom::elapsed_seconds),
      json::required("participants", &ActiveRoom::participants),
  });
  return desc;
}

// Gives the whole list or an error; a partly read list is never returned.
std::expected<std::vector<ActiveRoom>, json::ReadError> ActiveRoom::deserialize(std::string_view text) {
  return json::deserialize<std::vector<ActiveRoom>>(text);
}

std::expected<Uuid, json::ReadError> read_non_nil_uuid(const json::Value& value, json::Location location) {
  return json::deserialize_content<Uuid>(value, location);
}

}  // namespace veska::client_core::communities
