#pragma once

// The attachments of one message row as elements: voice items, media
// previews, file cards and the captioned picture card. Called by the row
// (message_row.cpp), which places them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/message_list/attachments.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/element.hpp"
#include "veska/ui/message.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview::attachment_views {

/// The attachment elements of a row, in order.
struct RowAttachments {
  std::vector<quirn::AnyElement> elements;
  /// The single captioned picture was drawn as its own card (which holds
  /// the header): the bubble shows no text.
  bool caption_card = false;
};

/// Builds the attachments of `loaded` for message `message` of chat `chat`.
/// `bubble` gives the text, time, delivery mark, colours and group flags;
/// `header` is taken by the captioned picture card when there is one.
[[nodiscard]] RowAttachments render_row_attachments(ChatPreview& view, std::size_t chat, const ChatMessage& message,
                                                    const LoadedMessage& loaded,
                                                    std::span<const message_list::PositionedAttachment> attachments,
                                                    const message_list::AttachmentFlags& flags,
                                                    const ui::MessageBubble& bubble,
                                                    std::optional<quirn::AnyElement>& header,
                                                    quirn::ElementContext& ecx, ViewContext& cx);

/// The attachment's pixel size from its record, when both sides are known.
[[nodiscard]] std::optional<message_list::PixelSize> attachment_pixel_size(const AttachmentItem& item);

/// The file card of one attachment (its downloaded look given).
[[nodiscard]] quirn::AnyElement file_row(std::size_t chat, std::uint64_t message, std::size_t position,
                                         const AttachmentItem& item, bool downloaded,
                                         std::optional<quirn::AnyElement> time_line,
                                         const quirn::WeakEntity<ChatPreview>& handle);

}  // namespace veska::desktop::chat_preview::attachment_views

namespace veska::desktop::chat_preview::attachment_views {

/// What the animated emoji body of one message is built from.
struct AnimatedEmojiBodyInput {
  std::size_t chat = 0;
  std::uint64_t message = 0;
  /// The one to three emoji of the text, in order.
  std::vector<std::string_view> emoji;
  /// The chat's server session's index.
  const ChatPreview::AnimatedEmojiIndex* index = nullptr;
  const std::map<std::pair<std::string, std::string>, quirn::ImageSource>* cache = nullptr;
  std::uint64_t replay = 0;
};
/// The body and the animations it lacks, by (server origin, emoji key).
struct AnimatedEmojiBody {
  quirn::AnyElement element;
  std::vector<std::pair<std::string, std::string>> missing;
};
/// The row of cells "animated-emoji-row"; a click replays it through `handle`.
[[nodiscard]] std::optional<AnimatedEmojiBody> animated_emoji_body(const AnimatedEmojiBodyInput& input,
                                                                   const quirn::WeakEntity<ChatPreview>& handle);

}  // namespace veska::desktop::chat_preview::attachment_views
