#pragma once

/// Which server session and target serve a chat: the answer every
/// server-side message feature asks for first, and what a background result
/// compares against when it comes back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "veska/base/retry_pace.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview {

struct ChatPreview;

/// A conversation or room on a server: a direct conversation by its two
/// participants' account ids, a room by its id with the first id absent.
struct ChatTarget {
  /// The first account id of a direct conversation; absent for a room.
  std::optional<protocol::Uuid> first;
  /// The second account id of a direct conversation, or the room id.
  protocol::Uuid second;
  friend bool operator==(const ChatTarget&, const ChatTarget&) = default;
};

/// The retry key of a refresh that asks about the conversation `target` names.
[[nodiscard]] inline std::uint64_t retry_key_of(const ChatTarget& target) {
  return retry_key((target.first ? target.first->to_string() : std::string()) + "/" + target.second.to_string());
}

/// The server session and target serving a chat; a value each background
/// task takes a copy of.
struct ChatServerContext {
  client_core::ApiClient http;
  std::shared_ptr<const client_core::session::Session> session;
  ChatTarget target;
};

}  // namespace veska::desktop::chat_preview
