#pragma once

/// The reorder menu of a file in the attachment dialog: "Переместить
/// раньше" and "Переместить позже", each swapping the file with its
/// neighbour in the open dialog.

#include <cstddef>
#include <cstdint>

#include "veska/quirn/element.hpp"
#include "veska/quirn/entity.hpp"

namespace veska::desktop::chat_preview {

struct ChatPreview;

/// Swaps the open attachment dialog's files at `position` and `target`;
/// false (nothing changes) without the message tools, without an open
/// dialog or with a position outside its list.
bool swap_dialog_attachments(ChatPreview& view, std::size_t position, std::size_t target);

/// The menu of the file at `position` of `count`: `attachment-earlier` and
/// `attachment-later`, each disabled at its end of the list.
[[nodiscard]] quirn::AnyElement render_attachment_order_menu(std::size_t position, std::size_t count,
                                                             quirn::WeakEntity<ChatPreview> view,
                                                             quirn::ElementContext& ecx);

/// The attachment flags of the loaded message `message` (its position) of
/// chat `chat`: bit 0 a picture, bit 8 another attachment (voice and video
/// included), bit 16 a voice recording, bit 24 the mark of a loaded message;
/// `fallback` unchanged when the message is not loaded.
[[nodiscard]] std::uint32_t message_attachment_flags(const ChatPreview& view, std::size_t chat,
                                                     std::uint64_t message, std::uint32_t fallback);

}  // namespace veska::desktop::chat_preview
