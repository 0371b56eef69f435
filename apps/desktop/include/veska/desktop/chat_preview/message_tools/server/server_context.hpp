#pragma once

/// The server context serving a chat and the stale-result guard, which the
/// message tools' server side and the other surfaces use without its state.
/// Interface thread only.

#include <cstddef>
#include <optional>

#include "veska/desktop/chat_preview/chat_server.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::desktop::chat_preview::message_tools::server {

/// The server session and target serving chat `chat`; none out of range,
/// offline, without a session, or for a room of another session.
[[nodiscard]] std::optional<ChatServerContext> chat_server_context(const ChatPreview& view, std::size_t chat);
/// The stale-result guard: chat `chat` is still served by the session of
/// `key` and is still `target`.
[[nodiscard]] bool chat_context_unchanged(const ChatPreview& view, std::size_t chat,
                                          const client_core::session::AccountKey& key, const ChatTarget& target);

}  // namespace veska::desktop::chat_preview::message_tools::server
