#pragma once

/// The per-account outbox file: outgoing direct messages not yet confirmed
/// by the service, cached history pages and the positions at which cached
/// histories were cleared.
///
/// The file is user data. Reading returns an error that the caller must
/// handle: an outbox that does not read is never to be replaced by an empty
/// one, or queued messages would be lost.

#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/dm/direct_message.hpp"
#include "veska/client_core/dm/outgoing_message.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop {

namespace json = protocol::json;
using client_core::HistoryPage;
using client_core::MessageExtras;
using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

/// One outgoing direct message waiting in the outbox. Written with all nine
/// keys; read with everything after "content" defaulted.
struct Queued {
  DmKey conversation;
  /// The client message id, also the idempotency key of the send request.
  Uuid key;
  std::string content;
  std::optional<Uuid> reply;
  std::vector<Uuid> attachments;
  bool link_preview = true;
  bool silent = false;
  MessageExtras extras;
  /// The service refused the message; it stays queued with this mark.
  bool rejected = false;

  static const json::RecordDesc& json_record();
  /// Reads the value of "queue".
  static bool deserialize_queue(json::TextReader& reader, std::deque<Queued>& out);
  /// Writes entries into the "queue" array the caller has opened; the writer
  /// places the commas, so the two runs of a double-ended queue may be
  /// written by two calls in a row.
  static void serialize_queue(json::Writer& writer, std::span<const Queued> entries);

  friend bool operator==(const Queued&, const Queued&) = default;
};

/// The whole outbox file. A missing file stands for the empty record.
struct Mailbox {
  std::deque<Queued> queue;
  std::deque<std::pair<DmKey, HistoryPage>> pages;
  std::vector<std::pair<DmKey, Position>> cleared;

  static const json::RecordDesc& json_record();
  static bool deserialize_pages(json::TextReader& reader, std::deque<std::pair<DmKey, HistoryPage>>& out);
  static bool deserialize_cleared(json::TextReader& reader, std::vector<std::pair<DmKey, Position>>& out);

  /// Reads the whole plaintext of the file. The error must be handled: the
  /// caller reports it and keeps the file as it is.
  [[nodiscard]] static std::expected<Mailbox, json::ReadError> deserialize(std::string_view text);
  /// The file's bytes: compact JSON with the three keys always present.
  [[nodiscard]] std::string serialize() const;

  friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

}  // namespace veska::desktop
