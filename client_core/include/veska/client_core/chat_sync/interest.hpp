#pragma once

/// What the interface is looking at, told to the chat socket and the
/// interface long poll.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::chat_sync {

using protocol::Uuid;

/// One conversation of the view's list that an interest was built from:
/// kept on the client, so that an update can be matched against the list it
/// was produced for; never sent.
struct InterestThread {
  /// The participants of a direct conversation; both nil for a room.
  Uuid low;
  Uuid high;
  /// The room; nil for a direct conversation.
  Uuid room;
  /// The place of the conversation in the view's list.
  std::uint64_t position = 0;
  std::uint32_t kind = 0;
  /// The identity value of the list entry.
  std::uint64_t identity = 0;

  friend bool operator==(const InterestThread&, const InterestThread&) = default;
};

/// Written only, lists in the caller's order (not sorted, not deduplicated).
/// Equality compares every field, the client-only thread list included.
struct SyncInterest {
  std::vector<Uuid> peers;
  std::vector<Uuid> rooms;
  std::vector<Uuid> profiles;
  /// The open conversation or room.
  std::optional<message_actions::ForwardThread> active;
  std::optional<Uuid> call_peer;
  /// Not written.
  std::vector<InterestThread> threads;

  friend bool operator==(const SyncInterest&, const SyncInterest&) = default;

  static const protocol::json::RecordDesc& json_record();
  /// Writes the member "interest" into the open object.
  static void serialize_field(protocol::json::Writer& writer, const SyncInterest& interest);
};

}  // namespace veska::client_core::chat_sync
