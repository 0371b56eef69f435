#pragma once

/// The rules of the user's text selection inside a message and of the
/// excerpt highlight that scrolls into view once its message reports where
/// it stands. The view's members that apply them are
/// `message_list::on_message_selection` and `message_list::selected_quote_fragment`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/ui/message_selection.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_records.hpp"

namespace veska::desktop::chat_preview::message_list {

/// The longest selected fragment a reply may quote, in bytes.
inline constexpr std::size_t k_quote_fragment_max = 1024;
/// A located highlight closer than this to the list's top (or the second
/// to its bottom) is scrolled to 40 % of the list's height.
inline constexpr float k_highlight_top_band = 16;
inline constexpr float k_highlight_bottom_band = 24;
inline constexpr float k_highlight_target = 0.4F;

/// The selection after event `kind` at byte offset `offset` from the bubble
/// of message `message` of chat `chat`. "No selection" is always the
/// default record, so an unchanged result compares equal to `current`.
[[nodiscard]] MessageTextSelection next_text_selection(const MessageTextSelection& current, std::size_t chat,
                                                       std::uint64_t message, ui::SelectionEventKind kind,
                                                       std::size_t offset);

/// The selection's (anchor, head) when it names message `message` of chat
/// `chat`, for the row's highlight.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> selection_in(const MessageTextSelection& selection,
                                                                              std::size_t chat, std::uint64_t message);

/// How far to scroll a list whose viewport starts at `top` and is `height`
/// high so that a highlight located at window y `y` comes to 40 % of it;
/// none while it lies inside the band 16 px below the top and 24 px above
/// the bottom.
[[nodiscard]] std::optional<float> highlight_scroll(float y, float top, float height);

/// The fragment of `text` between byte offsets `anchor` and `head` (either
/// order), trimmed of white space, with its start: none when the offsets are
/// equal, out of the text, inside a character, or the trimmed fragment is
/// empty or longer than 1024 bytes.
[[nodiscard]] std::optional<QuoteFragment> quote_fragment_of(std::string_view text, std::size_t anchor,
                                                             std::size_t head);

}  // namespace veska::desktop::chat_preview::message_list
