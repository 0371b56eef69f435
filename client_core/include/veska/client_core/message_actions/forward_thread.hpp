#pragma once

/// A reference to one thread: a direct conversation or a community room.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::message_actions {

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

/// A direct conversation (by its key) or a room (by its identifier). On the
/// wire `{"kind":"dm","id":"<key>"}` or `{"kind":"room","id":"<uuid>"}`.
struct ForwardThread {
  std::variant<DmKey, Uuid> value;

  static ForwardThread dm(DmKey key) { return ForwardThread{std::move(key)}; }
  static ForwardThread room(Uuid id) { return ForwardThread{id}; }
  bool is_dm() const { return value.index() == 0; }
  const DmKey* dm_key() const { return std::get_if<DmKey>(&value); }
  const Uuid* room_id() const { return std::get_if<Uuid>(&value); }

  [[nodiscard]] static std::expected<ForwardThread, protocol::json::ReadError> deserialize(std::string_view text);
  /// Appends `{"kind":…,"id":…}`.
  static void serialize(const ForwardThread& thread, std::string& out);

  bool operator==(const ForwardThread&) const = default;
};

}  // namespace veska::client_core::message_actions

namespace veska::protocol::json {

template <>
struct Traits<client_core::message_actions::ForwardThread> {
  static bool read(TextReader& reader, client_core::message_actions::ForwardThread& out);
  static bool read(ValueReader& reader, client_core::message_actions::ForwardThread& out);
  static void write(Writer& writer, const client_core::message_actions::ForwardThread& value);
  static bool is_empty(const client_core::message_actions::ForwardThread&) { return false; }
};

}  // namespace veska::protocol::json
