#pragma once

/// Which attachments of the media library's entries a room's media or files
/// list offers. The walk reads only the library and the chats, so it lies
/// with the library, which steps the viewer through it; it keeps the
/// communities' names, whose room lists it serves.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "veska/desktop/chat_preview/media/library/library_rules.hpp"

namespace veska::desktop::chat_preview {
struct ChatPreview;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::communities {

/// Walks the media library's entries for a room's media list (`files`
/// clear) or its files list (`files` set).
struct RoomMediaCursor {
  std::span<const media::library::MediaLibraryItem> items;
  bool files = false;
  const ChatPreview& view;
  std::size_t position = 0;
};
struct RoomMediaItem {
  std::size_t chat = 0;
  std::uint64_t message = 0;
  const AttachmentItem* attachment = nullptr;
  /// The attachment's number in its message.
  std::size_t index = 0;
};
/// The next single attachment of the wanted class (media: an mp4 video, an
/// attachment shown inline, or a picture, video or GIF by its name and its
/// hints) whose chat the
/// user may still post in; links are passed over; none at the end.
[[nodiscard]] std::optional<RoomMediaItem> next_room_media_item(RoomMediaCursor& cursor);

}  // namespace veska::desktop::chat_preview::communities
