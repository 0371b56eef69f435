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
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/imaging/image.hpp"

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

/// The longest side a community or account picture may have.
constexpr std::uint32_t k_picture_side_limit = 4096;

/// The picture of downloaded bytes; none for bytes that are no picture the
/// decoders know or that are too large, so the fallback mark shows instead.
std::optional<quirn::ImageSource> decoded_picture(const std::string& bytes) {
  const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const auto size = imaging::read_size(view);
  if (!size || size->first > k_picture_side_limit || size->second > k_picture_side_limit) return std::nullopt;
  return quirn::ImageSource::from_bytes(std::vector<std::uint8_t>(view.begin(), view.end()));
}

std::optional<std::uint64_t> revision_of(const std::optional<protocol::Position>& position) {
  if (!position) return std::nullopt;
  return static_cast<std::uint64_t>(position->value());
}

}  // namespace

std::optional<std::size_t> ChatPreview::community_index_of(const client_core::session::AccountKey& key,
                                                           const protocol::Uuid& id) const {
  if (!online) return std::nullopt;
  const auto found = online->community_index.find({id, account_key_text(key)});
  if (found == online->community_index.end()) return std::nullopt;
  return found->second;
}

std::optional<std::size_t> ChatPreview::selected_room_community() const {
  if (!selected_chat || *selected_chat >= chats.size() || !chats[*selected_chat].room) return std::nullopt;
  return chats[*selected_chat].room->community;
}

bool ChatPreview::community_list_changed(const std::vector<Guild>& listed,
                                         const client_core::session::AccountKey& key) const {
  communities::ListingIndex index(*this, key);
  return communities::listing_changed(*this, listed, index);
}

bool ChatPreview::prune_unlisted_community_pins(const std::set<std::string, std::less<>>& listed) {
  const std::size_t pinned = pinned_items.size();
  const std::size_t railed = rail_items.size();
  chat_rules::prune_community_pin_keys(pinned_items, listed);
  chat_rules::prune_community_pin_keys(rail_items, listed);
  return pinned != pinned_items.size() || railed != rail_items.size();
}

std::size_t ChatPreview::upsert_community(Guild guild, const client_core::session::AccountKey& key) {
  communities::ListingIndex index(*this, key);
  return communities::upsert_listed_community(*this, std::move(guild), key, index);
}

namespace communities {

ListingIndex::ListingIndex(const ChatPreview& view, const client_core::session::AccountKey& key)
    : m_view(view), m_key(key), m_probe(protocol::Uuid{}, account_key_text(key)) {}

std::optional<std::size_t> ListingIndex::find(const protocol::Uuid& id) {
  m_probe.first = id;
  if (!m_view.online) return std::nullopt;
  const auto found = m_view.online->community_index.find(m_probe);
  if (found == m_view.online->community_index.end() || found->second >= m_view.communities.size()) return std::nullopt;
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
    view.online->community_index.emplace(listing.last_key(), index);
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

void ChatPreview::hide_community(std::size_t community, ViewContext& cx) {
  VESKA_VERIFY(community < communities.size());
  if (communities[community].hidden) return;
  for (std::size_t room = 0; room < communities[community].rooms.size(); ++room) {
    remove_community_room(community, room, RoomGone::No, cx);
  }
  CommunityEntry& entry = communities[community];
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
    entry.details_loaded = false;
    entry.bans.clear();
    entry.voice_snapshot.reset();
  }
  if (selected_community == community) {
    selected_community.reset();
    ++selection_generation;
  }
  // The cards do not record their community yet: any open card may show it.
  if (!profile_stack.cards.empty()) profile_stack.clear();
  cx.notify();
}

void ChatPreview::remove_community_room(std::size_t community, std::size_t room, RoomGone gone, ViewContext& cx) {
  VESKA_VERIFY(community < communities.size() && room < communities[community].rooms.size());
  RoomEntry& entry = communities[community].rooms[room];
  entry.deleted = true;
  ++entry.request_generation;
  entry.history_loading = false;
  const std::size_t chat = entry.chat_index;
  if (chat >= chats.size()) return;
  reading.erase(chat);
  if (message_tools) message_tools->forget_chat(chat);
  ChatEntry& chat_entry = chats[chat];
  chat_entry.messages.clear();
  chat_entry.message_list.reset(1);
  // A room hidden with its community may come back: what the user typed
  // there stays, in the composer and as the draft.
  if (gone == RoomGone::Yes) {
    if (const auto key = draft_key(chat)) {
      drafts.erase(*key);
      stored_drafts.erase(*key);
    }
    if (chat_entry.composer) {
      cx.update_entity(chat_entry.composer, [](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text("", ui::InputWindow{}, icx);
      });
    }
  }
  if (selected_chat == chat) selected_chat.reset();
}

void ChatPreview::reset_community_details(std::size_t community, ViewContext& cx) {
  VESKA_VERIFY(community < communities.size());
  if (communities[community].pending_deletion()) {
    for (std::size_t room = 0; room < communities[community].rooms.size(); ++room) {
      remove_community_room(community, room, RoomGone::No, cx);
    }
    communities[community].members.clear();
    communities[community].categories.clear();
    communities[community].category_ids.clear();
    communities[community].category_positions.clear();
    communities[community].invitations.clear();
  }
  CommunityEntry& entry = communities[community];
  if (!entry.is_local()) {
    ++entry.details_generation;
    entry.details_loading = false;
    entry.details_loaded = false;
    entry.voice_snapshot.reset();
    entry.notification_cursor = entry.revision;
    entry.notifications_loading = false;
  }
  if (!profile_stack.cards.empty()) profile_stack.clear();
  if (!entry.deletion_at) load_community_details(community, cx);
  cx.notify();
}

void ChatPreview::apply_community_voice(std::size_t community,
                                        std::optional<std::vector<client_core::communities::ActiveRoom>> rooms,
                                        bool notify, ViewContext& cx) {
  if (community >= communities.size()) return;
  CommunityEntry& entry = communities[community];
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
  for (const auto& [account, avatar] : pictures) load_missing_avatars(account, avatar, cx);
  if (notify) cx.notify();
}

// --- Details ---

void ChatPreview::load_community_details(std::size_t community, ViewContext& cx) {
  if (!online || online->community_session == nullptr || community >= communities.size()) return;
  CommunityEntry& entry = communities[community];
  if (entry.hidden || entry.is_local() || entry.details_loading || entry.deletion_at) return;
  const client_core::session::Session& session = *online->community_session;
  if (!(*entry.server_key == session.account_key())) return;
  entry.details_loading = true;
  const std::uint64_t generation = ++entry.details_generation;
  std::optional<protocol::Position> known;
  if (entry.details_loaded && entry.loaded_member_revision) {
    if (auto position = protocol::Position::create(static_cast<std::int64_t>(*entry.loaded_member_revision))) {
      known = *position;
    }
  }
  const std::uint64_t epoch = online->communities_epoch;
  auto task = client_core::communities::load_community(online->http_client, session, entry.community_id, known);
  spawn_background(*this, cx, std::move(task),
                   [community, epoch, generation](
                       ChatPreview& view,
                       std::expected<client_core::communities::LoadedCommunity, ClientError> result,
                       ViewContext& context) {
                     view.on_community_details_loaded(std::move(result), community, epoch, generation, context);
                   });
}

void ChatPreview::on_community_details_loaded(
    std::expected<client_core::communities::LoadedCommunity, ClientError> result, std::size_t community,
    std::uint64_t epoch, std::uint64_t generation, ViewContext& cx) {
  if (!online || online->communities_epoch != epoch || community >= communities.size()) return;
  CommunityEntry& entry = communities[community];
  if (entry.is_local() || entry.details_generation != generation) return;
  entry.details_loading = false;
  if (result) {
    apply_community_details(community, std::move(*result), cx);
    on_banner_community_loaded(community, true, cx);
    return;
  }
  on_banner_community_loaded(community, false, cx);
  if (has_status(result.error(), {403, 404})) {
    online->community_refresh_due.reset();
    refresh_communities(cx);
    return;
  }
  report_community_error(result.error(), cx);
}


// --- Pictures ---

void ChatPreview::load_community_avatars(ViewContext& cx) {
  if (!online || online->community_session == nullptr) return;
  const client_core::session::Session& session = *online->community_session;
  const auto running = static_cast<std::size_t>(std::ranges::count_if(
      communities, [](const CommunityEntry& c) { return !c.is_local() && c.avatar_loading; }));
  if (running >= communities::k_avatar_downloads) return;
  std::size_t room = communities::k_avatar_downloads - running;
  const client_core::session::AccountKey key = session.account_key();
  for (std::size_t index = 0; index < communities.size() && room > 0; ++index) {
    CommunityEntry& entry = communities[index];
    if (entry.is_local() || entry.avatar_id.is_nil() || entry.hidden || !(*entry.server_key == key)) continue;
    if (entry.avatar_image || entry.avatar_loading) continue;
    entry.avatar_loading = true;
    --room;
    const std::uint64_t list_generation = community_list_generation;
    auto task = client_core::communities::fetch_avatar(online->http_client, session, entry.community_id);
    spawn_background(*this, cx, std::move(task),
                     [list_generation, index, id = entry.community_id, avatar = entry.avatar_id](
                         ChatPreview& view, std::expected<std::string, ClientError> bytes, ViewContext& context) {
                       view.on_community_picture_loaded(std::move(bytes), list_generation, index, id, avatar, context);
                     });
  }
}

void ChatPreview::on_community_picture_loaded(std::expected<std::string, ClientError> result,
                                              std::uint64_t list_generation, std::size_t community,
                                              protocol::Uuid community_id, protocol::Uuid avatar_id,
                                              ViewContext& cx) {
  if (community >= communities.size()) return;
  CommunityEntry& entry = communities[community];
  if (entry.hidden || entry.is_local() || community_id.is_nil() || entry.community_id != community_id) return;
  if (entry.avatar_id != avatar_id) return;
  if (community_list_generation != list_generation) {
    // The answer belongs to an older list and is dropped; but the entry
    // still waits for this very picture, and with its loading mark left set
    // no later pass would ask for it again (and six such marks would stop
    // every picture). So the mark goes, and the picture is asked for anew.
    if (!entry.avatar_loading) return;
    entry.avatar_loading = false;
    load_community_avatars(cx);
    return;
  }
  entry.avatar_loading = false;
  if (!result) return;
  entry.avatar_image = decoded_picture(*result);
  cx.notify();
}

// --- Notifications ---

void ChatPreview::load_community_notifications(std::size_t community, ViewContext& cx) {
  if (!online || online->community_session == nullptr || community >= communities.size()) return;
  CommunityEntry& entry = communities[community];
  if (entry.is_local() || entry.notifications_loading || !entry.notification_cursor) return;
  auto after = protocol::Position::create(static_cast<std::int64_t>(*entry.notification_cursor));
  if (!after) return;
  entry.notifications_loading = true;
  const std::uint64_t epoch = online->communities_epoch;
  auto task = client_core::message_actions::fetch_community_notifications(
      online->http_client, *online->community_session, entry.community_id, *after);
  spawn_background(
      *this, cx, std::move(task),
      [community, epoch, id = entry.community_id, asked = *entry.notification_cursor](
          ChatPreview& view,
          std::expected<client_core::Events<client_core::communities::CommunityNotification>, ClientError> result,
          ViewContext& context) {
        view.apply_community_notifications(std::move(result), epoch, community, id, asked, context);
      });
}

// --- A room's notification mode ---

void ChatPreview::set_room_notification_mode(std::size_t chat, std::uint8_t mode, ViewContext& cx) {
  const auto target = mode < 3 && chat < chats.size() && chats[chat].room ? server_room_target(chat) : std::nullopt;
  if (target && online && online->community_session != nullptr) {
    const RoomLink link = *chats[chat].room;
    RoomEntry& room = communities[link.community].rooms[link.room];
    const std::uint8_t previous = room.notification_level;
    room.notification_level = mode;
    room.notification_preference = mode;
    room.muted = mode == 2;
    const auto level = static_cast<client_core::communities::NotificationLevel>(mode);
    auto task = client_core::message_actions::set_room_notification_level(online->http_client,
                                                                           *online->community_session,
                                                                           target->room_id, level);
    const std::uint64_t epoch = online->communities_epoch;
    spawn_background(*this, cx, std::move(task),
                     [community = link.community, room_index = link.room, previous, epoch,
                      generation = community_list_generation, id = target->room_id](
                         ChatPreview& view, std::expected<void, ClientError> result, ViewContext& context) {
                       if (!view.online || view.online->communities_epoch != epoch) return;
                       view.on_room_notification_level_set(std::move(result), generation, community, room_index, id,
                                                           previous, context);
                     });
    cx.notify();
  }
  dismiss_topmost_overlay(cx);
}


// --- Account pictures ---

namespace {

/// At most this many account pictures download at once; an account left
/// out gets its download when its version is reported again.
constexpr std::size_t k_account_picture_downloads = 8;
/// At most this many accounts are followed; a new one evicts the longest
/// unused that is not downloading.
constexpr std::size_t k_followed_accounts = 512;
/// The version batch runs at most this often.
constexpr std::chrono::seconds k_avatar_refresh_interval{30};

}  // namespace

void ChatPreview::refresh_missing_avatars(ViewContext& cx) {
  if (!online || online->session == nullptr) return;
  UpkeepAreaMarks& marks = upkeep_marks;
  const quirn::Instant now = cx.app().foreground_executor().now();
  if (marks.avatar_fetch_in_flight || (marks.avatar_refresh_due && now < *marks.avatar_refresh_due)) return;
  std::vector<protocol::Uuid> accounts = watch_interest().profiles;
  if (accounts.empty()) return;
  marks.avatar_fetch_in_flight = true;
  marks.avatar_refresh_due = now + k_avatar_refresh_interval;
  const std::uint64_t epoch = online->session_epoch;
  auto task = client_core::account::fetch_avatar_versions(online->http_client, *online->session, std::move(accounts));
  spawn_background(
      *this, cx, std::move(task),
      [epoch](ChatPreview& view,
              std::expected<std::vector<client_core::account::AccountAvatarVersion>, ClientError> result,
              ViewContext& context) { view.on_avatar_batch_loaded(std::move(result), epoch, context); });
}

void ChatPreview::on_avatar_batch_loaded(
    std::expected<std::vector<client_core::account::AccountAvatarVersion>, ClientError> result, std::uint64_t epoch,
    ViewContext& cx) {
  if (online && online->session_epoch != epoch) return;
  UpkeepAreaMarks& marks = upkeep_marks;
  const bool again = marks.avatar_refresh_pending;
  marks.avatar_fetch_in_flight = false;
  marks.avatar_refresh_pending = false;
  if (!result) {
    if (end_session_on_auth_error(result.error(), cx)) return;
    mark_sync_area_stale(cx, SyncArea::Avatars);
  } else {
    for (const client_core::account::AccountAvatarVersion& version : *result) {
      load_missing_avatars(version.account_id, version.avatar_id.value_or(protocol::Uuid{}), cx);
    }
  }
  if (!again) return;
  if (online) marks.avatar_refresh_due.reset();
  if (marks.avatar_fetch_in_flight) {
    marks.avatar_refresh_pending = true;
  } else {
    refresh_missing_avatars(cx);
  }
}

void ChatPreview::load_missing_avatars(const protocol::Uuid& account, const protocol::Uuid& avatar, ViewContext& cx) {
  if (!online || online->session == nullptr || account.is_nil()) return;
  const quirn::Instant now = cx.app().foreground_executor().now();
  auto found = online->avatar_states.find(account);
  if (avatar.is_nil()) {
    // The account has no picture (any more): drop the one shown.
    if (found == online->avatar_states.end()) return;
    AvatarState& state = found->second;
    const bool had = !state.wanted.is_nil() || state.image.has_value();
    state.wanted = protocol::Uuid{};
    state.shown = protocol::Uuid{};
    state.image.reset();
    if (!had) return;
    online->avatars.insert(account, std::nullopt, now);
    cx.notify();
    return;
  }
  if (found == online->avatar_states.end()) {
    if (online->avatar_states.size() >= k_followed_accounts) evict_unused_avatar();
    found = online->avatar_states.emplace(account, AvatarState{}).first;
  }
  AvatarState& state = found->second;
  state.wanted = avatar;
  if (state.shown == avatar || !state.downloading.is_nil()) return;
  const auto downloading = std::ranges::count_if(
      online->avatar_states, [](const auto& item) { return !item.second.downloading.is_nil(); });
  if (static_cast<std::size_t>(downloading) >= k_account_picture_downloads) return;
  state.downloading = avatar;
  auto task = client_core::account::fetch_avatar(online->http_client, *online->session, account);
  spawn_background(*this, cx, std::move(task),
                   [account, avatar](ChatPreview& view, std::expected<std::string, ClientError> bytes,
                                     ViewContext& context) {
                     view.on_avatar_image_loaded(std::move(bytes), account, avatar, context);
                   });
}

void ChatPreview::evict_unused_avatar() {
  auto victim = online->avatar_states.end();
  quirn::Instant oldest = quirn::Instant::max();
  for (auto it = online->avatar_states.begin(); it != online->avatar_states.end(); ++it) {
    if (!it->second.downloading.is_nil()) continue;
    const auto* cached = online->avatars.find(it->first);
    const quirn::Instant used = cached != nullptr ? cached->last_used : quirn::Instant::min();
    if (victim == online->avatar_states.end() || used < oldest) {
      victim = it;
      oldest = used;
    }
  }
  if (victim == online->avatar_states.end()) return;
  online->avatars.erase(victim->first);
  online->avatar_states.erase(victim);
}

void ChatPreview::on_avatar_image_loaded(std::expected<std::string, ClientError> result, protocol::Uuid account,
                                         protocol::Uuid avatar, ViewContext& cx) {
  if (!online) return;
  const auto found = online->avatar_states.find(account);
  if (found == online->avatar_states.end() || found->second.downloading != avatar) return;
  AvatarState& state = found->second;
  state.downloading = protocol::Uuid{};
  if (state.wanted != avatar) {
    load_missing_avatars(account, state.wanted, cx);
    return;
  }
  const quirn::Instant now = cx.app().foreground_executor().now();
  if (result) {
    state.shown = avatar;
    state.image = decoded_picture(*result);
    online->avatars.insert(account, state.image, now);
    cx.notify();
    return;
  }
  if (has_status(result.error(), {404})) {
    state.wanted = protocol::Uuid{};
    state.shown = protocol::Uuid{};
    state.image.reset();
    online->avatars.insert(account, std::nullopt, now);
    cx.notify();
  }
}

}  // namespace veska::desktop::chat_preview
