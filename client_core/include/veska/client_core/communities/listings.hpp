#pragma once

/// Voice rooms with a running call, plus two small helpers of the community
/// request bodies and collected records.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/calls/call_records.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::communities {

using protocol::Uuid;

/// A voice room of a community in which a call is running.
struct ActiveRoom {
  Uuid room_id;
  Uuid call_id;
  /// Whole seconds the call had run when the answer was made.
  std::uint64_t elapsed_seconds = 0;
  std::vector<calls::VoiceParticipant> participants;

  static const protocol::json::RecordDesc& json_record();
  /// Reads a whole document holding a list of rooms.
  [[nodiscard]] static std::expected<std::vector<ActiveRoom>, protocol::json::ReadError> deserialize(std::string_view text);
  friend bool operator==(const ActiveRoom&, const ActiveRoom&) = default;
};

/// Reads a non-nil identifier from a collected value; errors carry `location`.
[[nodiscard]] std::expected<Uuid, protocol::json::ReadError> read_non_nil_uuid(const protocol::json::Value& value,
                                                                 protocol::json::Location location = {});

}  // namespace veska::client_core::communities
