// Chat-sync updates on the interface, on the test clock: which refreshes a
// changed version field starts, the stale updates that change nothing, the
// live marks of an error, and the activity of a chat with its visible
// changes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "online_support.hpp"
#include "veska/client_core/calls/online_calls.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/ui_watch.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace chat_sync_updates_test {

using namespace std::chrono_literals;
using client_core::chat_sync::InterestWatch;
using client_core::chat_sync::SyncInterest;
using client_core::chat_sync::ThreadActivity;
using client_core::chat_sync::UiUpdate;
using client_core::chat_sync::UiVersion;
using client_core::dm::ActivityPage;
using client_core::dm::PeerActivity;
using client_core::dm::Presence;
using client_core::message_actions::ForwardThread;
using testing::OnlineFixture;
using Step = UpkeepStep;

// Fixed ids, so the row order and each test's expectations stay the same from run to run. The
// fixture gives this one row 0 and the title "Пётр", and the next one row 1 and "Анна"; the room
// pin case borrows it as an arbitrary value.
const protocol::Uuid k_peer = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000001").value();
const protocol::Uuid k_other_peer = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000002").value();

// The state most tests start from. Each digest is one letter repeated 64 times, so a test that
// writes 'e' into the first character gets a digest that differs and keeps its length. The room
// pin and the voice flag stay at their defaults, which is why setting either one counts as a
// change.
UiVersion base_version() {
  UiVersion v;
  v.changes = 1;
  v.drafts = 1;
  v.reactions = 1;
  v.reading = 1;
  v.scheduled = 1;
  v.calls = std::string(64, 'a');
  v.activity = std::string(64, 'b');
  v.profiles = std::string(64, 'c');
  v.avatars = std::string(64, 'd');
  return v;
}

/// An online view signed in with the test session, two direct chats (with
/// the peer at row 0 and another at row 1), a running synchronisation whose
/// interest is what the view shows, and every refresh traced.
struct SyncFixture : OnlineFixture {
  // Filled in call order by the view's trace hook. Tests compare the whole vector, so order and
  // repeats count, and they clear it between updates to see what one update started.
  std::vector<Step> steps;
  // Tests compare this with a value taken just before the step in question and do not rely on its
  // absolute count, since earlier updates notify as well.
  int notified = 0;
  // No test reads from it. Holding it keeps the receiving end of the interest channel open as long
  // as the fixture lives.
  std::optional<InterestWatch::Receiver> interest_receiver;
  std::optional<quirn::Subscription> observer;
  protocol::Uuid own;

  SyncFixture() {
    open(ChatPreview::create_online(setup()));
    update([this](ChatPreview& view, ViewContext&) {
      view.online->session = testing::test_session();
      own = view.online->session->account_id();
      // The hook captures the fixture's address, so a fixture has to stay where it was built; the
      // tests keep each one as a local variable.
      view.upkeep_trace = [this](Step step) { steps.push_back(step); };
      for (const protocol::Uuid& peer : {k_peer, k_other_peer}) {
        ChatEntry entry;
        entry.direct.emplace();
        entry.direct->first_member = own;
        entry.direct->second_member = peer;
        entry.title = peer == k_peer ? "Пётр" : "Анна";
        view.chats.push_back(std::move(entry));
      }
      // The interest is computed after the session and both rows are in place, so that it matches
      // what the view shows. Computed earlier, it would differ from the view's own interest and a
      // first update could be taken for a stale one.
      auto [sender, receiver] = InterestWatch::channel(direct_chats::watch_interest(view));
      view.online->chat_sync.start_run().interest.emplace(std::move(sender));
      interest_receiver.emplace(std::move(receiver));
    });
    observer.emplace(app->observe(*view, [this](const quirn::Entity<ChatPreview>&, quirn::App&) { ++notified; }));
  }
  // Dereferences the run and its interest sender, so it needs a running synchronisation. The
  // stale-update test skips it for the stopped case for that reason.
  [[nodiscard]] SyncInterest published() const { return online().chat_sync.run()->interest->get(); }
  [[nodiscard]] quirn::Instant now() const { return app->foreground_executor().now(); }
  // Null means the chat has no activity record yet. The pointer leads into the view's map, so ask
  // again after an update instead of keeping it.
  [[nodiscard]] const ChatActivity* activity(std::size_t chat) const {
    const auto& map = read().message_tools->chat_activity;
    const auto found = map.find(chat);
    return found == map.end() ? nullptr : &found->second;
  }
  // Gives nothing both without a run and for a run that has no snapshot, which is also the state
  // after an error.
  [[nodiscard]] std::optional<std::int64_t> applied_changes() const {
    const ChatSyncRun* run = online().chat_sync.run();
    if (run == nullptr || !run->last_snapshot) return std::nullopt;
    return run->last_snapshot->changes;
  }
  [[nodiscard]] ForwardThread thread_of(const protocol::Uuid& peer) const {
    return ForwardThread::dm(protocol::DmKey::create(own, peer).value());
  }
  // Stamps the update with the interest published at the time of the call. An update meant to go
  // stale is therefore built first and the view changed afterwards; one meant to be current is
  // built after the last interest change.
  [[nodiscard]] ChatSyncUpdate success(UiVersion version,
                                       std::optional<std::vector<ThreadActivity>> activity = std::nullopt) const {
    return ChatSyncUpdate{published(), UiUpdate{std::move(version), std::move(activity)}};
  }
  // Without an explicit generation the item belongs to the present run, read inside the same view
  // update that applies it. Passing another number plays an item left over from a different run.
  // Running the platform until idle afterwards lets started tasks and notifications finish before
  // the test checks anything.
  void apply(ChatSyncUpdate item, std::optional<std::uint64_t> generation = std::nullopt) {
    update([&](ChatPreview& view, ViewContext& cx) {
      message_tools::server::apply_chat_sync_update(view, std::move(item),
                                                    generation.value_or(view.online->chat_sync.generation()), cx);
    });
    platform->run_until_idle();
  }
  /// The peer of row 0 typing (or not) and online, as one activity entry.
  [[nodiscard]] std::vector<ThreadActivity> peer_activity(bool typing, Presence presence = Presence::Online) const {
    PeerActivity peer;
    peer.account_id = k_peer;
    peer.presence = presence;
    peer.typing = typing;
    return {ThreadActivity{thread_of(k_peer), ActivityPage{{peer}, std::nullopt, std::nullopt}}};
  }
};

// The order is part of the expectation. A refresh that several fields ask for appears once: both
// the reactions and the reading counter want the reaction inbox, yet a first update, where every
// field counts as changed, fetches it a single time.
const std::vector<Step> k_every_refresh = {
    Step::FetchDmChanges,       Step::RefreshReactionInbox,   Step::SyncDraftsNow,
    Step::RefreshSelectedReadingState, Step::RefreshScheduledCount, Step::LoadMissingAvatars,
    Step::RefreshPeerActivities, Step::RefreshCommunitiesWhenDue};

// Each case applies a full first update, adjusts the view if needed, then applies a second version
// that differs in the fields under test. What the second one started is read from the trace, so a
// refresh too many fails the case just as a missing one does.
TEST(ChatSyncUpdates, EachChangedFieldStartsExactlyItsRefreshes) {
  const struct Case {
    const char* name;
    std::function<void(ChatPreview&, ViewContext&)> prepare;
    std::function<void(UiVersion&)> change;
    std::vector<Step> started;
  } cases[] = {
      {"identical", {}, [](UiVersion&) {}, {}},
      {"changes", {}, [](UiVersion& v) { ++v.changes; }, {Step::FetchDmChanges}},
      {"drafts", {}, [](UiVersion& v) { ++v.drafts; }, {Step::SyncDraftsNow}},
      {"reactions", {}, [](UiVersion& v) { ++v.reactions; }, {Step::RefreshReactionInbox}},
      {"reading", {}, [](UiVersion& v) { ++v.reading; },
       {Step::RefreshReactionInbox, Step::RefreshSelectedReadingState}},
      {"room pin", {}, [](UiVersion& v) { v.room_pin = k_peer; }, {Step::RefreshSelectedReadingState}},
      {"scheduled", {}, [](UiVersion& v) { ++v.scheduled; }, {Step::RefreshScheduledCount}},
      // The first update's version batch has been answered.
      {"avatars", [](ChatPreview& view, ViewContext&) { view.profiles->avatars.batch_running = false; },
       [](UiVersion& v) { v.avatars[0] = 'e'; }, {Step::LoadMissingAvatars}},
      {"profiles: no communities after the first", {}, [](UiVersion& v) { v.profiles[0] = 'e'; },
       {Step::RefreshPeerActivities}},
      {"calls and activity digests start no refresh", {},
       [](UiVersion& v) {
         // The changed digest becomes one 'e' followed by 63 'a', which is enough to differ from
         // the last snapshot.
         v.calls[0] = 'e';
         v.activity[0] = 'e';
       },
       {}},
      {"voice policy without an open conversation", {}, [](UiVersion& v) { v.voice_blocked = true; }, {}},
      {"reactions while the inbox loads: once more after it",
       [](ChatPreview& view, ViewContext&) { view.message_tools->reaction_inbox_in_flight = true; },
       [](UiVersion& v) { ++v.reactions; }, {Step::MarkReactionInboxPending}},
      {"avatars while a fetch runs: once more after it",
       [](ChatPreview& view, ViewContext&) { view.profiles->avatars.batch_running = true; },
       [](UiVersion& v) { v.avatars[0] = 'e'; }, {Step::MarkAvatarsPending}},
      {"scheduled while the open list is busy: through the stale area",
       [](ChatPreview& view, ViewContext& cx) {
         // Needs a selected chat, as the optional is dereferenced. The queue is opened first
         // because the loading flag set next belongs to it.
         testing::show_scheduled_queue(view, *view.selected_chat, cx);
         view.message_tools->scheduled_queue->loading = true;
       },
       [](UiVersion& v) { ++v.scheduled; }, {Step::MarkScheduledCountStale}},
      {"another open conversation, no counter changed",
       [](ChatPreview& view, ViewContext& cx) {
         // The selection is written directly, so the new interest has to be published by hand. The
         // following update is then stamped with it, and the same version still starts the two
         // refreshes that depend on the open conversation.
         view.selected_chat = 0;
         direct_chats::publish_watch_interest(view, cx);
       },
       [](UiVersion&) {}, {Step::RefreshSelectedReadingState, Step::RefreshScheduledCount}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncFixture fx;
    // The first update of a run starts every refresh, the communities too.
    fx.apply(fx.success(base_version()));
    EXPECT_EQ(fx.steps, k_every_refresh);
    EXPECT_EQ(fx.applied_changes(), 1);
    // Drops the eight steps of the first update; the comparison below would otherwise include
    // them.
    fx.steps.clear();
    // Runs after the first update on purpose. That update leaves an avatar batch marked as
    // running, so the avatars case has to clear the flag here or it would see the pending mark
    // instead of a fetch.
    if (c.prepare) fx.update(c.prepare);
    UiVersion next = base_version();
    c.change(next);
    fx.apply(fx.success(next));
    EXPECT_EQ(fx.steps, c.started);
    // The snapshot moves on even when nothing was started, so the next comparison is made against
    // the latest version.
    EXPECT_EQ(fx.online().chat_sync.run()->last_snapshot, std::optional(next));
  }
}

TEST(ChatSyncUpdates, AnOpenDirectConversationOnAVoicePrivacyServerGetsItsPolicyRecord) {
  SyncFixture fx;
  fx.apply(fx.success(base_version()));
  fx.update([](ChatPreview& view, ViewContext& cx) {
    // The capability is recorded under the signed-in account's key. Together with an open direct
    // conversation it is what makes the voice flag produce a record; the table above has the same
    // flag without them and expects no refresh.
    view.message_tools->capability_sets.voice_privacy.insert(view.online->session->account_key());
    view.selected_chat = 1;
    direct_chats::publish_watch_interest(view, cx);
  });
  UiVersion next = base_version();
  next.voice_blocked = true;
  fx.apply(fx.success(next));
  const MessageTools& tools = *fx.read().message_tools;
  ASSERT_TRUE(tools.voice_policy.has_value());
  EXPECT_EQ(tools.voice_policy->thread, fx.thread_of(k_other_peer));
  EXPECT_EQ(tools.voice_policy->voice_blocked, std::optional(true));
  EXPECT_FALSE(tools.voice_policy->pending);
  // The revision counts changes of the record: the first one brings it to 1, and repeating the
  // same update must leave it there.
  EXPECT_EQ(tools.voice_policy_revision, 1U);
  // The same conversation and flag again: the record stays as it is.
  fx.apply(fx.success(next));
  EXPECT_EQ(fx.read().message_tools->voice_policy_revision, 1U);
}

TEST(ChatSyncUpdates, StaleUpdatesChangeNothingAndOnlyAMovedRowRepublishes) {
  enum class Stale { OtherGeneration, SignedOut, Stopped, RowRevisionMoved, RowGone, OtherInterest };
  const struct Case {
    const char* name;
    Stale how;
    bool republished;
  } cases[] = {
      {"a run started since", Stale::OtherGeneration, false},
      {"signed out", Stale::SignedOut, false},
      {"synchronisation stopped", Stale::Stopped, false},
      {"the row's contact changed", Stale::RowRevisionMoved, true},
      {"the row is gone", Stale::RowGone, true},
      {"another interest is published", Stale::OtherInterest, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncFixture fx;
    fx.apply(fx.success(base_version()));
    fx.steps.clear();
    UiVersion next = base_version();
    next.changes = 2;
    // Built while everything still matches, with activity for row 0. Each case then moves one
    // thing under it, so an update that slipped through would show as a step, an activity record
    // or a snapshot with changes at 2.
    ChatSyncUpdate item = fx.success(next, fx.peer_activity(true));
    const SyncInterest before = fx.published();
    std::optional<std::uint64_t> generation;
    fx.update([&](ChatPreview& view, ViewContext&) {
      switch (c.how) {
        // One above the present generation, so the item cannot match the run that is active.
        case Stale::OtherGeneration: generation = view.online->chat_sync.generation() + 1; break;
        case Stale::SignedOut: view.online->session.reset(); break;
        case Stale::Stopped: view.online->chat_sync.reset(); break;
        // The published interest still describes the row as it was, so it no longer matches the
        // view. Dropping the item is not enough here: a new interest must go out or later updates
        // would be computed for the old row.
        case Stale::RowRevisionMoved: ++view.chats[0].direct->contact_generation; break;
        // Removes row 1, while the item's activity is about row 0. The item is dropped whole all
        // the same, so row 0 gets no record.
        case Stale::RowGone: view.chats.pop_back(); break;
        // Here the item differs and the view does not, so what is published is still right and
        // nothing is sent again.
        case Stale::OtherInterest: item.interest.profiles.push_back(k_other_peer); break;
      }
    });
    fx.apply(std::move(item), generation);
    EXPECT_TRUE(fx.steps.empty());
    EXPECT_EQ(fx.activity(0), nullptr);
    if (c.how != Stale::Stopped) {
      EXPECT_EQ(fx.applied_changes(), 1);
      EXPECT_EQ(fx.published() != before, c.republished);
    }
  }
}

// The direct-call worker's marker follows every item, wherever the rest of
// the item goes: it changes only when the calls digest does, an item of an
// interest no longer published still carries it, and an error clears it so
// the worker falls back to its own timers.
TEST(ChatSyncUpdates, EveryItemSetsTheCallMarkerAndOnlyAChangeWakesTheWorker) {
  SyncFixture fx;
  std::optional<client_core::calls::CallMarkerWatch::Receiver> marker;
  fx.update([&](ChatPreview& view, ViewContext&) {
    // The view gets the sender, as it would for a running call worker, and the test keeps the
    // receiver in the worker's place. The channel starts without a marker, so the first digest
    // counts as a change.
    auto [sender, receiver] = client_core::calls::CallMarkerWatch::channel(std::nullopt);
    view.call_surface_state.emplace().direct_call.emplace().call_marker.emplace(std::move(sender));
    marker.emplace(std::move(receiver));
  });
  const auto changed = [&] { return marker->has_changed(); };
  // Reading also marks the value as seen. Each expected change must be taken before the next item
  // is applied, or the following check would still report the old one.
  const auto take = [&] { return marker->get_and_mark_seen(); };

  fx.apply(fx.success(base_version()));
  ASSERT_TRUE(changed());
  EXPECT_EQ(take(), std::string(64, 'a'));
  UiVersion other = base_version();
  ++other.changes;
  fx.apply(fx.success(other));
  EXPECT_FALSE(changed()) << "the same digest wakes nobody";

  other.calls = std::string(64, 'e');
  ChatSyncUpdate elsewhere = fx.success(other);
  elsewhere.interest.profiles.push_back(k_other_peer);
  fx.apply(std::move(elsewhere));
  ASSERT_TRUE(changed()) << "an item of another interest still tells the calls";
  EXPECT_EQ(take(), std::string(64, 'e'));

  fx.apply(ChatSyncUpdate{fx.published(), std::unexpected(client_core::ClientError::status(500))});
  ASSERT_TRUE(changed());
  EXPECT_EQ(take(), std::nullopt) << "no state to give: no marker";
  // The error before this already cleared the marker, so an empty digest that is treated as no
  // marker leaves the value as it was and wakes nobody.
  other.calls.clear();
  fx.apply(fx.success(other));
  EXPECT_FALSE(changed()) << "an empty digest is no marker either";

  // The base digest differs from the cleared marker, so this item would register as a change if
  // any part of it were applied.
  fx.apply(fx.success(base_version()), fx.read().online->chat_sync.generation() + 1);
  EXPECT_FALSE(changed()) << "an item of another run is dropped whole";
}

TEST(ChatSyncUpdates, AnErrorAfterASuccessCutsActiveMarksToEightSecondsAndHidesTyping) {
  SyncFixture fx;
  fx.apply(fx.success(base_version(), fx.peer_activity(true)));
  const quirn::Instant applied = fx.now();
  ASSERT_NE(fx.activity(0), nullptr);
  EXPECT_EQ(fx.activity(0)->active_until, std::optional(applied + 32s));
  EXPECT_TRUE(message_tools::server::chat_typing_shown(fx.read(), 0, fx.now()));
  // Moves now away from the time of the success, so the two ends can be told apart: the mark ran
  // to 32 s after the success and must now end 9 s after it, which is 8 s from the error.
  fx.clock->advance(1s);
  fx.steps.clear();
  const int notified = fx.notified;
  fx.apply(ChatSyncUpdate{fx.published(), std::unexpected(client_core::ClientError::status(500))});
  // The error forgets the snapshot. With nothing to compare against, the next success starts the
  // full list again, communities included.
  EXPECT_EQ(fx.applied_changes(), std::nullopt);
  EXPECT_EQ(fx.activity(0)->active_until, std::optional(fx.now() + 8s));
  EXPECT_TRUE(fx.activity(0)->typing_names.empty());
  EXPECT_FALSE(fx.activity(0)->typing_until.has_value());
  EXPECT_FALSE(message_tools::server::chat_typing_shown(fx.read(), 0, fx.now()));
  EXPECT_GT(fx.notified, notified);
  // The session stays; the next success counts every field as changed
  // again (the first success's version batch has been answered).
  EXPECT_NE(fx.online().session, nullptr);
  // With the flag still set, the avatars step would come out as a pending mark and the list below
  // would not match.
  fx.update([](ChatPreview& view, ViewContext&) { view.profiles->avatars.batch_running = false; });
  fx.apply(fx.success(base_version()));
  EXPECT_EQ(fx.steps, k_every_refresh);
}

TEST(ChatSyncUpdates, TheUpdatesLiveMarksHoldThirtyTwoSecondsAfterTheLast) {
  SyncFixture fx;
  fx.apply(fx.success(base_version(), fx.peer_activity(true)));
  // Whether the row shows the peer typing and active.
  const auto shows = [&] {
    // Read through a view update because the active check needs the view's context.
    std::pair<bool, bool> out;
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      out = {message_tools::server::chat_typing_shown(view, 0, fx.now()), chat_peer_active(view, 0, cx)};
    });
    return out;
  };
  EXPECT_EQ(shows(), std::pair(true, true));
  // An update without activity moves both marks on by 32 s from now.
  fx.clock->advance(20s);
  UiVersion next = base_version();
  ++next.changes;
  fx.apply(fx.success(next));
  // The clock stands at 51 s from the start. Marks left from the first update would have ended at
  // 32 s, so seeing both proves the second update, at 20 s, moved them to 52 s. One more second
  // reaches that end exactly, and a mark no longer counts at its end.
  fx.clock->advance(31s);
  EXPECT_EQ(shows(), std::pair(true, true));
  fx.clock->advance(1s);
  EXPECT_EQ(shows(), std::pair(false, false));
}

TEST(ChatActivityRecord, OnlyVisibleChangesNotifyTheView) {
  // An absent read position stays unset in the entry instead of becoming position 0.
  const auto peer = [](const protocol::Uuid& id, Presence presence, bool typing, std::optional<std::int64_t> read) {
    PeerActivity p;
    p.account_id = id;
    p.presence = presence;
    p.typing = typing;
    if (read) p.read_through = protocol::Position::create(*read).value();
    return p;
  };
  const struct Case {
    const char* name;
    std::vector<PeerActivity> before;  // empty: no record before
    std::vector<PeerActivity> after;
    bool visible;
  } cases[] = {
      {"a first record", {}, {peer(k_peer, Presence::Offline, false, std::nullopt)}, true},
      {"the same page later", {peer(k_peer, Presence::Online, false, 4)}, {peer(k_peer, Presence::Online, false, 4)},
       false},
      {"online to dnd: still active", {peer(k_peer, Presence::Online, false, 4)},
       {peer(k_peer, Presence::Dnd, false, 4)}, false},
      {"online to idle", {peer(k_peer, Presence::Online, false, 4)}, {peer(k_peer, Presence::Idle, false, 4)}, true},
      {"typing starts", {peer(k_peer, Presence::Online, false, 4)}, {peer(k_peer, Presence::Online, true, 4)}, true},
      {"read further", {peer(k_peer, Presence::Online, false, 4)}, {peer(k_peer, Presence::Online, false, 7)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncFixture fx;
    const auto apply = [&](const std::vector<PeerActivity>& peers) {
      fx.update([&](ChatPreview& view, ViewContext& cx) {
        // The page carries no contact state, so the cases differ in presence, typing and read
        // position alone. The marks it sets last 8 s from the time of the call.
        message_tools::server::apply_thread_activity(view, 0, fx.own, true, 0,
                                                     ActivityPage{peers, std::nullopt, std::nullopt}, 8s, cx);
      });
      fx.platform->run_until_idle();
    };
    if (!c.before.empty()) apply(c.before);
    // The second page is applied a second later, so its marks end a second later too. That shift
    // is not visible, and the case with the same page twice checks that it does not notify.
    fx.clock->advance(1s);
    const int notified = fx.notified;
    apply(c.after);
    EXPECT_EQ(fx.notified > notified, c.visible);
  }
}

TEST(ChatActivityRecord, ThePageFillsNamesMarksAndReadThroughOfOthersOnly) {
  SyncFixture fx;
  PeerActivity self;
  self.account_id = fx.own;
  // The signed-in account's own entry is made as prominent as possible: typing, online and read
  // further than the peer. If it were not left out, there would be two typing names, an active
  // mark and a read position of 90 instead of 12.
  self.typing = true;
  self.presence = Presence::Online;
  self.read_through = protocol::Position::create(90).value();
  PeerActivity other;
  other.account_id = k_peer;
  other.typing = true;
  // Typing and presence are judged separately: this peer gets a typing mark but no active mark.
  other.presence = Presence::Invisible;
  other.read_through = protocol::Position::create(12).value();
  other.last_seen = client_core::dm::LastSeen{client_core::dm::LastSeen::Period::Years, 2};
  // The contact state is taken only for the revision the request was made for.
  for (const std::uint64_t revision : {std::uint64_t{5}, std::uint64_t{0}}) {
    // The row stands at revision 0, so the page sent for revision 5 leaves the contact state
    // alone. The one for revision 0 is taken, sets the conversation to pending and moves the row
    // to revision 1.
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      message_tools::server::apply_thread_activity(
          view, 0, fx.own, true, revision,
          ActivityPage{{self, other}, std::nullopt, client_core::dm::ContactState::Pending}, 8s, cx);
    });
  }
  const ChatActivity& record = *fx.activity(0);
  ASSERT_EQ(record.typing_names.size(), 1U);
  // The page identifies the peer by account id; the expected name is the title of the chat's row.
  EXPECT_EQ(*record.typing_names[0], "Пётр");
  EXPECT_EQ(record.typing_until, std::optional(fx.now() + 8s));
  EXPECT_FALSE(record.active_until.has_value());
  EXPECT_EQ(record.last_seen, other.last_seen);
  EXPECT_TRUE(record.read_through_known);
  EXPECT_EQ(record.peers_read_through, 12);
  EXPECT_EQ(fx.read().chats[0].direct->status, ConversationStatus::Pending);
  EXPECT_EQ(fx.read().chats[0].direct->revision, 1U);
}

}  // namespace chat_sync_updates_test
}  // namespace
}  // namespace veska::desktop::chat_preview
