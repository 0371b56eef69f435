#pragma once

/// The composer's formatting rules: how a text style is applied to, or taken
/// off, the selected part of the composer text. The formatting never enters
/// the text as marker characters; it is a list of styled byte spans beside it.
/// `selection_line_range` (the whole lines a selection touches) is declared
/// with the editing menu's rules in overlays.hpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/protocol/text_format.hpp"

namespace veska::desktop::chat_preview {

/// Whether `cut_formats` leaves the inline spans alone (a block style being
/// added takes only the older quotes and code blocks off the touched lines).
enum class KeepInline : std::uint8_t { No, Yes };

/// A copy of `spans` with the selection cut out of every inline span and the
/// line range cut out of every block span (quote, code block); a span sticking
/// out of its range is split into the parts before and after it, each at the
/// span's place. Touching is not overlapping. None when the result would hold
/// more than 32 spans.
[[nodiscard]] std::optional<std::vector<protocol::TextFormat>> cut_formats(std::span<const protocol::TextFormat> spans,
                                                                           std::size_t selection_start,
                                                                           std::size_t selection_end,
                                                                           std::size_t line_start,
                                                                           std::size_t line_end, KeepInline keep_inline);

/// Why a formatting command changed nothing.
enum class FormatRefusal : std::uint8_t {
  /// "Выделите текст сообщения".
  NoSelection,
  /// "Слишком много фрагментов форматирования".
  TooManySpans,
  /// A block style on a selection whose lines hold nothing: silently.
  EmptyRange,
};

/// A formatting command's new span list; `link_range` is the range of a link
/// that was added (the composer joins that range's lines).
struct FormattedSpans {
  std::vector<protocol::TextFormat> spans;
  std::optional<std::pair<std::size_t, std::size_t>> link_range;
  friend bool operator==(const FormattedSpans&, const FormattedSpans&) = default;
};

/// Applies `style` (none: clears formatting) to the selection [start, end) of
/// `text` carrying `spans`: a span of exactly this style and range (a link
/// with the byte-equal address) is toggled off; else a block style first cuts
/// the older blocks off the touched lines, a link removes the links it
/// overlaps, and the new span is appended. A link's address is the style's own.
[[nodiscard]] std::expected<FormattedSpans, FormatRefusal> format_selection(
    std::string_view text, std::span<const protocol::TextFormat> spans, std::size_t start, std::size_t end,
    const std::optional<protocol::FormatStyle>& style);

/// The address a link command takes from the clipboard's text: the trimmed
/// text when it is one web link (`is_valid_link_url`), else none.
[[nodiscard]] std::optional<std::string_view> clipboard_link_address(std::string_view clipboard_text);

}  // namespace veska::desktop::chat_preview
