#pragma once

/// The pure steps of a server room's chat: the display rows of fetched room
/// messages and the merge of a history page into the rows shown.

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "veska/client_core/communities/invitation.hpp"
#include "veska/client_core/communities/room_message.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/media/library/room_media.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview {
struct ChatPreview;
struct AttachmentItem;
namespace media::library {
struct MediaLibraryItem;
}
}  // namespace veska::desktop::chat_preview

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

/// Positions of the notification switches a community notice reads.
inline constexpr std::size_t k_switch_enabled = 0;
inline constexpr std::size_t k_switch_sound = 1;
inline constexpr std::size_t k_switch_messages = 2;
inline constexpr std::size_t k_switch_mentions = 3;

/// What the settings in force ask of a notice of switch `category`: a
/// banner when notifications and the category are on, a sound when sounds
/// are on and the volume (capped at 100) is above 0.
struct NoticeAlert {
  bool banner = false;
  bool sound = false;
  std::uint8_t volume = 0;
};
[[nodiscard]] NoticeAlert notice_alert(const chat_rules::NotificationSettings& settings, std::size_t category);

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

/// Walks a listed invitation list into the rows of the invitation form,
/// taking each row's code out of `codes`.
struct InvitationRowCursor {
  std::span<const client_core::communities::Invitation> invitations;
  std::map<protocol::Uuid, std::string> codes;
  std::size_t position = 0;
};
/// The next row: invitations with a negative use count, used up to their
/// limit, or ending outside the calendar are passed over; none at the end.
[[nodiscard]] std::optional<InvitationEntry> next_invitation_row(InvitationRowCursor& cursor);

}  // namespace veska::desktop::chat_preview::communities
