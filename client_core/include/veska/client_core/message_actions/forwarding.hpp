#pragma once

/// Forwarding notices, saved messages, forwarding policy and pins.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/client_core/message_actions/message_preview.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::message_actions {

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

/// A thread and a message in it.
using ThreadMessage = std::pair<ForwardThread, Uuid>;

/// The message that a saved message answered.
struct SavedReply {
  Uuid message;
  std::string author;
  std::string text;

  static const protocol::json::RecordDesc& json_record();
  /// `null` gives none.
  [[nodiscard]] static std::expected<std::optional<SavedReply>, protocol::json::ReadError> deserialize(std::string_view text);

  bool operator==(const SavedReply&) const = default;
};

/// The saved-message details of a forwarding notice.
struct SavedMessage {
  ThreadMessage source;
  bool was_forwarded = false;
  std::optional<SavedReply> reply;

  static const protocol::json::RecordDesc& json_record();
  /// `null` gives none.
  [[nodiscard]] static std::expected<std::optional<SavedMessage>, protocol::json::ReadError> deserialize(std::string_view text);

  bool operator==(const SavedMessage&) const = default;
};

/// The forwarding notice of a message.
struct Forwarded {
  std::optional<std::string> name;
  std::optional<Uuid> author_id;
  std::optional<Uuid> avatar_id;
  std::optional<ThreadMessage> source;
  std::string comment;
  std::optional<SavedMessage> saved;

  static const protocol::json::RecordDesc& json_record();
  /// `null` gives none.
  [[nodiscard]] static std::expected<std::optional<Forwarded>, protocol::json::ReadError> deserialize(std::string_view text);

  bool operator==(const Forwarded&) const = default;
};

/// Whether messages of a thread may be forwarded elsewhere.
struct ForwardPolicy {
  bool blocked = false;

  static const protocol::json::RecordDesc& json_record();
  [[nodiscard]] static std::expected<ForwardPolicy, protocol::json::ReadError> deserialize(std::string_view text);

  bool operator==(const ForwardPolicy&) const = default;
};

/// One pinned message of a thread.
struct MessagePin {
  MessagePreview message;
  bool shared = false;

  static const protocol::json::RecordDesc& json_record();
  /// Reads a whole document holding a list of pins (`null` is refused).
  [[nodiscard]] static std::expected<std::vector<MessagePin>, protocol::json::ReadError> deserialize(std::string_view text);

  bool operator==(const MessagePin&) const = default;
};

}  // namespace veska::client_core::message_actions
