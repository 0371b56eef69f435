#pragma once

/// The bar over a conversation whose new person asked to write: keep them
/// as a contact or block them. Interface thread only.

#include <cstddef>
#include <optional>

#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"

namespace veska::desktop::chat_preview::direct_chats {

/// The bar ("contact-request", "Новый собеседник") of chat `chat` while its
/// contact is pending in a signed-in session the user may write in; none
/// otherwise. Both buttons are disabled while a contact change runs.
[[nodiscard]] std::optional<quirn::AnyElement> render_contact_request_bar(ChatPreview& view, std::size_t chat,
                                                                          quirn::ElementContext& ecx, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::direct_chats
