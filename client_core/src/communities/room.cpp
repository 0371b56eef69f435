/*
 * Describes how a room and the records around it look in JSON, and reads rooms from text. A room
 * arrives as one flat object but is stored in parts: its own fields, a layout and a configuration.
 * The deserialize functions hand the text to the JSON reader, which reaches the Traits read at the
 * end; that one applies three descriptions to the same object.
 */
#include "veska/client_core/communities/room.hpp"

#include "communities/flattened.hpp"

namespace veska::client_core::communities {

// No enumerator is named beside the words, so they have to stand in enumerator order; reordering
// one side alone would swap text and voice.
const json::EnumDesc& json_enum(json::Tag<RoomKind>) {
  static const json::EnumDesc desc("RoomKind", {"text", "voice"});
  return desc;
}

const json::RecordDesc& RoomLayout::json_record() {
  static const json::RecordDesc desc("RoomLayout", {
      json::optional("category_id", &RoomLayout::category_id),
      json::optional("voice_limit", &RoomLayout::voice_limit),
      json::optional("position", &RoomLayout::position, json::WhenEmpty::Skip),
  });
  return desc;
}

// The key private maps to is_private because private is a C++ keyword. These keys sit directly in
// the room object, so a new one must not reuse a key of the layout or of the room itself.
const json::RecordDesc& RoomConfiguration::json_record() {
  static const json::RecordDesc desc("RoomConfiguration", {
      json::required("name", &RoomConfiguration::name),
      json::defaulted("topic", &RoomConfiguration::topic),
      json::defaulted("private", &RoomConfiguration::is_private),
      json::defaulted("read_only", &RoomConfiguration::read_only),
      json::optional("block_voice_messages", &RoomConfiguration::block_voice_messages, json::WhenEmpty::Skip),
  });
  return desc;
}

const json::RecordDesc& Category::json_record() {
  static const json::RecordDesc desc("Category", {
      json::required("id", &Category::id),
      json::required("name", &Category::name),
      json::required("position", &Category::position),
  });
  return desc;
}

const json::RecordDesc& PermissionRule::json_record() {
  static const json::RecordDesc desc("PermissionRule", {
      json::required("view", &PermissionRule::view),
      json::required("send", &PermissionRule::send),
  });
  return desc;
}

namespace {

// The room's own keys; the layout and configuration keys are read from the
// members this scan keeps.
const json::RecordDesc& room_own_keys() {
  static const json::RecordDesc desc("Room", {
      json::required("id", &Room::id),
      json::required("guild_id", &Room::guild_id),
      json::required("kind", &Room::kind),
      json::required("can_send", &Room::can_send),
      json::required("read_through", &Room::read_through),
      json::required("unread", &Room::unread),
      json::defaulted("visible_after", &Room::visible_after),
      json::defaulted("member_view_denied", &Room::member_view_denied),
  });
  return desc;
}

}  // namespace

std::expected<Room, json::ReadError> Room::deserialize(std::string_view text) {
  return json::deserialize<Room>(text);
}

// The result is either the full list or an error: one unreadable room fails the call, and the
// rooms read before it are not returned.
std::expected<std::vector<Room>, json::ReadError> Room::deserialize_list(std::string_view text) {
  return json::deserialize<std::vector<Room>>(text);
}

}  // namespace veska::client_core::communities

namespace veska::protocol::json {

// The order matters: the first scan fills the room's own fields and leaves the other members in
// kept, from which both parts are then read. Given id, position and name, id goes straight to out,
// position comes from kept into out.layout and name into out.configuration. The chain stops at the
// first failure, so out may be partly filled when this returns false.
bool Traits<client_core::communities::Room>::read(TextReader& r, client_core::communities::Room& out) {
  Value kept;
  return client_core::detail::read_own_keys(r, client_core::communities::room_own_keys(), &out, kept) &&
         client_core::detail::read_part(r, kept, client_core::communities::RoomLayout::json_record(), &out.layout) &&
         client_core::detail::read_part(r, kept, client_core::communities::RoomConfiguration::json_record(), &out.configuration);
}

}  // namespace veska::protocol::json
