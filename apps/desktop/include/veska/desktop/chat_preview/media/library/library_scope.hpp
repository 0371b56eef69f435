#pragma once

/// Which chats a media library's scope covers and whether a scope may still
/// be shown, read from the root view's chat and community lists on the
/// interface thread.

#include <cstddef>
#include <vector>

#include "veska/desktop/chat_preview/media/library/library_rules.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"

namespace veska::desktop::chat_preview {
class ChatPreview;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::media::library {

/// A direct conversation: the chat itself unless it is blocked. A community:
/// the chats of its rooms, in room order, that are not deleted, not voice
/// rooms and viewable by the user's role; a room: its chat by the same
/// tests. None for a missing or hidden community or one being deleted.
[[nodiscard]] std::vector<std::size_t> library_scope_chats(const ChatPreview& view, const LibraryScope& scope);

/// A direct conversation: the peer panel shows exactly this chat and it is
/// not blocked. A community or a room: the community is there, shown and
/// not being deleted, and the room is there, not deleted and viewable (a
/// voice room counts).
[[nodiscard]] bool library_scope_accessible(const ChatPreview& view, const LibraryScope& scope);

/// A chat's loaded messages as the library reads them, in their stored
/// order: key, time, text and the attachments of the loaded-messages cache
/// (none for a message it does not hold). They point into the view.
[[nodiscard]] std::vector<LoadedLibraryMessage> loaded_library_messages(const ChatPreview& view, std::size_t chat);

/// The client's own counts of the loaded history of `chats`.
[[nodiscard]] Counts loaded_scope_counts(const ChatPreview& view, const std::vector<std::size_t>& chats);

}  // namespace veska::desktop::chat_preview::media::library
