#pragma once

/// What the conversation's tools share with the message list, which sits
/// above them: the records and plain rules both read (the recently used
/// reactions, a revealed spoiler's key, the reaction burst, the animations'
/// times, a message's one-line summary, whether an attachment is a voice
/// message, a file's size text, a link's short forms, a favourites copy's
/// source and whether a jump in the history has settled), and the message
/// list's operations, set by the message list when the view is composed. An
/// operation left empty does nothing; a query left empty gives its fallback.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veska/desktop/chat_preview/attachment_item.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/permalink.hpp"

namespace veska::desktop::chat_preview {
struct ChatMessage;
struct QuoteFragment;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::message_list {

/// The clock the user reads times on.
enum class TimeFormat : std::uint8_t { TwentyFourHour, TwelveHour };

/// The most recent reactions kept.
inline constexpr std::size_t k_recent_reactions_limit = 16;

/// Moves `reaction` to the front of `recent` (its other copies removed, the
/// rest in order) and keeps the first 16.
inline void push_recent_reaction(std::vector<std::string>& recent, std::string_view reaction) {
  std::erase_if(recent, [&](const std::string& entry) { return entry == reaction; });
  recent.insert(recent.begin(), std::string(reaction));
  if (recent.size() > k_recent_reactions_limit) recent.resize(k_recent_reactions_limit);
}

/// A revealed spoiler: chat index, message id, start, end.
using SpoilerKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>;

/// The burst of a reaction the user just added; `sequence` is new for every
/// burst, so a burst plays once and not again on later renders.
struct ReactionAnimation {
  std::string emoji;
  std::size_t chat = 0;
  std::uint64_t message = 0;
  std::uint64_t sequence = 0;
  friend bool operator==(const ReactionAnimation&, const ReactionAnimation&) = default;
};

/// How long a removed message slides out before it goes.
inline constexpr std::chrono::milliseconds k_erase_time{230};
/// How long a reaction's burst record lives.
inline constexpr std::chrono::milliseconds k_reaction_burst_time{550};

// --- Summary ---

/// The placeholder text of a message that carries only attachments.
inline constexpr std::string_view k_attachment_placeholder = "Вложение";
inline constexpr std::string_view k_voice_message_summary = "Голосовое сообщение";
/// The most characters of an attachment's name a summary keeps.
inline constexpr std::size_t k_summary_name_chars = 120;

/// What a summary reads besides the text.
struct SummaryFacts {
  /// The loaded message carries a voice recording.
  bool voice = false;
  /// The name of the loaded message's attachment when the message tools
  /// exist and it holds its attachment in the single-item form.
  std::optional<std::string_view> single_attachment_name;
};

/// The one-line summary of a message whose text (a saved message's source
/// text when it has one) is `text`: the text unless it is blank or the
/// attachment placeholder; then "Голосовое сообщение" for a voice message;
/// a blank text as it is; the single attachment's name cut to 120
/// characters; else the text ("Вложение" or empty).
[[nodiscard]] std::string message_summary(std::string_view text, const SummaryFacts& facts);

// --- Attachments ---

/// The media type of a voice recording.
inline constexpr std::string_view k_voice_media_type = "audio/vnd.veska.voice";

/// A voice message: presented as one, or a record of the voice media type.
[[nodiscard]] bool is_voice_attachment(const AttachmentItem& item);

/// "1023 Б", "1.5 КБ", "5.5 МБ": bytes below 1024, then KiB and MiB with one decimal.
[[nodiscard]] std::string file_size_text(std::uint64_t size);

// --- Links ---

/// A link shown by its short, readable form: the bare host label and the
/// display text of at most 48 characters.
struct LinkDisplayParts {
  std::string host;
  std::string display;
  friend bool operator==(const LinkDisplayParts&, const LinkDisplayParts&) = default;
};

/// The longest display text, in Unicode scalar values.
inline constexpr std::size_t k_link_display_chars = 48;

/// `text` when it has at most 48 characters, else its first 47 and "…".
[[nodiscard]] std::string shorten_link_text(std::string_view text);

/// The host without a leading "www." (lower case, punycode, no port) and the
/// host followed by path and query, shortened; for a text that does not
/// parse as an absolute address both are the shortened text.
[[nodiscard]] LinkDisplayParts link_display_parts(std::string_view text);

/// A favourites copy's source: the text the row shows instead of the raw
/// text, and the source message.
struct SavedSource {
  std::string display_text;
  protocol::MessageLink target;
  friend bool operator==(const SavedSource&, const SavedSource&) = default;
};

// --- Reading timers ---

/// A jump in a chat's history counts as settled this long after it.
inline constexpr std::chrono::milliseconds k_jump_settle_time{150};

/// At least 150 ms have passed at `now` (the interface's clock) since the
/// chat's last jump.
[[nodiscard]] bool reading_jump_settled(const ChatPreview& view, std::size_t chat, quirn::Instant now);

struct MessageListOperations {
  /// Plays the burst of an emoji just added to a message (chat, message position, emoji).
  std::function<void(ChatPreview&, std::size_t, std::uint64_t, std::string, ViewContext&)> play_reaction_animation;
  /// Scrolls a chat's history to reveal a message (chat, message position).
  std::function<void(ChatPreview&, std::size_t, std::uint64_t, ViewContext&)> jump_to_message;
  /// Highlights a message as a history search's jump target (chat, message position, query).
  std::function<void(ChatPreview&, std::size_t, std::uint64_t, std::string, ViewContext&)> highlight_search_jump;
  /// Removes a message with its slide out (chat, message position).
  std::function<void(ChatPreview&, std::size_t, std::uint64_t, ViewContext&)> remove_message_animated;
  /// The history search's filter chip of a kind was clicked.
  std::function<void(ChatPreview&, std::uint8_t, ViewContext&)> toggle_history_filter_chip;
  /// The switch that shows or hides the history search's filter chips.
  std::function<void(ChatPreview&, ViewContext&)> toggle_history_filters;
  /// Asks once for the preview of a link.
  std::function<void(ChatPreview&, std::string, ViewContext&)> request_link_preview;
  /// The preview link the composer chose while a chat's text still holds it.
  std::function<std::optional<std::string>(const ChatPreview&, std::size_t, std::string_view)> preview_url_in_text;
  /// The selected text of a message (chat, message position) that a quote may take.
  std::function<std::optional<QuoteFragment>(const ChatPreview&, std::size_t, std::uint64_t)> selected_quote_fragment;
  /// A favourites copy's source: its shown text and the source message.
  std::function<std::optional<SavedSource>(const ChatPreview&, std::size_t, const ChatMessage&)>
      resolve_saved_message_source;
};

/// Fills the message list' entries of `view`'s operation record.
void install_message_list_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::message_list
