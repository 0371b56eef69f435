#pragma once

/// One message of the chat socket: the serial of the subscription it answers,
/// and a new chat version and/or an interface update.

#include <cstdint>
#include <optional>

#include "veska/client_core/connection/chat_version.hpp"

namespace veska::client_core {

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

}  // namespace veska::client_core
