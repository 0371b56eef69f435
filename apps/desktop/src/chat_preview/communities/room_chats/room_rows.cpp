// The display rows of room messages and the merge of a page into a room
// chat's rows.

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/chat_rules/message_rows.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/communities/room_chats.hpp"

namespace veska::desktop::chat_preview::communities {

// Turns fetched messages into display rows and merges them into the rows a chat already shows.
// Deleted placeholders and messages hidden in this chat get no row, so the result can be shorter
// than the input; its order is kept, and the merge relies on ascending ids. The merge result tells
// the caller whether the list must be rebuilt.
std::vector<ChatMessage> room_message_rows(std::vector<client_core::communities::RoomMessage> messages,
                                           std::size_t chat,
                                           const std::set<std::pair<std::size_t, std::uint64_t>>* hidden,
                                           const protocol::Uuid& own, std::span<const MemberEntry> members,
                                           const LocalClock& clock) {
  std::vector<ChatMessage> rows;
  rows.reserve(messages.size());
  for (client_core::communities::RoomMessage& message : messages) {
    if (message.content == k_deleted_message_text) continue;
    const auto position = static_cast<std::uint64_t>(message.position.value());
    if (hidden != nullptr && hidden->contains({chat, position})) continue;
    // Searches by a set value, so a member entry without an account id never matches.
    const auto member = std::ranges::find(members, std::optional(message.author_id), &MemberEntry::account_id);
    chat_rules::RowNames names;
    names.own_id = own;
    names.other_name = member == members.end() ? std::string(k_unknown_member) : member->display_name;
    // The user's own rows also carry the name from the member list.
    names.own_name = names.other_name;
    // Consumes the message, so its position and author are read above.
    ChatMessage row = chat_rules::build_message_row(std::move(message), names, clock);
    // Rooms describe no media: a row claims none.
    row.has_image = false;
    row.has_file = false;
    row.has_voice = false;
    row.media_known = false;
    rows.push_back(std::move(row));
  }
  return rows;
}

NoticeAlert notice_alert(const chat_rules::NotificationSettings& settings, std::size_t category) {
  NoticeAlert alert;
  // A stored 130 counts as 100; 0 also turns the sound off below.
  alert.volume = std::min<std::uint8_t>(settings.volume, 100);
  alert.banner = settings.enabled[k_switch_enabled] && settings.enabled[category];
  alert.sound = settings.enabled[k_switch_sound] && alert.volume > 0;
  return alert;
}

RoomPageMerge merge_room_page(std::vector<ChatMessage> page, bool anchored, bool same_anchor,
                              std::vector<ChatMessage>& rows) {
  // Rows 10 to 50 and a page from 40 overlap. A page from 60 would leave a gap and one from 10
  // covers the start, so both replace the rows.
  const bool overlap = !anchored && !rows.empty() && !page.empty() && page.front().id > rows.front().id &&
                       page.front().id <= rows.back().id;
  if (!overlap) {
    if (same_anchor && page == rows) return RoomPageMerge::Unchanged;
    rows = std::move(page);
    return RoomPageMerge::Replaced;
  }
  // In that example rows 10 to 39 stay, and the page supplies everything from 40 on, including
  // edits and removals.
  const auto kept = std::ranges::lower_bound(rows, page.front().id, {}, &ChatMessage::id);
  if (same_anchor && std::ranges::equal(kept, rows.end(), page.begin(), page.end())) return RoomPageMerge::Unchanged;
  rows.erase(kept, rows.end());
  rows.insert(rows.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
  // The oldest rows go first, keeping the newest page whole.
  if (rows.size() > chat_rules::k_row_limit) {
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - chat_rules::k_row_limit));
  }
  return RoomPageMerge::Overlap;
}

}  // namespace veska::desktop::chat_preview::communities
