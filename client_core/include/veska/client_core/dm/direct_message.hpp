#pragma once

/// Direct messages, their history pages and the delivery events of the
/// direct-message event feed.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "veska/client_core/dm/attachment.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::dm {

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

/// A message of a direct conversation; its position travels beside it. The
/// writer produces the stored form of the outbox file: `has_spoiler` and
/// `silent` only when true, `attachments` only when not empty,
/// `preview_media` only when present.
struct DirectMessage {
  Uuid id;
  DmKey conversation_id;
  Uuid author_id;
  Uuid client_message_id;
  std::string content;
  bool has_spoiler = false;
  std::int64_t created_at_ms = 0;
  std::vector<Uuid> attachments;
  std::optional<PreviewMedia> preview_media;
  bool silent = false;

  static const protocol::json::RecordDesc& json_record();
  [[nodiscard]] static std::expected<DirectMessage, protocol::json::ReadError> deserialize(std::string_view text);

  bool operator==(const DirectMessage&) const = default;
};

/// A direct message together with its place in the conversation.
struct MailboxMessage {
  Position position;
  DirectMessage message;

  static const protocol::json::RecordDesc& json_record();
  [[nodiscard]] static std::expected<MailboxMessage, protocol::json::ReadError> deserialize(std::string_view text);

  bool operator==(const MailboxMessage&) const = default;
};

/// One page of a direct conversation's history, newest last as given.
struct HistoryPage {
  std::vector<MailboxMessage> messages;
  /// The `before` of the following page; none when there is none.
  std::optional<Position> next_before;

  static const protocol::json::RecordDesc& json_record();
  [[nodiscard]] static std::expected<HistoryPage, protocol::json::ReadError> deserialize(std::string_view text);
  /// Writes each (conversation, page) pair as `[key, page]` into the array
  /// the outbox writer has opened. The writer places the commas, so the two
  /// runs of a double-ended list may be written by two calls in a row.
  static void serialize_stored(protocol::json::Writer& writer,
                               std::span<const std::pair<DmKey, HistoryPage>> pages);

  bool operator==(const HistoryPage&) const = default;
};

/// One event of the direct-message event feed. It is read from an object
/// whose member `type` names the variant, wherever the member stands; the
/// array form never yields an event.
struct DeliveryEvent {
  /// "dm.message.received": a direct message arrived.
  struct Received {
    Position position;
    DirectMessage message;

    static const protocol::json::RecordDesc& json_record();

    bool operator==(const Received&) const = default;
  };

  std::variant<Received> value;

  [[nodiscard]] static std::expected<DeliveryEvent, protocol::json::ReadError> deserialize(std::string_view text);

  bool operator==(const DeliveryEvent&) const = default;
};

}  // namespace veska::client_core::dm

namespace veska::protocol::json {

template <>
struct Traits<client_core::dm::DeliveryEvent> {
  static bool read(TextReader& reader, client_core::dm::DeliveryEvent& out);
  static bool read(ValueReader& reader, client_core::dm::DeliveryEvent& out);
  static void write(Writer& writer, const client_core::dm::DeliveryEvent& value);
  static bool is_empty(const client_core::dm::DeliveryEvent&) { return false; }
};

}  // namespace veska::protocol::json
