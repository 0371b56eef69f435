// Which attachments of the media library's entries a room's media or files
// list offers: only those of chats the user may still post in.

#include <variant>

#include "veska/desktop/chat_preview/media/library/room_media.hpp"
#include "veska/desktop/chat_preview/media/library/library_rules.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/protocol/content_rules.hpp"

namespace veska::desktop::chat_preview::communities {
namespace {

// Walks the library's entries with a cursor and hands back one matching attachment per call,
// either media or other files as the cursor's flag asks. The helper below sorts an attachment into
// one of those two groups, so it can't turn up in both lists. The caller keeps the cursor between
// calls and gets an empty result once the entries run out.
constexpr std::string_view k_video_type = "video/mp4";

bool is_media(const AttachmentItem& item) {
  if (item.server && item.server->media_type == k_video_type) return true;
  if (item.inline_media) return true;
  switch (protocol::attachment_kind_from_name(item.name, {.video = item.video, .image = item.inline_media})) {
    case protocol::MediaCategory::Image:
    case protocol::MediaCategory::Video:
    case protocol::MediaCategory::Gif: return true;
    case protocol::MediaCategory::File:
    case protocol::MediaCategory::Audio: return false;
  }
  return false;
}

}  // namespace

std::optional<RoomMediaItem> next_room_media_item(RoomMediaCursor& cursor) {
  while (cursor.position < cursor.items.size()) {
    // The position moves on before any filter runs, so a skipped entry isn't met again and
    // `continue` can't stall the loop.
    const media::library::MediaLibraryItem& entry = cursor.items[cursor.position++];
    const auto* attachment = std::get_if<media::library::MediaLibraryItem::Attachment>(&entry.content);
    if (attachment == nullptr) continue;
    // Equal values mean the wrong list: with `files` true, a media item gives true == true and is
    // skipped.
    if (is_media(attachment->item) == cursor.files) continue;
    const auto chat = static_cast<std::size_t>(entry.chat);
    if (!media::viewer::can_post_in_chat(cursor.view, chat, entry.message)) continue;
    // The item pointer leads into the cursor's entry, so it is good only while that entry lives.
    return RoomMediaItem{chat, entry.message, &attachment->item, attachment->index};
  }
  return std::nullopt;
}

}  // namespace veska::desktop::chat_preview::communities
