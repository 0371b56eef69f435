#pragma once

/// The composer inputs of the chats: their placeholders, and the chat view's
/// general subscription that every composer but the notes one carries. The
/// operations on a chat's composer are `ChatPreview` members (online.hpp):
/// `chat_composer_input` finds the input acting as the composer, `start_reply`
/// and `finish_composer_send` begin and end a reply.

#include <string_view>

#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {

/// The notes chat "Избранное" keeps notes (written with three full stops);
/// every other chat's composer invites a message (the single ellipsis character).
inline constexpr std::string_view k_notes_composer_placeholder = "Сохранить заметку...";
inline constexpr std::string_view k_message_composer_placeholder = "Написать сообщение…";

/// Subscribes the chat view's general text-input handler to `input`'s events
/// (a detached subscription). The handler comes with the drafts and typing of
/// the delivery modes; until then nothing is subscribed.
void subscribe_text_input(const quirn::Entity<ui::TextInput>& input, ViewContext& cx);

}  // namespace veska::desktop::chat_preview
