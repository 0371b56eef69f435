#include "veska/desktop/chat_preview/chat_rules/lookups.hpp"

#include <algorithm>

namespace veska::desktop::chat_preview::chat_rules {

const AttachmentItem* numbered_attachment(const MessageAttachments& message, std::size_t number) {
  if (message.inline_attachment) {
    if (number == 0) return &*message.inline_attachment;
    --number;
  }
  return number < message.attachments.size() ? &message.attachments[number] : nullptr;
}

const AttachmentItem* attachment_of(std::span<const LibraryItem> library, const PostCheck& can_post,
                                    const MessageAttachments* loaded, std::size_t chat, std::int64_t position,
                                    std::size_t number) {
  for (const LibraryItem& item : library) {
    if (item.attachment == nullptr || item.chat != chat || item.position != position || item.number != number) {
      continue;
    }
    if (can_post && !can_post(chat, position)) continue;
    return item.attachment;
  }
  return loaded != nullptr ? numbered_attachment(*loaded, number) : nullptr;
}

std::optional<std::pair<std::size_t, const AttachmentItem*>> first_video_attachment(const MessageAttachments& message) {
  std::size_t number = 0;
  if (message.inline_attachment) {
    if (message.inline_attachment->is_gif()) return std::pair{number, &*message.inline_attachment};
    ++number;
  }
  for (const AttachmentItem& item : message.attachments) {
    if (item.is_gif()) return std::pair{number, &item};
    ++number;
  }
  return std::nullopt;
}

std::vector<std::string> recent_reactions(const Preferences* preferences, const std::vector<std::string>* own_recent) {
  if (preferences != nullptr) {
    std::vector<std::string> recent = preferences->recent_reactions;
    if (preferences->last_reaction && std::ranges::find(recent, *preferences->last_reaction) == recent.end()) {
      recent.push_back(*preferences->last_reaction);
    }
    return recent;
  }
  if (own_recent != nullptr) return *own_recent;
  return {};
}

}  // namespace veska::desktop::chat_preview::chat_rules
