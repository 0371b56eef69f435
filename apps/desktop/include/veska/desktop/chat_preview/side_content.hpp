#pragma once

/// The side content of the conversation: the GIF picker and panel and the
/// media library's counts. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview {

// --- Side content ---
/// Opens the GIF picker for chat `chat`, or keeps it open.
void open_gif_picker(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The render's side GIF panel step: opens the picker beside the selected
/// chat where the side panel fits, and follows whether the panel shows
/// (the picker is reset when it stops showing).
void update_side_gif_panel(ChatPreview& view, ViewContext& cx);
/// The render's library-count step: a new count job only when the shown
/// library's scope or its chats changed; no library forgets the counts.
void refresh_library_counts(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview
