#pragma once

/// What the conversation's tools ask of the media surfaces, which sit above
/// them: the media operations, set by the media surfaces when the view is
/// composed. An operation left empty does nothing.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::desktop::chat_preview::media {

struct MediaOperations {
  /// Closes the lightbox when it shows a media of the message at the position of the chat.
  std::function<void(ChatPreview&, std::size_t, std::uint64_t, ViewContext&)> close_media_lightbox;
};

/// Fills the media surfaces' entries of `view`'s operation record.
void install_media_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::media
