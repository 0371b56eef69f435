#pragma once

/// The version objects with which chat synchronisation learns that something
/// changed on the service, and the message of the chat socket that carries them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/dm/activity.hpp"
#include "veska/client_core/message_actions/forward_thread.hpp"

#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::chat_sync {

namespace json = protocol::json;
using protocol::Uuid;

/// The version of the user's chat data: two opaque tokens that the client
/// returns unchanged. Refuses any other key.
struct ChatVersion {
  std::string direct;
  std::string guilds;

  static const json::RecordDesc& json_record();
  friend bool operator==(const ChatVersion&, const ChatVersion&) = default;
};

/// The interface-state version: one value per family of per-account state.
/// Read from long-poll answers and socket messages, written as the `after`
/// of the interface long poll.
struct UiVersion {
  std::int64_t changes = 0;
  std::int64_t drafts = 0;
  std::int64_t reactions = 0;
  std::int64_t reading = 0;
  std::int64_t scheduled = 0;
  std::optional<Uuid> room_pin;
  std::string calls;
  std::optional<bool> voice_blocked;
  std::string activity;
  std::string profiles;
  std::string avatars;

  static const json::RecordDesc& json_record();
  /// The position 0 to 10 of a key; 11 for a key to skip.
  static std::size_t field_from_str(std::string_view key) { return json_record().field_from_str(key).value_or(11); }
  std::string serialize() const { return json::serialize(*this); }
  friend bool operator==(const UiVersion&, const UiVersion&) = default;
};

/// Whether a received interface version is usable: its five counters are not
/// negative and `calls`, `activity`, `profiles` and `avatars` are each 64
/// hexadecimal digits (either case).
bool is_valid_chat_snapshot(const UiVersion& version);

/// The live state of the participants of one thread.
struct ThreadActivity {
  message_actions::ForwardThread thread;
  dm::ActivityPage page;

  static const json::RecordDesc& json_record();
  friend bool operator==(const ThreadActivity&, const ThreadActivity&) = default;
};

/// One change notice for the interface, from the interface long poll or a
/// socket message.
struct UiUpdate {
  UiVersion version;
  /// None when absent or null, which differs from an empty list.
  std::optional<std::vector<ThreadActivity>> activity;

  static const json::RecordDesc& json_record();
  friend bool operator==(const UiUpdate&, const UiUpdate&) = default;
};

/// One message of the chat socket: the serial of the subscription it answers,
/// and a new chat version and/or an interface update.
struct SocketUpdate {
  std::uint64_t serial = 0;
  std::optional<UiUpdate> ui;
  std::optional<ChatVersion> chat;

  /// Whether the chat version a socket message carries is usable: `direct`
  /// and `guilds` are each 64 hexadecimal digits (either case). Applied to
  /// `chat` whenever it is present; a message that fails is not passed on.
  static bool is_valid(const ChatVersion& chat);

  /// The reader of a socket message: "serial" (required), "chat" and "ui"
  /// (absent or null for none), other keys skipped; also the array
  /// [serial, chat, ui].
  static const json::RecordDesc& json_record();

  friend bool operator==(const SocketUpdate&, const SocketUpdate&) = default;
};

}  // namespace veska::client_core::chat_sync

namespace veska::protocol::json {

/// An activity entry comes with every interface answer, twenty or more to a
/// socket message: its object form is read by a reader of its own, which
/// answers exactly as the field table would (the table still reads the
/// array form and writes it).
template <>
struct Traits<client_core::chat_sync::ThreadActivity> {
  static bool read(TextReader& reader, client_core::chat_sync::ThreadActivity& out);
  static bool read(ValueReader& reader, client_core::chat_sync::ThreadActivity& out) {
    return read_record(reader, client_core::chat_sync::ThreadActivity::json_record(), &out);
  }
  static void write(Writer& writer, const client_core::chat_sync::ThreadActivity& value) {
    write_record(writer, client_core::chat_sync::ThreadActivity::json_record(), &value);
  }
  static bool is_empty(const client_core::chat_sync::ThreadActivity&) { return false; }
};

}  // namespace veska::protocol::json
