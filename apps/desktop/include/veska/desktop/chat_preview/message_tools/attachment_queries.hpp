#pragma once

/// Queries and the reorder swap of the message surfaces: the attachment
/// dialog's "Переместить раньше" and "Переместить позже" (drawn by the
/// dialog's file rows) swap a file with its neighbour through here.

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

/// The attachment flags of the loaded message `message` (its position) of
/// chat `chat`: bit 0 a picture, bit 8 another attachment (voice and video
/// included), bit 16 a voice recording, bit 24 the mark of a loaded message;
/// `fallback` unchanged when the message is not loaded.
[[nodiscard]] std::uint32_t message_attachment_flags(const ChatPreview& view, std::size_t chat,
                                                     std::uint64_t message, std::uint32_t fallback);

}  // namespace veska::desktop::chat_preview
