// The chat upkeep of a signed-in view on the test clock: its pace, the
// stale areas refreshed together at their deadline, the polling pass, the
// loop's end with its view or its session, the watch interest built from the
// chat list, and the session-ending errors against the loopback service.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/ui_watch.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/fake_chat_service.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace chat_upkeep_test {

using namespace std::chrono_literals;
using testing::ChainFixture;
using testing::OnlineFixture;
using Step = UpkeepStep;

const protocol::Uuid k_peer = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000001").value();

TEST(ChatUpkeepPace, SleepFollowsTheModeTheOutboxAndTheSelectedHistory) {
  const quirn::Instant now{};
  const struct {
    const char* name;
    UpkeepPace pace;
    std::optional<quirn::Duration> due_in;  // the stale deadline, from now
    quirn::Duration sleep;
  } cases[] = {
      {"polling", {.synchronised = false, .chat_version = true}, std::nullopt, 2s},
      {"polling with areas due later", {.synchronised = false, .chat_version = true}, 1500ms, 2s},
      {"synchronised and idle", {.synchronised = true, .chat_version = true}, std::nullopt, 30s},
      {"synchronised, areas due", {.synchronised = true, .chat_version = true}, 1500ms, 1500ms},
      {"synchronised, deadline passed", {.synchronised = true, .chat_version = true}, -1s, 0s},
      {"no chat version yet", {.synchronised = true, .chat_version = false}, std::nullopt, 2s},
      {"messages wait in the outbox",
       {.synchronised = true, .chat_version = true, .outbox_waiting = true},
       std::nullopt,
       2s},
      {"selected history failed",
       {.synchronised = true, .chat_version = true, .selected_history_failed = true},
       std::nullopt,
       2s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<quirn::Instant> due = c.due_in ? std::optional(now + *c.due_in) : std::nullopt;
    EXPECT_EQ(upkeep_sleep(c.pace, due, now), c.sleep);
  }
}

/// A direct chat with the test peer, the favourites entry when `favourites`.
ChatEntry direct_chat(const protocol::Uuid& own, const protocol::Uuid& peer, bool favourites = false) {
  ChatEntry entry;
  entry.direct.emplace();
  entry.direct->first_member = own;
  entry.direct->second_member = favourites ? own : peer;
  entry.favourites = favourites;
  return entry;
}

/// An online view signed in with the test session (nothing answers at its
/// address), whose upkeep steps are traced with the time they ran at.
struct UpkeepFixture : OnlineFixture {
  std::vector<std::pair<std::chrono::milliseconds, Step>> trace;
  quirn::Instant start;
  std::unique_ptr<veska::testing::LoopbackServer> silent;

  UpkeepFixture() {
    open(ChatPreview::create_online(setup()));
    start = app->foreground_executor().now();
    update([this](ChatPreview& view, ViewContext&) {
      view.online->session = testing::test_session();
      view.upkeep_trace = [this](Step step) { trace.emplace_back(elapsed(), step); };
      // A picture version batch counts as running: the polls start none,
      // whose failed answer would mark the avatars stale at a time of its
      // own.
      view.profiles->avatars.batch_running = true;
    });
  }
  ~UpkeepFixture() {
    if (silent) silent->stop();
  }
  UpkeepFixture(const UpkeepFixture&) = delete;
  UpkeepFixture& operator=(const UpkeepFixture&) = delete;
  /// Points the session at a service that takes every request and answers
  /// none while the test runs: a failed answer coming back (which marks its
  /// area again) cannot slip between the loop's steps and the test's checks.
  void hold_answers() {
    silent = veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::Off).value();
    silent->handle_unrouted([](const veska::testing::RecordedRequest&, veska::testing::PendingAnswer answer) {
      (void)answer.answer(veska::testing::Response{.stall = true});
    });
    update([this](ChatPreview& view, ViewContext&) {
      view.online->session = testing::test_session(silent->base_url() + "/");
    });
  }
  [[nodiscard]] std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(app->foreground_executor().now() - start);
  }
  /// A running synchronisation that has applied its first snapshot.
  void synchronise() {
    update([](ChatPreview& view, ViewContext&) {
      view.online->chat_sync.start_run().last_snapshot = client_core::chat_sync::UiVersion{};
    });
  }
  void start_loop() {
    update([](ChatPreview& view, ViewContext& cx) { online::ensure_upkeep_loop(view, cx); });
    platform->run_until_idle();
  }
  /// Moves the clock to `when` after the start and runs what is due.
  void at(std::chrono::milliseconds when) {
    clock->advance(start + when - app->foreground_executor().now());
    platform->run_until_idle();
  }
  void mark(SyncArea area) {
    update([area](ChatPreview& view, ViewContext& cx) { online::mark_sync_area_stale(view, cx, area); });
    platform->run_until_idle();
  }
  /// The traced steps that are not part of every tick.
  [[nodiscard]] std::vector<std::pair<std::chrono::milliseconds, Step>> area_steps() const {
    std::vector<std::pair<std::chrono::milliseconds, Step>> out;
    for (const auto& item : trace) {
      const Step step = item.second;
      if (step != Step::RefreshCommunitiesWhenDue && step != Step::RefreshDesktopActivity &&
          step != Step::ResumeDirectWork) {
        out.push_back(item);
      }
    }
    return out;
  }
  [[nodiscard]] std::vector<std::chrono::milliseconds> tick_times() const {
    std::vector<std::chrono::milliseconds> out;
    for (const auto& [when, step] : trace) {
      if (step == Step::RefreshCommunitiesWhenDue) out.push_back(when);
    }
    return out;
  }
};

TEST(ChatUpkeepLoop, AreasMarkedWithinASecondAreRefreshedInOneTickAtTheFirstMarksDeadline) {
  UpkeepFixture fx;
  fx.hold_answers();
  fx.synchronise();
  fx.start_loop();
  fx.at(500ms);
  fx.mark(SyncArea::Drafts);
  fx.at(1300ms);
  fx.mark(SyncArea::DirectChanges);
  // The second mark joins the batch: the deadline stays 2 s after the first.
  const ChatSyncRun* run = fx.online().chat_sync.run();
  ASSERT_TRUE(run->stale_areas_due.has_value());
  EXPECT_EQ(*run->stale_areas_due - fx.start, 2500ms);
  fx.at(2499ms);
  EXPECT_TRUE(fx.area_steps().empty());
  fx.at(2500ms);
  using Traced = std::pair<std::chrono::milliseconds, Step>;
  EXPECT_EQ(fx.area_steps(), (std::vector<Traced>{{2500ms, Step::FetchDmChanges}, {2500ms, Step::SyncDraftsNow}}));
  EXPECT_TRUE(fx.online().chat_sync.run()->stale_areas.empty());
  EXPECT_FALSE(fx.online().chat_sync.run()->stale_areas_due.has_value());
  // The first mark woke the loop at once; without a chat version it keeps
  // the 2-second pace otherwise.
  EXPECT_EQ(fx.tick_times(), (std::vector<std::chrono::milliseconds>{0ms, 500ms, 2500ms}));
  // Each synchronised tick refreshes the communities, the activity and the
  // outbox, in that order.
  EXPECT_EQ(std::vector<Traced>(fx.trace.begin(), fx.trace.begin() + 3),
            (std::vector<Traced>{{0ms, Step::RefreshCommunitiesWhenDue},
                                 {0ms, Step::RefreshDesktopActivity},
                                 {0ms, Step::ResumeDirectWork}}));
}

TEST(ChatUpkeepLoop, WithoutLiveSynchronisationEveryTickPollsEverythingInOrder) {
  UpkeepFixture fx;
  fx.update([](ChatPreview& view, ViewContext&) {
    view.chats.push_back(direct_chat(view.online->session->account_id(), k_peer));
    view.selected_chat = 0;
    // A run without its first snapshot is not live yet.
    view.online->chat_sync.start_run();
  });
  // A failed answer would be asked again at a time of its own.
  fx.hold_answers();
  fx.start_loop();
  // Marks wait for the live synchronisation; the pace stays 2 s.
  fx.mark(SyncArea::Drafts);
  fx.at(2000ms);
  fx.at(3999ms);
  const std::vector<Step> pass = {Step::SendReadingState,       Step::RefreshVoiceMessagePolicy,
                                  Step::FetchDmChanges,         Step::RefreshReactionInbox,
                                  Step::RefreshScheduledCount,  Step::StartBatchRefresh,
                                  Step::RefreshDesktopActivity, Step::SyncDraftsWhenDue,
                                  Step::RefreshCommunitiesWhenDue, Step::LoadMissingAvatars};
  std::vector<std::pair<std::chrono::milliseconds, Step>> expected;
  for (const auto when : {0ms, 0ms, 2000ms}) {
    for (const Step step : pass) expected.emplace_back(when, step);
  }
  // The mark woke the loop once at the start; no area was refreshed.
  EXPECT_EQ(fx.trace, expected);
  EXPECT_EQ(fx.online().chat_sync.run()->stale_areas, std::set<SyncArea>{SyncArea::Drafts});
  // Nothing needs prefetching: the batch refresh started nothing.
  EXPECT_FALSE(fx.read().message_tools->batch_refresh_in_flight);
}

TEST(ChatUpkeepLoop, AReleasedViewEndsTheLoop) {
  UpkeepFixture fx;
  fx.synchronise();
  fx.start_loop();
  const std::size_t traced = fx.trace.size();
  ASSERT_GT(traced, 0U);
  fx.view.reset();
  fx.at(120s);
  EXPECT_EQ(fx.trace.size(), traced);
}

TEST(ChatUpkeepLoop, EndingOrReplacingTheSessionDropsTheLoop) {
  testing::LocalAppData folders;
  const struct {
    const char* name;
    void (*end)(ChatPreview&, ViewContext&);
  } cases[] = {
      {"return to sign-in",
       [](ChatPreview& view, ViewContext& cx) { online::return_to_sign_in(view, cx, std::nullopt); }},
      {"a new binding",
       [](ChatPreview& view, ViewContext& cx) { online::start_installation_binding(view, cx, false); }},
      {"a new session",
       [](ChatPreview& view, ViewContext& cx) {
         online::install_session(view, cx, *testing::test_session(), std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpkeepFixture fx;
    fx.update([&](ChatPreview& view, ViewContext&) {
      view.online->bound_installation = BoundInstallation{"Veska/session/v1/test", folders.installations(),
                                                          std::string(64, 'a')};
    });
    fx.synchronise();
    fx.start_loop();
    const std::size_t traced = fx.trace.size();
    fx.update([&](ChatPreview& view, ViewContext& cx) { c.end(view, cx); });
    EXPECT_FALSE(fx.online().upkeep_loop.is_spawned());
    // A cancelled loop ticks no more.
    fx.at(60s);
    EXPECT_EQ(fx.trace.size(), traced);
  }
}

TEST(ChatUpkeepAreas, EachDueAreaRunsItsRowOfTheTable) {
  const struct {
    const char* name;
    SyncArea area;
    bool busy;  // the area's load is in flight (its list is busy)
    Step step;
  } cases[] = {
      {"direct changes", SyncArea::DirectChanges, false, Step::FetchDmChanges},
      {"reaction inbox", SyncArea::ReactionInbox, false, Step::RefreshReactionInbox},
      {"reaction inbox in flight", SyncArea::ReactionInbox, true, Step::MarkReactionInboxPending},
      {"reading state", SyncArea::ReadingState, false, Step::RefreshSelectedReadingState},
      {"scheduled count", SyncArea::ScheduledCount, false, Step::RefreshScheduledCount},
      {"scheduled list busy", SyncArea::ScheduledCount, true, Step::MarkScheduledCountStale},
      {"drafts", SyncArea::Drafts, false, Step::SyncDraftsNow},
      {"avatars", SyncArea::Avatars, false, Step::LoadMissingAvatars},
      {"avatars in flight", SyncArea::Avatars, true, Step::MarkAvatarsPending},
      {"peer activities", SyncArea::PeerActivities, false, Step::RefreshPeerActivities},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpkeepFixture fx;
    fx.synchronise();
    const quirn::Instant later = fx.start + 10s;
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      MessageTools& tools = *view.message_tools;
      tools.reaction_inbox_in_flight = c.busy;
      if (c.busy) {
        testing::show_scheduled_queue(view, 0, cx);
        tools.scheduled_queue->busy = true;
      }
      tools.scheduled_refresh_deadline = std::pair{std::size_t{0}, later};
      view.profiles->avatars.batch_running = c.busy;
      view.profiles->avatars.next_refresh = later;
      view.upkeep_marks.peer_activity_due = later;
      direct_chats::refresh_stale_area(view, c.area, cx);
    });
    EXPECT_EQ(fx.trace, (std::vector<std::pair<std::chrono::milliseconds, Step>>{{0ms, c.step}}));
    const ChatPreview& view = fx.read();
    switch (c.area) {
      case SyncArea::ReactionInbox:
        EXPECT_EQ(view.message_tools->reaction_inbox_refresh_pending, c.busy);
        break;
      case SyncArea::ScheduledCount:
        EXPECT_FALSE(view.message_tools->scheduled_refresh_deadline.has_value());
        // A busy list has the count marked stale again, due 2 s later.
        EXPECT_EQ(fx.online().chat_sync.run()->stale_areas.contains(SyncArea::ScheduledCount), c.busy);
        break;
      case SyncArea::Avatars:
        // The throttle is cleared: a running batch is asked once more,
        // else a new one starts at once and throttles the next 30 s.
        EXPECT_EQ(view.profiles->avatars.refresh_again, c.busy);
        if (c.busy) {
          EXPECT_FALSE(view.profiles->avatars.next_refresh.has_value());
        } else {
          EXPECT_TRUE(view.profiles->avatars.batch_running);
          EXPECT_EQ(view.profiles->avatars.next_refresh, std::optional(fx.start + 30s));
        }
        break;
      case SyncArea::PeerActivities:
        EXPECT_FALSE(view.upkeep_marks.peer_activity_due.has_value());
        EXPECT_TRUE(view.upkeep_marks.peer_activity_refresh);
        break;
      default: break;
    }
  }
}

TEST(ChatUpkeepPace, TheOutboxAndAFailedSelectedHistoryKeepTheQuickPace) {
  const struct {
    const char* name;
    bool queued;
    bool latest_due;
    bool latest_loading;
    bool outbox_waiting;
    bool history_failed;
  } cases[] = {
      {"nothing waits", false, false, false, false, false},
      {"a queued message", true, false, false, true, false},
      {"newest page failed", false, true, false, false, true},
      {"newest page failed, loading again", false, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpkeepFixture fx;
    fx.synchronise();
    fx.update([&](ChatPreview& view, ViewContext&) {
      view.chats.push_back(direct_chat(view.online->session->account_id(), k_peer));
      view.selected_chat = 0;
      view.chats[0].direct->latest_due = c.latest_due;
      view.chats[0].direct->latest_loading = c.latest_loading;
      if (c.queued) view.online->outgoing_queue.emplace_back();
    });
    const UpkeepPace pace = direct_chats::upkeep_pace(fx.read());
    EXPECT_TRUE(pace.synchronised);
    EXPECT_EQ(pace.outbox_waiting, c.outbox_waiting);
    EXPECT_EQ(pace.selected_history_failed, c.history_failed);
  }
}

quirn::Task<void> count_interest_wakes(client_core::chat_sync::InterestWatch::Receiver receiver, int& wakes) {
  for (;;) {
    // g++12: the pollable is a named local, not a temporary inside co_await.
    auto changed = receiver.changed();
    const bool more = co_await changed;
    if (!more) co_return;
    receiver.get_and_mark_seen();
    ++wakes;
  }
}

TEST(ChatUpkeepInterest, TheSameInterestPublishedTwiceWakesTheSyncTaskOnce) {
  UpkeepFixture fx;
  int wakes = 0;
  std::optional<client_core::chat_sync::InterestWatch::Receiver> receiver;
  fx.update([&](ChatPreview& view, ViewContext&) {
    auto [sender, rx] = client_core::chat_sync::InterestWatch::channel(direct_chats::watch_interest(view));
    view.online->chat_sync.start_run().interest.emplace(std::move(sender));
    receiver.emplace(std::move(rx));
  });
  quirn::Task<void> counter = fx.app->foreground_executor().spawn(count_interest_wakes(*receiver, wakes));
  fx.platform->run_until_idle();
  const auto publish = [&] {
    fx.update([](ChatPreview& view, ViewContext& cx) { direct_chats::publish_watch_interest(view, cx); });
    fx.platform->run_until_idle();
  };
  // The chat list gains "Избранное" and a conversation, which is selected.
  fx.update([](ChatPreview& view, ViewContext&) {
    const protocol::Uuid own = view.online->session->account_id();
    view.chats.push_back(direct_chat(own, own, true));
    view.chats.push_back(direct_chat(own, k_peer));
    view.selected_chat = 1;
  });
  publish();
  publish();
  EXPECT_EQ(wakes, 1);
  const client_core::chat_sync::SyncInterest interest = receiver->get();
  EXPECT_EQ(interest.peers, std::vector<protocol::Uuid>{k_peer});
  ASSERT_EQ(interest.threads.size(), 2U);
  EXPECT_EQ(interest.call_peer, std::optional<protocol::Uuid>(k_peer));
  ASSERT_TRUE(interest.active.has_value());
  // Another selection is another interest.
  fx.update([](ChatPreview& view, ViewContext&) { view.selected_chat = 0; });
  publish();
  publish();
  EXPECT_EQ(wakes, 2);
  EXPECT_FALSE(receiver->get().call_peer.has_value());
}

TEST(ChatUpkeepInterest, RoomsAndCommunitiesOfTheSessionAreWatchedAndLocalChatsAreNot) {
  UpkeepFixture fx;
  const protocol::Uuid room = protocol::Uuid::parse("dddddddd-0000-4000-8000-000000000001").value();
  const protocol::Uuid member = protocol::Uuid::parse("eeeeeeee-0000-4000-8000-000000000001").value();
  const protocol::Uuid hidden_member = protocol::Uuid::parse("eeeeeeee-0000-4000-8000-000000000002").value();
  const client_core::session::AccountKey key = fx.read().online->session->account_key();
  const auto community = [&](std::uint8_t id, bool hidden, const protocol::Uuid& account) {
    CommunityEntry entry;
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = id;
    entry.community_id = protocol::Uuid(bytes);
    entry.hidden = hidden;
    entry.server_key = key;
    MemberEntry listed;
    listed.account_id = account;
    entry.members.push_back(std::move(listed));
    return entry;
  };
  fx.update([&](ChatPreview& view, ViewContext&) {
    view.communities.push_back(community(1, false, member));
    view.communities.push_back(community(2, true, hidden_member));
    RoomEntry room_entry;
    room_entry.server_room = room.to_string();
    room_entry.chat_index = 1;
    view.communities[0].rooms.push_back(std::move(room_entry));
    // A chat of the local example, then the room's chat, which is selected.
    view.chats.emplace_back();
    ChatEntry room_chat;
    room_chat.room = RoomLink{0, 0};
    view.chats.push_back(std::move(room_chat));
    view.selected_chat = 1;
    view.selected_community = 0;
  });
  const client_core::chat_sync::SyncInterest interest = direct_chats::watch_interest(fx.read());
  EXPECT_EQ(interest.rooms, std::vector<protocol::Uuid>{room});
  ASSERT_EQ(interest.threads.size(), 1U);
  EXPECT_EQ(interest.threads[0].room, room);
  EXPECT_EQ(interest.active, std::optional(client_core::message_actions::ForwardThread::room(room)));
  const protocol::Uuid own = fx.read().online->session->account_id();
  std::vector<protocol::Uuid> profiles = {own, member};
  std::sort(profiles.begin(), profiles.end());
  EXPECT_EQ(interest.profiles, profiles);
}

TEST(ChatUpkeepSessionEnd, OnlyRefusalsOfTheSessionEndItWithTheirOwnTexts) {
  const struct {
    const char* name;
    client_core::ClientError error;
    std::optional<std::string_view> text;  // none: the session goes on
  } cases[] = {
      {"HTTP 401", client_core::ClientError::status(401), "Сеанс завершён. Войдите снова."},
      {"HTTP 403", client_core::ClientError::status(403), std::nullopt},
      {"installation changed", client_core::ClientError::different_installation(),
       "По этому адресу изменилась установка."},
      {"saved sign-in unreadable", client_core::ClientError::invalid_saved_session(),
       "Сохранённый вход недействителен. Войдите снова."},
      {"server unreachable", client_core::ClientError::status(503), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainFixture fx;
    fx.server->route("POST", "/api/v1/chat/ui/wait", {.stall = true});
    fx.write_last_origin_file(fx.origin());
    fx.open_online();
    fx.save_sign_in(std::string(k_session_target_prefix) +
                    session_key(fx.folders.installations(), fx.connection()).value());
    fx.begin();
    fx.run_until([](const OnlineState& s) {
      return s.session != nullptr && s.results_handled >= 6 && s.upkeep_loop.is_spawned();
    });
    bool ended = false;
    fx.update(
        [&](ChatPreview& view, ViewContext& cx) { ended = online::end_session_on_auth_error(view, c.error, cx); });
    EXPECT_EQ(ended, c.text.has_value());
    if (!c.text) {
      EXPECT_NE(fx.online().session, nullptr);
      EXPECT_TRUE(fx.online().upkeep_loop.is_spawned());
      EXPECT_EQ(fx.store->calls(client_core::FakeCredentialStore::Operation::Remove), 0U);
    } else {
      EXPECT_EQ(fx.online().session, nullptr);
      EXPECT_FALSE(fx.online().upkeep_loop.is_spawned());
      // The saved sign-in is removed, and the text stays on the sign-in screen.
      fx.run_until([&](const OnlineState& s) {
        return !s.sign_in_in_flight && fx.store->calls(client_core::FakeCredentialStore::Operation::Remove) == 1U;
      });
      EXPECT_EQ(fx.online().sign_in_message, std::optional<std::string>(std::string(*c.text)));
    }
    fx.server->release_stalls();
  }
}

// A server without live synchronisation: the polling pass asks every
// followed conversation's activity at once, and what comes back shows in
// the chat list; the next pass asks again, so a peer who stops typing stops
// showing it.
TEST(ChatUpkeepBatchRefresh, WithoutLiveSynchronisationThePeersTypingShowsFromThePolls) {
  ChainFixture fx(testing::DirectRoutes::FromTest);
  veska::testing::FakeChatService chats{*fx.server, std::string(testing::k_account)};
  fx.server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json({"messages.batch_details"})}});
  chats.serve_interface_routes();
  chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
  const std::string anna =
      chats.add_conversation({.id = testing::person_id(1), .username = "anna", .display_name = "Анна"});
  const std::string boris =
      chats.add_conversation({.id = testing::person_id(2), .username = "boris", .display_name = "Борис"});
  // A conversation is listed once it holds a message.
  chats.deliver(anna, testing::person_id(1), "привет");
  chats.deliver(boris, testing::person_id(2), "здравствуй");
  chats.set_peer_live(anna, {.presence = "online", .typing = true});
  std::optional<quirn::TestWindow> window(fx.open_online_window());
  fx.save_sign_in(std::string(k_session_target_prefix) +
                  session_key(fx.folders.installations(), fx.connection()).value());
  fx.begin();
  fx.run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
  const auto activity_hits = [&](const std::string& conversation) {
    const std::string path = "/api/v1/social/dm/" + conversation + "/activity";
    std::size_t hits = 0;
    for (const auto& request : fx.server->requests())
      hits += request.method == "GET" && request.target.starts_with(path);
    return hits;
  };
  const auto typing_rows = [&] {
    window->draw();
    const std::string dump = window->dump();
    std::size_t rows = 0;
    for (std::size_t at = dump.find("печатает..."); at != std::string::npos; at = dump.find("печатает...", at + 1)) {
      ++rows;
    }
    return rows;
  };
  fx.wait_view([](const ChatPreview& v) { return v.chats.size() == 3; }, "the conversation list");
  // The server's features answer may come after the list (on a loaded
  // machine it often does): until it is in, the rows show no typing, and a
  // pass's answers applied before it would be checked in vain.
  fx.wait_view([](const ChatPreview& v) { return v.message_tools && v.message_tools->server_context; },
               "the server's features");
  // The polling passes, two seconds apart, until `done`: the clock moves on
  // only while no batch runs.
  const auto poll_until = [&](const std::function<bool()>& done, std::string_view what) {
    testing::wait_real(
        [&] {
          fx.platform->run_until_idle();
          const bool idle = !fx.read().message_tools->batch_refresh_in_flight;
          if (idle && done()) return true;
          if (idle) fx.platform->advance_clock(std::chrono::seconds(2));
          return false;
        },
        what);
  };
  poll_until([&] { return activity_hits(anna) >= 1 && activity_hits(boris) >= 1; }, "both conversations asked");
  EXPECT_FALSE(fx.online().chat_sync.running());
  EXPECT_EQ(typing_rows(), 1U) << window->dump();
  // She stops; the next pass brings it, long before her mark would run out.
  chats.set_peer_live(anna, {.presence = "online", .typing = false});
  const std::size_t asked = activity_hits(anna);
  poll_until([&] { return activity_hits(anna) > asked; }, "the next pass's answers");
  EXPECT_EQ(typing_rows(), 0U) << window->dump();
}

}  // namespace chat_upkeep_test
}  // namespace
}  // namespace veska::desktop::chat_preview
