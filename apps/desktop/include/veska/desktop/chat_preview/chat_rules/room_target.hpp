#pragma once

/// The identifiers and server session a room request needs, resolved from a
/// chat list entry that is a community room.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview::chat_rules {

struct RoomTarget {
  protocol::Uuid room_id;
  /// The current server session (shared).
  std::shared_ptr<const client_core::session::Session> session;
  protocol::Uuid community_id;
};

/// The room target of chat `chat`: none unless it is a room of a visible
/// server community served by `session` (compared by account key), the room
/// is a server room and not deleted, and every index is in range.
[[nodiscard]] std::optional<RoomTarget> room_target_of(std::span<const ChatEntry> chats,
                                                       std::span<const CommunityEntry> communities,
                                                       const std::shared_ptr<const client_core::session::Session>& session,
                                                       std::size_t chat);

}  // namespace veska::desktop::chat_preview::chat_rules
