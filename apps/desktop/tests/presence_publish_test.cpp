// The own presence and the typing signals: the presence decision, the
// per-server throttles and their results as tables, then the whole path
// against the loopback chat service on the test clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/presence.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_refreshes.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/init.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::presence_publish_test {
namespace {

using namespace std::chrono_literals;
using client_core::dm::Presence;
using testing::ChainFixture;
using veska::testing::FakeChatService;

// A second account and a second session, different from the ones the test installation signs in
// with. They stand for another server's sign-in, or for an entry left by an earlier session.
constexpr std::string_view k_other_account = "cccccccc-dddd-4eee-8fff-000000000000";
constexpr std::string_view k_other_session = "77777777-6666-4555-8444-333333333333";

// value() turns a mistyped literal into an immediate failure instead of an empty id that could
// compare equal to another empty one.
protocol::Uuid uuid(std::string_view text) { return protocol::Uuid::parse(text).value(); }

/// A session of the test installation at `origin` for `account`.
std::shared_ptr<const client_core::session::Session> session_of(std::string origin, std::string_view account,
                                                                std::string_view session_id) {
  // The connection is built from the same instance description as the signed-in one, so two
  // sessions made here differ in account and session id but not in installation. The origin is
  // moved in, as it is not needed afterwards.
  const client_core::Connection connection{
      client_core::InstanceInfo::deserialize(testing::instance_json()).value(), std::move(origin)};
  client_core::session::IssuedSession issued;
  issued.token = veska::Secret("token");
  issued.identity = client_core::session::Identity{uuid(account), connection.info.installation_id,
                                                   connection.info.installation_id, uuid(session_id), 100};
  return std::make_shared<const client_core::session::Session>(
      client_core::session::attach_session(connection, std::move(issued)).value());
}

// The decision functions take the current time as an argument. With a fixed instant the ages in
// the tables are exact, and a limit can be tested right at its edge without waiting.
const quirn::Instant k_now = quirn::Instant{} + 1000s;

// The limits are exclusive: input 119 s ago counts as present and 120 s ago does not, and lost
// focus counts for less than 3 s. A hidden window is inactive even with input 1 s ago.
TEST(PresenceDecision, ActivityOfTheWindow) {
  struct Case {
    const char* name;
    bool visible, focused;
    // An empty value means that the event never happened, which is not the same as long ago: a
    // window without focus and without a recorded loss of focus gets no grace time.
    std::optional<quirn::Duration> input_ago, unfocused_ago;
    bool active;
  };
  const Case cases[] = {
      {"focused, input 119 s ago", true, true, 119s, std::nullopt, true},
      {"focused, input 120 s ago", true, true, 120s, std::nullopt, false},
      {"focused, never an input", true, true, std::nullopt, std::nullopt, false},
      {"hidden", false, true, 1s, std::nullopt, false},
      {"focus lost 2.9 s ago", true, false, 5s, 2900ms, true},
      {"focus lost 3 s ago", true, false, 5s, 3s, false},
      {"never focused", true, false, 1s, std::nullopt, false},
      {"clock went backwards", true, false, -5s, -1s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PresenceActivity activity{c.visible, c.focused, std::nullopt, std::nullopt};
    // A negative age puts the time after k_now: -5s gives an input 5 s in the future. The row for
    // a clock that went backwards expects this to count as recent.
    if (c.input_ago) activity.last_input = k_now - *c.input_ago;
    if (c.unfocused_ago) activity.unfocused_since = k_now - *c.unfocused_ago;
    EXPECT_EQ(presence_activity_active(activity, k_now), c.active);
  }
}

// A server that has not announced the batch details gets no entry at all, whatever the user does.
// Otherwise recent activity or a connected call gives online, and an idle user is offline.
TEST(PresenceDecision, EntryOfAConnection) {
  const auto session = testing::test_session();
  const auto key = session->account_key();
  struct Case {
    const char* name;
    bool batch_details, active_presence, recently_active, in_call;
    // Empty means that no entry is expected for this connection.
    std::optional<Presence> state;
    bool preserve;
  };
  const Case cases[] = {
      {"server without the batch details", false, true, true, false, std::nullopt, false},
      {"recently active", true, true, true, false, Presence::Online, false},
      {"in a connected call while idle", true, true, false, true, Presence::Online, false},
      {"idle, server keeps the activity", true, true, false, false, Presence::Offline, true},
      {"idle, server without active presence", true, false, false, false, Presence::Offline, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapabilitySets sets;
    if (c.batch_details) sets.batch_details.insert(key);
    if (c.active_presence) sets.active_presence.insert(key);
    const auto entry = presence_entry_for(PresenceInputs{&sets, c.recently_active, c.in_call}, session);
    // Presence of the entry is compared first, so that the rows without one can be skipped and the
    // others dereferenced.
    ASSERT_EQ(entry.has_value(), c.state.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->state, *c.state);
    // Keeping the desktop activity is asked for only when the user is idle and the server supports
    // active presence; an online entry does not ask for it.
    EXPECT_EQ(entry->preserve_desktop_activity, c.preserve);
    EXPECT_EQ(entry->account, key);
    EXPECT_EQ(entry->connection, session);
  }
}

// The window is idle and there is no call in these rows, so online can come only from the own
// desktop activity. That needs sharing switched on, an entry owned by the session's account, a
// running activity and a recent report. If one is missing, the state is offline and only the
// preserve flag is still to be decided.
TEST(PresenceDecision, OwnDesktopActivityEntryBeforeTheServersAnnouncement) {
  const auto session = testing::test_session();
  const auto key = session->account_key();
  struct Case {
    const char* name;
    bool sharing;
    std::string_view owner;
    // The rows place the age limit of a report between 29 s and 31 s; empty means nothing was ever
    // reported.
    std::optional<quirn::Duration> reported_ago;
    // Both are optional because the entry may not say. With the choice unset, the preserve flag
    // falls back to what the server's capabilities give, which is true here since active presence
    // is in the set.
    std::optional<bool> running, preserve;
    Presence state;
    bool preserve_sent;
  };
  const std::string_view own = testing::k_account;
  const Case cases[] = {
      {"running, reported 29 s ago", true, own, 29s, true, false, Presence::Online, false},
      {"running, reported 31 s ago: the stored choice", true, own, 31s, true, false, Presence::Offline, false},
      {"not sharing: the stored choice", false, own, 1s, true, false, Presence::Offline, false},
      {"no activity block, choice unset: the server's", true, own, 1s, std::nullopt, std::nullopt,
       Presence::Offline, true},
      {"another account's entry: the server's", true, k_other_account, 1s, true, false, Presence::Offline, true},
      {"never reported, choice kept", true, own, std::nullopt, true, true, Presence::Offline, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapabilitySets sets;
    sets.batch_details.insert(key);
    sets.active_presence.insert(key);
    // The map key is always the session's account key, while the owner inside the entry may be
    // another account. In that row the entry is disregarded, so preserve is true even though the
    // entry itself says false.
    OwnActivityEntry own_entry{uuid(c.owner), std::nullopt, c.running, c.preserve};
    if (c.reported_ago) own_entry.reported_at = k_now - *c.reported_ago;
    const OwnActivities entries{{key, own_entry}};
    const auto entry =
        presence_entry_for(PresenceInputs{&sets, false, false, c.sharing, &entries, k_now}, session);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->state, c.state);
    EXPECT_EQ(entry->preserve_desktop_activity, c.preserve_sent);
  }
}

// A confirmed online is repeated after 20 s, a confirmed offline is not repeated, and the same
// attempted state waits 2 s. A different state goes out without that wait, so offline may follow
// an online attempt made 1 s ago. A time in the future counts as not yet due, so a clock set back
// does not cause extra sends.
TEST(PresenceThrottle, WhenAStateGoesOut) {
  const protocol::Uuid own = uuid(testing::k_session_id);
  const protocol::Uuid other = uuid(k_other_session);
  struct Case {
    const char* name;
    PresencePublishEntry entry;
    protocol::Uuid session;
    Presence state;
    bool sent;
  };
  // The fields are given by position: session, accepted state and its time, the in-flight mark,
  // then attempted state and its time. A confirmed entry has the same state and time in both
  // pairs.
  auto confirmed = [&](Presence state, quirn::Duration ago) {
    return PresencePublishEntry{own, state, k_now - ago, false, state, k_now - ago};
  };
  auto in_flight = [&](const protocol::Uuid& session) {
    PresencePublishEntry entry;
    entry.session_id = session;
    entry.in_flight = true;
    return entry;
  };
  // An attempt with no accepted state, as remains after a refused publish; only the 2 s wait
  // applies to it.
  auto attempted = [&](Presence state, quirn::Duration ago) {
    return PresencePublishEntry{own, std::nullopt, std::nullopt, false, state, k_now - ago};
  };
  const Case cases[] = {
      {"a new entry", PresencePublishEntry{}, own, Presence::Online, true},
      {"in flight", in_flight(own), own, Presence::Offline, false},
      {"online confirmed 19 s ago", confirmed(Presence::Online, 19s), own, Presence::Online, false},
      {"online confirmed 20 s ago", confirmed(Presence::Online, 20s), own, Presence::Online, true},
      {"offline confirmed long ago", confirmed(Presence::Offline, 1h), own, Presence::Offline, false},
      {"offline confirmed, now online", confirmed(Presence::Offline, 1s), own, Presence::Online, true},
      {"online attempted 1.9 s ago", attempted(Presence::Online, 1900ms), own, Presence::Online, false},
      {"online attempted 2 s ago", attempted(Presence::Online, 2s), own, Presence::Online, true},
      {"online attempted 1 s ago, now offline", attempted(Presence::Online, 1s), own, Presence::Offline, true},
      {"attempt in the future (clock back)", attempted(Presence::Online, -10s), own, Presence::Online, false},
      {"confirmed in the future (clock back)", confirmed(Presence::Online, -30s), own, Presence::Online, false},
      {"in flight for another session", in_flight(other), own,
       Presence::Offline, true},
      {"offline confirmed for another session", PresencePublishEntry{other, Presence::Offline, k_now, false,
                                                                     Presence::Offline, k_now},
       own, Presence::Offline, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check changes the entry it is given, so it works on a copy and the table stays constant.
    PresencePublishEntry entry = c.entry;
    // Read before the call, because the call may rewrite both the mark and the session id.
    const bool was_in_flight = entry.in_flight && entry.session_id == c.session;
    // The check also claims the send: when it answers true, it has already marked the entry in
    // flight and stored the attempted state and time. Asking twice in a row therefore cannot give
    // two sends.
    EXPECT_EQ(presence_send_due(entry, c.session, c.state, k_now), c.sent);
    // The entry belongs to the asking session afterwards even if nothing is sent. An entry of
    // another session starts afresh, so neither its in-flight mark nor its confirmed offline holds
    // the new session back.
    EXPECT_EQ(entry.session_id, c.session);
    if (c.sent) {
      EXPECT_TRUE(entry.in_flight);
      EXPECT_EQ(entry.attempted_state, c.state);
      EXPECT_EQ(entry.attempted_at, k_now);
    } else {
      EXPECT_EQ(entry.in_flight, was_in_flight);
    }
  }
}

// A result may arrive after the user signed out or signed in again. It is applied only when the
// entry still exists and names the session that sent it; otherwise it is dropped and a newer
// publish in flight keeps its mark.
TEST(PresenceResult, SettlesOnlyItsOwnSessionsEntry) {
  const auto session = testing::test_session();
  const auto key = session->account_key();
  struct Case {
    const char* name;
    bool has_entry;
    protocol::Uuid entry_session;
    bool accepted;
    PresenceSettled settled;
    bool in_flight_after;
    std::optional<Presence> published;
  };
  const Case cases[] = {
      {"entry removed (signed out of that server)", false, uuid(testing::k_session_id), true,
       PresenceSettled::Dropped, false, std::nullopt},
      {"entry of another session", true, uuid(k_other_session), true, PresenceSettled::Dropped, true, Presence::Online},
      {"entry of no session", true, protocol::Uuid{}, true, PresenceSettled::Dropped, true, Presence::Online},
      {"refused", true, uuid(testing::k_session_id), false, PresenceSettled::Failed, false, Presence::Online},
      {"accepted", true, uuid(testing::k_session_id), true, PresenceSettled::Accepted, false, Presence::Offline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PresencePublish publish;
    if (c.has_entry) {
      // The entry before the result: online accepted 60 s ago, and an offline sent 1 s ago that is
      // still in flight. Each outcome leaves a different mix of these values behind.
      publish.emplace_back(key, PresencePublishEntry{c.entry_session, Presence::Online, k_now - 60s, true,
                                                     Presence::Offline, k_now - 1s});
    }
    const PresencePublished published{key, session, Presence::Offline, true};
    EXPECT_EQ(settle_presence_publish(publish, published, c.accepted, k_now), c.settled);
    if (!c.has_entry) {
      EXPECT_TRUE(publish.empty());
      // Without an entry the list must stay empty, and front() below may not be called on an empty
      // list.
      continue;
    }
    const PresencePublishEntry& entry = publish.front().second;
    EXPECT_EQ(entry.in_flight, c.in_flight_after);
    EXPECT_EQ(entry.published_state, c.published);
    // Only an accepted result moves the time to k_now. A refusal clears the in-flight mark but
    // keeps the older accepted state and its time, so the state can be tried again.
    EXPECT_EQ(entry.published_at, c.settled == PresenceSettled::Accepted ? k_now : k_now - 60s);
  }
}

// --- Against the loopback chat service ---

/// The online root view in a headless window, publishing its presence as
/// the program does, signed in from a saved sign-in against the fake chat
/// service.
struct PresenceScreen : ChainFixture {
  // The service is built on the fixture's server, which exists by now because the base class is
  // constructed first.
  FakeChatService chats{*server, std::string(testing::k_account)};
  // Filled by sign_in(), so that a test can prepare the service beforehand. As the last member it
  // is destroyed first, while the service and the server are still there.
  std::optional<quirn::TestWindow> window;

  // Both capabilities are announced: without the batch details no presence entry is made, and
  // without active presence an idle publish would not ask to keep the desktop activity.
  PresenceScreen() : ChainFixture(testing::DirectRoutes::FromTest) {
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "account.active_presence"})}});
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
    server->route("GET", "/api/v1/chat/wait", {.stall = true});
  }

  // Publishing is enabled while the window is being opened and the focus is noted before begin(),
  // so the first presence after the sign-in is already online. The saved sign-in has to be stored
  // under this connection's key before begin() as well.
  void sign_in() {
    window.emplace(open_online_window(
        {}, [](ChatPreview& preview) { message_tools::server::enable_presence_publishing(preview); }));
    // The window is shown and gains the focus before the session starts.
    update([](ChatPreview& v, ViewContext& cx) { message_tools::server::note_presence_window(v, true, true, cx); });
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
  }

  /// The publishing entry of the signed-in server, once no publish is in
  /// flight and it holds `state` as accepted.
  void wait_published(Presence state, std::string_view what) {
    // The platform is run inside the condition, because the reply is handled on its queue and the
    // entry would otherwise not change while waiting. An entry that already holds the wanted state
    // satisfies this at once, so a test expecting a repeat has to call wait_signals first.
    testing::wait_real(
        [&] {
          platform->run_until_idle();
          const ChatPreview& v = read();
          if (!v.online || !v.online->session || !v.message_tools) return false;
          for (const auto& [key, entry] : v.message_tools->server->presence_publish) {
            if (key == v.online->session->account_key()) return !entry.in_flight && entry.published_state == state;
          }
          // No entry for the signed-in account yet means keep waiting, not failure.
          return false;
        },
        what);
  }
  /// Waits until the service has seen `count` presence signals.
  void wait_signals(std::size_t count) {
    // Returns as soon as at least this many signals have arrived since the start of the test.
    // Tests that must rule out extra signals check the exact number themselves.
    testing::wait_real(
        [&] {
          platform->run_until_idle();
          return chats.presence_signals().size() >= count;
        },
        "the presence signals at the service");
  }
  [[nodiscard]] std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& signal : chats.presence_signals()) out.push_back(signal.state);
    return out;
  }
};

// When a presence drops the desktop activity, the local record of what was published must go too,
// or it would claim something the server no longer shows. That holds only if the record belongs to
// the same session and the presence really dropped the activity.
TEST(PresenceResult, ADroppedActivityIsForgottenOnlyByItsSessionsRecord) {
  const auto session = testing::test_session();
  const auto key = session->account_key();
  struct Case {
    const char* name;
    bool drops;
    std::optional<protocol::Uuid> record_session;  ///< none: no record
    bool forgotten;
  };
  const Case cases[] = {
      {"its session's record", true, uuid(testing::k_session_id), true},
      {"another session's record", true, uuid(k_other_session), false},
      {"a record of no session", true, protocol::Uuid{}, false},
      {"no record", true, std::nullopt, false},
      {"a publish that kept the activity", false, uuid(testing::k_session_id), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    activity::ActivityState state;
    if (c.record_session) {
      activity::ScopeActivities& scope = state.scopes.emplace_back(key, activity::ScopeActivities{}).second;
      scope.session_id = *c.record_session;
      // The content does not matter to this test; what is checked is whether the optional still
      // holds a value.
      scope.published = client_core::message_actions::PublishedActivity{nullptr, {}};
    }
    state.last_request_start = k_now - 2s;
    activity::forget_published_activity(state, PresencePublished{key, session, Presence::Offline, c.drops});
    // The time of the last request is cleared together with the record, or both are kept.
    EXPECT_EQ(state.last_request_start.has_value(), !c.forgotten);
    if (c.record_session) {
      EXPECT_EQ(state.scopes.front().second.published.has_value(), !c.forgotten);
    }
  }
}

TEST(PresenceOnline, OnlineThenOfflineAfterTwoMinutesWithoutInputAndNotAgain) {
  PresenceScreen screen;
  screen.sign_in();
  // The server's features start the publishing: the user is present.
  screen.wait_published(Presence::Online, "the online presence accepted");
  EXPECT_EQ(screen.states(), std::vector<std::string>{"online"});
  // An online presence does not ask the server to keep the desktop activity; the offline one
  // further down does.
  EXPECT_FALSE(screen.chats.presence_signals().front().preserve_desktop_activity);

  // 119 s on, the focus goes: still present, and within the focus grace.
  // (The confirmed online is older than 20 s, so it goes out once more.)
  screen.platform->advance_clock(119s);
  screen.update(
      [](ChatPreview& v, ViewContext& cx) { message_tools::server::note_presence_window(v, true, false, cx); });
  // The entry already says online from the first publish, so waiting for the state alone would
  // return before the second signal was sent.
  screen.wait_signals(2);
  screen.wait_published(Presence::Online, "the repeated online presence accepted");
  EXPECT_EQ(screen.states(), (std::vector<std::string>{"online", "online"}));

  // 120 s after the last input the next publish, a focus change, says offline
  // and keeps the published desktop activity (the server announced it).
  screen.platform->advance_clock(1s);
  // The window is reported hidden as well. Focus was lost only 1 s ago, within the 3 s grace that
  // a visible window gets.
  screen.update(
      [](ChatPreview& v, ViewContext& cx) { message_tools::server::note_presence_window(v, false, false, cx); });
  screen.wait_published(Presence::Offline, "the offline presence accepted");
  ASSERT_EQ(screen.states(), (std::vector<std::string>{"online", "online", "offline"}));
  EXPECT_TRUE(screen.chats.presence_signals().back().preserve_desktop_activity);

  // A confirmed offline is never sent again.
  for (const quirn::Duration step : {1s, 30s, 600s}) {
    // The steps add up to 631 s, far past both the 20 s repeat and the 2 s wait, so a repeat that
    // depended on time alone would show here.
    screen.platform->advance_clock(step);
    screen.update(
        [](ChatPreview& v, ViewContext& cx) { message_tools::server::note_presence_window(v, true, false, cx); });
    screen.platform->run_until_idle();
  }
  EXPECT_EQ(screen.chats.presence_signals().size(), 3U);

  // The first input after that publishes online at once.
  screen.update(
      [](ChatPreview& v, ViewContext& cx) { message_tools::server::note_presence_window(v, true, true, cx); });
  screen.wait_published(Presence::Online, "online again after an input");
  EXPECT_EQ(screen.states().back(), "online");
  EXPECT_NE(screen.online().session, nullptr);
}

// A connected call keeps the user online without input; the end of the
// call lets the two minutes without input count again.
TEST(PresenceOnline, AConnectedCallKeepsTheUserOnline) {
  PresenceScreen screen;
  screen.sign_in();
  screen.wait_published(Presence::Online, "the online presence accepted");
  screen.update([](ChatPreview& v, ViewContext&) {
    // The call surface may not have been created yet, so it is made on demand. The test then sets
    // both the call view in its connected phase and the joined room, instead of running a real
    // call.
    calls::CallSurfaceState& state = v.call_surface_state ? *v.call_surface_state : v.call_surface_state.emplace();
    calls::CallView& call = state.call_view.emplace();
    call.kind = calls::k_call_kind_room;
    call.phase = calls::CallPhase::InCall;
    call.chat_index = 99;  // not the open chat: the surface is not drawn
    state.joined_room.emplace();
  });
  // 121 s without input would be offline without the call.
  screen.platform->advance_clock(121s);
  screen.update(
      [](ChatPreview& v, ViewContext& cx) { message_tools::server::note_presence_window(v, true, false, cx); });
  // As in the test before, the state is online already, so the second signal is awaited first.
  screen.wait_signals(2);
  screen.wait_published(Presence::Online, "online in the call");
  for (const std::string& state : screen.states()) EXPECT_EQ(state, "online");
  // The call is removed in the same update that notes the window change, and before it, so the
  // publish this triggers already sees no call.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->joined_room.reset();
    v.call_surface_state->clear_call_view();
    message_tools::server::note_presence_window(v, false, false, cx);
  });
  screen.wait_published(Presence::Offline, "offline once the call ended");
  EXPECT_EQ(screen.states().back(), "offline");
}

// Each server has an entry of its own with its own waits, so a refusal by one neither delays the
// other nor makes it send again.
TEST(PresenceOnline, TwoServersGetTheirOwnEntriesAndARefusalDoesNotLoop) {
  PresenceScreen screen;
  screen.sign_in();
  screen.wait_published(Presence::Online, "the online presence accepted");
  // The community list is served by another account's session (the same
  // loopback service answers for it).
  const auto community = session_of(screen.origin(), k_other_account, k_other_session);
  // The refusal is used up by one signal: the third signal below is accepted without another call
  // here.
  screen.chats.refuse_signals(500);
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The capability is entered by hand for the community account, since without it
    // presence_entry_for would give no entry for that session.
    v.message_tools->capability_sets.batch_details.insert(community->account_key());
    v.online->community_session = community;
    message_tools::server::publish_presence(v, cx);
  });
  // Only the community server's entry was due: the signed-in one is confirmed.
  screen.wait_signals(2);
  // Returns a copy, so the caller does not hold a reference into the list while the platform runs
  // and may change it.
  auto community_entry = [&]() -> std::optional<PresencePublishEntry> {
    for (const auto& [key, entry] : screen.read().message_tools->server->presence_publish) {
      if (key == community->account_key()) return entry;
    }
    return std::nullopt;
  };
  testing::wait_real(
      [&] {
        screen.platform->run_until_idle();
        const auto entry = community_entry();
        return entry && !entry->in_flight;
      },
      "the refused publish of the community server settled");
  EXPECT_EQ(screen.read().message_tools->server->presence_publish.size(), 2U);
  // Nothing was ever accepted for this server, so the refused attempt must leave the accepted
  // state empty rather than record online.
  EXPECT_FALSE(community_entry()->published_state.has_value());
  // A refusal starts nothing by itself, and within 2 s nothing goes again.
  screen.update([](ChatPreview& v, ViewContext& cx) { message_tools::server::publish_presence(v, cx); });
  screen.platform->run_until_idle();
  EXPECT_EQ(screen.chats.presence_signals().size(), 2U);
  // After 2 s the same state goes again; both servers are past their
  // throttles only for the community one (the other is confirmed < 20 s).
  screen.platform->advance_clock(2s);
  // Only the community entry is due: its last attempt is 2 s old, while the signed-in server's
  // online was accepted less than 20 s ago. One more signal makes three in all.
  screen.update([](ChatPreview& v, ViewContext& cx) { message_tools::server::publish_presence(v, cx); });
  screen.wait_signals(3);
  testing::wait_real(
      [&] {
        screen.platform->run_until_idle();
        const auto entry = community_entry();
        return entry && entry->published_state == Presence::Online && !entry->in_flight;
      },
      "the community server's online accepted");
  EXPECT_EQ(screen.chats.presence_signals().size(), 3U);
}

// A 401 answer to either kind of signal must end the session with the message for the user. The
// two kinds run in turn, each on a fresh screen.
TEST(PresenceOnline, LostAuthorisationOfAPresenceOrTypingSignalEndsTheSession) {
  for (const bool typing : {false, true}) {
    SCOPED_TRACE(typing ? "typing" : "presence");
    PresenceScreen screen;
    const std::string peer = "00000000-0000-4000-8000-000000000005";
    screen.chats.deliver(screen.chats.add_conversation({.id = peer, .username = "dina"}), peer, "привет");
    screen.sign_in();
    screen.wait_published(Presence::Online, "the online presence accepted");
    screen.run_until([](const OnlineState&) { return true; });
    testing::wait_real(
        [&] {
          // The list holds the account's own chat and the peer's, hence two; the typing case looks
          // for the second one by its properties.
          screen.platform->run_until_idle();
          return screen.read().chats.size() >= 2;
        },
        "the peer's chat in the list");
    if (typing) {
      // The presence ticker repeats the confirmed presence within these 30 s;
      // that one is let through, so that the refused signal is the typing one.
      screen.platform->advance_clock(30s);
      // At least two signals and nothing in flight means that the repeat was sent and answered.
      // Only then is the refusal set up, otherwise the presence would use it up.
      testing::wait_real(
          [&] {
            screen.platform->run_until_idle();
            const auto& entries = screen.read().message_tools->server->presence_publish;
            return screen.chats.presence_signals().size() >= 2 &&
                   std::ranges::none_of(entries, [](const auto& entry) { return entry.second.in_flight; });
          },
          "the ticker's repeated presence accepted");
      // Set only now, so that the next signal, the typing one, meets the refusal.
      screen.chats.refuse_signals(401);
    } else {
      // The ticker's repeat of the presence within these 30 s is refused.
      screen.chats.refuse_signals(401);
      screen.platform->advance_clock(30s);
    }
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      if (typing) {
        // The typing indicator of the peer's chat is withdrawn.
        std::size_t chat = 0;
        while (chat < v.chats.size() && !(v.chats[chat].direct && !v.chats[chat].favourites)) ++chat;
        // Inside the lambda a failed assertion leaves only the lambda, not the test; it still
        // prevents an access past the end of the list.
        ASSERT_LT(chat, v.chats.size());
        // Gives the chat a typing time 10 s in the past, so that there is an indicator for
        // stop_typing to withdraw.
        v.message_tools->typing[chat] = cx.app().foreground_executor().now() - 10s;
        direct_chats::stop_typing(v, chat, cx);
      } else {
        // Fresh activity first, then the publish, so that the state to send is online.
        note_presence_activity(v, cx);
        message_tools::server::publish_presence(v, cx);
      }
    });
    testing::wait_real(
        [&] {
          screen.platform->run_until_idle();
          return typing ? !screen.chats.typing_signals().empty() : screen.chats.presence_signals().size() >= 2;
        },
        "the refused signal at the service");
    if (typing) {
      const auto signals = screen.chats.typing_signals();
      // The signal must name the conversation of these two accounts and carry typing as false,
      // which shows that it is the withdrawal.
      EXPECT_EQ(signals.back().conversation, FakeChatService::conversation_key(testing::k_account, peer));
      EXPECT_FALSE(signals.back().typing);
    }
    screen.run_until([](const OnlineState& s) { return s.session == nullptr; });
    EXPECT_EQ(screen.online().sign_in_message, std::string("Сеанс завершён. Войдите снова."));
  }
}

// Runs many rounds of publishing with mixed refusals, focus changes and clock steps while the
// cores are busy, and bounds the number of requests in each round. A second request that slipped
// past the in-flight mark would break the bound.
TEST(PresenceOnline, StressPublishesAndResultsUnderBusyCoresNeverOverlap) {
  constexpr int k_rounds = 150;
  PresenceScreen screen;
  screen.sign_in();
  screen.wait_published(Presence::Online, "the online presence accepted");
  veska::testing::BusyCores busy;
  // A fixed seed makes the sequence of rounds the same in each run, so a failing round can be
  // repeated; the arithmetic wraps at 32 bits by design of unsigned integers.
  std::uint32_t seed = 2026;
  for (int round = 0; round < k_rounds; ++round) {
    // The multiplier and the increment are both odd, so the lowest bit flips each round: 2026 is
    // even, the first round's value is odd and advances the clock by 70 s, the next by 2 s, and so
    // on.
    seed = seed * 1664525U + 1013904223U;
    if (seed % 3 == 0) screen.chats.refuse_signals(500);
    // 2 s on and a focus change: a state is due whenever nothing is in flight.
    screen.platform->advance_clock(seed % 2 == 0 ? 2s : 70s);
    // The presence ticker's own publish within that time settles first, so
    // that the count below is the round's.
    testing::wait_real(
        [&] {
          screen.platform->run_until_idle();
          return std::ranges::none_of(screen.read().message_tools->server->presence_publish,
                                      [](const auto& entry) { return entry.second.in_flight; });
        },
        "the ticker's publish settled");
    // Taken from a higher bit, because the lowest one already picks the clock step and would tie
    // the focus to it.
    const bool focused = (seed >> 4) % 2 == 0;
    // Counted only after the earlier publish has settled, otherwise its signal could arrive later
    // and be charged to this round.
    const std::size_t before = screen.chats.presence_signals().size();
    bool in_flight = false;
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      message_tools::server::note_presence_window(v, true, focused, cx);
      // A second publish in the same breath never sends while one is in flight.
      message_tools::server::publish_presence(v, cx);
      // Looked up inside the same update, before the platform can run and settle the publish, so
      // it tells reliably whether this round sent something.
      for (const auto& [key, entry] : v.message_tools->server->presence_publish)
        in_flight = in_flight || entry.in_flight;
    });
    testing::wait_real(
        [&] {
          screen.platform->run_until_idle();
          for (const auto& [key, entry] : screen.read().message_tools->server->presence_publish) {
            if (entry.in_flight) return false;
          }
          return true;
        },
        "the round's publish settled");
    // One request a round at most, plus the republish of an accepted change.
    EXPECT_LE(screen.chats.presence_signals().size(), before + 2);
    // Nothing may be due in a round, for instance when the state is already confirmed; a signal is
    // required only if a publish was seen in flight.
    if (in_flight) {
      EXPECT_GE(screen.chats.presence_signals().size(), before + 1);
    }
  }
  // Refusals with status 500 must not end the session, unlike the 401 in the test above.
  EXPECT_NE(screen.online().session, nullptr);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::presence_publish_test
