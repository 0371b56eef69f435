#pragma once

/// The rules of the message list's rows that depend only on their inputs:
/// how neighbouring messages group by author and day, which dividers stand
/// above a row, the date pills' labels, the time text of a message, its
/// delivery mark and one-line summary, the gate of the full row, the frame
/// values of a bubble the row draws itself, and the media prefetch budget.
/// They keep no state and run on the interface thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/records.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/quirn/color.hpp"
#include "veska/ui/message.hpp"

namespace veska::desktop::chat_preview::message_list {

// --- Grouping and dividers ---

/// Whether `next` continues the group of `previous`: the same local day
/// (two days that are none count as equal), the same side, the same author
/// id (two nil ids count as equal) and byte-equal author names. Time apart
/// within a day never splits a group.
[[nodiscard]] bool continues_group(const ChatMessage& previous, const ChatMessage& next);

/// Where a row stands among its neighbours.
struct RowGrouping {
  /// The row's day differs from the row before it (never for the first row,
  /// whose day the list's header pill shows).
  bool date_changed = false;
  bool first_in_group = true;
  bool last_in_group = true;
  friend bool operator==(const RowGrouping&, const RowGrouping&) = default;
};

/// The grouping of `messages[index]`; `index` must be inside `messages`.
[[nodiscard]] RowGrouping row_grouping(std::span<const ChatMessage> messages, std::size_t index);

/// What stands in a message's place in the list, top to bottom.
enum class RowDividers : std::uint8_t {
  /// The message row alone.
  None,
  /// The date pill, then the row.
  DatePill,
  /// "Новые сообщения", then the row.
  Unread,
  /// The date pill, "Новые сообщения", then the row.
  DatePillAndUnread,
};

/// The dividers above a row: the unread divider where the first unread
/// message is anchored, the date pill where the day changes.
[[nodiscard]] RowDividers row_dividers(bool unread_here, bool date_changed);

// The unread divider's label (`k_unread_divider_label`) is the divider's,
// in dividers.hpp.

// --- Dates and times ---

/// The label of the date pill shown for `date`: "Сегодня" for none or
/// `today`; otherwise the date by the date-format choice: 0 "%d.%m.%Y",
/// 1 "%m/%d/%Y", 2 "%Y-%m-%d", any other choice as 0. Yesterday has no
/// label of its own.
[[nodiscard]] std::string date_pill_label(std::optional<std::chrono::year_month_day> date, std::uint8_t date_format,
                                          std::chrono::year_month_day today);

/// The time text of a message: with the 12-hour clock a text that parses as
/// "%H:%M" is written "%I:%M %p" (00:30 gives "12:30 AM"); every other text
/// and the 24-hour clock keep the text as it is.
[[nodiscard]] std::string format_message_time(std::string_view time, TimeFormat format);

// --- Delivery mark ---

/// The delivery mark of a message: the ticks of an own message.
enum class DeliveryMark : std::uint8_t { Unread = 0, Read = 1, None = 2 };

/// What the delivery mark reads of the view besides the message.
struct DeliveryFacts {
  /// The chat index names a chat of the view.
  bool chat_known = true;
  /// The saved-messages chat.
  bool favourites = false;
  /// The local example mode (no network runtime).
  bool offline = false;
  bool message_tools = true;
  /// The read flag of the message's loaded record (false when not loaded).
  bool loaded_read = false;
  /// The peer's read-through position in this chat, when the view holds one.
  std::optional<std::uint64_t> peer_read_through;
};

/// The mark of `message` among the chat's shown `messages`: none for
/// another person's message, an unknown chat, or (online) a message the
/// server has not acknowledged; read in the saved-messages chat; offline,
/// read once a later message of the other side is shown; online, read when
/// the peer's read-through position reaches it or its own read flag is set.
[[nodiscard]] DeliveryMark delivery_mark(std::span<const ChatMessage> messages, const ChatMessage& message,
                                         const DeliveryFacts& facts);

// --- Summary ---

// The one-line summary (`message_summary`) is shared with the message
// tools: records/message_list.hpp.

// --- The full row's gate ---

/// Whether the selected chat uses the server's message features: never while
/// a modal state is pending, always offline, else whether the selected item
/// is a chat whose server announced batch message details.
[[nodiscard]] bool selected_chat_supports_batch_details(bool modal_pending, bool offline,
                                                        std::optional<bool> selected_chat_server_supports);

/// Whether a message is drawn as its plain bubble (no action column, header
/// or attachments): without the message tools or when the gate is closed.
[[nodiscard]] bool plain_bubble_only(bool message_tools, bool batch_details_gate);

// --- Media prefetch ---

/// The most picture fetches running over the whole view.
inline constexpr std::size_t k_media_fetch_limit = 8;

/// How many fetches a row may start while `running` run.
[[nodiscard]] std::size_t prefetch_budget(std::size_t running);

/// One attachment of a message as the media prefetch sees it.
struct PrefetchCandidate {
  /// A picture the row shows as media, stored by the service, whose
  /// preview was not fetched yet.
  bool wanted = false;
  /// A fetch of it runs or failed.
  bool fetch_known = false;
};

/// The positions (in the message's order) of the attachments to fetch while
/// `running` fetches run: the wanted ones not fetched yet, at most the budget.
[[nodiscard]] std::vector<std::size_t> prefetch_positions(std::span<const PrefetchCandidate> attachments,
                                                          std::size_t running);

}  // namespace veska::desktop::chat_preview::message_list
