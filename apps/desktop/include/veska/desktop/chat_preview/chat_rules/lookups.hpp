#pragma once

/// Read-only lookups the message menu and its neighbours share: one numbered
/// attachment of a message, the attachment that plays as an animation, and
/// the emoji the quick-reaction choices start with.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/attachment_item.hpp"

namespace veska::desktop::chat_preview::chat_rules {

/// The attachments of a loaded message: an optional inline one and a list
/// of further ones. Numbering: with the inline attachment it is number 0 and
/// list entry k is number k + 1; without it list entry k is number k.
struct MessageAttachments {
  std::optional<AttachmentItem> inline_attachment;
  std::vector<AttachmentItem> attachments;
};

/// Attachment `number` of a message; null past the end.
[[nodiscard]] const AttachmentItem* numbered_attachment(const MessageAttachments& message, std::size_t number);
/// The same over a message's parts held elsewhere.
[[nodiscard]] const AttachmentItem* numbered_attachment(const std::optional<AttachmentItem>& inline_attachment,
                                                        std::span<const AttachmentItem> attachments,
                                                        std::size_t number);

/// One item of the open media library's list.
struct LibraryItem {
  /// Null for items that are no attachment.
  const AttachmentItem* attachment = nullptr;
  std::size_t number = 0;
  std::size_t chat = 0;
  std::int64_t position = 0;
};

/// Whether the user may still see the message at (chat, position).
using PostCheck = std::function<bool(std::size_t chat, std::int64_t position)>;

/// Attachment `number` of the message at (chat, position): the open media
/// library's record first (`library` is empty when the library is closed or
/// its scope is gone; items failing `can_post` are skipped), else the loaded
/// message's (`loaded` is null when the message is not loaded).
[[nodiscard]] const AttachmentItem* attachment_of(std::span<const LibraryItem> library, const PostCheck& can_post,
                                                  const MessageAttachments* loaded, std::size_t chat,
                                                  std::int64_t position, std::size_t number);

/// The first attachment of a message that plays as an animation (a GIF, as
/// `AttachmentItem::is_gif` tells), with its number; none without one.
[[nodiscard]] std::optional<std::pair<std::size_t, const AttachmentItem*>> first_video_attachment(
    const MessageAttachments& message);
[[nodiscard]] std::optional<std::pair<std::size_t, const AttachmentItem*>> first_video_attachment(
    const std::optional<AttachmentItem>& inline_attachment, std::span<const AttachmentItem> attachments);

/// The emoji the quick reactions start with: from the account's local
/// preferences (`preferences`: null offline or before they are loaded) their
/// recent reactions with the last reaction appended when it is not among
/// them; else the view's own list (`own_recent`: null without the message
/// tools); else none.
[[nodiscard]] std::vector<std::string> recent_reactions(const Preferences* preferences,
                                                        const std::vector<std::string>* own_recent);

}  // namespace veska::desktop::chat_preview::chat_rules
