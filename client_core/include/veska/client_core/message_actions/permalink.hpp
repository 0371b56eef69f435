#pragma once

/// Message permalinks over the client's thread references.

#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/message_actions/forward_thread.hpp"

namespace veska::client_core::message_actions {

/// A permalink read back: its thread and its message.
struct MessagePermalink {
  ForwardThread thread;
  Uuid message;

  friend bool operator==(const MessagePermalink&, const MessagePermalink&) = default;
};

/// The base without its trailing "/"s, then "/m/dm/<key>/<message>" for a
/// direct conversation or "/m/room/<room>/<message>" for a room.
std::string message_link_url(std::string_view base, const ForwardThread& thread, const Uuid& message);

/// Reads the path of a permalink ("/m/dm/…/…" or "/m/room/…/…"); none for
/// anything else, a nil identifier or a conversation key not in canonical form.
std::optional<MessagePermalink> parse_message_link(std::string_view path);

}  // namespace veska::client_core::message_actions
