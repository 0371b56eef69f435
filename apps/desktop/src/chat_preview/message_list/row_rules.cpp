/*
 * Decides how message rows are grouped, divided, dated and marked as delivered, and which
 * attachments to fetch ahead. The functions keep no state and work only from the messages and
 * facts passed in. Text that cannot be read as a time is returned as it came, and a missing
 * support flag counts as no support.
 */
#include "veska/desktop/chat_preview/message_list/row_rules.hpp"

#include <algorithm>
#include <cstdio>

#include "veska/desktop/theme_colours.hpp"

namespace veska::desktop::chat_preview::message_list {

namespace {

// One or two ASCII digits at `at`, advancing it; none without a digit.
std::optional<unsigned> read_number(std::string_view text, std::size_t& at) {
  // Stopping after two digits leaves the rest for the caller to reject: in "123:00" this reads 12
  // and leaves at on the 3, where a colon is expected.
  unsigned value = 0;
  std::size_t digits = 0;
  while (at < text.size() && digits < 2 && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
    ++at;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

}  // namespace

// Both the author id and the author name must match, so a changed name under the same id starts a
// new group, as does a new local date.
bool continues_group(const ChatMessage& previous, const ChatMessage& next) {
  return previous.local_date == next.local_date && previous.outgoing == next.outgoing &&
         previous.author_id == next.author_id && previous.author == next.author;
}

// The index must be within messages. Both edges use continues_group, so one row's last_in_group
// agrees with the next row's first_in_group. The first and last rows have no neighbour on one side
// and keep the RowGrouping defaults there.
RowGrouping row_grouping(std::span<const ChatMessage> messages, std::size_t index) {
  const ChatMessage& message = messages[index];
  RowGrouping grouping;
  if (index > 0) {
    const ChatMessage& previous = messages[index - 1];
    grouping.date_changed = previous.local_date != message.local_date;
    grouping.first_in_group = !continues_group(previous, message);
  }
  if (index + 1 < messages.size()) grouping.last_in_group = !continues_group(message, messages[index + 1]);
  return grouping;
}

RowDividers row_dividers(bool unread_here, bool date_changed) {
  if (unread_here) return date_changed ? RowDividers::DatePillAndUnread : RowDividers::Unread;
  return date_changed ? RowDividers::DatePill : RowDividers::None;
}

std::string date_pill_label(std::optional<std::chrono::year_month_day> date, std::uint8_t date_format,
                            std::chrono::year_month_day today) {
  // A missing or impossible date is labelled as today, so the formatting below sees only valid
  // dates.
  if (!date || *date == today || !date->ok()) return "Сегодня";
  const int year = static_cast<int>(date->year());
  const unsigned month = static_cast<unsigned>(date->month());
  const unsigned day = static_cast<unsigned>(date->day());
  char label[32];
  // For 5 March 2024, format 1 gives 03/05/2024, format 2 gives 2024-03-05, and other values give
  // 05.03.2024.
  switch (date_format) {
    case 1: std::snprintf(label, sizeof label, "%02u/%02u/%04d", month, day, year); break;
    case 2: std::snprintf(label, sizeof label, "%04d-%02u-%02u", year, month, day); break;
    default: std::snprintf(label, sizeof label, "%02u.%02u.%04d", day, month, year); break;
  }
  return label;
}

// Only a complete hours:minutes text is converted: "15:07" becomes "03:07 PM", while "24:00" and
// "10:30:15" come back unchanged.
std::string format_message_time(std::string_view time, TimeFormat format) {
  if (format != TimeFormat::TwelveHour) return std::string(time);
  std::size_t at = 0;
  const auto hours = read_number(time, at);
  if (!hours || *hours > 23 || at >= time.size() || time[at] != ':') return std::string(time);
  ++at;
  const auto minutes = read_number(time, at);
  if (!minutes || *minutes > 59 || at != time.size()) return std::string(time);
  // Hours 0 and 12 both leave remainder 0 and must show as 12, so "00:05" becomes "12:05 AM".
  const unsigned twelve = *hours % 12 == 0 ? 12 : *hours % 12;
  char label[16];
  std::snprintf(label, sizeof label, "%02u:%02u %s", twelve, *minutes, *hours < 12 ? "AM" : "PM");
  return label;
}

// The order of the tests matters: favourites are read before any server fact is consulted, and
// offline chats are settled before the server id is checked.
DeliveryMark delivery_mark(std::span<const ChatMessage> messages, const ChatMessage& message,
                           const DeliveryFacts& facts) {
  if (!message.outgoing || !facts.chat_known) return DeliveryMark::None;
  if (facts.favourites) return DeliveryMark::Read;
  if (facts.offline) {
    // Offline, a later incoming message is taken as proof that this one was read.
    const bool answered = std::any_of(messages.begin(), messages.end(), [&](const ChatMessage& other) {
      return !other.outgoing && other.id > message.id;
    });
    return answered ? DeliveryMark::Read : DeliveryMark::Unread;
  }
  if (message.server_id.is_nil()) return DeliveryMark::None;
  if (!facts.message_tools) return DeliveryMark::Unread;
  // peer_read_through is inclusive: a value of 40 marks ids up to 40 as read and leaves 41 unread.
  const bool read =
      facts.loaded_read || (facts.peer_read_through && *facts.peer_read_through >= message.id);
  return read ? DeliveryMark::Read : DeliveryMark::Unread;
}

// A pending modal overrides everything, even offline mode.
bool selected_chat_supports_batch_details(bool modal_pending, bool offline,
                                          std::optional<bool> selected_chat_server_supports) {
  if (modal_pending) return false;
  if (offline) return true;
  return selected_chat_server_supports.value_or(false);
}

bool plain_bubble_only(bool message_tools, bool batch_details_gate) { return !message_tools || !batch_details_gate; }

std::size_t prefetch_budget(std::size_t running) {
  // The comparison comes first because the subtraction is unsigned and would wrap to a huge budget
  // once running exceeded the limit.
  return running <= k_media_fetch_limit ? k_media_fetch_limit - running : 0;
}

// Returns indexes into attachments, earliest first. With a budget of 2 and wanted items at 0, 1, 3
// and 4, where the fetch of 1 is already known, the result is 0 and 3. A zero budget gives an
// empty list.
std::vector<std::size_t> prefetch_positions(std::span<const PrefetchCandidate> attachments, std::size_t running) {
  const std::size_t budget = prefetch_budget(running);
  std::vector<std::size_t> positions;
  for (std::size_t position = 0; position < attachments.size() && positions.size() < budget; ++position) {
    if (attachments[position].wanted && !attachments[position].fetch_known) positions.push_back(position);
  }
  return positions;
}

}  // namespace veska::desktop::chat_preview::message_list
