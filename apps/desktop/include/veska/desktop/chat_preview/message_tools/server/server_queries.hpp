#pragma once

/// Whether a chat's server offers a feature, which the message tools' server
/// side and the other surfaces ask without its state. Declared apart from
/// server.hpp so that their callers need none of the message tools' records;
/// the server context is in server_context.hpp, the details refresh and the
/// presence publish in server_refreshes.hpp. Interface thread only.

#include <cstddef>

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
/// True without an online session (the local example searches locally).
[[nodiscard]] bool chat_server_supports_scoped_search(const ChatPreview& view, std::size_t chat);
[[nodiscard]] bool chat_server_supports_delivery_modes(const ChatPreview& view, std::size_t chat);

}  // namespace veska::desktop::chat_preview::message_tools::server
