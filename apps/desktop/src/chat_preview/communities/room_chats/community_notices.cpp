// The community's notification feed applied: mentions and new room
// messages become in-app notices, except in the room the user is reading.

#include <algorithm>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/chat_rules/message_rows.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/communities/room_chats.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::communities::CommunityNotification;

constexpr std::uint8_t k_notice_room_target = 3;
constexpr std::uint8_t k_notice_mention_chime = 1;
constexpr std::uint8_t k_notice_room_message_chime = 11;
/// The room title of an event whose room the list does not hold.
constexpr std::string_view k_unknown_room = "канал";

}  // namespace

// Applies one page of a community's feed: it moves the cursor, turns the events into notices and
// asks for the next page if there is one.
void communities::apply_community_notifications(
    ChatPreview& view, std::expected<client_core::Events<CommunityNotification>, ClientError> result,
    std::uint64_t epoch, std::size_t community, protocol::Uuid community_id, std::uint64_t asked_after,
    ViewContext& cx) {
  if (!view.online || view.online->community_sync->communities_epoch != epoch || community >= view.communities.size())
    return;
  CommunityEntry& entry = view.communities[community];
  // The index alone is not enough: the id confirms that this slot still holds the community the
  // request was about.
  if (entry.hidden || entry.is_local() || entry.deletion_at || entry.community_id != community_id) return;
  // Cleared before the result is examined, so a failed request does not block the next one.
  entry.notifications_loading = false;
  if (!result) {
    // Only a server without the feed stops the asking; other failures pass.
    if (communities::has_status(result.error(), {404, 405, 501})) entry.notification_cursor.reset();
    return;
  }
  // The cursor only moves forward: an answer that does not move it ends the
  // paging, so a feed repeating its cursor is not asked in a loop.
  const auto next = static_cast<std::uint64_t>(std::max<std::int64_t>(result->next_after.value(), 0));
  const bool progressed = next > asked_after;
  // Asked after 40, an answer of 55 moves the cursor to 55; an answer of 40 or 12 leaves it at 40
  // and counts as no progress.
  entry.notification_cursor = std::max(asked_after, next);
  // The name is copied, and the entry looked up again for each event, so no reference into the
  // list has to survive notify_event, which is given the whole view.
  const std::string title = entry.name;
  const bool active = view.window_attended;
  const chat_rules::NotificationSettings settings = chat_rules::notification_settings(view);
  for (const CommunityNotification& event : result->events) {
    const bool mention = event.kind == client_core::communities::k_mention_kind;
    if (!mention && event.kind != client_core::communities::k_room_message_kind) continue;
    const CommunityEntry& owner = view.communities[community];
    // Muting a community silences its room messages only; mentions still come through.
    if (!mention && owner.notifications_muted) continue;
    const auto room = std::ranges::find_if(owner.rooms, [&](const RoomEntry& r) {
      return !r.deleted && r.server != RoomServer::Local && r.room_id == event.room_id;
    });
    std::string room_title(k_unknown_room);
    if (room != owner.rooms.end() && room->chat_index < view.chats.size()) {
      room_title = view.chats[room->chat_index].title;
      // Reading takes all three: the chat selected, its community selected and the window
      // attended. With the window in the background, the open room still gives notices.
      const bool reading = view.selected_chat == room->chat_index && view.selected_community == community && active;
      // A voice room is exempt: having it selected does not suppress its notices.
      if (reading && room->server != RoomServer::Voice) continue;
    }
    const auto member = std::ranges::find(owner.members, std::optional(event.actor_id), &MemberEntry::account_id);
    const std::string actor = member == owner.members.end() ? std::string(communities::k_unknown_member)
                                                            : member->display_name;
    notification_banner::InAppNotification notice;
    notice.kind = k_notice_room_target;
    notice.target.id = community;
    notice.target.uuid = event.room_id;
    notice.community_index = community;
    notice.source_kind = 1;
    notice.peer_account = event.actor_id;
    notice.title = title;
    if (event.preview) {
      notice.body = actor + " · " + chat_rules::truncate_chars(*event.preview);
    } else {
      notice.body = actor + (mention ? " упоминает вас в #" : " в #") + room_title;
    }
    // The feed's sound follows its category's switch too.
    const std::size_t category = mention ? communities::k_switch_mentions : communities::k_switch_messages;
    const communities::NoticeAlert alert = communities::notice_alert(settings, category);
    // The sound needs both the alert's own permission and the category's switch, whereas the
    // banner follows the alert alone.
    notification_banner::notify_event(view, std::move(notice), alert.banner, alert.sound && settings.enabled[category],
                                      alert.volume, mention ? k_notice_mention_chime : k_notice_room_message_chime, cx);
  }
  // Comes last, once the cursor has moved and the loading flag is cleared. If the server reports
  // more but its cursor stood still, paging ends here.
  if (result->has_more && progressed) load_community_notifications(view, community, cx);
}

}  // namespace veska::desktop::chat_preview
