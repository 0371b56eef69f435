#pragma once

/// When a scheduled message is delivered: at a fixed moment, or as soon as
/// the conversation partner is online.

#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "veska/protocol/json_record.hpp"

namespace veska::client_core::message_actions {

/// On the wire {"kind":"at","at_ms":N} or {"kind":"when_online"}; the tag
/// may stand anywhere, and ["at",N] / ["when_online"] are read as well.
struct ScheduleTime {
  /// At a moment in milliseconds since the Unix epoch; any value is kept.
  struct At {
    std::int64_t at_ms;  // value-initialised to 0 by the variant

    static const protocol::json::RecordDesc& json_record();
    friend bool operator==(const At&, const At&) = default;
  };
  /// When the conversation partner is next online.
  struct WhenOnline {
    static const protocol::json::RecordDesc& json_record();
    friend bool operator==(const WhenOnline&, const WhenOnline&) = default;
  };

  std::variant<At, WhenOnline> value;

  static ScheduleTime at(std::int64_t ms) { return {At{ms}}; }
  static ScheduleTime when_online() { return {WhenOnline{}}; }

  [[nodiscard]] static std::expected<ScheduleTime, protocol::json::ReadError> deserialize(std::string_view text);
  /// Writes the member "when" into the open object, "kind" first.
  static void serialize_field(protocol::json::Writer& writer, const ScheduleTime& time);

  friend bool operator==(const ScheduleTime&, const ScheduleTime&) = default;
};

}  // namespace veska::client_core::message_actions

namespace veska::protocol::json {

template <>
struct Traits<client_core::message_actions::ScheduleTime> {
  static bool read(TextReader& reader, client_core::message_actions::ScheduleTime& out);
  static bool read(ValueReader& reader, client_core::message_actions::ScheduleTime& out);
  static void write(Writer& writer, const client_core::message_actions::ScheduleTime& value);
  static bool is_empty(const client_core::message_actions::ScheduleTime&) { return false; }
};

}  // namespace veska::protocol::json
