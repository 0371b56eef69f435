#pragma once

/// What the reading requests of a conversation capture for their results
/// (the request itself, `ReadingRequest`, is in records/reading.hpp): the
/// fetch of a jump, the deferred reports' session; and the background
/// mention search.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/client_core/message_actions/reaction.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_server.hpp"
#include "veska/desktop/chat_preview/records/reading.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::desktop::chat_preview::reading {

/// The reading targets of `reading::jump_in_history`.
enum ReadingJump : std::uint8_t {
  k_jump_open = 0,
  k_jump_first_unread = 1,
  k_jump_newer_window = 2,
  k_jump_back = 3,
  k_jump_latest = 4,
  k_jump_mark = 5,
  k_jump_mention = 6,
  k_jump_reaction = 7,
};

/// When a deferred report was scheduled: offline, or online in a session epoch.
struct SessionMarker {
  bool online = false;
  std::uint64_t epoch = 0;
  friend bool operator==(const SessionMarker&, const SessionMarker&) = default;
};

/// A reading fetch of a jump: the target, the `from` sent and the explicit
/// place the list goes to.
struct ReadingFetch {
  ReadingRequest request;
  std::uint8_t target = 0;
  std::optional<protocol::Position> from;
  std::optional<protocol::Position> place;
  float place_offset = 0;
};

/// A mention search of target 6: the reference mention it reports against.
struct MentionSearch {
  ReadingRequest request;
  std::optional<protocol::Position> reference;
};

/// The pages a mention search walks at most before it counts as failed.
inline constexpr std::size_t k_mention_search_pages = 20;

/// Walks the thread's mention search page after page (the next with the
/// `before` cursor of the previous) and keeps at most two unseen mentions
/// above `read_through`, in the order found. Fails after 20 pages or at a
/// cursor that does not move.
runtime::Async<std::expected<std::vector<protocol::Position>, client_core::ClientError>> find_unseen_mentions(
    client_core::ApiClient api, client_core::session::Session session,
    client_core::message_actions::ForwardThread thread, protocol::Position read_through,
    std::set<protocol::Position> seen_mentions);

}  // namespace veska::desktop::chat_preview::reading
