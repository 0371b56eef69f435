#pragma once

/// Which server session and target serve a chat: the answer every
/// server-side message feature asks for first, and what a background result
/// compares against when it comes back.

#include <cstddef>
#include <memory>
#include <optional>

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

/// The server session and target serving a chat; a value each background
/// task takes a copy of.
struct ChatServerContext {
  client_core::ApiClient http;
  std::shared_ptr<const client_core::session::Session> session;
  ChatTarget target;
};

namespace message_tools {

/// A community room as a room request needs it.
struct RoomTarget {
  protocol::Uuid room;
  std::shared_ptr<const client_core::session::Session> session;
  protocol::Uuid community;
};

/// The room, community and current session of chat `chat` when it is a
/// server room (not deleted, not of a local example community) of a
/// community that is not hidden and was loaded through the current
/// session; none otherwise, offline always.
/// The least form the chat's server context needs until the shared room
/// lookup of the chat rules takes its place.
[[nodiscard]] std::optional<RoomTarget> server_room_target(const ChatPreview& view, std::size_t chat);

}  // namespace message_tools

}  // namespace veska::desktop::chat_preview
