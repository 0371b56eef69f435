// The interface end of chat synchronisation: one update of the running
// synchronisation, checked against what the view still shows, then its
// version stored, the live state of the watched threads applied and exactly
// the refreshes whose version fields changed started. Nothing is fetched
// here; every refresh is an operation that starts its own background work.

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

using client_core::chat_sync::InterestThread;
using client_core::chat_sync::SyncInterest;
using client_core::chat_sync::UiVersion;
using client_core::message_actions::ForwardThread;

/// How long the live marks of a chat-sync update hold.
constexpr std::chrono::seconds k_sync_mark_lifetime{32};
/// How long an active mark may still hold once synchronisation failed.
constexpr std::chrono::seconds k_failed_mark_limit{8};

/// Whether a tracked thread carries a row revision: every thread but a room's.
bool carries_revision(const InterestThread& thread) {
  return thread.kind != static_cast<std::uint32_t>(InterestEntry::Kind::Room);
}

/// The thread key of a tracked thread.
std::optional<ForwardThread> thread_key(const InterestThread& thread) {
  if (!thread.room.is_nil()) return ForwardThread::room(thread.room);
  auto key = protocol::DmKey::create(thread.low, thread.high);
  if (!key) return std::nullopt;
  return ForwardThread::dm(*key);
}

bool same_thread(const InterestThread& thread, const ForwardThread& key) {
  if (const protocol::Uuid* room = key.room_id()) return thread.room == *room;
  const protocol::DmKey* dm = key.dm_key();
  return thread.room.is_nil() && dm->low() == thread.low && dm->high() == thread.high;
}

/// Which refreshes an update's version asks for against the one before.
struct Changes {
  bool first = false;
  bool changes = false;
  bool drafts = false;
  bool reactions = false;
  bool reading = false;
  bool scheduled = false;
  bool room_pin = false;
  bool calls = false;
  bool voice_blocked = false;
  bool avatars = false;
  bool profiles = false;
};

Changes compare(const std::optional<UiVersion>& before, const UiVersion& now) {
  if (!before) {
    return {.first = true, .changes = true, .drafts = true, .reactions = true, .reading = true, .scheduled = true,
            .room_pin = true, .calls = true, .voice_blocked = true, .avatars = true, .profiles = true};
  }
  return {.changes = before->changes != now.changes,
          .drafts = before->drafts != now.drafts,
          .reactions = before->reactions != now.reactions,
          .reading = before->reading != now.reading,
          .scheduled = before->scheduled != now.scheduled,
          .room_pin = before->room_pin != now.room_pin,
          .calls = before->calls != now.calls,
          .voice_blocked = before->voice_blocked != now.voice_blocked,
          .avatars = before->avatars != now.avatars,
          .profiles = before->profiles != now.profiles};
}

}  // namespace

void message_tools::server::apply_chat_sync_update(ChatPreview& view, ChatSyncUpdate update, std::uint64_t generation,
                                                   ViewContext& cx) {
  // 1. A view without a session, or a run started since, takes nothing.
  if (!view.online || view.online->session == nullptr || view.online->chat_sync.generation() != generation) return;
  // The call worker's marker follows every item, whatever else happens to it:
  // the account's calls are the same whichever threads the item watched.
  run_operation(view.calls_operations->publish_calls_digest, view,
                update.result ? std::optional(update.result->version.calls) : std::nullopt);
  // 2. Every tracked thread still matches its row; a moved row sends the
  // interest of the list shown now instead.
  if (update.result) {
    for (const InterestThread& thread : update.interest.threads) {
      const bool in_range = thread.position < view.chats.size();
      const ChatEntry* row = in_range ? &view.chats[static_cast<std::size_t>(thread.position)] : nullptr;
      const bool direct_row = row != nullptr && row->direct.has_value();
      const bool stale = row == nullptr || direct_row != carries_revision(thread) ||
                         (direct_row && row->direct->contact_generation != thread.identity);
      if (stale) {
        run_operation(view.direct_chats_operations->publish_watch_interest, view, cx);
        return;
      }
    }
  }
  // 3. Synchronisation still runs.
  ChatSyncRun* run = view.online->chat_sync.run();
  if (run == nullptr) return;
  // 4. The update was computed for the interest published now. Another one
  // is dropped; the view's own interest goes out only when it differs from
  // the published one (a loaded chat list does not publish by itself yet).
  if (!run->interest || !run->interest->inspect([&](const SyncInterest& published) {
        return published == update.interest;
      })) {
    run_operation(view.direct_chats_operations->publish_watch_interest, view, cx);
    return;
  }
  const quirn::Instant now = cx.app().foreground_executor().now();

  if (!update.result) {
    const bool had_version = run->last_snapshot.has_value();
    run->last_snapshot.reset();
    if (had_version && view.message_tools) {
      const quirn::Instant limit = now + k_failed_mark_limit;
      for (auto& [chat, activity] : view.message_tools->chat_activity) {
        if (activity.active_until && *activity.active_until > limit) activity.active_until = limit;
        activity.typing_names.clear();
        activity.typing_until.reset();
      }
      cx.notify();
    }
    if (online::end_session_on_auth_error(view, update.result.error(), cx)) return;
    // The session may have ended through another path meanwhile.
    if (had_version && view.online && view.online->session != nullptr) view.online->upkeep_wakeup->notify_one();
    return;
  }

  client_core::chat_sync::UiUpdate& ui = *update.result;
  // 1. The new version replaces the applied one.
  const Changes changed = compare(run->last_snapshot, ui.version);
  run->last_snapshot = ui.version;
  // 2. The open thread.
  const bool active_changed = run->active != update.interest.active;
  run->active = update.interest.active;
  // 3. The calls digest went to the call worker above.

  const client_core::session::AccountKey key = view.online->session->account_key();
  const protocol::Uuid own = view.online->session->account_id();
  const auto row_unchanged = [&](const InterestThread& thread) {
    const auto target = thread_key(thread);
    if (!target) return false;
    const std::size_t row = static_cast<std::size_t>(thread.position);
    if (const protocol::Uuid* room = target->room_id()) {
      return chat_context_unchanged(view, row, key, ChatTarget{std::nullopt, *room});
    }
    const auto context = chat_server_context(view, row);
    if (!context || !context->target.first || !(context->session->account_key() == key)) return false;
    const auto row_key = protocol::DmKey::create(*context->target.first, context->target.second);
    return row_key && *row_key == *target->dm_key();
  };
  // 4. The live marks of the watched threads hold on.
  if (view.message_tools) {
    const quirn::Instant until = now + k_sync_mark_lifetime;
    for (const InterestThread& thread : update.interest.threads) {
      const auto found = view.message_tools->chat_activity.find(static_cast<std::size_t>(thread.position));
      if (found == view.message_tools->chat_activity.end() || !row_unchanged(thread)) continue;
      if (found->second.active_until) found->second.active_until = until;
      if (found->second.typing_until) found->second.typing_until = until;
    }
  }
  // 5. The activity of the watched threads; the list is not kept.
  if (ui.activity && view.message_tools) {
    for (client_core::chat_sync::ThreadActivity& entry : *ui.activity) {
      const InterestThread* tracked = nullptr;
      for (const InterestThread& thread : update.interest.threads) {
        if (same_thread(thread, entry.thread)) {
          tracked = &thread;
          break;
        }
      }
      if (tracked == nullptr || !row_unchanged(*tracked)) continue;
      apply_thread_activity(view, static_cast<std::size_t>(tracked->position), own, carries_revision(*tracked),
                            tracked->identity, std::move(entry.page), k_sync_mark_lifetime, cx);
    }
  }
  ui.activity.reset();
  // 6. The direct-conversation changes.
  if (changed.changes)
    run_operation(view.direct_chats_operations->run_upkeep_step, view, UpkeepStep::FetchDmChanges, cx);
  // 7. The reaction inbox (once more after the load in flight).
  if (changed.reactions || changed.reading) {
    const bool in_flight = view.message_tools && view.message_tools->reaction_inbox_in_flight;
    run_operation(view.direct_chats_operations->run_upkeep_step, view,
                  in_flight ? UpkeepStep::MarkReactionInboxPending : UpkeepStep::RefreshReactionInbox, cx);
  }
  // 8. The drafts, forced.
  if (changed.drafts) run_operation(view.direct_chats_operations->run_upkeep_step, view, UpkeepStep::SyncDraftsNow, cx);
  // 9. The reading state of the selected chat.
  if (changed.first || active_changed || changed.reading || changed.room_pin) {
    run_operation(view.direct_chats_operations->run_upkeep_step, view, UpkeepStep::RefreshSelectedReadingState, cx);
  }
  // 10. The scheduled count; an open list that loads or acts counts anew
  // through the stale area.
  if (active_changed || changed.scheduled) {
    bool busy = false;
    if (view.message_tools) {
      view.message_tools->scheduled_refresh_deadline.reset();
      busy = view.message_tools->scheduled_list_busy();
    }
    run_operation(view.direct_chats_operations->run_upkeep_step, view,
                  busy ? UpkeepStep::MarkScheduledCountStale : UpkeepStep::RefreshScheduledCount, cx);
  }
  // 11. The voice-message policy of the open direct conversation.
  if ((active_changed || changed.voice_blocked) && update.interest.active && update.interest.active->is_dm() &&
      view.message_tools && view.message_tools->capability_sets.voice_privacy.contains(key)) {
    view.message_tools->voice_policy = VoicePolicyRecord{key, *update.interest.active, false, ui.version.voice_blocked};
    ++view.message_tools->voice_policy_revision;
    cx.notify();
  }
  // 12. The avatars (once more after the fetch in flight).
  if (changed.avatars) {
    const bool running = ask_operation(view.profiles_operations->restart_avatar_refresh, false, view);
    run_operation(view.direct_chats_operations->run_upkeep_step, view,
                  running ? UpkeepStep::MarkAvatarsPending : UpkeepStep::LoadMissingAvatars, cx);
  }
  // 13. The peer activities, past their throttle; the communities with the
  // session's first version.
  if (changed.profiles) {
    view.upkeep_marks.peer_activity_refresh = true;
    view.upkeep_marks.peer_activity_due.reset();
    run_operation(view.direct_chats_operations->run_upkeep_step, view, UpkeepStep::RefreshPeerActivities, cx);
    if (changed.first)
      run_operation(view.direct_chats_operations->run_upkeep_step, view, UpkeepStep::RefreshCommunitiesWhenDue, cx);
  }
  // 14. The activity digest stays with the stored version.
}

}  // namespace veska::desktop::chat_preview
