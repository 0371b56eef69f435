#pragma once

/// The rules of a message's attachments in its row: their numbering, which
/// builder draws each one (voice player, media preview, file card), the
/// row-wide flags (text empty, single captioned picture, media only), the
/// preview's size rule, the file card's texts, the caption's fit and the
/// cells of an animated emoji body. Pure functions; the row's builders are
/// in message_list/attachments.cpp and animated_emoji.cpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/attachment_item.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"

namespace veska::desktop::chat_preview::message_list {

/// One attachment of a message with its number inside the message.
struct PositionedAttachment {
  std::size_t position = 0;
  const AttachmentItem* item = nullptr;
};

/// The inline attachment as number 0 (when there is one), then the listed
/// ones in order.
[[nodiscard]] std::vector<PositionedAttachment> attachment_positions(const std::optional<AttachmentItem>& inline_one,
                                                                     const std::vector<AttachmentItem>& listed);

// Whether an attachment is a voice message (`is_voice_attachment`) and a
// file's size text (`file_size_text`) are shared with the message tools:
// records/message_list.hpp.

/// Whether `item` is a readable service file that has a picture to fetch
/// and holds none yet: a record of kind image, or, without a kind, one the
/// service keeps a thumbnail of that is neither a video nor a voice.
[[nodiscard]] bool has_fetchable_picture(const AttachmentItem& item);
/// A video: a record of media type exactly "video/mp4", or sent as a GIF.
[[nodiscard]] bool is_video_attachment(const AttachmentItem& item);

/// What the row decides once for all of a message's attachments.
struct AttachmentFlags {
  /// The text trimmed is empty, or is "Вложение" on a message with attachments.
  bool text_empty = true;
  bool has_video = false;
  /// Exactly one attachment, shown as media, not a video, with a text.
  bool single_captioned = false;
};
[[nodiscard]] AttachmentFlags attachment_flags(std::span<const PositionedAttachment> attachments,
                                               std::string_view text);

/// Whether attachment `index` of `count` carries the message's time: the
/// last one of a message without text.
[[nodiscard]] bool media_only(std::size_t index, std::size_t count, bool text_empty);

/// A media preview's box (px): its width and height and the width of its
/// frame (raised to 200 under a caption).
struct PreviewBox {
  float width = 0;
  float height = 0;
  float frame_width = 0;
  friend bool operator==(const PreviewBox&, const PreviewBox&) = default;
};
/// Pixel width and height of a picture, when known.
using PixelSize = std::pair<std::uint32_t, std::uint32_t>;
/// The size rule: within 380 × 360 (184 × 174 when compact), never scaled
/// up, never below 120 × 90; 280 × 210 (clamped) when the size is unknown.
[[nodiscard]] PreviewBox media_preview_box(std::optional<PixelSize> pixels, bool compact, bool captioned);

/// The file card shows the audio icon instead of the badge: the kind of
/// the name is audio (and the attachment is no video).
[[nodiscard]] bool file_row_is_audio(const AttachmentItem& item);
/// "Сохранить как…" for a picture; else "Показать скачанный файл" once
/// downloaded, "Скачать файл" before.
[[nodiscard]] std::string_view file_action_label(bool picture, bool downloaded);

/// The estimated width of the time footer: 48 px, 80 px edited, + 18 px with the delivery mark.
[[nodiscard]] float footer_width_estimate(bool edited, bool delivery_mark);
/// A caption shares its last line with the footer: no line feed, and its
/// characters × 7.28 + the footer estimate fit in the frame width − 22.
[[nodiscard]] bool caption_fits_one_line(std::string_view caption, float frame_width, float footer_estimate);

/// The cells of an animated emoji body of `count` emoji: their side and the gap (px).
struct EmojiCells {
  float size = 0;
  float gap = 0;
  friend bool operator==(const EmojiCells&, const EmojiCells&) = default;
};
/// 96/0, 68/6, 54/5 for one, two, three emoji; none otherwise.
[[nodiscard]] std::optional<EmojiCells> animated_emoji_cells(std::size_t count);
/// The font size of an emoji's text in a cell of side `size`.
[[nodiscard]] float animated_emoji_text_size(float size);

/// What decides whether a message gets an animated emoji body, besides its emoji.
struct AnimatedBodyFacts {
  bool header = false;
  bool formatted = false;
  bool animations_allowed = true;
  bool highlighted = false;
  /// The chat's server session has a non-empty animated-emoji index.
  bool index_known = true;
};
[[nodiscard]] bool animated_body_allowed(const AnimatedBodyFacts& facts);

/// The id of a cell's animation: "anim-emoji-{chat}-{message}-{emoji}-{replay}".
[[nodiscard]] std::string animated_emoji_id(std::size_t chat, std::uint64_t message, std::size_t emoji,
                                            std::uint64_t replay);

}  // namespace veska::desktop::chat_preview::message_list
