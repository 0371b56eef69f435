#pragma once

/// What the conversation's tools ask of the direct chats, which sit above
/// them: the direct chats' operations, set by the direct chats when the view
/// is composed. An operation left empty does nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/blocks/blocks.hpp"
#include "veska/client_core/dm/conversation.hpp"
#include "veska/client_core/dm/outgoing_message.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/quirn/element.hpp"

namespace veska::desktop::chat_preview::direct_chats {

struct DirectChatsOperations {
  /// The server hid a conversation's history up to the marker: the cached page follows.
  std::function<void(ChatPreview&, protocol::DmKey, std::uint64_t, ViewContext&)> clear_cached_history;
  /// The server hid one message: the cached page forgets it.
  std::function<void(ChatPreview&, protocol::DmKey, protocol::Uuid, ViewContext&)> forget_cached_message;
  /// (Re)loads a page of a direct chat's history (the newest one, or the page before the position).
  std::function<void(ChatPreview&, std::size_t, std::optional<protocol::Position>, ViewContext&)>
      load_direct_history;
  /// Sets a direct chat's contact state.
  std::function<void(ChatPreview&, std::size_t, ConversationStatus, ViewContext&)> set_contact_state;
  /// Publishes what the view shows to the running synchronisation.
  std::function<void(ChatPreview&, ViewContext&)> publish_watch_interest;
  /// Starts one refresh of the chat upkeep.
  std::function<void(ChatPreview&, UpkeepStep, ViewContext&)> run_upkeep_step;
  /// Asks for the peers' typing, presence and reading marks.
  std::function<void(ChatPreview&, ViewContext&)> refresh_peer_activities;
  /// Finds or makes the direct chat of a conversation and updates its names
  /// and contact state; its chat index.
  std::function<std::size_t(ChatPreview&, const client_core::dm::Conversation&, ViewContext&)> ensure_chat_composer;
  /// The direct chat's history and send status row under its message list;
  /// none for another chat or with nothing to show.
  std::function<std::optional<quirn::AnyElement>(ChatPreview&, std::size_t, ViewContext&)> render_history_status_row;
  /// Withdraws chat `chat`'s typing indicator when one was sent.
  std::function<void(ChatPreview&, std::size_t, ViewContext&)> stop_typing;
  /// Forgets in chat `chat`'s composer the reply and attachments that left with a message.
  std::function<void(ChatPreview&, std::size_t, std::optional<protocol::Uuid>, const std::vector<protocol::Uuid>&,
                     ViewContext&)>
      clear_sent_composer_parts;
  /// The direct path of a send: checked, written to the outbox, then queued.
  std::function<void(ChatPreview&, std::size_t, protocol::DmKey, client_core::dm::OutgoingMessage, ViewContext&)>
      queue_direct_message;
  /// Recomputes the queue marker of direct chat `chat`.
  std::function<void(ChatPreview&, std::size_t)> refresh_chat_queue_state;
  /// Reloads the signed-in session's direct conversations.
  std::function<void(ChatPreview&, ViewContext&)> refresh_direct_conversations;
  /// Starts sending one queued message unless one is in flight (the entry
  /// with the id, or without one the oldest that is not rejected).
  std::function<void(ChatPreview&, std::optional<protocol::Uuid>, ViewContext&)> send_next_direct_message;
  /// Starts the batched history refresh unless one runs or nothing needs it.
  std::function<void(ChatPreview&, ViewContext&)> start_batch_refresh;
  /// Blocks or unblocks an account at once on screen, then on the server
  /// (account, the chat's title for the notices).
  std::function<void(ChatPreview&, protocol::Uuid, std::string, client_core::blocks::Blocking, ViewContext&)>
      set_peer_blocked;
};

/// Whether the signed-in user has blocked `account`.
[[nodiscard]] bool is_peer_blocked(const ChatPreview& view, const protocol::Uuid& account);

/// The chat index of direct conversation `conversation`, if listed.
[[nodiscard]] std::optional<std::size_t> direct_chat_of(const ChatPreview& view, const protocol::DmKey& conversation);

/// Fills the direct chats' entries of `view`'s operation record.
void install_direct_chats_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::direct_chats
