#pragma once

/// The bar above the open conversation (title, status line and its three
/// buttons) and the view a voice room shows while the user is not in its call.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"

namespace veska::desktop::chat_preview {
struct ChatPreview;
using ViewContext = quirn::Context<ChatPreview>;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::communities {

/// "Анна печатает...", "Анна, Борис печатают...", up to three names and "+N".
[[nodiscard]] std::string room_typing_text(const std::vector<std::shared_ptr<const std::string>>& names);

/// The header of chat `chat` (which must be the selected chat).
[[nodiscard]] quirn::AnyElement render_conversation_header(ChatPreview& view, std::size_t chat,
                                                           quirn::ElementContext& ecx, ViewContext& cx);
/// Voice room chat `chat` outside its call: its name, topic and "Подключиться".
[[nodiscard]] quirn::AnyElement voice_room_idle_view(ChatPreview& view, std::size_t chat, quirn::ElementContext& ecx,
                                                     ViewContext& cx);
/// Whether chat `chat` is a community voice room.
[[nodiscard]] bool is_voice_room_chat(const ChatPreview& view, std::size_t chat);

}  // namespace veska::desktop::chat_preview::communities
