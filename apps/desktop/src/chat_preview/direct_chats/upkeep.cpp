// The chat upkeep of a signed-in view: one tick of the loop that keeps the
// server state current without the user doing anything, the refresh of each
// stale area, the batch refresh's start and the watch interest built from
// what the view shows.
//
// While chat synchronisation is live only the areas it reports stale are
// fetched again; otherwise every refresh is polled. The refreshes only start
// background work, so a tick never blocks the interface thread.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/ui_watch.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/desktop/chat_preview/message_tools/activity_batch.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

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

/// Refreshes each area whose failed request is due to be asked again.
void refresh_due_retries(ChatPreview& view, quirn::Instant now, ViewContext& cx) {
  for (std::size_t area = 0; area < std::tuple_size_v<AreaRetries>; ++area) {
    if (!view.online) return;
    if (view.online->area_retries[area].take_due(now)) {
      direct_chats::refresh_stale_area(view, static_cast<SyncArea>(area), cx);
    }
  }
  if (view.online && view.online->voice_policy_retry.take_due(now)) {
    voice_messages::refresh_voice_message_policy(view, cx);
  }
  if (view.online && view.online->history_retry.take_due(now)) direct_chats::resume_direct_history(view, cx);
}

/// `sleep`, or less when a failed area is to be asked again sooner.
quirn::Duration until_next_retry(const ChatPreview& view, quirn::Duration sleep, quirn::Instant now) {
  if (!view.online) return sleep;
  const auto shorten = [&](const RetryPace& pace) {
    if (const auto due = pace.due_at()) sleep = std::min(sleep, *due > now ? *due - now : quirn::Duration::zero());
  };
  for (const RetryPace& pace : view.online->area_retries) shorten(pace);
  shorten(view.online->voice_policy_retry);
  shorten(view.online->history_retry);
  return sleep;
}

}  // namespace

// --- The watch interest ---

InterestInputs direct_chats::interest_inputs(const ChatPreview& view) {
  InterestInputs inputs;
  if (!view.online || view.online->session == nullptr) return inputs;
  const InterestOwner owner = owner_of(view.online->session->account_key());
  inputs.entries.reserve(view.chats.size());
  for (std::size_t chat = 0; chat < view.chats.size(); ++chat) {
    const ChatEntry& entry = view.chats[chat];
    std::optional<InterestEntry> item;
    if (entry.direct) {
      item = direct_entry(entry, owner);
    } else if (entry.room) {
      item = room_entry(view.communities, *entry.room);
    }
    // The local example's chats have nothing to watch.
    if (!item) continue;
    item->row = chat;
    if (view.selected_chat == chat) inputs.selected = inputs.entries.size();
    inputs.entries.push_back(std::move(*item));
  }
  if (view.people_search_answers.people) {
    append_bounded(inputs.people_search, *view.people_search_answers.people,
                   [](const client_core::dm::PersonMatch& person) { return std::optional(person.account_id); });
  }
  for (const CommunityEntry& community : view.communities) {
    if (community.is_local()) continue;
    InterestCommunity watched;
    watched.id = community.community_id;
    watched.hidden = community.hidden;
    append_bounded(watched.members, community.members, [](const MemberEntry& member) { return member.account_id; });
    inputs.communities.push_back(std::move(watched));
  }
  if (view.selected_community && *view.selected_community < view.communities.size() &&
      !view.communities[*view.selected_community].is_local()) {
    inputs.selected_community = view.communities[*view.selected_community].community_id;
  }
  // The profile cards, the call and the voice room add theirs once the view
  // keeps whom they show.
  return inputs;
}

client_core::chat_sync::SyncInterest direct_chats::watch_interest(const ChatPreview& view) {
  if (!view.online || view.online->session == nullptr) return {};
  return chat_preview::sync_interest(owner_of(view.online->session->account_key()), interest_inputs(view));
}

void direct_chats::publish_watch_interest(ChatPreview& view, ViewContext&) {
  if (!view.online || view.online->runtime == nullptr || view.online->session == nullptr) return;
  const InterestOwner owner = owner_of(view.online->session->account_key());
  // An interest equal to the channel's value wakes no transport.
  (void)chat_preview::publish_watch_interest(&view.online->chat_sync, &owner, interest_inputs(view));
}

// --- The upkeep tick ---

bool direct_chats::upkeep_synchronised(const ChatPreview& view) {
  if (!view.online || view.online->session == nullptr) return false;
  const ChatSyncRun* run = view.online->chat_sync.run();
  return run != nullptr && run->last_snapshot.has_value();
}

bool direct_chats::has_chat_version(const ChatPreview& view) {
  return view.online && view.online->chat_wait->chat_version.has_value();
}

UpkeepPace direct_chats::upkeep_pace(const ChatPreview& view) {
  UpkeepPace pace;
  pace.synchronised = upkeep_synchronised(view);
  pace.chat_version = has_chat_version(view);
  pace.outbox_waiting = view.online && !view.online->outgoing_queue.empty();
  if (view.selected_chat && *view.selected_chat < view.chats.size() && view.chats[*view.selected_chat].direct) {
    const DirectChat& direct = *view.chats[*view.selected_chat].direct;
    pace.selected_history_failed = direct.latest_due && !direct.latest_loading;
  }
  return pace;
}

quirn::Duration direct_chats::upkeep_tick(ChatPreview& view, ViewContext& cx) {
  if (!view.online) return k_periodic_refresh_waiting;
  const quirn::Instant now = cx.app().foreground_executor().now();
  publish_watch_interest(view, cx);
  if (upkeep_synchronised(view)) {
    run_upkeep_step(view, UpkeepStep::RefreshCommunitiesWhenDue, cx);
    run_upkeep_step(view, UpkeepStep::RefreshDesktopActivity, cx);
    run_upkeep_step(view, UpkeepStep::ResumeDirectWork, cx);
    // Those steps may have ended the synchronisation: the stale areas wait
    // for the next live one then.
    if (upkeep_synchronised(view)) {
      const PeriodicRefreshTick tick = periodic_refresh_tick(&view.online->chat_sync, now);
      for (const SyncArea area : tick.due) refresh_stale_area(view, area, cx);
    }
  } else {
    poll_server_state(view, cx);
  }
  refresh_due_retries(view, now, cx);
  if (!view.online) return k_periodic_refresh_waiting;
  const ChatSyncRun* run = view.online->chat_sync.run();
  return until_next_retry(
      view, upkeep_sleep(upkeep_pace(view), run != nullptr ? run->stale_areas_due : std::nullopt, now), now);
}

void direct_chats::poll_server_state(ChatPreview& view, ViewContext& cx) {
  if (view.selected_chat) run_upkeep_step(view, UpkeepStep::SendReadingState, cx);
  for (const UpkeepStep step : {UpkeepStep::RefreshVoiceMessagePolicy, UpkeepStep::FetchDmChanges,
                                UpkeepStep::RefreshReactionInbox, UpkeepStep::RefreshScheduledCount,
                                UpkeepStep::StartBatchRefresh, UpkeepStep::RefreshDesktopActivity}) {
    run_upkeep_step(view, step, cx);
  }
  // The drafts of the current session; those of a second session serving
  // the communities follow once the view keeps that session.
  if (view.online->session != nullptr) run_upkeep_step(view, UpkeepStep::SyncDraftsWhenDue, cx);
  run_upkeep_step(view, UpkeepStep::RefreshCommunitiesWhenDue, cx);
  run_upkeep_step(view, UpkeepStep::LoadMissingAvatars, cx);
  if (view.online->session != nullptr && has_chat_version(view) && !view.online->server_unreachable) {
    run_upkeep_step(view, UpkeepStep::ResumeDirectWork, cx);
  }
}

void direct_chats::refresh_stale_area(ChatPreview& view, SyncArea area, ViewContext& cx) {
  switch (area) {
    case SyncArea::DirectChanges:
      run_upkeep_step(view, UpkeepStep::FetchDmChanges, cx);
      return;
    case SyncArea::ReactionInbox: {
      const bool in_flight = view.message_tools && view.message_tools->reaction_inbox_in_flight;
      run_upkeep_step(view, in_flight ? UpkeepStep::MarkReactionInboxPending : UpkeepStep::RefreshReactionInbox, cx);
      return;
    }
    case SyncArea::ReadingState:
      run_upkeep_step(view, UpkeepStep::RefreshSelectedReadingState, cx);
      return;
    case SyncArea::ScheduledCount: {
      if (view.message_tools) view.message_tools->scheduled_refresh_deadline.reset();
      // An open list that loads or acts counts anew when it is done.
      const bool list_busy = view.message_tools && view.message_tools->scheduled_list_busy();
      run_upkeep_step(view, list_busy ? UpkeepStep::MarkScheduledCountStale : UpkeepStep::RefreshScheduledCount, cx);
      return;
    }
    case SyncArea::Drafts:
      run_upkeep_step(view, UpkeepStep::SyncDraftsNow, cx);
      return;
    case SyncArea::Avatars:
      run_upkeep_step(view,
                      ask_operation(view.profiles_operations->restart_avatar_refresh, false, view)
                          ? UpkeepStep::MarkAvatarsPending
                          : UpkeepStep::LoadMissingAvatars,
                      cx);
      return;
    case SyncArea::PeerActivities:
      view.upkeep_marks.peer_activity_refresh = true;
      view.upkeep_marks.peer_activity_due.reset();
      run_upkeep_step(view, UpkeepStep::RefreshPeerActivities, cx);
      return;
  }
}

void direct_chats::run_upkeep_step(ChatPreview& view, UpkeepStep step, ViewContext& cx) {
  if (view.upkeep_trace) view.upkeep_trace(step);
  switch (step) {
    case UpkeepStep::FetchDmChanges:
      message_tools::server::fetch_dm_changes(view, cx);
      return;
    case UpkeepStep::RefreshReactionInbox:
      pins::refresh_reaction_inbox(view, cx);
      return;
    case UpkeepStep::MarkReactionInboxPending:
      if (view.message_tools) view.message_tools->reaction_inbox_refresh_pending = true;
      return;
    case UpkeepStep::RefreshSelectedReadingState:
      reading::refresh_selected_reading_state(view, cx);
      return;
    case UpkeepStep::RefreshScheduledCount:
      message_tools::delivery_modes::refresh_scheduled_count(view, cx);
      return;
    case UpkeepStep::MarkScheduledCountStale:
      online::mark_sync_area_stale(view, cx, SyncArea::ScheduledCount);
      return;
    case UpkeepStep::SyncDraftsNow:
    case UpkeepStep::SyncDraftsWhenDue:
      if (view.online && view.online->session != nullptr) {
        // A copy of the handle: the synchronisation may end the session.
        const auto session = view.online->session;
        message_tools::delivery_modes::sync_drafts(
            view, *session, step == UpkeepStep::SyncDraftsNow ? DraftSync::Now : DraftSync::WhenDue, cx);
      }
      return;
    case UpkeepStep::LoadMissingAvatars:
      run_operation(view.profiles_operations->refresh_missing_avatars, view, cx);
      return;
    case UpkeepStep::MarkAvatarsPending:
      run_operation(view.profiles_operations->mark_avatars_pending, view);
      return;
    case UpkeepStep::RefreshPeerActivities:
      refresh_peer_activities(view, cx);
      return;
    case UpkeepStep::SendReadingState:
      if (view.selected_chat) reading::refresh_reading_state(view, *view.selected_chat, cx);
      return;
    case UpkeepStep::RefreshVoiceMessagePolicy:
      voice_messages::refresh_voice_message_policy(view, cx);
      return;
    case UpkeepStep::StartBatchRefresh:
      start_batch_refresh(view, cx);
      return;
    case UpkeepStep::RefreshDesktopActivity:
      refresh_desktop_activity(view, cx);
      return;
    case UpkeepStep::RefreshCommunitiesWhenDue:
      run_operation(view.communities_operations->refresh_communities_when_due, view, cx);
      return;
    case UpkeepStep::ResumeDirectWork:
      resume_direct_work(view, cx);
      return;
  }
}

// --- The batch refresh ---

namespace {

/// Marks a polled answer brings live this long: the next poll, 2 s later,
/// renews them long before they run out.
constexpr std::chrono::seconds k_batch_mark_lifetime{8};

/// The batch refresh may start, and its answers may be applied: the message
/// tools, a network runtime and the signed-in session are there.
bool batch_refresh_possible(const ChatPreview& view) {
  return view.message_tools && view.online && view.online->runtime != nullptr &&
         online::session_handles(view).has_value();
}

}  // namespace

void direct_chats::start_batch_refresh(ChatPreview& view, ViewContext& cx) {
  if (!batch_refresh_possible(view) || view.message_tools->batch_refresh_in_flight) return;
  std::vector<PrefetchTarget> order = message_tools::server::history_prefetch_order(view);
  if (order.empty()) return;
  view.message_tools->batch_refresh_in_flight = true;
  spawn_batch_refresh(view, std::move(order), cx);
}

void direct_chats::spawn_batch_refresh(ChatPreview& view, std::vector<PrefetchTarget> order, ViewContext& cx) {
  std::vector<ActivityBatchThread> threads;
  threads.reserve(order.size());
  for (PrefetchTarget& target : order) {
    std::optional<client_core::message_actions::ForwardThread> thread = forward_thread_of(target.context.target);
    if (!thread) continue;
    threads.push_back(ActivityBatchThread{std::move(*thread), target.chat, target.revision, std::move(target.context)});
  }
  if (threads.empty()) {
    view.message_tools->batch_refresh_in_flight = false;
    return;
  }
  spawn_background(view, cx, fetch_thread_activities(std::move(threads)),
                   [](ChatPreview& preview, std::vector<ActivityBatchAnswer> answers, ViewContext& vcx) {
                     apply_batch_refresh(preview, std::move(answers), vcx);
                   });
}

void direct_chats::apply_batch_refresh(ChatPreview& view, std::vector<ActivityBatchAnswer> answers, ViewContext& cx) {
  if (!view.message_tools) return;
  view.message_tools->batch_refresh_in_flight = false;
  if (!batch_refresh_possible(view)) return;
  for (ActivityBatchAnswer& answer : answers) {
    // A row that holds another conversation now, or one another session
    // serves, takes nothing from an answer about the old one.
    if (!message_tools::server::chat_context_unchanged(view, answer.chat, answer.account, answer.target)) continue;
    // The contact state counts only while the row is as it was asked
    // about; typing and presence hold either way.
    const std::optional<DirectChat>& direct = view.chats[answer.chat].direct;
    const bool row_unchanged = answer.revision && direct && direct->revision == *answer.revision;
    message_tools::server::apply_thread_activity(view, answer.chat, answer.account.account_id, row_unchanged,
                                                 row_unchanged ? direct->contact_generation : 0, std::move(answer.page),
                                                 k_batch_mark_lifetime, cx);
  }
}

// --- The desktop activity ---

void direct_chats::refresh_desktop_activity(ChatPreview& view, ViewContext& cx) {
  // One request of the activity refresh detects and publishes the own
  // activity and reads the peers' on every server scope, the communities'
  // session included: none starts while one runs, and the refresh keeps
  // its own spacing between starts.
  if (view.activity.in_flight) return;
  refresh_peer_activities(view, cx);
}

}  // namespace veska::desktop::chat_preview
