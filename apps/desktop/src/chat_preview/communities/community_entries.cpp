// The community entries: creating and updating them from the list, retiring
// communities and rooms, the voice occupancy, and the per-community loads of
// details, pictures and notifications with their result steps.

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/client_core/account/avatars.hpp"
#include "veska/client_core/communities/community_operations.hpp"
#include "veska/client_core/communities/fetch_avatar.hpp"
#include "veska/client_core/message_actions/room_preferences.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/chat_rules/predicates.hpp"
#include "chat_preview/communities/community_listing.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/records/community_form.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/drafts.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/overlay_escape.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/imaging/image.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::communities::Guild;

/// The index key text of the account `key`. A list pass looks a thousand
/// communities up under one account: the last key's text is kept (per
/// thread; only the interface thread asks) instead of made each time.
const std::string& account_key_text(const client_core::session::AccountKey& key) {
  thread_local std::optional<std::pair<client_core::session::AccountKey, std::string>> last;
  if (!last || !(last->first == key)) {
    last.emplace(key, key.installation_id.to_string() + "/" + key.account_id.to_string() + "@" + key.base_url);
  }
  return last->second;
}

using communities::has_status;

std::optional<std::uint64_t> revision_of(const std::optional<protocol::Position>& position) {
  if (!position) return std::nullopt;
  return static_cast<std::uint64_t>(position->value());
}

}  // namespace

std::optional<std::size_t> communities::community_index_of(const ChatPreview& view,
                                                           const client_core::session::AccountKey& key,
                                                           const protocol::Uuid& id) {
  if (!view.online) return std::nullopt;
  const auto found = view.online->community_sync->community_index.find({id, account_key_text(key)});
  if (found == view.online->community_sync->community_index.end()) return std::nullopt;
  return found->second;
}

std::optional<std::size_t> communities::selected_room_community(const ChatPreview& view) {
  if (!view.selected_chat || *view.selected_chat >= view.chats.size() || !view.chats[*view.selected_chat].room)
    return std::nullopt;
  return view.chats[*view.selected_chat].room->community;
}

bool communities::prune_unlisted_community_pins(ChatPreview& view, const std::set<std::string, std::less<>>& listed) {
  const std::size_t pinned = view.pinned_items.size();
  const std::size_t railed = view.rail_items.size();
  chat_rules::prune_community_pin_keys(view.pinned_items, listed);
  chat_rules::prune_community_pin_keys(view.rail_items, listed);
  return pinned != view.pinned_items.size() || railed != view.rail_items.size();
}

std::size_t communities::upsert_community(ChatPreview& view, Guild guild, const client_core::session::AccountKey& key) {
  communities::ListingIndex index(view, key);
  return communities::upsert_listed_community(view, std::move(guild), key, index);
}

namespace communities {

ListingIndex::ListingIndex(const ChatPreview& view, const client_core::session::AccountKey& key)
    : m_view(view), m_key(key), m_probe(protocol::Uuid{}, account_key_text(key)) {}

std::optional<std::size_t> ListingIndex::find(const protocol::Uuid& id) {
  m_probe.first = id;
  if (!m_view.online) return std::nullopt;
  const auto found = m_view.online->community_sync->community_index.find(m_probe);
  if (found == m_view.online->community_sync->community_index.end() || found->second >= m_view.communities.size())
    return std::nullopt;
  return found->second;
}

bool listing_changed(const ChatPreview& view, const std::vector<Guild>& listed, ListingIndex& index) {
  const std::vector<CommunityEntry>& communities = view.communities;
  const auto visible = static_cast<std::size_t>(
      std::ranges::count_if(communities, [](const CommunityEntry& c) { return !c.is_local() && !c.hidden; }));
  if (listed.size() != visible) return true;
  for (const Guild& guild : listed) {
    const auto found = index.find(guild.id);
    if (!found) return true;
    const CommunityEntry& entry = communities[*found];
    if (!entry.server_key || !(*entry.server_key == index.key())) return true;
    if (entry.hidden || entry.is_local() || entry.deletion_at) return true;
    if (entry.name != guild.profile.name || entry.own_role != guild.role ||
        entry.revision != static_cast<std::uint64_t>(guild.revision.value()) ||
        entry.member_revision != revision_of(guild.member_revision) ||
        entry.avatar_id != guild.avatar_id.value_or(protocol::Uuid{}) ||
        entry.header_style != validated_header(guild.profile.header_style) ||
        entry.notifications_muted != guild.notifications_muted || entry.summary != guild.summary) {
      return true;
    }
  }
  return false;
}

std::size_t upsert_listed_community(ChatPreview& view, Guild guild, const client_core::session::AccountKey& key,
                                    ListingIndex& listing) {
  VESKA_VERIFY(view.online.has_value());
  std::vector<CommunityEntry>& communities = view.communities;
  const std::optional<std::size_t> known = listing.find(guild.id);
  std::size_t index = 0;
  if (!known) {
    index = communities.size();
    CommunityEntry& entry = communities.emplace_back();
    entry.server_key = key;
    entry.community_id = guild.id;
    entry.notification_cursor = static_cast<std::uint64_t>(guild.revision.value());
    // Fresh entries take everything the listing says.
    entry.hidden = true;
    view.community_scrolls.emplace_back();
    view.online->community_sync->community_index.emplace(listing.last_key(), index);
  } else {
    index = *known;
  }
  CommunityEntry& entry = communities[index];
  const auto revision = static_cast<std::uint64_t>(guild.revision.value());
  const std::optional<std::uint64_t> member_revision = revision_of(guild.member_revision);
  const bool older = revision < entry.revision ||
                     (member_revision && entry.member_revision && *member_revision < *entry.member_revision);
  if (!entry.hidden && older) return index;
  entry.hidden = false;
  entry.name = std::move(guild.profile.name);
  entry.description = std::move(guild.profile.description);
  if (guild.summary) entry.last_message_at = guild.summary->last_message_at_ms.value_or(0);
  entry.header_style = validated_header(guild.profile.header_style);
  entry.is_public = guild.is_public;
  entry.own_role = guild.role;
  entry.block_voice_messages = guild.profile.block_voice_messages.value_or(false);
  const protocol::Uuid avatar = guild.avatar_id.value_or(protocol::Uuid{});
  if (avatar != entry.avatar_id) {
    entry.avatar_image.reset();
    entry.avatar_loading = false;
    entry.avatar_id = avatar;
  }
  entry.revision = revision;
  entry.member_revision = member_revision;
  entry.summary = guild.summary;
  entry.deletion_at = guild.delete_at_ms;
  if (!entry.mute_change_pending) entry.notifications_muted = guild.notifications_muted;
  return index;
}

}  // namespace communities

void communities::hide_community(ChatPreview& view, std::size_t community, ViewContext& cx) {
  VESKA_VERIFY(community < view.communities.size());
  if (view.communities[community].hidden) return;
  // The forms and menu about the community go before its rooms and names
  // do: drawn once more, they would read what is no longer there.
  view.profile_stack.close_for_community(community);
  for (std::size_t room = 0; room < view.communities[community].rooms.size(); ++room) {
    remove_community_room(view, community, room, RoomGone::No, cx);
  }
  CommunityEntry& entry = view.communities[community];
  entry.hidden = true;
  entry.name.clear();
  entry.description.clear();
  entry.members.clear();
  entry.categories.clear();
  entry.category_ids.clear();
  entry.category_positions.clear();
  entry.pending_invites.clear();
  entry.invitations.clear();
  if (!entry.is_local()) {
    ++entry.details_generation;
    entry.details_loading = false;
    entry.details_reload = false;
    entry.details_loaded = false;
    entry.bans.clear();
    entry.voice_snapshot.reset();
  }
  if (view.selected_community == community) {
    view.selected_community.reset();
    ++view.selection_generation;
  }
  cx.notify();
}

void communities::remove_community_room(ChatPreview& view, std::size_t community, std::size_t room, RoomGone gone,
                                        ViewContext& cx) {
  VESKA_VERIFY(community < view.communities.size() && room < view.communities[community].rooms.size());
  RoomEntry& entry = view.communities[community].rooms[room];
  entry.deleted = true;
  ++entry.request_generation;
  entry.history_loading = false;
  const std::size_t chat = entry.chat_index;
  if (chat >= view.chats.size()) return;
  view.reading.erase(chat);
  message_tools::forget_chat(view, chat);
  ChatEntry& chat_entry = view.chats[chat];
  chat_entry.messages.clear();
  chat_entry.message_list.reset(1);
  // A room hidden with its community may come back: what the user typed
  // there stays, in the composer and as the draft.
  if (gone == RoomGone::Yes) {
    if (const auto key = message_tools::delivery_modes::draft_key(view, chat)) {
      view.drafts.erase(*key);
      view.stored_drafts.erase(*key);
    }
    if (chat_entry.composer) {
      cx.update_entity(chat_entry.composer, [](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text("", ui::InputWindow{}, icx);
      });
    }
  }
  if (view.selected_chat == chat) view.selected_chat.reset();
}

namespace {

/// Drops what a community scheduled for deletion no longer shows (its room
/// chats, members, categories and invitations) and starts its loads afresh.
void renew_community_details(ChatPreview& view, std::size_t community, ViewContext& cx) {
  VESKA_VERIFY(community < view.communities.size());
  if (view.communities[community].pending_deletion()) {
    for (std::size_t room = 0; room < view.communities[community].rooms.size(); ++room) {
      communities::remove_community_room(view, community, room, communities::RoomGone::No, cx);
    }
    view.communities[community].members.clear();
    view.communities[community].categories.clear();
    view.communities[community].category_ids.clear();
    view.communities[community].category_positions.clear();
    view.communities[community].invitations.clear();
  }
  CommunityEntry& entry = view.communities[community];
  if (!entry.is_local()) {
    ++entry.details_generation;
    entry.details_loading = false;
    entry.details_reload = false;
    entry.details_loaded = false;
    entry.voice_snapshot.reset();
    entry.notification_cursor = entry.revision;
    entry.notifications_loading = false;
  }
}

}  // namespace

void communities::reset_community_details(ChatPreview& view, std::size_t community, ViewContext& cx) {
  renew_community_details(view, community, cx);
  if (!view.profile_stack.cards.empty()) view.profile_stack.clear();
  if (!view.communities[community].deletion_at) load_community_details(view, community, cx);
  cx.notify();
}

void communities::apply_community_state(ChatPreview& view, std::size_t community, ViewContext& cx) {
  renew_community_details(view, community, cx);
  if (view.communities[community].pending_deletion()) {
    run_operation(view.community_management_operations->leave_inaccessible_voice_room, view, cx);
  }
  // The community's information stays in front with its new state; what was
  // opened over it was about the state before. Without it, nothing about the
  // community stays open.
  ProfileStack& stack = view.profile_stack;
  const CommunityView info = community_view::Info{CommunityTarget::guild(community)};
  const auto found = std::ranges::find_if(stack.cards, [&](const ProfileCard& card) { return card.shows(info); });
  if (found == stack.cards.end()) {
    stack.close_for_community(community);
  } else if (found + 1 != stack.cards.end()) {
    stack.cards.erase(found + 1, stack.cards.end());
    ProfileCard& front = stack.cards.back();
    front.error.reset();
    front.status.reset();
    if (const CommunityForm* form = front.form(); form != nullptr && form->focus) {
      view.pending_focus_handle = (*form->focus)[1];
    }
    sync_community_panel(view);
  }
  if (!view.communities[community].deletion_at) load_community_details(view, community, cx);
  cx.notify();
}

void communities::apply_community_voice(ChatPreview& view, std::size_t community,
                                        std::optional<std::vector<client_core::communities::ActiveRoom>> rooms,
                                        bool notify, ViewContext& cx) {
  if (community >= view.communities.size()) return;
  CommunityEntry& entry = view.communities[community];
  if (entry.hidden || entry.is_local()) return;
  if (!rooms) {
    entry.voice_snapshot.reset();
    if (notify) cx.notify();
    return;
  }
  VoiceSnapshot snapshot;
  snapshot.received = cx.app().foreground_executor().now();
  std::vector<std::pair<protocol::Uuid, protocol::Uuid>> pictures;
  for (client_core::communities::ActiveRoom& room : *rooms) {
    if (notify) {
      for (const auto& person : room.participants) {
        if (person.avatar_id) pictures.emplace_back(person.account_id, *person.avatar_id);
      }
    }
    const protocol::Uuid id = room.room_id;
    snapshot.rooms.insert_or_assign(id, std::move(room));
  }
  entry.voice_snapshot = std::move(snapshot);
  for (const auto& [account, avatar] : pictures) profiles::load_missing_avatars(view, account, avatar, cx);
  if (notify) cx.notify();
}

// --- Details ---

namespace {

/// The member revision the loaded details hold: the service then leaves
/// the members out when they are current.
std::optional<protocol::Position> known_member_revision(const CommunityEntry& entry) {
  if (!entry.details_loaded || !entry.loaded_member_revision) return std::nullopt;
  auto position = protocol::Position::create(static_cast<std::int64_t>(*entry.loaded_member_revision));
  if (!position) return std::nullopt;
  return *position;
}

}  // namespace

void communities::load_community_details(ChatPreview& root_view, std::size_t community, ViewContext& cx) {
  if (!root_view.online || root_view.online->community_session == nullptr || community >= root_view.communities.size())
    return;
  CommunityEntry& entry = root_view.communities[community];
  if (entry.hidden || entry.is_local() || entry.details_loading || entry.deletion_at) return;
  const client_core::session::Session& session = *root_view.online->community_session;
  if (!(*entry.server_key == session.account_key())) return;
  entry.details_loading = true;
  const std::uint64_t generation = ++entry.details_generation;
  const std::optional<protocol::Position> known = known_member_revision(entry);
  const std::uint64_t epoch = root_view.online->community_sync->communities_epoch;
  auto task =
      client_core::communities::load_community(root_view.online->http_client, session, entry.community_id, known);
  spawn_background(root_view, cx, std::move(task),
                   [community, epoch, generation](
                       ChatPreview& view, std::expected<client_core::communities::LoadedCommunity, ClientError> result,
                       ViewContext& context) {
                     on_community_details_loaded(view, std::move(result), community, epoch, generation, context);
                   });
}

void communities::reload_community_details(ChatPreview& root_view, std::size_t community, ViewContext& cx) {
  if (community < root_view.communities.size() && root_view.communities[community].details_loading) {
    root_view.communities[community].details_reload = true;
    return;
  }
  load_community_details(root_view, community, cx);
}

void communities::on_community_details_loaded(
    ChatPreview& view, std::expected<client_core::communities::LoadedCommunity, ClientError> result,
    std::size_t community, std::uint64_t epoch, std::uint64_t generation, ViewContext& cx) {
  if (!view.online || view.online->community_sync->communities_epoch != epoch || community >= view.communities.size())
    return;
  CommunityEntry& entry = view.communities[community];
  if (entry.is_local() || entry.details_generation != generation) return;
  entry.details_loading = false;
  const bool again = std::exchange(entry.details_reload, false);
  if (result) {
    apply_community_details(view, community, std::move(*result), cx);
    notification_banner::on_banner_community_loaded(view, community, true, cx);
    if (again) load_community_details(view, community, cx);
    return;
  }
  notification_banner::on_banner_community_loaded(view, community, false, cx);
  if (has_status(result.error(), {403, 404})) {
    view.online->community_sync->community_refresh_due.reset();
    refresh_communities(view, cx);
    return;
  }
  report_community_error(view, result.error(), cx);
  if (again && view.online) load_community_details(view, community, cx);
}

void communities::apply_community_update(ChatPreview& view, std::size_t community,
                                         client_core::communities::LoadedCommunity data,
                                         std::uint8_t /*flags: no fetch gives the byte a meaning yet*/,
                                         ViewContext& cx) {
  if (!view.online || view.online->community_session == nullptr || community >= view.communities.size()) return;
  const CommunityEntry& entry = view.communities[community];
  if (entry.is_local() || entry.hidden || entry.deletion_at) return;
  if (!(*entry.server_key == view.online->community_session->account_key())) return;
  // Indices stay, but the data must be of the community now at this index.
  if (data.guild.id != entry.community_id) return;
  apply_community_details(view, community, std::move(data), cx);
}

void communities::refresh_shown_community(ChatPreview& view, ViewContext& cx) {
  if (!view.online || view.online->community_session == nullptr || !view.selected_community) return;
  const std::size_t community = *view.selected_community;
  if (community >= view.communities.size()) return;
  const CommunityEntry& entry = view.communities[community];
  if (entry.is_local() || entry.hidden || entry.deletion_at || !entry.details_loaded || entry.details_loading) return;
  const std::shared_ptr<const client_core::session::Session> session = view.online->community_session;
  if (!(*entry.server_key == session->account_key())) return;
  communities::CommunitySyncState& sync = *view.online->community_sync;
  const quirn::Instant now = cx.app().foreground_executor().now();
  // Details were loaded when the community came on screen: its first own
  // read is a whole interval later.
  const auto [found, made] = sync.community_refresh_records.try_emplace(
      community, communities::CommunityRefreshRecord{.due = now + communities::k_shown_community_refresh});
  communities::CommunityRefreshRecord& record = found->second;
  if (made || record.in_flight || now < record.due) return;
  record.request_token = ++sync.next_community_refresh_token;
  record.in_flight = true;
  record.due = now + communities::k_shown_community_refresh;
  auto task = client_core::communities::load_community(view.online->http_client, *session, entry.community_id,
                                                       known_member_revision(entry));
  spawn_background(
      view, cx, std::move(task),
      [community, token = record.request_token, session](
          ChatPreview& self, std::expected<client_core::communities::LoadedCommunity, ClientError> loaded,
          ViewContext& context) {
        std::optional<communities::CommunityRefreshData> data;
        if (loaded) {
          data.emplace(communities::CommunityRefreshData{.data = std::move(*loaded), .flags = 0});
        } else if (self.online && self.online->community_session == session) {
          // A failed read hands over to the list: its refresh, due at once,
          // tells a community that went from a passing fault and reports it.
          self.online->community_sync->community_refresh_due.reset();
        }
        (void)apply_community_refresh_result(self, community, token, session, std::move(data), context);
      });
}

bool communities::apply_community_refresh_result(ChatPreview& view, std::size_t community, std::uint64_t token,
                                                 const std::shared_ptr<const client_core::session::Session>& session,
                                                 std::optional<communities::CommunityRefreshData> result,
                                                 ViewContext& cx) {
  if (!view.online || session == nullptr || view.online->community_session != session) return false;
  communities::CommunitySyncState& sync = *view.online->community_sync;
  const auto found = sync.community_refresh_records.find(community);
  if (found == sync.community_refresh_records.end() || found->second.request_token != token) return false;
  found->second.in_flight = false;
  if (!result) {
    found->second.loaded = 0;
    sync.community_refresh_pending = false;
    refresh_communities_when_due(view, cx);
    return true;
  }
  found->second.loaded = 1;
  apply_community_update(view, community, std::move(result->data), result->flags, cx);
  return true;
}

// --- Pictures ---

void communities::load_community_avatars(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.online || root_view.online->community_session == nullptr) return;
  const client_core::session::Session& session = *root_view.online->community_session;
  const auto running = static_cast<std::size_t>(std::ranges::count_if(
      root_view.communities, [](const CommunityEntry& c) { return !c.is_local() && c.avatar_loading; }));
  if (running >= communities::k_avatar_downloads) return;
  std::size_t room = communities::k_avatar_downloads - running;
  const client_core::session::AccountKey key = session.account_key();
  for (std::size_t index = 0; index < root_view.communities.size() && room > 0; ++index) {
    CommunityEntry& entry = root_view.communities[index];
    if (entry.is_local() || entry.avatar_id.is_nil() || entry.hidden || !(*entry.server_key == key)) continue;
    if (entry.avatar_image || entry.avatar_loading) continue;
    entry.avatar_loading = true;
    --room;
    const std::uint64_t list_generation = root_view.community_view->community_list_generation;
    auto task = client_core::communities::fetch_avatar(root_view.online->http_client, session, entry.community_id);
    spawn_background(root_view, cx, std::move(task),
                     [list_generation, index, id = entry.community_id, avatar = entry.avatar_id](
                         ChatPreview& view, std::expected<std::string, ClientError> bytes, ViewContext& context) {
                       on_community_picture_loaded(view, std::move(bytes), list_generation, index, id, avatar, context);
                     });
  }
}

void communities::on_community_picture_loaded(ChatPreview& view, std::expected<std::string, ClientError> result,
                                              std::uint64_t list_generation, std::size_t community,
                                              protocol::Uuid community_id, protocol::Uuid avatar_id, ViewContext& cx) {
  if (community >= view.communities.size()) return;
  CommunityEntry& entry = view.communities[community];
  if (entry.hidden || entry.is_local() || community_id.is_nil() || entry.community_id != community_id) return;
  if (entry.avatar_id != avatar_id) return;
  if (view.community_view->community_list_generation != list_generation) {
    // The answer belongs to an older list and is dropped; but the entry
    // still waits for this very picture, and with its loading mark left set
    // no later pass would ask for it again (and six such marks would stop
    // every picture). So the mark goes, and the picture is asked for anew.
    if (!entry.avatar_loading) return;
    entry.avatar_loading = false;
    load_community_avatars(view, cx);
    return;
  }
  entry.avatar_loading = false;
  if (!result) return;
  // A community picture costs what a person's does.
  entry.avatar_image = profiles::account_picture(*result);
  cx.notify();
}

// --- Notifications ---

void communities::load_community_notifications(ChatPreview& root_view, std::size_t community, ViewContext& cx) {
  if (!root_view.online || root_view.online->community_session == nullptr || community >= root_view.communities.size())
    return;
  CommunityEntry& entry = root_view.communities[community];
  if (entry.is_local() || entry.notifications_loading || !entry.notification_cursor) return;
  auto after = protocol::Position::create(static_cast<std::int64_t>(*entry.notification_cursor));
  if (!after) return;
  entry.notifications_loading = true;
  const std::uint64_t epoch = root_view.online->community_sync->communities_epoch;
  auto task = client_core::message_actions::fetch_community_notifications(
      root_view.online->http_client, *root_view.online->community_session, entry.community_id, *after);
  spawn_background(
      root_view, cx, std::move(task),
      [community, epoch, id = entry.community_id, asked = *entry.notification_cursor](
          ChatPreview& view,
          std::expected<client_core::Events<client_core::communities::CommunityNotification>, ClientError> result,
          ViewContext& context) {
        apply_community_notifications(view, std::move(result), epoch, community, id, asked, context);
      });
}

// --- A room's notification mode ---

void communities::set_room_notification_mode(ChatPreview& root_view, std::size_t chat, std::uint8_t mode,
                                             ViewContext& cx) {
  const auto target = mode < 3 && chat < root_view.chats.size() && root_view.chats[chat].room
                          ? chat_rules::server_room_target(root_view, chat)
                          : std::nullopt;
  if (target && root_view.online && root_view.online->community_session != nullptr) {
    const RoomLink link = *root_view.chats[chat].room;
    RoomEntry& room = root_view.communities[link.community].rooms[link.room];
    const std::uint8_t previous = room.notification_level;
    room.notification_level = mode;
    room.notification_preference = mode;
    room.muted = mode == 2;
    const auto level = static_cast<client_core::communities::NotificationLevel>(mode);
    auto task = client_core::message_actions::set_room_notification_level(
        root_view.online->http_client, *root_view.online->community_session, target->room_id, level);
    const std::uint64_t epoch = root_view.online->community_sync->communities_epoch;
    spawn_background(root_view, cx, std::move(task),
                     [community = link.community, room_index = link.room, previous, epoch,
                      generation = root_view.community_view->community_list_generation, id = target->room_id](
                         ChatPreview& view, std::expected<void, ClientError> result, ViewContext& context) {
                       if (!view.online || view.online->community_sync->communities_epoch != epoch) return;
                       on_room_notification_level_set(view, std::move(result), generation, community, room_index, id,
                                                      previous, context);
                     });
    cx.notify();
  }
  message_tools::menus::dismiss_topmost_overlay(root_view, cx);
}

}  // namespace veska::desktop::chat_preview
