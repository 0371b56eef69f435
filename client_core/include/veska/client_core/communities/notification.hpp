#pragma once

/// One event of a community's notification feed.

#include <optional>
#include <string>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::communities {

namespace json = protocol::json;
using protocol::Position;
using protocol::Uuid;

/// The notification kinds the interface acts on; any other kind is read and
/// passed over.
inline constexpr std::string_view k_room_message_kind = "room_message";
inline constexpr std::string_view k_mention_kind = "mention";

struct CommunityNotification {
  Position position;
  Uuid room_id;
  Uuid message_id;
  Uuid actor_id;
  std::string kind;  ///< free text, see k_room_message_kind and k_mention_kind
  std::optional<std::string> preview;

  static const json::RecordDesc& json_record();
  friend bool operator==(const CommunityNotification&, const CommunityNotification&) = default;
};

}  // namespace veska::client_core::communities
