// A community's full details applied to its entry: the rooms' chats made,
// updated and retired, the members named, the new-messages notice of rooms
// whose unread count grew, and the selected room's history refreshed.

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/communities/room_chats.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/drafts.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::communities::LoadedCommunity;
using client_core::communities::Room;

/// The banner target of a room and the chime of a room message.
constexpr std::uint8_t k_room_target = 3;
constexpr std::uint8_t k_room_message_chime = 11;

/// The name a member is shown under.
/// No real name is this long; a longer one is kept to its first
/// `k_kept_name_characters` characters for display and matching.
constexpr std::size_t k_longest_name_bytes = 64 * 1024;
// Applies only past the byte limit above: a name of 60,000 bytes stays whole, while one of 70,000
// is cut to 256 characters.
constexpr std::size_t k_kept_name_characters = 256;
/// The least time between two loads asked because a details answer was
/// older than the listing.
constexpr auto k_stale_details_reload_gap = std::chrono::seconds(30);

// Works in two measures: the length test is in bytes and cheap, and only an oversized name is
// walked character by character.
std::string bounded_name(std::string name) {
  if (name.size() <= k_longest_name_bytes) return name;
  std::size_t end = 0;
  for (std::size_t kept = 0; kept < k_kept_name_characters && end < name.size(); ++kept) {
    // Advances by whole decoded characters, so the cut never falls inside a multi-byte sequence.
    // For 256 two-byte letters, end stops at 512.
    end += base::decode_utf8(name, end).length;
  }
  name.resize(end);
  return name;
}

// Falls through from the best name to the poorest: the local own name, the display name, the user
// name, then a fixed label with the first 8 characters of the account id. Empty strings count as
// missing, so the result is never blank.
std::string member_name(const client_core::communities::Member& member, const protocol::Uuid& own,
                        const std::string& own_name) {
  if (member.account_id == own && !own_name.empty()) return own_name;
  if (member.display_name && !member.display_name->empty()) return *member.display_name;
  if (member.username && !member.username->empty()) return *member.username;
  return std::string(communities::k_unknown_member) + " " + member.account_id.to_string().substr(0, 8);
}

/// Whether the server's copy of the room was made before it learnt of a
/// read sent from here.
bool server_behind(const RoomEntry& entry, const Room& room) { return room.read_through < entry.read_through; }

/// The stored fields of a listed room.
void update_room(RoomEntry& entry, const Room& room, const std::vector<protocol::Uuid>& category_ids) {
  entry.name = room.configuration.name;
  entry.topic = room.configuration.topic;
  entry.is_private = room.configuration.is_private;
  entry.read_only = room.configuration.read_only;
  entry.can_send = room.can_send;
  entry.voice = room.kind == client_core::communities::RoomKind::Voice;
  entry.kind = entry.voice ? k_room_voice : k_room_text;
  entry.server = entry.voice ? RoomServer::Voice : RoomServer::Text;
  // Stricter than can_send: a read-only room or a voice room is not writable even where the server
  // allows sending. The chat's may_write is later taken from this field.
  entry.writable = room.can_send && !room.configuration.read_only && !entry.voice;
  entry.block_voice_messages = room.configuration.block_voice_messages.value_or(false);
  entry.member_view_denied = room.member_view_denied;
  // Until the server's read position reaches the one read here, its count
  // still holds what was read since: the local count stands.
  if (!server_behind(entry, room)) entry.unread = room.unread;
  // The read position only moves forward. With 40 stored here and 35 in the details, the local
  // unread count and 40 both stay; details at 42 bring in their own count and 42.
  entry.read_through = std::max(entry.read_through, room.read_through);
  entry.visible_after = room.visible_after;
  // A missing position keeps the earlier one, whereas a missing category clears it on the next
  // line.
  entry.position = room.layout.position.value_or(entry.position);
  entry.category.reset();
  if (room.layout.category_id) {
    // The category is stored as an index into category_ids, so that list must already be the new
    // one when this runs. An id not found there leaves the room without a category.
    const auto found = std::ranges::find(category_ids, *room.layout.category_id);
    if (found != category_ids.end()) entry.category = static_cast<std::size_t>(found - category_ids.begin());
  }
  // A room that was retired and is listed again comes back to life in its old entry.
  entry.deleted = false;
  // An existing history is kept, so applying details again does not discard loaded messages; voice
  // rooms are given none.
  if (!entry.voice && !entry.history) entry.history.emplace();
}

}  // namespace

// Appends a chat linked to the given room and returns its index. The room entry need not exist
// yet, but the caller must then place it at exactly that index.
std::size_t communities::add_room_chat(ChatPreview& view, std::size_t community, std::size_t room, std::string title,
                                       bool may_write, ViewContext& cx) {
  // The composer and the message list are built with this index before the chat is stored, so
  // nothing may be added to view.chats until the push_back below.
  const std::size_t chat = view.chats.size();
  ChatEntry entry;
  entry.composer = message_tools::composer::new_composer_input(view, chat, false, may_write, cx);
  entry.title = std::move(title);
  entry.room = RoomLink{community, room};
  entry.may_write = may_write;
  entry.history_at_newest = true;
  entry.message_list = direct_chats::new_message_list(view, chat, 1, cx);
  view.chats.push_back(std::move(entry));
  return chat;
}

// Runs in a fixed order: reject or re-request outdated answers, update the community itself, then
// members, categories and rooms, and last the selected room's history. Later steps read what
// earlier ones stored. Outdated answers and communities under deletion return early.
void communities::apply_community_details(ChatPreview& view, std::size_t community, LoadedCommunity details,
                                          ViewContext& cx) {
  VESKA_VERIFY(view.online.has_value() && view.online->community_session != nullptr &&
               community < view.communities.size());
  const client_core::session::Session& session = *view.online->community_session;
  const client_core::session::AccountKey key = session.account_key();
  {
    CommunityEntry& entry = view.communities[community];
    const auto revision = static_cast<std::uint64_t>(details.guild.revision.value());
    // The local community skips all revision checks, so its details are applied each time.
    if (!entry.is_local()) {
      // Details older than those already applied are dropped outright: with revision 8 loaded, an
      // answer at 7 changes nothing, while a second answer at 8 goes on.
      if (entry.details_loaded && revision < entry.loaded_revision) return;
      // The member revision is compared only when both sides have one; a missing value never
      // counts as older.
      const bool members_older = details.guild.member_revision && entry.member_revision &&
                                 static_cast<std::uint64_t>(details.guild.member_revision->value()) <
                                     *entry.member_revision;
      // With the listing at revision 9, a first answer at 7 triggers a reload and is not applied.
      // If another answer at 7 comes 10 s later, the gap has not passed and it falls through to be
      // applied.
      if (revision < entry.revision || members_older) {
        // The listing was newer: its details are asked again, at most once
        // in 30 s; an older answer meanwhile is shown as it is.
        const quirn::Instant now = cx.app().foreground_executor().now();
        if (!entry.stale_details_reload_at || now - *entry.stale_details_reload_at >= k_stale_details_reload_gap) {
          entry.stale_details_reload_at = now;
          load_community_details(view, community, cx);
          return;
        }
      }
    }
  }
  // These values are read before upsert_community and the details_loaded assignment change them.
  // Taken later, had_deletion would miss the moment a deletion begins, and applied_before would be
  // true even for the first details.
  const bool had_deletion = view.communities[community].deletion_at.has_value();
  const bool applied_before = view.communities[community].details_loaded;
  // Both revisions must be copied out before details.guild is moved from.
  const std::uint64_t revision = static_cast<std::uint64_t>(details.guild.revision.value());
  std::optional<std::uint64_t> member_revision;
  if (details.guild.member_revision) member_revision = static_cast<std::uint64_t>(details.guild.member_revision->value());
  (void)upsert_community(view, std::move(details.guild), key);
  // Nothing more is applied to a community with a deletion date. Its details are reset only when
  // the date first appears, not on each later answer.
  if (view.communities[community].deletion_at) {
    if (!had_deletion) reset_community_details(view, community, cx);
    cx.notify();
    return;
  }
  load_community_avatars(view, cx);
  {
    CommunityEntry& entry = view.communities[community];
    entry.details_loaded = true;
    entry.loaded_revision = revision;
    entry.loaded_member_revision = member_revision;
  }
  // Without a member list in the answer, the members already stored stay as they are.
  if (details.members) {
    const std::string own_name = chat_rules::own_display_name(view);
    std::vector<MemberEntry> members;
    members.reserve(details.members->size());
    // A list naming one account twice keeps its first record.
    std::set<protocol::Uuid> listed;
    for (const auto& member : *details.members) {
      if (!listed.insert(member.account_id).second) continue;
      MemberEntry out;
      out.display_name = bounded_name(member_name(member, session.account_id(), own_name));
      out.account = out.display_name;
      out.is_self = member.account_id == session.account_id();
      out.role = member.role;
      out.account_id = member.account_id;
      out.user_name = bounded_name(member.username.value_or(""));
      // Folded from the already bounded names, so an oversized name does not get into mention
      // matching.
      out.mention_names =
          chat_rules::SharedMentionNames(chat_rules::MentionNames::fold(out.display_name, out.user_name));
      members.push_back(std::move(out));
    }
    view.communities[community].members = std::move(members);
    // The whole list was just replaced, so any index of the own member taken from the old one has
    // to be rebuilt.
    view.communities[community].index_own_member();
    // Goes over the details, not the stored members, because only the former are known to carry
    // the avatar id here; the new list is already in place when loading is asked.
    for (const auto& member : *details.members) {
      if (member.avatar_id) profiles::load_missing_avatars(view, member.account_id, *member.avatar_id, cx);
    }
  }
  {
    // Three parallel lists: the same index means the same category in each. They are rebuilt
    // before the rooms, since update_room looks up category ids in them.
    CommunityEntry& entry = view.communities[community];
    entry.categories.clear();
    entry.category_ids.clear();
    entry.category_positions.clear();
    for (auto& category : details.categories) {
      entry.categories.push_back(std::move(category.name));
      entry.category_ids.push_back(category.id);
      entry.category_positions.push_back(category.position);
    }
  }

  // One flag per room entry, at the same index. Rooms are never erased from the vector here, only
  // marked or added, because chats refer to them by position.
  std::vector<bool> listed(view.communities[community].rooms.size(), false);
  const chat_rules::NotificationSettings settings = chat_rules::notification_settings(view);
  for (const Room& room : details.rooms) {
    auto& rooms = view.communities[community].rooms;
    // Local rooms are passed over, but deleted entries can match, so a returning room reuses its
    // entry and chat.
    auto found = std::ranges::find_if(rooms, [&](const RoomEntry& r) {
      return r.server != RoomServer::Local && r.room_id == room.id;
    });
    std::size_t index = static_cast<std::size_t>(found - rooms.begin());
    const bool fresh = found == rooms.end();
    if (fresh) {
      const bool voice = room.kind == client_core::communities::RoomKind::Voice;
      // The entry's future position, handed to add_room_chat before the entry exists. No other
      // room may be added before the push_back below, or the chat would point at the wrong one.
      index = rooms.size();
      RoomEntry made;
      made.room_id = room.id;
      made.server_room = room.id.to_string();
      made.visible_after = room.visible_after;
      made.unread = 0;
      const std::size_t chat =
          add_room_chat(view, community, index, room.configuration.name, room.can_send && !voice, cx);
      made.chat_index = chat;
      view.communities[community].rooms.push_back(std::move(made));
      listed.push_back(true);
      // Comes once chat and room refer to each other, so the draft's lookup can follow the link in
      // either direction.
      message_tools::delivery_modes::restore_draft(view, chat, cx);
    } else if (found->visible_after != room.visible_after) {
      // A changed visible_after passes through removal with RoomGone::No, and the entry at the
      // same index is then refilled below. Rooms missing from the details get RoomGone::Yes after
      // the loop instead.
      remove_community_room(view, community, index, RoomGone::No, cx);
    }
    listed[index] = true;
    RoomEntry& entry = view.communities[community].rooms[index];
    // A new room, or one without a history, is measured from zero: if it arrives with 3 unread
    // after earlier details, that counts as growth.
    const std::int64_t stored_unread = fresh || !entry.history ? 0 : entry.unread;
    std::optional<std::int64_t> grown;
    // Only a count grown since the last details is news, and news is now.
    // What the first details count came before them, dated by the listing's
    // last-message time: stamping it now would lift every community with
    // unread rooms over the chats as its details arrive after the sign-in.
    if (applied_before && room.unread > stored_unread && !server_behind(entry, room)) {
      CommunityEntry& owner = view.communities[community];
      owner.last_message_at = std::max(owner.last_message_at, unix_millis(view.local_clock->now()));
      // Keeps the new total, not the difference: going from 5 to 8 stores 8, and the notice shows
      // 8.
      grown = room.unread;
    }
    // Must follow the growth test above, which needs the old unread count and read position that
    // this overwrites.
    update_room(entry, room, view.communities[community].category_ids);
    // The chat repeats the room's name and write permission, so both are copied on every pass; for
    // a new chat this also brings in read_only, which its creation did not consider.
    ChatEntry& chat = view.chats[entry.chat_index];
    chat.title = entry.name;
    chat.may_write = entry.writable;
    const CommunityEntry& owner = view.communities[community];
    // A server community with a notification_cursor gets no notice from here, nor does a muted
    // one; the local community passes both tests. The room's own preference must be 0 and its
    // chat's server must not support delivery modes.
    if (grown && (owner.is_local() || !owner.notification_cursor) && entry.notification_preference == 0 &&
        !message_tools::server::chat_server_supports_delivery_modes(view, entry.chat_index) &&
        (owner.is_local() || !owner.notifications_muted)) {
      notification_banner::InAppNotification notice;
      notice.kind = k_room_target;
      notice.target.id = community;
      notice.target.uuid = entry.room_id;
      notice.community_index = community;
      notice.source_kind = 1;
      notice.title = owner.name;
      notice.body = "Новые сообщения в #" + entry.name + " (" + std::to_string(*grown) + ")";
      const communities::NoticeAlert alert = communities::notice_alert(settings, communities::k_switch_messages);
      notification_banner::notify_event(view, std::move(notice), alert.banner, alert.sound, alert.volume,
                                        k_room_message_chime, cx);
    }
  }
  // Each room added above also added a flag, so listed and rooms have equal length. What is still
  // unflagged was absent from the details and is retired, except local rooms and those already
  // deleted.
  for (std::size_t room = 0; room < listed.size(); ++room) {
    const RoomEntry& entry = view.communities[community].rooms[room];
    if (listed[room] || entry.deleted || entry.server == RoomServer::Local) continue;
    remove_community_room(view, community, room, RoomGone::Yes, cx);
    view.profile_stack.close_for_room(community, room);
  }
  // Placed after the retiring pass, so a selected room that has just been removed is seen as
  // deleted and not refreshed.
  if (view.selected_chat && *view.selected_chat < view.chats.size() && view.chats[*view.selected_chat].room &&
      view.chats[*view.selected_chat].room->community == community) {
    const std::size_t room = view.chats[*view.selected_chat].room->room;
    const CommunityEntry& owner = view.communities[community];
    const RoomEntry& entry = owner.rooms[room];
    // A history with detached_flag set is left alone, as are voice rooms and hidden or
    // soon-to-be-deleted communities.
    if (!owner.hidden && !owner.pending_deletion() && !entry.deleted && !entry.voice && entry.history &&
        !entry.history->detached_flag) {
      refresh_room_history(view, community, room, entry.history->anchor, cx);
    }
  }
  // Published last, when chats and rooms have their final state for this answer; the early returns
  // above do not reach it.
  direct_chats::publish_watch_interest(view, cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
