#pragma once

/// The drafts the service keeps for the user and the accounts the user has
/// blocked.

#include <cstdint>
#include <optional>
#include <string>

#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::message_actions {

namespace json = protocol::json;
using protocol::Uuid;

enum class DraftScope : std::uint8_t { Dm, Room };
const json::EnumDesc& json_enum(json::Tag<DraftScope>);

/// One unsent draft kept by the service; the interface files it under
/// "dm:" or "room:" followed by `thread_id`.
struct DraftEntry {
  DraftScope scope = DraftScope::Dm;
  Uuid thread_id;  ///< one identifier for both scopes, never a conversation key
  std::string content;
  std::int64_t updated_at_ms = 0;

  static const json::RecordDesc& json_record();
  friend bool operator==(const DraftEntry&, const DraftEntry&) = default;
};

/// One account that the user has blocked.
struct BlockEntry {
  Uuid account_id;
  std::string username;
  std::optional<std::string> display_name;

  static const json::RecordDesc& json_record();
  friend bool operator==(const BlockEntry&, const BlockEntry&) = default;
};

}  // namespace veska::client_core::message_actions
