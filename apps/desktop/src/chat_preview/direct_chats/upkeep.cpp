// The chat upkeep of a signed-in view: one tick of the loop that keeps the
// server state current without the user doing anything, the refresh of each
// stale area, the batch refresh's start and the watch interest built from
// what the view shows.
//
// While chat synchronisation is live only the areas it reports stale are
// fetched again; otherwise every refresh is polled. The refreshes only start
// background work, so a tick never blocks the interface thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/desktop/chat_preview/ui_watch.hpp"

namespace veska::desktop::chat_preview {

namespace {

/// Whom an interest for the session of `key` is built for.
InterestOwner owner_of(client_core::session::AccountKey key) {
  return InterestOwner{std::move(key.base_url), key.installation_id, key.account_id};
}

/// The interest entry of a direct chat (the favourites entry included); none
/// when its participants form no conversation key.
std::optional<InterestEntry> direct_entry(const ChatEntry& chat, const InterestOwner& owner) {
  const auto key = direct_chats::chat_key(*chat.direct);
  if (!key) return std::nullopt;
  InterestEntry entry;
  entry.kind = chat.favourites ? InterestEntry::Kind::Favourites : InterestEntry::Kind::Direct;
  entry.served_by = owner;
  entry.conversation = *key;
  const ConversationStatus status = chat.direct->status;
  entry.blocked = status == ConversationStatus::BlockedByYou || status == ConversationStatus::BlockedByPeer;
  entry.kind_value = static_cast<std::uint32_t>(entry.kind);
  // A contact change gives the entry a new identity, so an update produced
  // for its old state is not applied to the new one.
  entry.identity = chat.direct->contact_generation;
  return entry;
}

/// The interest entry of a room chat of a server community; none for a
/// local or deleted room, or a community no session serves.
std::optional<InterestEntry> room_entry(const std::vector<CommunityEntry>& communities, const RoomLink& link) {
  if (link.community >= communities.size()) return std::nullopt;
  const CommunityEntry& community = communities[link.community];
  if (community.is_local() || link.room >= community.rooms.size()) return std::nullopt;
  const RoomEntry& room = community.rooms[link.room];
  if (room.deleted || !room.server_room) return std::nullopt;
  const auto room_id = protocol::Uuid::parse(*room.server_room);
  if (!room_id) return std::nullopt;
  InterestEntry entry;
  entry.kind = InterestEntry::Kind::Room;
  entry.served_by = owner_of(*community.server_key);
  entry.room = *room_id;
  entry.community = community.community_id;
  entry.kind_value = static_cast<std::uint32_t>(entry.kind);
  return entry;
}

/// At most the first `limit` of `ids`: a list from the server may be of any
/// length, and the interest watches at most this many profiles anyway.
template <typename T, typename Id>
void append_bounded(std::vector<protocol::Uuid>& out, const std::vector<T>& items, Id id) {
  const std::size_t count = std::min(items.size(), k_interest_profile_limit);
  out.reserve(out.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto value = id(items[i])) out.push_back(*value);
  }
}

}  // namespace

// --- The watch interest ---

InterestInputs ChatPreview::interest_inputs() const {
  InterestInputs inputs;
  if (!online || online->session == nullptr) return inputs;
  const InterestOwner owner = owner_of(online->session->account_key());
  inputs.entries.reserve(chats.size());
  for (std::size_t chat = 0; chat < chats.size(); ++chat) {
    const ChatEntry& entry = chats[chat];
    std::optional<InterestEntry> item;
    if (entry.direct) {
      item = direct_entry(entry, owner);
    } else if (entry.room) {
      item = room_entry(communities, *entry.room);
    }
    // The local example's chats have nothing to watch.
    if (!item) continue;
    item->row = chat;
    if (selected_chat == chat) inputs.selected = inputs.entries.size();
    inputs.entries.push_back(std::move(*item));
  }
  if (people_search_answers.people) {
    append_bounded(inputs.people_search, *people_search_answers.people,
                   [](const client_core::dm::PersonMatch& person) { return std::optional(person.account_id); });
  }
  for (const CommunityEntry& community : communities) {
    if (community.is_local()) continue;
    InterestCommunity watched;
    watched.id = community.community_id;
    watched.hidden = community.hidden;
    append_bounded(watched.members, community.members, [](const MemberEntry& member) { return member.account_id; });
    inputs.communities.push_back(std::move(watched));
  }
  if (selected_community && *selected_community < communities.size() &&
      !communities[*selected_community].is_local()) {
    inputs.selected_community = communities[*selected_community].community_id;
  }
  // The profile cards, the call and the voice room add theirs once the view
  // keeps whom they show.
  return inputs;
}

client_core::chat_sync::SyncInterest ChatPreview::watch_interest() const {
  if (!online || online->session == nullptr) return {};
  return chat_preview::sync_interest(owner_of(online->session->account_key()), interest_inputs());
}

void ChatPreview::publish_watch_interest(ViewContext&) {
  if (!online || online->runtime == nullptr || online->session == nullptr) return;
  const InterestOwner owner = owner_of(online->session->account_key());
  // An interest equal to the channel's value wakes no transport.
  (void)chat_preview::publish_watch_interest(&online->chat_sync, &owner, interest_inputs());
}

// --- The upkeep tick ---

bool ChatPreview::upkeep_synchronised() const {
  if (!online || online->session == nullptr) return false;
  const ChatSyncRun* run = online->chat_sync.run();
  return run != nullptr && run->last_snapshot.has_value();
}

bool ChatPreview::has_chat_version() const {
  return online && online->chat_version.has_value();
}

UpkeepPace ChatPreview::upkeep_pace() const {
  UpkeepPace pace;
  pace.synchronised = upkeep_synchronised();
  pace.chat_version = has_chat_version();
  pace.outbox_waiting = online && !online->outgoing_queue.empty();
  if (selected_chat && *selected_chat < chats.size() && chats[*selected_chat].direct) {
    const DirectChat& direct = *chats[*selected_chat].direct;
    pace.selected_history_failed = direct.latest_due && !direct.latest_loading;
  }
  return pace;
}

quirn::Duration ChatPreview::upkeep_tick(ViewContext& cx) {
  if (!online) return k_periodic_refresh_waiting;
  const quirn::Instant now = cx.app().foreground_executor().now();
  publish_watch_interest(cx);
  if (upkeep_synchronised()) {
    run_upkeep_step(UpkeepStep::RefreshCommunitiesWhenDue, cx);
    run_upkeep_step(UpkeepStep::RefreshDesktopActivity, cx);
    run_upkeep_step(UpkeepStep::ResumeDirectWork, cx);
    // Those steps may have ended the synchronisation: the stale areas wait
    // for the next live one then.
    if (upkeep_synchronised()) {
      const PeriodicRefreshTick tick = periodic_refresh_tick(&online->chat_sync, now);
      for (const SyncArea area : tick.due) refresh_stale_area(area, cx);
    }
  } else {
    poll_server_state(cx);
  }
  const ChatSyncRun* run = online->chat_sync.run();
  return upkeep_sleep(upkeep_pace(), run != nullptr ? run->stale_areas_due : std::nullopt, now);
}

void ChatPreview::poll_server_state(ViewContext& cx) {
  if (selected_chat) run_upkeep_step(UpkeepStep::SendReadingState, cx);
  for (const UpkeepStep step : {UpkeepStep::RefreshVoiceMessagePolicy, UpkeepStep::FetchDmChanges,
                                UpkeepStep::RefreshReactionInbox, UpkeepStep::RefreshScheduledCount,
                                UpkeepStep::StartBatchRefresh, UpkeepStep::RefreshDesktopActivity}) {
    run_upkeep_step(step, cx);
  }
  // The drafts of the current session; those of a second session serving
  // the communities follow once the view keeps that session.
  if (online->session != nullptr) run_upkeep_step(UpkeepStep::SyncDraftsWhenDue, cx);
  run_upkeep_step(UpkeepStep::RefreshCommunitiesWhenDue, cx);
  run_upkeep_step(UpkeepStep::LoadMissingAvatars, cx);
  if (online->session != nullptr && has_chat_version() && !online->server_unreachable) {
    run_upkeep_step(UpkeepStep::ResumeDirectWork, cx);
  }
}

void ChatPreview::refresh_stale_area(SyncArea area, ViewContext& cx) {
  switch (area) {
    case SyncArea::DirectChanges: run_upkeep_step(UpkeepStep::FetchDmChanges, cx); return;
    case SyncArea::ReactionInbox: {
      const bool in_flight = message_tools && message_tools->reaction_inbox_in_flight;
      run_upkeep_step(in_flight ? UpkeepStep::MarkReactionInboxPending : UpkeepStep::RefreshReactionInbox, cx);
      return;
    }
    case SyncArea::ReadingState: run_upkeep_step(UpkeepStep::RefreshSelectedReadingState, cx); return;
    case SyncArea::ScheduledCount: {
      if (message_tools) message_tools->scheduled_refresh_deadline.reset();
      // An open list that loads or acts counts anew when it is done.
      const bool list_busy = message_tools && message_tools->scheduled_list_busy();
      run_upkeep_step(list_busy ? UpkeepStep::MarkScheduledCountStale : UpkeepStep::RefreshScheduledCount, cx);
      return;
    }
    case SyncArea::Drafts: run_upkeep_step(UpkeepStep::SyncDraftsNow, cx); return;
    case SyncArea::Avatars:
      upkeep_marks.avatar_refresh_due.reset();
      run_upkeep_step(upkeep_marks.avatar_fetch_in_flight ? UpkeepStep::MarkAvatarsPending
                                                          : UpkeepStep::LoadMissingAvatars,
                      cx);
      return;
    case SyncArea::PeerActivities:
      upkeep_marks.peer_activity_refresh = true;
      upkeep_marks.peer_activity_due.reset();
      run_upkeep_step(UpkeepStep::RefreshPeerActivities, cx);
      return;
  }
}

void ChatPreview::run_upkeep_step(UpkeepStep step, ViewContext& cx) {
  if (upkeep_trace) upkeep_trace(step);
  switch (step) {
    case UpkeepStep::FetchDmChanges: fetch_dm_changes(cx); return;
    case UpkeepStep::RefreshReactionInbox: refresh_reaction_inbox(cx); return;
    case UpkeepStep::MarkReactionInboxPending:
      if (message_tools) message_tools->reaction_inbox_refresh_pending = true;
      return;
    case UpkeepStep::RefreshSelectedReadingState: refresh_selected_reading_state(cx); return;
    case UpkeepStep::RefreshScheduledCount: refresh_scheduled_count(cx); return;
    case UpkeepStep::MarkScheduledCountStale: mark_sync_area_stale(cx, SyncArea::ScheduledCount); return;
    case UpkeepStep::SyncDraftsNow:
    case UpkeepStep::SyncDraftsWhenDue:
      if (online && online->session != nullptr) {
        // A copy of the handle: the synchronisation may end the session.
        const auto session = online->session;
        sync_drafts(*session, step == UpkeepStep::SyncDraftsNow ? DraftSync::Now : DraftSync::WhenDue, cx);
      }
      return;
    case UpkeepStep::LoadMissingAvatars: refresh_missing_avatars(cx); return;
    case UpkeepStep::MarkAvatarsPending: upkeep_marks.avatar_refresh_pending = true; return;
    case UpkeepStep::RefreshPeerActivities: refresh_peer_activities(cx); return;
    case UpkeepStep::SendReadingState:
      if (selected_chat) refresh_reading_state(*selected_chat, cx);
      return;
    case UpkeepStep::RefreshVoiceMessagePolicy: refresh_voice_message_policy(cx); return;
    case UpkeepStep::StartBatchRefresh: start_batch_refresh(cx); return;
    case UpkeepStep::RefreshDesktopActivity: refresh_desktop_activity(cx); return;
    case UpkeepStep::RefreshCommunitiesWhenDue: refresh_communities_when_due(cx); return;
    case UpkeepStep::ResumeDirectWork: resume_direct_work(cx); return;
  }
}

// --- The batch refresh ---

void ChatPreview::start_batch_refresh(ViewContext& cx) {
  if (!message_tools || !online || online->runtime == nullptr || !session_handles()) return;
  if (message_tools->batch_refresh_in_flight) return;
  std::vector<PrefetchTarget> order = history_prefetch_order();
  if (order.empty()) return;
  message_tools->batch_refresh_in_flight = true;
  spawn_batch_refresh(std::move(order), cx);
}

void ChatPreview::spawn_batch_refresh(std::vector<PrefetchTarget> /*order*/, ViewContext& /*cx*/) {
  // Until the batch refresh exists nothing runs, so nothing stays in flight.
  if (message_tools) message_tools->batch_refresh_in_flight = false;
}

// --- The refreshes other features own (empty until they land) ---

void ChatPreview::refresh_peer_activities(ViewContext& /*cx*/) {}
void ChatPreview::refresh_desktop_activity(ViewContext& /*cx*/) {}

}  // namespace veska::desktop::chat_preview
