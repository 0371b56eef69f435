#pragma once

/// The composer inputs of the chats: their placeholders, the chat pane's
/// composer block, and the chat view's general subscription that every
/// composer but the notes one carries. The operations on a chat's composer
/// are `ChatPreview` members (online.hpp): `chat_composer_input` finds the
/// input acting as the composer, `start_reply` and `finish_composer_send`
/// begin and end a reply.

#include <cstdint>
#include <string_view>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/ui/composer.hpp"

namespace veska::desktop::chat_preview {

/// The notes chat "Избранное" keeps notes (written with three full stops);
/// every other chat's composer invites a message (the single ellipsis character).
inline constexpr std::string_view k_notes_composer_placeholder = "Сохранить заметку...";
inline constexpr std::string_view k_message_composer_placeholder = "Написать сообщение…";

/// Whether the composer belongs to the local example or to a signed-in session.
enum class ComposerMode : std::uint8_t { LocalExample, Online };

/// Signed in, the composer's attachment and emoji buttons are not built yet
/// and say so, and the send button, disabled only while there is nothing to
/// send, says what it waits for; the local example keeps the widget's notice.
inline constexpr std::string_view k_composer_not_yet_text = "Пока недоступно";
inline constexpr std::string_view k_composer_nothing_to_send_text = "Сначала введите сообщение";

/// The chat pane's composer block over `input`, with the disabled buttons'
/// descriptions of the local example or of a signed-in session.
[[nodiscard]] ui::Composer chat_composer(quirn::Entity<ui::TextInput> input, ComposerMode mode);

/// Subscribes the chat view's general text-input handler to `input`'s events
/// (a detached subscription, as long as both live): a text holding "@"
/// renders the view again, so the mention suggestions follow it.
void subscribe_text_input(const quirn::Entity<ui::TextInput>& input, ViewContext& cx);

}  // namespace veska::desktop::chat_preview
