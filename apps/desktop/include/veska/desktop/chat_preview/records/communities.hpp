#pragma once

/// What the conversation's tools ask of the communities, which sit above
/// them: the communities' operations, set by the communities when the view
/// is composed. An operation left empty does nothing.

#include <cstddef>
#include <functional>
#include <optional>

#include "veska/client_core/dm/outgoing_message.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/identifiers.hpp"

namespace veska::desktop::chat_preview::communities {

struct CommunitiesOperations {
  /// Reloads a room's window where it stands (community, room, anchor), except while a reading jump runs.
  std::function<void(ChatPreview&, std::size_t, std::size_t, std::optional<protocol::Position>, ViewContext&)>
      refresh_room_history;
  /// Hands a room chat's message to the room's send.
  std::function<void(ChatPreview&, std::size_t, client_core::dm::OutgoingMessage, ViewContext&)> send_to_room;
  /// Reloads a room's window (community, room, anchor), making every earlier
  /// history request of the room stale.
  std::function<void(ChatPreview&, std::size_t, std::size_t, std::optional<protocol::Position>, ViewContext&)>
      reload_room_history;
  /// The room's read step (community, room): its window loaded again where it
  /// stands, the newest page marking it read once seen.
  std::function<void(ChatPreview&, std::size_t, std::size_t, ViewContext&)> mark_room_read;
};

/// Fills the communities' entries of `view`'s operation record.
void install_communities_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::communities
