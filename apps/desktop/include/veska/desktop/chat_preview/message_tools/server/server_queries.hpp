#pragma once

/// The message tools' server side that other surfaces ask or start without
/// its state: whether a chat's server offers a feature, the server context
/// serving a chat, the message details refresh and the presence publish.
/// Declared apart from server.hpp so that their callers need none of the
/// message tools' records. Interface thread only.

#include <cstddef>
#include <optional>

#include "veska/desktop/chat_preview/chat_server.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::desktop::chat_preview {

/// Whether the server of the open community session lets rooms refuse voice messages.
[[nodiscard]] bool server_supports_voice_privacy(const ChatPreview& view);

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::message_tools::server {

// --- Chat server ---
/// Whether the chat's server keeps reading state (never offline).
[[nodiscard]] bool chat_server_supports_reading_state(const ChatPreview& view, std::size_t chat);
/// Whether the chat's server takes typing signals and batch details (never offline).
[[nodiscard]] bool chat_server_supports_batch_details(const ChatPreview& view, std::size_t chat);
/// Whether the chat's server offers the GIF catalog (never offline).
[[nodiscard]] bool chat_server_supports_gif_catalog(const ChatPreview& view, std::size_t chat);
/// The server session and target serving chat `chat`; none out of range,
/// offline, without a session, or for a room of another session.
[[nodiscard]] std::optional<ChatServerContext> chat_server_context(const ChatPreview& view, std::size_t chat);
/// The stale-result guard: chat `chat` is still served by the session of
/// `key` and is still `target`.
[[nodiscard]] bool chat_context_unchanged(const ChatPreview& view, std::size_t chat,
                                          const client_core::session::AccountKey& key, const ChatTarget& target);
/// True without an online session (the local example searches locally).
[[nodiscard]] bool chat_server_supports_scoped_search(const ChatPreview& view, std::size_t chat);
[[nodiscard]] bool chat_server_supports_delivery_modes(const ChatPreview& view, std::size_t chat);

// --- Message details ---
/// Fetches the details of the open chat `chat` 35 ms from now, unless
/// another refresh comes first.
void refresh_message_details(ChatPreview& view, std::size_t chat, ViewContext& cx);

// --- Presence publish ---
/// Turns the own presence on: user inputs are tracked and every presence
/// input republishes through `hooks.publish_presence`.
void enable_presence_publishing(ChatPreview& view);
/// Computes the own presence of each signed-in server and sends it where
/// its throttles let it.
void publish_presence(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::message_tools::server
