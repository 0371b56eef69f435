#pragma once

/// Where the composer and the chat view show the emoji picker: the
/// composer's emoji button and its hover popover, the reaction picker of a
/// message, and the docked pane beside the conversation.

#include <cstddef>
#include <optional>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/ui/composer.hpp"

namespace veska::desktop::chat_preview::emoji {

/// The composer's emoji button: it toggles the docked pane when the chat
/// has room for it, else the emoji panel popup; while the hover-opened
/// popover is open for the chat (and nothing else is), the composer shows
/// `composer-emoji-panel`.
void add_composer_emoji_panel(ChatPreview& view, ui::Composer& composer, std::size_t chat, float width,
                              quirn::ElementContext& ecx, ViewContext& cx);

/// `composer-emoji-panel`: the panel the hover-opened popover and the
/// emoji panel popup show, `available` high at most.
[[nodiscard]] quirn::AnyElement composer_emoji_panel(ChatPreview& view, std::size_t chat, float available,
                                                     quirn::ElementContext& ecx, ViewContext& cx);

/// The docked pane beside the conversation, `width` wide, while the side
/// panel is switched on and fits; none otherwise.
[[nodiscard]] std::optional<quirn::AnyElement> docked_emoji_pane(ChatPreview& view, std::size_t chat, float width,
                                                                 quirn::ElementContext& ecx, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::emoji
