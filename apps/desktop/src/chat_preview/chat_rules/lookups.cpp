/*
 * Finds attachments by their number within a message, and looks up reactions and the main window's
 * image dropper. An inline attachment takes number 0 and pushes the list to start at 1; without
 * one the list starts at 0. Attachments are returned as pointers into existing data, so they last
 * only as long as it does.
 */
#include "veska/desktop/chat_preview/chat_rules/lookups.hpp"

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/quirn/window.hpp"

#include <algorithm>

namespace veska::desktop::chat_preview::chat_rules {

// With an inline attachment and two listed ones, number 2 gives attachments[1] and number 3 gives
// null.
const AttachmentItem* numbered_attachment(const std::optional<AttachmentItem>& inline_attachment,
                                          std::span<const AttachmentItem> attachments, std::size_t number) {
  if (inline_attachment) {
    if (number == 0) return &*inline_attachment;
    // Cannot wrap below zero, as number 0 has already returned.
    --number;
  }
  return number < attachments.size() ? &attachments[number] : nullptr;
}

const AttachmentItem* numbered_attachment(const MessageAttachments& message, std::size_t number) {
  return numbered_attachment(message.inline_attachment, message.attachments, number);
}

// The library is searched first and the loaded message is the fallback. `loaded` is not compared
// with the chat and position, so the caller must pass the attachments of that very message.
const AttachmentItem* attachment_of(std::span<const LibraryItem> library, const PostCheck& can_post,
                                    const MessageAttachments* loaded, std::size_t chat, std::int64_t position,
                                    std::size_t number) {
  for (const LibraryItem& item : library) {
    if (item.attachment == nullptr || item.chat != chat || item.position != position || item.number != number) {
      continue;
    }
    // A refusal skips only this library entry; the loaded message may still answer. An empty check
    // accepts every entry.
    if (can_post && !can_post(chat, position)) continue;
    return item.attachment;
  }
  return loaded != nullptr ? numbered_attachment(*loaded, number) : nullptr;
}

// The number returned fits `numbered_attachment`: a still inline picture, a still listed one and
// then a GIF give 2.
std::optional<std::pair<std::size_t, const AttachmentItem*>> first_video_attachment(
    const std::optional<AttachmentItem>& inline_attachment, std::span<const AttachmentItem> attachments) {
  std::size_t number = 0;
  if (inline_attachment) {
    if (inline_attachment->is_gif()) return std::pair{number, &*inline_attachment};
    ++number;
  }
  for (const AttachmentItem& item : attachments) {
    if (item.is_gif()) return std::pair{number, &item};
    ++number;
  }
  return std::nullopt;
}

std::optional<std::pair<std::size_t, const AttachmentItem*>> first_video_attachment(const MessageAttachments& message) {
  return first_video_attachment(message.inline_attachment, message.attachments);
}

// Preferences win whenever they are given, even with an empty list; `own_recent` is used only
// without them. The last reaction is appended only if absent: a, b with last c gives a, b, c,
// while last a leaves a, b.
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

namespace veska::desktop::chat_preview {

std::optional<std::string> chat_rules::quick_reaction(const ChatPreview& view) {
  if (!view.online || !view.online->session || !view.shared_preferences) return std::nullopt;
  return view.shared_preferences->inspect([](const Preferences& preferences) { return preferences.favorite_reaction; });
}

// The returned function holds a bare window pointer, so it must not be kept beyond the window's
// life. Without a main window it does nothing, so it can be called without a check.
chat_rules::ImageDropper chat_rules::window_image_dropper(const ChatPreview& view, ViewContext& cx) {
  quirn::Window* window = view.main_window ? cx.app().window(*view.main_window) : nullptr;
  if (window == nullptr) return [](std::uint64_t) {};
  return [window](std::uint64_t image_id) { window->drop_image(image_id); };
}

}  // namespace veska::desktop::chat_preview

