#pragma once

/// A message of a community room.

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

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

/// A message of a community room, as the room send and history answer it.
struct RoomMessage {
  Uuid id;
  Uuid room_id;
  Uuid author_id;
  Uuid client_message_id;
  Position position;
  std::string content;
  bool has_spoiler = false;
  std::optional<Uuid> reply_to;
  std::int64_t created_at_ms = 0;
  bool silent = false;
  std::vector<Uuid> attachments;

  static const protocol::json::RecordDesc& json_record();
  [[nodiscard]] static std::expected<RoomMessage, protocol::json::ReadError> deserialize(std::string_view text);

  bool operator==(const RoomMessage&) const = default;
};

}  // namespace veska::client_core::communities
