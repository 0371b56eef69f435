#pragma once

/// Message permalinks: the server's base address followed by
/// "/m/dm/<conversation key>/<message>" or "/m/room/<room>/<message>".

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::protocol {

/// The thread a permalink names: a direct conversation or a room.
using PermalinkThread = std::variant<DmKey, Uuid>;

/// A permalink read back: its thread and its message.
struct MessageLink {
  PermalinkThread thread;
  Uuid message;

  friend bool operator==(const MessageLink&, const MessageLink&) = default;
};

/// The base without its trailing "/"s, then "/m/dm/<key>/<message>" or
/// "/m/room/<room>/<message>", identifiers lower-case hyphenated.
std::string message_link_url(std::string_view base, const PermalinkThread& thread, const Uuid& message);

/// Reads the path of a permalink: "/m/" and exactly three segments (kind,
/// thread, message). The message and a room are UUIDs in any standard form and
/// not nil; a conversation key is in its canonical form only. None otherwise.
std::optional<MessageLink> parse_message_link(std::string_view path);

/// Whether `parse_message_link` reads `path`, found without allocating:
/// the check of hot loops such as the chat list's previews.
[[nodiscard]] bool looks_like_message_link(std::string_view path) noexcept;

}  // namespace veska::protocol
