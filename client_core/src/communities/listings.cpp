#include "veska/client_core/communities/listings.hpp"

namespace veska::client_core {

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

std::expected<std::vector<ActiveRoom>, json::ReadError> ActiveRoom::deserialize(std::string_view text) {
  return json::deserialize<std::vector<ActiveRoom>>(text);
}

const json::RecordDesc& PersonMatch::json_record() {
  static const json::RecordDesc desc("PersonMatch", {
      json::required("account_id", &PersonMatch::account_id),
      json::required("username", &PersonMatch::username),
      json::required("display_name", &PersonMatch::display_name),
      // May be left off the end of the array form.
      json::defaulted("avatar_id", &PersonMatch::avatar_id),
  });
  return desc;
}

std::expected<std::vector<PersonMatch>, json::ReadError> PersonMatch::deserialize(std::string_view text) {
  return json::deserialize<std::vector<PersonMatch>>(text);
}

const json::RecordDesc& FeaturedServer::json_record() {
  static const json::RecordDesc desc("FeaturedServer", {
      json::required("id", &FeaturedServer::id),
      json::required("name", &FeaturedServer::name),
      json::required("description", &FeaturedServer::description),
      // Absent or null in an object; always present (maybe null) in an array.
      json::optional("avatar_id", &FeaturedServer::avatar_id),
  });
  return desc;
}

std::expected<std::vector<FeaturedServer>, json::ReadError> FeaturedServer::deserialize(std::string_view text) {
  return json::deserialize<std::vector<FeaturedServer>>(text);
}

std::expected<Uuid, json::ReadError> read_non_nil_uuid(const json::Value& value, json::Location location) {
  return json::deserialize_content<Uuid>(value, location);
}

void write_room_position(json::Writer& writer, std::optional<std::int32_t> position) {
  json::serialize_field(writer, "position", position);
}

}  // namespace veska::client_core
