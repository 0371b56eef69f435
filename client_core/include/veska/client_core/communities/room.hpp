#pragma once

/// Rooms of a community, their categories and the per-role rules of a room.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::communities {

namespace json = protocol::json;
using protocol::Position;
using protocol::Uuid;

enum class RoomKind : std::uint8_t { Text, Voice };
const json::EnumDesc& json_enum(json::Tag<RoomKind>);

/// The room's place in its community. Sent in room changes.
struct RoomLayout {
  std::optional<Uuid> category_id;
  std::optional<std::uint16_t> voice_limit;
  std::optional<std::int32_t> position;  ///< left out of the written object when none

  static const json::RecordDesc& json_record();
  /// `{"category_id":…,"voice_limit":…[,"position":…]}`
  std::string serialize() const { return json::serialize(*this); }
  friend bool operator==(const RoomLayout&, const RoomLayout&) = default;
};

/// The room's settings. Sent in room changes.
struct RoomConfiguration {
  std::string name;
  std::string topic;
  bool is_private = false;  ///< key "private"
  bool read_only = false;
  std::optional<bool> block_voice_messages;  ///< left out of the written object when none

  static const json::RecordDesc& json_record();
  std::string serialize() const { return json::serialize(*this); }
  friend bool operator==(const RoomConfiguration&, const RoomConfiguration&) = default;
};

/// A room of a community. Its layout and configuration keys stand in the
/// room's own object; read from a JSON object only, never written.
struct Room {
  Uuid id;
  Uuid guild_id;
  RoomKind kind = RoomKind::Text;
  bool can_send = false;
  Position read_through;
  std::int64_t unread = 0;
  Position visible_after;
  bool member_view_denied = false;
  RoomLayout layout;
  RoomConfiguration configuration;

  [[nodiscard]] static std::expected<Room, json::ReadError> deserialize(std::string_view text);
  [[nodiscard]] static std::expected<std::vector<Room>, json::ReadError> deserialize_list(std::string_view text);

  friend bool operator==(const Room&, const Room&) = default;
};

/// A room category of a community.
struct Category {
  Uuid id;
  std::string name;
  std::int32_t position = 0;

  static const json::RecordDesc& json_record();
  friend bool operator==(const Category&, const Category&) = default;
};

/// What members of one role may do in one room. Sent in room changes.
struct PermissionRule {
  bool view = false;
  bool send = false;

  static const json::RecordDesc& json_record();
  std::string serialize() const { return json::serialize(*this); }
  friend bool operator==(const PermissionRule&, const PermissionRule&) = default;
};

}  // namespace veska::client_core::communities

namespace veska::protocol::json {

template <>
struct Traits<client_core::communities::Room> {
  static bool read(TextReader& r, client_core::communities::Room& out);
};

}  // namespace veska::protocol::json
