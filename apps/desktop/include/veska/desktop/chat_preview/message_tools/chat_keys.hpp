#pragma once

/// The chat view's own keys: Ctrl+J to the unread marker from the message
/// list, a typed Ctrl+V that may paste files or a picture, and Up in the
/// empty composer editing the user's last message; with the states of the
/// message tools that keep these keys and F6 from acting.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/input.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {

/// Ctrl+J, or Ctrl+О on the Russian layout: Control alone, not repeated.
[[nodiscard]] bool unread_jump_key(const quirn::Modifiers& modifiers, std::string_view key, bool repeat);
/// A typed Ctrl+V (Ctrl+М): Control without Alt and Shift, not repeated.
[[nodiscard]] bool paste_key(const quirn::Modifiers& modifiers, std::string_view key, bool repeat);

/// Whether the formatting shortcuts, Ctrl+J and Up may act: a chat
/// selected, the settings closed, no profile card, and of the message tools
/// the side panel, the forwarding dialog, the GIF report, the attachment
/// dialog and the delete card closed, and no scheduled edit of the selected chat.
[[nodiscard]] bool chat_shortcuts_allowed(const ChatPreview& view);
/// Whether the message tools let F6 move: no message popup, side panel,
/// delete card, attachment dialog or history period dialog open.
[[nodiscard]] bool message_tools_allow_search_switch(const ChatPreview& view);

/// The newest own message of chat `chat` that Up edits: online only one
/// with a server id; none without one.
[[nodiscard]] std::optional<std::uint64_t> last_own_message(const ChatPreview& view, std::size_t chat);
/// Up in chat `chat`'s focused empty composer (`RootHooks::start_edit`):
/// starts editing the newest own message unless it plays as an animation
/// (a GIF or an MP4 video: then nothing, and the key reaches the input);
/// whether it took the key.
bool edit_last_own_message(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Ctrl+J on a message of chat `chat`: the history jumps to the unread
/// marker when the chat's server keeps reading state; whether it took the key.
bool jump_to_unread_marker(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// A typed Ctrl+V: left to the input while a search field has focus, else
/// the clipboard's files or picture go to the selected chat's composer;
/// whether they did.
bool paste_key_into_composer(ChatPreview& view, quirn::Window& window, ViewContext& cx);

/// Sets the root hooks these keys serve (`start_edit`).
void install_chat_key_hooks(RootHooks& hooks);

}  // namespace veska::desktop::chat_preview
