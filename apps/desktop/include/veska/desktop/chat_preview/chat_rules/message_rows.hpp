#pragma once

/// Message rows, preview texts and time labels: the pure functions that turn
/// messages into what the chat screens show. They keep no state and run on
/// the interface thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/communities/room_message.hpp"
#include "veska/client_core/dm/direct_message.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview::chat_rules {

/// The most rows a chat holds.
inline constexpr std::size_t k_row_limit = 500;
/// The characters of a preview excerpt.
inline constexpr std::size_t k_excerpt_chars = 120;

/// The local "%H:%M" label of a time in milliseconds since the Unix epoch;
/// empty when the time cannot be represented.
[[nodiscard]] std::string clock_time_label(const LocalClock& clock, std::int64_t unix_ms);

/// The names a row's author may be shown under.
struct RowNames {
  /// The signed-in account.
  protocol::Uuid own_id;
  std::string own_name;
  /// The other party of the conversation (or the room's author name).
  std::string other_name;
};

/// The display row of a loaded direct message (consumed: its attachment list
/// is released). Without the server's media description, a message with
/// attachments counts as carrying files whose kinds are not known.
[[nodiscard]] ChatMessage build_message_row(client_core::dm::MailboxMessage message, const RowNames& names,
                                            const LocalClock& clock);
/// The display row of a room message (rooms send no media description).
[[nodiscard]] ChatMessage build_message_row(client_core::communities::RoomMessage message, const RowNames& names,
                                            const LocalClock& clock);

/// What `merge_older_rows` did.
struct MergeResult {
  std::size_t inserted = 0;
  /// Newest rows dropped to hold the chat at `k_row_limit`.
  std::size_t dropped = 0;
  /// The page's cursor, handed back as given; none when nothing older came,
  /// which ends the paging.
  std::optional<std::int64_t> cursor;
  friend bool operator==(const MergeResult&, const MergeResult&) = default;
};

/// Puts the page's rows older than the first loaded row (all of them when
/// none is loaded) in front of `rows`, in page order, and holds `rows` to
/// `k_row_limit` by dropping the newest.
MergeResult merge_older_rows(std::vector<ChatMessage> page, std::vector<ChatMessage>& rows,
                             std::optional<std::int64_t> cursor);

/// At most the first 120 characters (Unicode scalar values) of a text, each
/// tab, line feed and carriage return written as one space; nothing is
/// appended when the text is cut.
[[nodiscard]] std::string truncate_chars(std::string_view text);

/// Which chat a message belongs to: the favourites chat shows saved message
/// links by their wording.
enum class PreviewChat : std::uint8_t { Ordinary, Favourites };

/// The one-line preview of a message for the conversation list and notices.
/// `site_origin` is the public web site's scheme and host, without a
/// trailing slash.
[[nodiscard]] std::string message_preview_text(std::string_view text, PreviewChat chat, std::string_view site_origin);
/// The same with the build's site origin.
[[nodiscard]] std::string message_preview_text(std::string_view text, PreviewChat chat);
/// The preview written over `preview` (`text` may lie inside it): a row
/// keeps its preview's buffer from one last message to the next, so folding
/// a changed row allocates nothing.
void write_message_preview_text(std::string_view text, PreviewChat chat, std::string_view site_origin,
                                std::string& preview);
/// The same with the build's site origin.
void write_message_preview_text(std::string_view text, PreviewChat chat, std::string& preview);

}  // namespace veska::desktop::chat_preview::chat_rules
