#pragma once

/// Small pieces the message menu and its neighbours share: the listeners of
/// menu entries, which close the open menu before they act, a round icon
/// button, a caption label and the easing curve of the appear animation.

#include <cstddef>
#include <cstdint>
#include <string>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview {

/// Closes the topmost transient element of the chat view, nothing more: the
/// cancel controls and backdrops (the forwarding dialog's among them).
[[nodiscard]] quirn::Handler<quirn::ClickEvent> dismiss_overlay_listener(RootViewHandle handle);
/// The message menu's file row: closes the menu, then saves attachment
/// `attachment` of message `position` of chat `chat` to `target`.
[[nodiscard]] quirn::Handler<quirn::ClickEvent> menu_save_attachment(RootViewHandle handle, std::size_t chat,
                                                                     std::uint64_t position, std::size_t attachment,
                                                                     std::uint8_t target);
/// "Сохранить в GIF": closes the menu, then saves the GIF among the user's own.
[[nodiscard]] quirn::Handler<quirn::ClickEvent> menu_save_gif(RootViewHandle handle, std::size_t chat,
                                                              AttachmentItem attachment);
/// "Пожаловаться на GIF": closes the menu, then opens the GIF report.
[[nodiscard]] quirn::Handler<quirn::ClickEvent> menu_report_gif(RootViewHandle handle, std::size_t chat,
                                                                AttachmentItem attachment);

/// A round button of 32 × 32 px that neither grows nor shrinks, its content
/// centred, with the element id and accessible name given; white at 6 %
/// under the pointer, 10 % pressed. The caller adds the icon and may set a
/// resting background.
[[nodiscard]] quirn::Div round_icon_button(std::string element_id, std::string label);

/// A section caption of the people and search lists ("Частые контакты"):
/// 12 px medium text on a 16 px line, padded 8 10 4 10.
[[nodiscard]] quirn::Text caption_label(std::string text);

/// The appear animation's curve: 1 − (1 − p)³ for a progress p in [0, 1].
[[nodiscard]] float ease_out_cubic(float progress);

}  // namespace veska::desktop::chat_preview
