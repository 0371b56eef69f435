#pragma once

/// What a message row's text shows besides its characters: the one
/// highlighted byte range (the user's text selection, a quoted excerpt the
/// user jumped to, or the find-in-chat match) and the spoiler ranges that
/// stay hidden. Pure functions over the text; the row hands the results to
/// its bubble.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/protocol/draft.hpp"
#include "veska/protocol/text_format.hpp"

namespace veska::desktop::chat_preview::message_list {

/// How a quoted excerpt is looked for in the answered message.
enum class ExcerptMode : std::uint8_t {
  /// Anywhere in the text; an excerpt equal to the whole text is not marked.
  Anywhere = 0,
  /// At a known byte position, else anywhere.
  AtPosition = 1,
};

/// A quoted excerpt to find in a message's text.
struct Excerpt {
  ExcerptMode mode = ExcerptMode::Anywhere;
  std::size_t position = 0;
  std::string_view text;
};

/// The excerpt's range in `text`: at its position when that position lies on
/// a character boundary (or at the end) and the bytes there match; else its
/// first occurrence; none in `Anywhere` mode when it is the whole text.
[[nodiscard]] std::optional<protocol::ByteRange> excerpt_range(std::string_view text, const Excerpt& excerpt);

/// The range of the first case-insensitive match of `query` (trimmed of
/// white space) in `text`, in bytes of `text`: ASCII letters are lowered by
/// adding 32, other characters below U+00C0 stay as they are, the rest take
/// their full lower-case mapping. None for a blank query or no match.
[[nodiscard]] std::optional<protocol::ByteRange> find_in_chat_range(std::string_view text, std::string_view query);

/// What the row knows of the highlight sources that name this message.
struct HighlightSources {
  /// The quote excerpt, when the message tools exist and it names this message.
  std::optional<Excerpt> excerpt;
  /// The excerpt highlight has been dismissed.
  bool excerpt_dismissed = false;
  /// The text selection's anchor and head, when a selection names this message.
  std::optional<std::pair<std::size_t, std::size_t>> selection;
  /// The find-in-chat input's text, when this message is the current hit.
  std::optional<std::string_view> find_query;
};

/// The row's highlight.
struct RowHighlight {
  std::optional<protocol::ByteRange> range;
  /// An excerpt range was found and the highlight is not dismissed (the
  /// selection context reports it even when a selection wins the range).
  bool excerpt_active = false;
  /// The action column shows the current-hit background: the row is the
  /// current find-in-chat hit and no excerpt range was found.
  bool find_hit_background = false;
  friend bool operator==(const RowHighlight&, const RowHighlight&) = default;
};

/// One range at most: a non-empty selection wins over the excerpt, which
/// wins over the find-in-chat match.
[[nodiscard]] RowHighlight row_highlight(std::string_view text, const HighlightSources& sources);

// A revealed spoiler's key (`SpoilerKey`) is in records/message_list.hpp.

/// The spoiler spans' ranges in span order, sorted by start (equal starts
/// keep their order) and merged where one starts before the last kept one
/// ends; touching ranges stay apart.
[[nodiscard]] std::vector<protocol::ByteRange> spoiler_ranges(std::span<const protocol::TextFormat> spans);

/// The spoiler ranges of the message that the user has not revealed.
[[nodiscard]] std::vector<protocol::ByteRange> hidden_spoiler_ranges(std::span<const protocol::TextFormat> spans,
                                                                     const std::set<SpoilerKey>& revealed,
                                                                     std::uint64_t chat, std::uint64_t message);

/// Whether any span is a spoiler (a message flagged as holding one whose
/// spans lack it shows the placeholder instead of its text).
[[nodiscard]] bool has_spoiler_span(std::span<const protocol::TextFormat> spans);

/// The text shown instead of a spoiler message whose spoiler spans are missing.
inline constexpr std::string_view k_spoiler_placeholder = "Сообщение со спойлером";

}  // namespace veska::desktop::chat_preview::message_list
