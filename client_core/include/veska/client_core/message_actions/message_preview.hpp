#pragma once

/// Short forms of messages: search hits, quotes, voice neighbours.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/dm/attachment.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::message_actions {

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

/// The short form of a message.
struct MessagePreview {
  Uuid id;
  Uuid author_id;
  std::string content;
  Position position;
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> edited_at_ms;
  std::optional<std::string> matched_file;

  static const protocol::json::RecordDesc& json_record();
  [[nodiscard]] static std::expected<MessagePreview, protocol::json::ReadError> deserialize(std::string_view text);

  bool operator==(const MessagePreview&) const = default;
};

/// The quoted message of a fetched message's details.
struct Quote {
  Uuid id;
  Uuid author_id;
  std::string content;

  static const protocol::json::RecordDesc& json_record();
  /// `null` gives none.
  [[nodiscard]] static std::expected<std::optional<Quote>, protocol::json::ReadError> deserialize_option(std::string_view text);

  bool operator==(const Quote&) const = default;
};

/// A voice message next to another one in its thread.
struct VoiceNeighbor {
  Position position;
  Uuid author_id;
  std::int64_t created_at_ms = 0;
  dm::Attachment attachment;

  static const protocol::json::RecordDesc& json_record();
  /// `null` gives none.
  [[nodiscard]] static std::expected<std::optional<VoiceNeighbor>, protocol::json::ReadError> deserialize_option(std::string_view text);

  bool operator==(const VoiceNeighbor&) const = default;
};

}  // namespace veska::client_core::message_actions
