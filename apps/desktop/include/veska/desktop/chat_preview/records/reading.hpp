#pragma once

/// What the layers below the reading surface ask of it, through the root: an
/// operation record the composition fills when it makes the view (see
/// `ChatPreview::install_operations`), and what a reading request started
/// below it keeps for its result. An absent entry does nothing and answers
/// as if nothing were muted.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_server.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview::reading {

/// What every per-chat reading request keeps for its result.
struct ReadingRequest {
  std::uint64_t epoch = 0;
  std::size_t chat = 0;
  client_core::session::AccountKey account;
  ChatTarget target;
  /// The reading entry's generation when the request started.
  std::uint64_t generation = 0;
  /// The request's own number, for the in-flight marks it owns (0: none).
  std::uint64_t token = 0;
};

/// The root view's member `reading_operations`.
struct ReadingOperations {
  /// Whether the user muted `peer` and the mute is still in force.
  std::function<bool(const ChatPreview&, const protocol::Uuid&)> peer_muted_now;
  /// Selects chat `chat` (its reading place kept, its history shown).
  std::function<void(ChatPreview&, std::size_t, ViewContext&)> select_chat;
  /// PUT of the thread's reading mark (a position, or none to remove it,
  /// with the mark the client believes current), then its fresh state.
  std::function<void(ChatPreview&, std::size_t, std::optional<protocol::Position>, std::optional<protocol::Position>,
                     ViewContext&)>
      set_reading_mark;
  /// The history step of a reading jump: the page before a position or
  /// (none) the newest page.
  std::function<void(ChatPreview&, std::size_t, std::optional<protocol::Position>, ViewContext&)> request_reading_page;
  /// Jumps the chat's history to a reading target (`reading::ReadingJump`).
  std::function<void(ChatPreview&, std::size_t, std::uint8_t, ViewContext&)> jump_in_history;
  /// The result of a message pin change: its fresh reading state, or its
  /// error under the chat's composer.
  std::function<void(ChatPreview&, ReadingRequest,
                     std::expected<client_core::message_actions::ReadingState, client_core::ClientError>, ViewContext&)>
      apply_pin_change;
};

/// Fills the reading surface's entries of `view`'s operation record.
void install_reading_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::reading
