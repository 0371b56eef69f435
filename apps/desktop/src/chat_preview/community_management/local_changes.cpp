// Community changes made without a server: the dialogs of the local example
// change the in-memory communities directly.

#include "veska/desktop/chat_preview/community_management/community_management.hpp"

namespace veska::desktop::chat_preview {

void apply_local_community_form(ChatPreview& /*view*/, ViewContext& /*cx*/) {}

void refresh_room_access(ChatPreview& /*view*/, std::size_t /*community*/) {}

void hide_local_community(ChatPreview& /*view*/, std::size_t /*community*/) {}

void add_local_room_chat(ChatPreview& /*view*/, std::size_t /*community*/, std::size_t /*room*/,
                         std::string_view /*name*/, bool /*voice*/) {}

void leave_inaccessible_voice_room(ChatPreview& /*view*/) {}

}  // namespace veska::desktop::chat_preview
