#pragma once

/// What the layers below the reading surface ask of it, through the root: an
/// operation record the composition fills when it makes the view (see
/// `ChatPreview::install_operations`). An absent entry does nothing and
/// answers as if nothing were muted.

#include <cstddef>
#include <functional>

#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview::reading {

/// The root view's member `reading_operations`.
struct ReadingOperations {
  /// Whether the user muted `peer` and the mute is still in force.
  std::function<bool(const ChatPreview&, const protocol::Uuid&)> peer_muted_now;
  /// Selects chat `chat` (its reading place kept, its history shown).
  std::function<void(ChatPreview&, std::size_t, ViewContext&)> select_chat;
};

/// Fills the reading surface's entries of `view`'s operation record.
void install_reading_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::reading
