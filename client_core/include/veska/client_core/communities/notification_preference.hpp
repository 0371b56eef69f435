#pragma once

/// How much of a community room reaches the user as notifications.

#include <cstdint>

#include "veska/protocol/json_record.hpp"

namespace veska::client_core::communities {

/// "all", "mentions" or "muted"; also read as {"muted":null}.
enum class NotificationLevel : std::uint8_t { All, Mentions, Muted };
const protocol::json::EnumDesc& json_enum(protocol::json::Tag<NotificationLevel>);

/// The notification preference of one room: {"mode":…}.
struct NotificationPreference {
  NotificationLevel mode = NotificationLevel::All;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const NotificationPreference&, const NotificationPreference&) = default;
};

}  // namespace veska::client_core::communities
