#pragma once

/// The interface side of chat synchronisation.
///
/// The watch interest, built from what the view shows: the conversations of
/// its list (in load order), the selection, the profile card in front, the
/// call, the voice room, the people search and the communities. A pure
/// function of the lists the view hands it, so it is cheap enough for the
/// render path.
///
/// The run state a view keeps for its session (`ChatSyncState`), the
/// interface-thread loop that hands each update of a run to the view, and the
/// stale set that the periodic refresh of the chat state works through. They
/// are generic over the view: the view hands in how to read its session epoch
/// and how to apply one update.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "veska/client_core/chat_sync/channels.hpp"
#include "veska/client_core/chat_sync/snapshot.hpp"
#include "veska/client_core/chat_sync/versions.hpp"
#include "veska/client_core/chat_sync/interest.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/task.hpp"
#include "veska/runtime/join_handle.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/runtime/race.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview {

using protocol::DmKey;
using protocol::Uuid;

/// The most profiles an interest watches.
inline constexpr std::size_t k_interest_profile_limit = 256;

/// Who the interest is built for: the signed-in session's server,
/// installation and own account.
struct InterestOwner {
  std::string base_url;
  Uuid installation_id;
  Uuid account_id;
};

/// One conversation of the view's list.
struct InterestEntry {
  enum class Kind : std::uint8_t { Direct, Favourites, Room };
  Kind kind = Kind::Direct;
  /// The session that serves the conversation.
  InterestOwner served_by;
  /// For a direct conversation (and the favourites entry): its key.
  std::optional<DmKey> conversation;
  /// For a room: the room and its community.
  Uuid room;
  Uuid community;
  bool blocked = false;
  /// The kind value and the identity value of the list entry.
  std::uint32_t kind_value = 0;
  std::uint64_t identity = 0;
  /// The view's chat row the entry was taken from; none: its place in the
  /// list of entries stands for it.
  std::optional<std::size_t> row;
};

struct InterestCommunity {
  Uuid id;
  bool hidden = false;
  std::vector<Uuid> members;
};

/// Everything of the view the interest reads.
struct InterestInputs {
  /// The conversation list in load order.
  std::vector<InterestEntry> entries;
  /// The selected entry (an index into `entries`).
  std::optional<std::size_t> selected;
  /// The account whose profile card is in front (when the card's message
  /// tools are there too).
  std::optional<Uuid> profile_card;
  /// The entry of the conversation that holds the call.
  std::optional<std::size_t> call_entry;
  std::vector<Uuid> voice_room_peers;
  std::vector<Uuid> people_search;
  /// The communities in list order.
  std::vector<InterestCommunity> communities;
  std::optional<Uuid> selected_community;
  /// The community of the card stack's last entry, when that entry is a community.
  std::optional<Uuid> card_stack_community;
};

/// The profiles to watch: at most 256, no repeats, chosen in priority order
/// (own account, selected peer, profile-card peer, call peer, voice room,
/// people search, three named communities, all direct peers, all
/// communities); the result keeps that order.
[[nodiscard]] std::vector<Uuid> interest_profiles(const InterestOwner& owner, const InterestInputs& inputs);

/// The interest of the view for `owner`: peers, rooms and profiles sorted
/// and without repeats, the selected thread as active, the call peer, and
/// one thread entry for every conversation the session serves.
[[nodiscard]] client_core::chat_sync::SyncInterest sync_interest(const InterestOwner& owner, const InterestInputs& inputs);

using client_core::chat_sync::ChatSyncUpdate;
using client_core::chat_sync::SyncArea;

/// How long marks of stale areas gather before the periodic refresh fetches
/// them together.
inline constexpr std::chrono::seconds k_stale_area_delay{2};

/// One running synchronisation of a session. Non-movable: it lives behind
/// the pointer of `ChatSyncState`, and its destructor releases its parts in
/// the one order that lets the transports end on their own before the loop
/// that receives from them is cancelled.
struct ChatSyncRun {
  ChatSyncRun() = default;
  ChatSyncRun(const ChatSyncRun&) = delete;
  ChatSyncRun& operator=(const ChatSyncRun&) = delete;
  ~ChatSyncRun() {
    supervisor.abort();
    interest.reset();
    last_snapshot.reset();
    supervisor = runtime::JoinHandle<void>();
    receive_loop = quirn::Task<void>();
    stale_areas.clear();
  }

  /// The last snapshot the view applied (none until the first update).
  std::optional<client_core::chat_sync::UiVersion> last_snapshot;
  /// When the marked stale areas are due (on the dispatcher's clock).
  std::optional<quirn::Instant> stale_areas_due;
  /// The interface-thread loop; dropping it cancels the loop.
  quirn::Task<void> receive_loop;
  /// The run's interest; its release closes the interest channel, which ends
  /// both transports.
  std::optional<client_core::chat_sync::InterestWatch::Sender> interest;
  /// The supervisor on the network runtime.
  runtime::JoinHandle<void> supervisor;
  std::set<SyncArea> stale_areas;
  bool socket = false;
  /// The open thread of the last applied update (none before one, or when
  /// nothing was open).
  std::optional<client_core::message_actions::ForwardThread> active;
};

/// The chat synchronisation of a signed-in session: idle (no run) or
/// running. A view without an online session has none at all (absent).
class ChatSyncState {
 public:
  ChatSyncState() = default;
  [[nodiscard]] bool running() const noexcept { return m_run != nullptr; }
  /// The running run (null when idle).
  [[nodiscard]] ChatSyncRun* run() noexcept { return m_run.get(); }
  [[nodiscard]] const ChatSyncRun* run() const noexcept { return m_run.get(); }
  /// Replaces the state with a fresh run (the previous one is dropped first)
  /// and moves the generation on, so updates of earlier runs are refused.
  ChatSyncRun& start_run() {
    m_run.reset();
    ++m_generation;
    m_run = std::make_unique<ChatSyncRun>();
    return *m_run;
  }
  /// Back to idle; the run is dropped.
  void reset() noexcept { m_run.reset(); }
  /// Counts the starts of synchronisation; a receive loop carries the value
  /// its run started with.
  [[nodiscard]] std::uint64_t generation() const noexcept { return m_generation; }

 private:
  std::unique_ptr<ChatSyncRun> m_run;
  std::uint64_t m_generation = 0;
};

/// Whether `start_chat_sync` must (re)start a run: an idle state always, a
/// running one only to add the socket to a run without it.
[[nodiscard]] inline bool chat_sync_needs_start(const ChatSyncState& state, bool use_socket) {
  const ChatSyncRun* run = state.run();
  return run == nullptr || (use_socket && !run->socket);
}

/// Records a stale area of a running synchronisation: the first mark of a
/// batch wakes the periodic refresh and sets the deadline 2 s ahead; later
/// marks join that batch. Ignored when nothing runs (`state` null means the
/// view has no online session).
inline void mark_sync_area_stale(ChatSyncState* state, SyncArea area, quirn::Instant now,
                                 runtime::Notify& upkeep_wakeup) {
  if (state == nullptr) return;
  ChatSyncRun* run = state->run();
  if (run == nullptr) return;
  run->stale_areas.insert(area);
  if (run->stale_areas_due) return;
  upkeep_wakeup.notify_one();
  run->stale_areas_due = now + k_stale_area_delay;
}

/// Publishes the view's interest for `owner` (null: no signed-in session)
/// on the running run's watch-interest channel, only when it differs from
/// the value there: an equal value wakes no transport. Nothing while no run
/// is running. True when a new value went out.
bool publish_watch_interest(ChatSyncState* state, const InterestOwner* owner, const InterestInputs& inputs);

/// The periodic server-chat refresh's tick interval, and its delay while
/// synchronisation is not running or has applied no snapshot yet.
inline constexpr std::chrono::seconds k_periodic_refresh_interval{30};
inline constexpr std::chrono::seconds k_periodic_refresh_waiting{2};

/// What one tick of the periodic refresh does with the stale set.
struct PeriodicRefreshTick {
  /// The areas to refresh now, in ascending code order; empty when none are due.
  std::vector<SyncArea> due;
  /// The delay to the next tick.
  quirn::Duration next_tick{};
};

/// One tick of the periodic refresh at `now` (the dispatcher's clock): while
/// a run is running and has applied a snapshot, at or after the stale
/// deadline it clears the deadline and takes the whole stale set (leaving it
/// empty). The next tick comes after 30 s, or at the stale deadline when
/// that is sooner; after 2 s while nothing runs or no snapshot was applied.
[[nodiscard]] PeriodicRefreshTick periodic_refresh_tick(ChatSyncState* state, quirn::Instant now);

/// What the upkeep's pace reads of the view besides the stale deadline.
struct UpkeepPace {
  /// Signed in, synchronisation running and its first snapshot applied.
  bool synchronised = false;
  /// The chat wait has received a chat version.
  bool chat_version = false;
  /// Direct messages wait in the outbox.
  bool outbox_waiting = false;
  /// The selected chat is direct, its newest page failed and none loads.
  bool selected_history_failed = false;
};

/// The upkeep's sleep after a tick at `now`: 2 s, unless it is synchronised
/// with a chat version, an empty outbox and no failed selected history; then
/// the time left until `due` (zero once passed), or 30 s without one.
[[nodiscard]] quirn::Duration upkeep_sleep(const UpkeepPace& pace, std::optional<quirn::Instant> due,
                                           quirn::Instant now);

/// The periodic refresh of the chat state on the interface thread: calls
/// `tick(view, cx)`, which does one pass and answers the delay to the next,
/// then sleeps that long or until `wake` is notified (a first stale mark),
/// whichever comes first. Ends when the view is released.
template <typename V, typename Tick>
quirn::Task<void> chat_upkeep_loop(quirn::WeakEntity<V> view, quirn::AsyncApp app,
                                       std::shared_ptr<runtime::Notify> wake, Tick tick) {
  for (;;) {
    quirn::Duration delay{};
    auto ticked = app.update_entity(view, [&](V& value, quirn::Context<V>& cx) { delay = tick(value, cx); });
    if (!ticked) co_return;
    // g++12: the race is a named local, not a temporary inside co_await.
    auto next = runtime::race(app.foreground().timer(delay), wake->notified());
    co_await next;
  }
}

/// Hands each update of a run to `apply(view, update, epoch, cx)` on the
/// interface thread. An update is dropped when `current_epoch(view)` (the
/// view's chat-sync generation, nothing without an online session) is not
/// the value the run started with. Ends when the channel is closed and empty, or
/// when an update arrives after the view was released.
template <typename V, typename EpochOf, typename Apply>
quirn::Task<void> receive_chat_sync_updates(client_core::chat_sync::UpdateChannel::Receiver updates,
                                            std::uint64_t epoch, quirn::WeakEntity<V> view, quirn::AsyncApp app,
                                            EpochOf current_epoch, Apply apply) {
  for (;;) {
    // g++12: the pollable is a named local, not a temporary inside co_await.
    auto next = updates.recv();
    std::optional<ChatSyncUpdate> item = co_await next;
    if (!item) break;
    auto updated = app.update_entity(view, [&](V& value, quirn::Context<V>& cx) {
      const std::optional<std::uint64_t> now_epoch = current_epoch(value);
      if (now_epoch && *now_epoch == epoch) apply(value, std::move(*item), epoch, cx);
    });
    if (!updated) break;
  }
  // The finished frame lives on until its handle goes; the receiver is
  // released now so the transports' next send fails and they end.
  { [[maybe_unused]] auto released = std::move(updates); }
  co_return;
}

}  // namespace veska::desktop::chat_preview
