#pragma once

/// Answer records of the JSON exchange that no other record set holds.

#include <cstdint>
#include <optional>
#include <vector>

#include "veska/client_core/communities/listings.hpp"
#include "veska/client_core/dm/direct_message.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::client_core {

/// One page of the direct-conversation events long poll.
struct EventPage {
  std::vector<DeliveryEvent> events;
  bool has_more = false;
  std::optional<std::uint64_t> unread_count;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const EventPage&, const EventPage&) = default;
};

/// Call privacy: everyone, or nobody but the exceptions (null in place of
/// the list is refused).
struct Privacy {
  bool allow_all = false;
  std::vector<PersonMatch> exceptions;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const Privacy&, const Privacy&) = default;
};

/// Whether voice messages are blocked (a conversation's policy or the own setting).
struct VoiceMessagePolicy {
  bool blocked = false;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const VoiceMessagePolicy&, const VoiceMessagePolicy&) = default;
};

}  // namespace veska::client_core
