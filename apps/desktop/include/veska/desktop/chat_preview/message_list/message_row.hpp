#pragma once

/// The records the full message row reads besides the chat's messages: a
/// reaction's count, the quoted excerpt the user jumped to, the reaction
/// burst, the row's request to open the message menu, and the texts the row
/// shows. The row itself is `message_list::render_message_row`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/message_actions/forwarding.hpp"
#include "veska/desktop/chat_preview/message_list/text_state.hpp"
#include "veska/desktop/chat_preview/message_reaction.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/protocol/permalink.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::desktop::chat_preview::message_list {

/// The quoted excerpt the user jumped to from a reply: where to look for it,
/// and in which message. `revealed` is set once the highlight has ended.
struct ExcerptHighlight {
  ExcerptMode mode = ExcerptMode::Anywhere;
  std::size_t position = 0;
  std::string text;
  std::size_t chat = 0;
  std::uint64_t message = 0;
  bool revealed = false;
  friend bool operator==(const ExcerptHighlight&, const ExcerptHighlight&) = default;
};

/// The message a history search result or match step jumped to: its row
/// shows the current-hit background and the query's match. `timed` is set
/// once a frame drew the row, when its 3 s begin.
struct SearchJumpHighlight {
  std::size_t chat = 0;
  std::uint64_t message = 0;
  std::string query;
  bool timed = false;
  friend bool operator==(const SearchJumpHighlight&, const SearchJumpHighlight&) = default;
};

// The reaction burst's record (`ReactionAnimation`) is in
// records/message_list.hpp.

/// What a row asks of the chat-row action: open the message menu of
/// `message` at `anchor` (window coordinates).
struct OpenMessageMenu {
  std::uint64_t message = 0;
  quirn::Point anchor;
};

/// How long the excerpt a reply click jumped to stays highlighted.
inline constexpr std::chrono::milliseconds k_jump_highlight_time{3000};

/// The accessible name of a message's action column.
inline constexpr std::string_view k_message_group_label = "Сообщение";

/// The reply preview's accessible label starts with this.
inline constexpr std::string_view k_reply_label = "Ответ на сообщение ";
inline constexpr std::string_view k_forwarded_from = "Переслано от";
inline constexpr std::string_view k_forwarded_message = "Пересланное сообщение";
inline constexpr std::string_view k_open_original = "Открыть оригинал";

/// The summary line of a reply preview: the quoted text unless it is blank
/// or the attachment placeholder; else `answered_summary` (the answered
/// message's summary when it is shown) unless it is blank; else "Вложение".
[[nodiscard]] std::string reply_summary(std::string_view quoted, std::optional<std::string_view> answered_summary);

/// Whether a forwarding notice gives the row its forwarded header: it has
/// no saved part, or the saved message had itself been forwarded.
[[nodiscard]] bool shows_forwarded_header(const client_core::message_actions::Forwarded& forwarded);

/// The link that opens a forwarded or saved message's original; none when
/// the original is unknown (no source, or a zero message id).
[[nodiscard]] std::optional<protocol::MessageLink> original_link(
    const std::optional<client_core::message_actions::ThreadMessage>& source);

/// The highlight a row hands its text for the excerpt of `highlight` when it
/// names this message (`chat`, `message`), else none.
[[nodiscard]] std::optional<Excerpt> excerpt_for(const std::optional<ExcerptHighlight>& highlight, std::size_t chat,
                                                 std::uint64_t message);

}  // namespace veska::desktop::chat_preview::message_list
