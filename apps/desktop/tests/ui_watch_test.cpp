/*
 * Checks how the state of the chat view becomes the set of things to watch on the server, and when
 * a refresh of stale areas falls due. Inputs are turned into an interest by `sync_interest`, which
 * `publish_watch_interest` compares with the last one sent through the run's channel, so an equal
 * interest wakes nobody. The periodic tick works on the same `ChatSyncState`: it needs a started
 * run with a snapshot before it hands out stale areas.
 */
#include "veska/desktop/chat_preview/ui_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace veska::desktop::chat_preview {
namespace {

// Writes n big-endian into the last two bytes, so ids sort in the order of their numbers, which
// the sorted lists below rely on. For 700 the bytes are 2 and 188. Numbers from 65536 on would
// repeat earlier ids.
Uuid id(int n) {
  Uuid::Bytes bytes{};
  bytes[14] = static_cast<std::uint8_t>(n >> 8);
  bytes[15] = static_cast<std::uint8_t>(n);
  return Uuid(bytes);
}

// The last field is the own account, id 50, which is also one side of each direct conversation
// below.
const InterestOwner k_owner{"https://chat.example/", id(9000), id(50)};

InterestEntry direct(int peer, std::uint64_t identity, bool blocked = false, InterestOwner owner = k_owner) {
  InterestEntry entry;
  entry.kind = InterestEntry::Kind::Direct;
  entry.served_by = std::move(owner);
  entry.conversation = DmKey::create(id(50), id(peer)).value();
  entry.blocked = blocked;
  entry.identity = identity;
  entry.kind_value = 1;
  return entry;
}

InterestEntry room(int room_id, int community_id, std::uint64_t identity) {
  InterestEntry entry;
  entry.kind = InterestEntry::Kind::Room;
  entry.served_by = k_owner;
  entry.room = id(room_id);
  entry.community = id(community_id);
  entry.identity = identity;
  entry.kind_value = 2;
  return entry;
}

TEST(UiWatchInterest, FollowsWhatTheViewShows) {
  InterestOwner elsewhere = k_owner;
  elsewhere.base_url = "https://other.example/";
  InterestInputs inputs;
  // Positions matter: `selected` is an index into this list. Peer 3 appears twice, at 0 and 4,
  // with different identities; peer 4 is blocked, and peer 5 belongs to the other server.
  inputs.entries = {direct(3, 11), room(700, 800, 12), direct(4, 13, true), direct(5, 14, false, elsewhere),
                    direct(3, 15)};
  // An empty view: only the own profile.
  const auto empty = sync_interest(k_owner, {});
  EXPECT_FALSE(empty.active.has_value());
  EXPECT_FALSE(empty.call_peer.has_value());
  EXPECT_EQ(empty.profiles, std::vector<Uuid>{id(50)});

  inputs.selected = 0;
  inputs.profile_card = id(4);  // blocked: the selection decides the call peer
  inputs.people_search = {id(3), id(6)};
  const auto interest = sync_interest(k_owner, inputs);
  EXPECT_EQ(interest.peers, (std::vector<Uuid>{id(3), id(4)}));  // the other server's conversation is left out
  EXPECT_EQ(interest.rooms, std::vector<Uuid>{id(700)});
  // The union of the searched people (3 and 6), the card's peer (4) and the own account (50),
  // ascending and without duplicates.
  EXPECT_EQ(interest.profiles, (std::vector<Uuid>{id(3), id(4), id(6), id(50)}));
  EXPECT_EQ(interest.call_peer, id(3));
  ASSERT_TRUE(interest.active.has_value());
  EXPECT_EQ(*interest.active, client_core::message_actions::ForwardThread::dm(DmKey::create(id(50), id(3)).value()));
  // Threads, unlike peers, keep duplicates: five entries less the one of the other server make
  // four. `position` is the index in the input list, so the last thread sits at index 3 here but
  // has position 4.
  ASSERT_EQ(interest.threads.size(), 4U);
  EXPECT_EQ(interest.threads[1].room, id(700));
  EXPECT_EQ(interest.threads[3].position, 4U);
  EXPECT_EQ(interest.threads[3].identity, 15U);

  // A card in front of an unblocked conversation chooses the call peer.
  inputs.profile_card = id(3);
  // With the room selected the active thread is the room, while the card still names peer 3 for
  // calls.
  inputs.selected = 1;
  EXPECT_EQ(sync_interest(k_owner, inputs).call_peer, id(3));
  EXPECT_EQ(sync_interest(k_owner, inputs).active, client_core::message_actions::ForwardThread::room(id(700)));
  EXPECT_EQ(sync_interest(k_owner, inputs), sync_interest(k_owner, inputs));
}

TEST(UiWatchInterest, KeepsAtMost256ProfilesWithTheOwnAccountFirstInPriority) {
  InterestInputs inputs;
  InterestCommunity big{id(800), false, {}};
  for (int n = 1; n <= 300; ++n) big.members.push_back(id(1000 + n));
  InterestCommunity hidden{id(801), true, {id(2)}};
  inputs.communities = {hidden, big};
  inputs.selected_community = id(801);  // hidden: not read
  inputs.voice_room_peers = {id(7)};
  // This list is in order of priority: the own account, then the voice room's peer. That leaves
  // 254 of the 256 places for the 300 members of the big community, so the cap cuts members and
  // not these two.
  const auto profiles = interest_profiles(k_owner, inputs);
  ASSERT_EQ(profiles.size(), 256U);
  EXPECT_EQ(profiles[0], id(50));
  EXPECT_EQ(profiles[1], id(7));
  EXPECT_EQ(std::count(profiles.begin(), profiles.end(), id(2)), 0);
  // The full interest holds the same number of profiles but sorted, which the binary search needs.
  const auto interest = sync_interest(k_owner, inputs);
  EXPECT_EQ(interest.profiles.size(), 256U);
  EXPECT_TRUE(std::is_sorted(interest.profiles.begin(), interest.profiles.end()));
  EXPECT_TRUE(std::binary_search(interest.profiles.begin(), interest.profiles.end(), id(50)));
}

TEST(UiWatchInterest, IsPublishedOnlyWhenItChanges) {
  InterestInputs inputs;
  inputs.entries = {direct(3, 11)};
  ChatSyncState state;
  EXPECT_FALSE(publish_watch_interest(&state, &k_owner, inputs));  // idle
  EXPECT_FALSE(publish_watch_interest(nullptr, &k_owner, inputs));  // no online section
  ChatSyncRun& run = state.start_run();
  // The channel starts with the interest of these very inputs, so the first publish with a session
  // finds nothing new.
  auto [sender, receiver] = client_core::chat_sync::InterestWatch::channel(sync_interest(k_owner, inputs));
  run.interest = std::move(sender);
  EXPECT_FALSE(publish_watch_interest(&state, nullptr, inputs));  // no signed-in session
  EXPECT_FALSE(publish_watch_interest(&state, &k_owner, inputs));  // equal: nobody woken
  EXPECT_FALSE(receiver.has_changed());
  inputs.selected = 0;
  EXPECT_TRUE(publish_watch_interest(&state, &k_owner, inputs));
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_EQ(receiver.get_and_mark_seen().active, client_core::message_actions::ForwardThread::dm(DmKey::create(id(50), id(3)).value()));
  // A change only in the conversation list's identities is a change too.
  inputs.entries[0].identity = 12;
  EXPECT_TRUE(publish_watch_interest(&state, &k_owner, inputs));
}

TEST(UiWatchPeriodicRefresh, TakesTheStaleSetAtItsDeadline) {
  using namespace std::chrono_literals;
  const quirn::Instant t0{};
  struct Case {
    std::string_view name;
    bool running;
    bool snapshot;
    std::set<SyncArea> stale;
    std::optional<quirn::Duration> deadline;  // after t0
    quirn::Duration now;                       // after t0
    std::vector<SyncArea> due;
    quirn::Duration next;
    bool deadline_left;
  };
  // Without a run or a snapshot the tick comes back in 2 s and takes nothing, even 3 s past the
  // deadline. Before the deadline it returns the time left: 2 s less 500 ms gives 1500 ms. From
  // the deadline on, it hands out the whole set, clears the deadline and waits 30 s.
  const Case cases[] = {
      {"idle", false, false, {}, std::nullopt, 0s, {}, 2s, false},
      {"no snapshot yet", true, false, {SyncArea::Drafts}, 2s, 5s, {}, 2s, true},
      {"nothing stale", true, true, {}, std::nullopt, 0s, {}, 30s, false},
      {"before the deadline", true, true, {SyncArea::Avatars}, 2s, 500ms, {}, 1500ms, true},
      {"at the deadline, ascending codes", true, true,
       {SyncArea::PeerActivities, SyncArea::DirectChanges, SyncArea::ScheduledCount}, 2s, 2s,
       {SyncArea::DirectChanges, SyncArea::ScheduledCount, SyncArea::PeerActivities}, 30s, false},
      {"past the deadline", true, true, {SyncArea::Drafts}, 2s, 40s, {SyncArea::Drafts}, 30s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatSyncState state;
    if (c.running) {
      ChatSyncRun& run = state.start_run();
      // A default version is enough here: the case turns on a snapshot being present.
      if (c.snapshot) run.last_snapshot = client_core::chat_sync::UiVersion{};
      run.stale_areas = c.stale;
      if (c.deadline) run.stale_areas_due = t0 + *c.deadline;
    }
    const PeriodicRefreshTick tick = periodic_refresh_tick(&state, t0 + c.now);
    EXPECT_EQ(tick.due, c.due);
    EXPECT_EQ(tick.next_tick, c.next);
    // The idle case has no run to look into.
    if (c.running) {
      EXPECT_EQ(state.run()->stale_areas_due.has_value(), c.deadline_left);
      if (!c.due.empty()) {
        EXPECT_TRUE(state.run()->stale_areas.empty());
      }
    }
  }
  EXPECT_EQ(periodic_refresh_tick(nullptr, t0).next_tick, quirn::Duration(2s));
}

}  // namespace
}  // namespace veska::desktop::chat_preview
