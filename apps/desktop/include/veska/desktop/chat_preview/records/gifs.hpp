#pragma once

/// What the conversation's tools ask of the GIFs, which sit above them: the
/// GIFs' operations, set by the GIFs when the view is composed. An operation
/// left empty does nothing.

#include <cstddef>
#include <functional>

#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview {
struct AttachmentItem;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::gifs {

/// The root view's member `gifs_operations`.
struct GifsOperations {
  /// Saves (true) or removes the catalog GIF `gif` on the server of chat `chat`.
  std::function<void(ChatPreview&, std::size_t, const protocol::Uuid&, bool, ViewContext&)> set_gif_saved;
  /// Opens the report dialog for a GIF attachment of chat `chat`.
  std::function<void(ChatPreview&, std::size_t, const AttachmentItem&, ViewContext&)> open_gif_report;
};

/// Fills the GIFs' entries of `view`'s operation record.
void install_gifs_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::gifs
