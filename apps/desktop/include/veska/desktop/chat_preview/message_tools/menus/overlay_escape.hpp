#pragma once

/// Escape and the closing of the chat view's transient elements (defined with
/// the root's composition, overlay_escape.cpp). Apart from menus.hpp so that
/// a surface that only closes what is open needs none of the message tools'
/// records. Interface thread only.

#include <cstddef>

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview::message_tools::menus {

// --- Overlay escape ---
/// Closes the topmost transient element of the chat view; whether one was.
bool dismiss_topmost_overlay(ChatPreview& view, ViewContext& cx);
/// Whether Escape belongs to the chat view (no profile card in front but a
/// community card over an open chat overlay).
[[nodiscard]] bool no_overlay_open(const ChatPreview& view);
/// The chat view's Escape; true when it took the key.
bool chat_escape(ChatPreview& view, ViewContext& cx);
/// Escape in the open media library; true when it took the key.
bool media_library_escape(ChatPreview& view, ViewContext& cx);
/// Closes the delete confirmation; whether it was open.
bool close_message_action_dialog(ChatPreview& view, ViewContext& cx);
/// Whether chat `chat`'s edit input, or while replying its own composer, has the focus.
[[nodiscard]] bool composer_has_focus(const ChatPreview& view, std::size_t chat, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::message_tools::menus
