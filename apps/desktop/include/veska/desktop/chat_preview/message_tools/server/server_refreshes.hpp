#pragma once

/// What the other surfaces start of the message tools' server side without
/// its state: the message details refresh and the presence publish.
/// Interface thread only.

#include <cstddef>

#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::desktop::chat_preview::message_tools::server {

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
