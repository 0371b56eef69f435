#pragma once

/// The measures and texts of the chat screen that depend on nothing but
/// their inputs: the chat-list and conversation widths, the message column,
/// the history slide, the side panel, the one-line draft and message
/// previews, the row's accessible description and the typing throttle.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veska/protocol/permalink.hpp"

namespace veska::desktop::chat_preview {

inline constexpr float k_list_width_min = 352;
inline constexpr float k_list_width_max = 560;
/// Outer padding on both sides and the resize handle.
inline constexpr float k_screen_gutters = 16 + 8;
/// A draft preview keeps this many characters before "…".
inline constexpr std::size_t k_draft_preview_chars = 120;
/// The local example keeps at most this many messages per chat.
inline constexpr std::size_t k_local_message_limit = 500;
inline constexpr std::chrono::nanoseconds k_typing_interval = std::chrono::milliseconds(2400);
inline constexpr float k_seen_row_height = 18;
/// Below this conversation width a community room with the side panel shows no composer.
inline constexpr float k_composer_side_panel_width = 720;

/// The chat-list width: the user's width when finite and within [352, 560],
/// else the default for window width `window_width`.
[[nodiscard]] float list_width_for(std::optional<float> user_width, float window_width);
/// What is left for the conversation, never negative.
[[nodiscard]] float conversation_width_for(float window_width, float list_width);
/// The message column: the conversation less a side panel and 8 px, capped by window width.
[[nodiscard]] float message_column_for(float conversation_width, std::optional<float> side_panel, float window_width);
/// A list measured at `measured` is measured again at `next` only for a change of more than 0.5 px.
[[nodiscard]] bool needs_remeasure(float measured, float next);
/// The history slide's offset `elapsed` after its start; none once finished.
[[nodiscard]] std::optional<float> slide_offset(float distance, std::chrono::nanoseconds elapsed, bool animations);
/// The side panel in a conversation `conversation_width` wide; none when it does not fit.
[[nodiscard]] std::optional<float> side_panel_for(float conversation_width, bool gif_catalog);
/// A draft as one line: trimmed, runs of tab, line feed, carriage return and
/// space as one space, 120 characters and "…"; none when empty.
[[nodiscard]] std::optional<std::string> collapse_draft(std::string_view text);
/// A message text for the preview line: line breaks and tabs as spaces.
[[nodiscard]] std::string one_line(std::string_view text);
/// The preview placeholder by attachment flags.
[[nodiscard]] std::string_view preview_placeholder(bool has_image, bool has_file, bool favourites);
/// A chat row's accessible description.
[[nodiscard]] std::optional<std::string> row_description(std::string_view preview, bool has_image, bool has_file,
                                                         bool is_voice, bool muted, bool has_draft);
/// Whether a typing signal may go out `since` after the last one.
[[nodiscard]] bool typing_throttle_passed(std::chrono::nanoseconds since);
/// Whether a row with `visible` of its `height` pixels in view counts as seen.
[[nodiscard]] bool row_seen(float visible, float height);
/// A reading navigation badge: the count up to 99, then "99+".
[[nodiscard]] std::string reading_badge_text(std::uint64_t count);

/// What Enter in the chat search asks for: a linked message, a conversation
/// with a user name (lower-cased), or nothing.
struct SearchSubmit {
  std::optional<protocol::MessageLink> link;
  std::optional<std::string> user_name;
  friend bool operator==(const SearchSubmit&, const SearchSubmit&) = default;
};
/// Reads the trimmed search text: a message permalink's path, alone or after
/// `site_origin`; else, without one leading "@", 5 to 32 ASCII letters,
/// digits and "_".
[[nodiscard]] SearchSubmit search_submit_target(std::string_view text, std::string_view site_origin);

// --- Message links (message_tools/forwarding/message_links.cpp) ---
/// A message link: a bare "/m/…" path, or `site_origin` (byte for byte)
/// followed by one; none otherwise.
[[nodiscard]] std::optional<protocol::MessageLink> parse_site_message_link(std::string_view text,
                                                                           std::string_view site_origin);
/// The link of a message on the site at `site_origin`.
[[nodiscard]] std::string site_message_link(const protocol::MessageLink& target, std::string_view site_origin);
/// The text a favourites copy of a message carries when saved as a new
/// message: the trimmed text, a blank line and the link; the link alone when
/// the text is blank or the whole would not be a valid message text.
[[nodiscard]] std::string saved_message_text(std::string_view text, std::string_view link);
/// A favourites message's text read back: the excerpt before the last blank
/// line (none: empty) and the link after it; "Вложение" counts as empty.
struct SavedMessageParts {
  std::string_view excerpt;
  protocol::MessageLink target;
};
[[nodiscard]] std::optional<SavedMessageParts> parse_saved_message_text(std::string_view text,
                                                                        std::string_view site_origin);
/// The position a linked message's chat history is read up to: the fetched
/// answer's, else the one after the message, which stops at the largest
/// position there is.
[[nodiscard]] std::uint64_t linked_read_position(std::uint64_t position, std::optional<std::uint64_t> read_to);

}  // namespace veska::desktop::chat_preview
