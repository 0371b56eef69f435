#pragma once

/// Reaction chips under a message and the message a reaction points at.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::message_actions {

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

/// One person who put a given reaction on a message.
struct ReactionActor {
  Uuid account;
  std::optional<Uuid> avatar;

  static const protocol::json::RecordDesc& json_record();

  bool operator==(const ReactionActor&) const = default;
};

/// One reaction chip. `count` is taken as sent, never compared with `people`.
struct Reaction {
  std::string emoji;
  std::int64_t count = 0;
  bool mine = false;
  std::vector<ReactionActor> people;

  static const protocol::json::RecordDesc& json_record();
  /// Reads a whole document holding a list of reactions.
  [[nodiscard]] static std::expected<std::vector<Reaction>, protocol::json::ReadError> deserialize_list(std::string_view text);

  bool operator==(const Reaction&) const = default;
};

/// The message a reaction notice points at.
struct ReactionTarget {
  Uuid message;
  Position position;
  Position through;

  static const protocol::json::RecordDesc& json_record();
  [[nodiscard]] static std::expected<ReactionTarget, protocol::json::ReadError> deserialize(std::string_view text);
  /// Appends the three members `message`, `position`, `through` to an open object.
  static void serialize_fields(const ReactionTarget& target, protocol::json::Writer& writer);

  bool operator==(const ReactionTarget&) const = default;
};

}  // namespace veska::client_core::message_actions
