#pragma once

/// The pure steps of a server room's chat: the display rows of fetched room
/// messages and the merge of a history page into the rows shown.

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "veska/client_core/communities/room_message.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview::communities {

/// The server's text of a deleted message: such a message shows no row.
inline constexpr std::string_view k_deleted_message_text = "Сообщение удалено";
/// The author shown for someone the member list does not hold.
inline constexpr std::string_view k_unknown_member = "Участник";

/// The rows of fetched room messages (consumed), in their order: deleted
/// messages and those the user hid for themselves (pairs of chat and
/// position in `hidden`, when given) are left out; authors are named from
/// `members`.
[[nodiscard]] std::vector<ChatMessage> room_message_rows(std::vector<client_core::communities::RoomMessage> messages,
                                                         std::size_t chat,
                                                         const std::set<std::pair<std::size_t, std::uint64_t>>* hidden,
                                                         const protocol::Uuid& own,
                                                         std::span<const MemberEntry> members,
                                                         const LocalClock& clock);

/// What `merge_room_page` did to the rows shown.
enum class RoomPageMerge : std::uint8_t {
  /// The same window answered the same rows: rows and list stay.
  Unchanged,
  /// The newest page overlapped the rows: the older rows stayed before it.
  Overlap,
  /// The page replaced the rows.
  Replaced,
};

/// Merges a history page's rows into `rows` (both in ascending position): an
/// anchored page, a page without overlap, or any page into no rows replaces
/// them; a newest page whose first row lies inside the rows keeps the rows
/// older than it. With `same_anchor` an answer equal to what it would
/// replace changes nothing.
RoomPageMerge merge_room_page(std::vector<ChatMessage> page, bool anchored, bool same_anchor,
                              std::vector<ChatMessage>& rows);

}  // namespace veska::desktop::chat_preview::communities
