// A community's full details applied to its entry: the rooms' chats made,
// updated and retired, the members named, the new-messages notice of rooms
// whose unread count grew, and the selected room's history refreshed.

#include <algorithm>
#include <string>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/communities/room_chats.hpp"
#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::communities::LoadedCommunity;
using client_core::communities::Room;

/// The banner target of a room and the chime of a room message.
constexpr std::uint8_t k_room_target = 3;
constexpr std::uint8_t k_room_message_chime = 11;

/// The name a member is shown under.
std::string member_name(const client_core::communities::Member& member, const protocol::Uuid& own,
                        const std::string& own_name) {
  if (member.account_id == own && !own_name.empty()) return own_name;
  if (member.display_name && !member.display_name->empty()) return *member.display_name;
  if (member.username && !member.username->empty()) return *member.username;
  return std::string(communities::k_unknown_member) + " " + member.account_id.to_string().substr(0, 8);
}

/// The stored fields of a listed room.
void update_room(RoomEntry& entry, const Room& room, const std::vector<protocol::Uuid>& category_ids) {
  entry.name = room.configuration.name;
  entry.topic = room.configuration.topic;
  entry.is_private = room.configuration.is_private;
  entry.can_send = room.can_send;
  entry.voice = room.kind == client_core::communities::RoomKind::Voice;
  entry.kind = entry.voice ? k_room_voice : k_room_text;
  entry.server = entry.voice ? RoomServer::Voice : RoomServer::Text;
  entry.writable = room.can_send && !room.configuration.read_only && !entry.voice;
  entry.block_voice_messages = room.configuration.block_voice_messages.value_or(false);
  entry.member_view_denied = room.member_view_denied;
  entry.read_through = std::max(entry.read_through, room.read_through);
  entry.unread = room.unread;
  entry.visible_after = room.visible_after;
  entry.position = room.layout.position.value_or(entry.position);
  entry.category.reset();
  if (room.layout.category_id) {
    const auto found = std::ranges::find(category_ids, *room.layout.category_id);
    if (found != category_ids.end()) entry.category = static_cast<std::size_t>(found - category_ids.begin());
  }
  entry.deleted = false;
  if (!entry.voice && !entry.history) entry.history.emplace();
}

}  // namespace

std::size_t ChatPreview::add_room_chat(std::size_t community, std::size_t room, std::string title, bool may_write,
                                       ViewContext& cx) {
  const std::size_t chat = chats.size();
  ChatEntry entry;
  entry.composer = new_composer_input(chat, false, may_write, cx);
  entry.title = std::move(title);
  entry.room = RoomLink{community, room};
  entry.may_write = may_write;
  entry.history_at_newest = true;
  entry.message_list = new_message_list(chat, 1, cx);
  chats.push_back(std::move(entry));
  return chat;
}

void ChatPreview::apply_community_details(std::size_t community, LoadedCommunity details, ViewContext& cx) {
  VESKA_VERIFY(online.has_value() && online->community_session != nullptr && community < communities.size());
  const client_core::session::Session& session = *online->community_session;
  const client_core::session::AccountKey key = session.account_key();
  {
    const CommunityEntry& entry = communities[community];
    const auto revision = static_cast<std::uint64_t>(details.guild.revision.value());
    if (!entry.is_local()) {
      if (entry.details_loaded && revision < entry.loaded_revision) return;
      const bool members_older = details.guild.member_revision && entry.member_revision &&
                                 static_cast<std::uint64_t>(details.guild.member_revision->value()) <
                                     *entry.member_revision;
      if (revision < entry.revision || members_older) {
        load_community_details(community, cx);
        return;
      }
    }
  }
  const bool had_deletion = communities[community].deletion_at.has_value();
  const bool applied_before = communities[community].details_loaded;
  const std::uint64_t revision = static_cast<std::uint64_t>(details.guild.revision.value());
  std::optional<std::uint64_t> member_revision;
  if (details.guild.member_revision) member_revision = static_cast<std::uint64_t>(details.guild.member_revision->value());
  (void)upsert_community(std::move(details.guild), key);
  if (communities[community].deletion_at) {
    if (!had_deletion) reset_community_details(community, cx);
    cx.notify();
    return;
  }
  load_community_avatars(cx);
  {
    CommunityEntry& entry = communities[community];
    entry.details_loaded = true;
    entry.loaded_revision = revision;
    entry.loaded_member_revision = member_revision;
  }
  if (details.members) {
    const std::string own_name = own_display_name();
    std::vector<MemberEntry> members;
    members.reserve(details.members->size());
    for (const auto& member : *details.members) {
      MemberEntry out;
      out.display_name = member_name(member, session.account_id(), own_name);
      out.account = out.display_name;
      out.is_self = member.account_id == session.account_id();
      out.role = member.role;
      out.account_id = member.account_id;
      out.user_name = member.username.value_or("");
      members.push_back(std::move(out));
    }
    communities[community].members = std::move(members);
    for (const auto& member : *details.members) {
      if (member.avatar_id) load_missing_avatars(member.account_id, *member.avatar_id, cx);
    }
  }
  {
    CommunityEntry& entry = communities[community];
    entry.categories.clear();
    entry.category_ids.clear();
    entry.category_positions.clear();
    for (auto& category : details.categories) {
      entry.categories.push_back(std::move(category.name));
      entry.category_ids.push_back(category.id);
      entry.category_positions.push_back(category.position);
    }
  }

  std::vector<bool> listed(communities[community].rooms.size(), false);
  const chat_rules::NotificationSettings settings = notification_settings();
  for (const Room& room : details.rooms) {
    auto& rooms = communities[community].rooms;
    auto found = std::ranges::find_if(rooms, [&](const RoomEntry& r) {
      return r.server != RoomServer::Local && r.room_id == room.id;
    });
    std::size_t index = static_cast<std::size_t>(found - rooms.begin());
    const bool fresh = found == rooms.end();
    if (fresh) {
      const bool voice = room.kind == client_core::communities::RoomKind::Voice;
      index = rooms.size();
      RoomEntry made;
      made.room_id = room.id;
      made.server_room = room.id.to_string();
      made.visible_after = room.visible_after;
      made.unread = 0;
      const std::size_t chat = add_room_chat(community, index, room.configuration.name, room.can_send && !voice, cx);
      made.chat_index = chat;
      communities[community].rooms.push_back(std::move(made));
      listed.push_back(true);
      restore_draft(chat, cx);
    } else if (found->visible_after != room.visible_after) {
      remove_community_room(community, index, RoomGone::No, cx);
    }
    listed[index] = true;
    RoomEntry& entry = communities[community].rooms[index];
    const std::int64_t stored_unread = fresh || !entry.history ? 0 : entry.unread;
    std::optional<std::int64_t> grown;
    if (room.unread > stored_unread) {
      CommunityEntry& owner = communities[community];
      owner.last_message_at = std::max(owner.last_message_at, unix_millis(local_clock->now()));
      if (applied_before) grown = room.unread;
    }
    update_room(entry, room, communities[community].category_ids);
    ChatEntry& chat = chats[entry.chat_index];
    chat.title = entry.name;
    chat.may_write = entry.writable;
    const CommunityEntry& owner = communities[community];
    if (grown && (owner.is_local() || !owner.notification_cursor) && entry.notification_preference == 0 &&
        !chat_server_supports_delivery_modes(entry.chat_index) && (owner.is_local() || !owner.notifications_muted)) {
      notification_banner::InAppNotification notice;
      notice.kind = k_room_target;
      notice.target.id = community;
      notice.target.uuid = entry.room_id;
      notice.community_index = community;
      notice.source_kind = 1;
      notice.title = owner.name;
      notice.body = "Новые сообщения в #" + entry.name + " (" + std::to_string(*grown) + ")";
      const communities::NoticeAlert alert = communities::notice_alert(settings, communities::k_switch_messages);
      notify_event(std::move(notice), alert.banner, alert.sound, alert.volume, k_room_message_chime, cx);
    }
  }
  for (std::size_t room = 0; room < listed.size(); ++room) {
    const RoomEntry& entry = communities[community].rooms[room];
    if (listed[room] || entry.deleted || entry.server == RoomServer::Local) continue;
    remove_community_room(community, room, RoomGone::Yes, cx);
    profile_stack.close_for_room(community, room);
  }
  if (selected_chat && *selected_chat < chats.size() && chats[*selected_chat].room &&
      chats[*selected_chat].room->community == community) {
    const std::size_t room = chats[*selected_chat].room->room;
    const CommunityEntry& owner = communities[community];
    const RoomEntry& entry = owner.rooms[room];
    if (!owner.hidden && !owner.pending_deletion() && !entry.deleted && !entry.voice && entry.history &&
        !entry.history->detached_flag) {
      refresh_room_history(community, room, entry.history->anchor, cx);
    }
  }
  publish_watch_interest(cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
