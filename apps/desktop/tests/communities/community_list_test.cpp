// The community list against the loopback chat service on the test clock:
// the binding by the capabilities, the list refresh with its deadlines and
// hidden entries, the live voice watch of the selected community, the
// pictures, and the watch receivers while selection and hover change under
// busy cores.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "community_screen.hpp"
#include "dump_support.hpp"
#include "online_support.hpp"
#include "settings_support.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/communities/room_list.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/imaging/image.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/fake_chat_service.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::community_list_test {
namespace {

using namespace std::chrono_literals;
using namespace community_testing;
using veska::testing::ChatFault;

TEST(CommunityList, ThreeCommunitiesShowWithMemberCountsAndABadge) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  // The listing loads each community's details, which list no rooms here:
  // the room below is added once they have come, or they would retire it.
  screen.details_loaded();
  screen.update([](ChatPreview& v, ViewContext& cx) {
    RoomEntry room;
    room.server = RoomServer::Text;
    room.unread = 2;
    room.chat_index = v.chats.size() + 10;
    v.communities[0].rooms.push_back(room);
    cx.notify();
  });
  const std::string dump = screen.dump();
  std::size_t rows = 0;
  for (std::size_t at = dump.find("\"3 участника\""); at != std::string::npos; at = dump.find("\"3 участника\"", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, 3U);
  EXPECT_NE(dump.find("div#community-unread-0"), std::string::npos);
  quirn::TestWindow::expect_golden("communities_online_row",
                                   screen.window->dump().substr(screen.window->dump().find("div#social-row-slot-1 ")));
  // On the quick panel its picture carries the compact badge.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.rail_items = {"guild:" + k_first};
    cx.notify();
  });
  EXPECT_NE(screen.dump().find("div#rail-community-unread-0"), std::string::npos);
}

TEST(CommunityList, AnUnlistedCommunityIsHiddenAtItsIndexAndLosesItsPinKey) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  screen.update([](ChatPreview& v, ViewContext&) {
    v.pinned_items = {"guild:" + k_second, "dm:" + testing::person_id(4), "local-guild:Клуб"};
    v.rail_items = {"guild:" + k_second, "guild:" + k_first};
  });
  screen.service.remove_community(k_second);
  screen.refresh_now();
  screen.listed(2);
  const ChatPreview& v = screen.read();
  ASSERT_EQ(v.communities.size(), 3U);
  EXPECT_TRUE(v.communities[1].hidden);
  EXPECT_EQ(v.communities[1].community_id, uuid(k_second));
  EXPECT_EQ(v.pinned_items, (std::vector<std::string>{"dm:" + testing::person_id(4), "local-guild:Клуб"}));
  EXPECT_EQ(v.rail_items, (std::vector<std::string>{"guild:" + k_first}));
  // It comes back at its old index.
  screen.service.put_community({.id = k_second, .name = "Команда", .revision = 2});
  screen.refresh_now();
  screen.listed(3);
  EXPECT_FALSE(screen.read().communities[1].hidden);
  EXPECT_EQ(screen.read().communities.size(), 3U);
}

TEST(CommunityList, DeadlinesAndOneRefreshAtATime) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  const auto due_after = [&] {
    const quirn::Instant now = screen.app->foreground_executor().now();
    return *screen.online().community_sync->community_refresh_due - now;
  };
  // No chat version: 4 s without a selection. The first page's answer is
  // held, so this refresh is surely still running for the calls below.
  const std::size_t before = screen.service.community_requests(Route::List);
  screen.service.fail_community(Route::List, {.kind = ChatFault::Kind::Stall});
  screen.refresh_now();
  EXPECT_EQ(due_after(), std::chrono::duration_cast<quirn::Duration>(4s));
  screen.settle("the held list request",
                [&](const ChatPreview&) { return screen.service.community_requests(Route::List) == before + 1; });
  const std::uint64_t generation = screen.online().community_sync->community_refresh_generation;
  // A second driver call within the interval, and even one after clearing
  // the deadline while the first runs, starts nothing.
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::refresh_communities_when_due(v, cx); });
  screen.refresh_now();
  EXPECT_EQ(screen.online().community_sync->community_refresh_generation, generation);
  EXPECT_EQ(screen.service.community_requests(Route::List), before + 1);
  screen.server->release_stalls();
  screen.listed(3);
  // The one refresh read its two pages (the fake answers two communities a page).
  EXPECT_EQ(screen.service.community_requests(Route::List), before + 2);
  // A selected community: 2 s.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.selected_community = 0;
    v.online->community_sync->community_refresh_due.reset();
    communities::refresh_communities(v, cx);
  });
  EXPECT_EQ(due_after(), std::chrono::duration_cast<quirn::Duration>(2s));
  screen.listed(3);
}

TEST(CommunityList, RefreshDeadlinesFollowTheChatVersionAndWhereTheUserLooks) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  struct Case {
    bool version_known;
    bool selected;
    std::chrono::seconds due;
  };
  for (const Case c : {Case{false, true, 2s}, Case{false, false, 4s}, Case{true, true, 4s}, Case{true, false, 15s}}) {
    SCOPED_TRACE(std::to_string(c.version_known) + " " + std::to_string(c.selected));
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      if (c.version_known) {
        v.online->chat_wait->chat_version = client_core::chat_sync::ChatVersion{"1", "1"};
      } else {
        v.online->chat_wait->chat_version.reset();
      }
      v.selected_community = c.selected ? std::optional<std::size_t>(0) : std::nullopt;
      v.online->community_sync->community_refresh_due.reset();
      communities::refresh_communities(v, cx);
      EXPECT_EQ(*v.online->community_sync->community_refresh_due - cx.app().foreground_executor().now(),
                std::chrono::duration_cast<quirn::Duration>(c.due));
    });
    screen.listed(3);
  }
}

TEST(CommunityList, AResultFromBeforeARebindingIsDroppedAndAnUnchangedListDrawsNothing) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  // A listing of no communities, answered to the binding before this one,
  // hides nothing and leaves the running refresh pending.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.online->community_sync->community_refresh_pending = true;
    communities::CommunityListResult stale;
    stale.list = std::vector<client_core::communities::Guild>{};
    communities::apply_community_list(v, std::move(stale), v.online->community_sync->communities_epoch - 1,
                                      v.online->community_sync->community_refresh_generation, cx);
    EXPECT_TRUE(v.online->community_sync->community_refresh_pending);
    v.online->community_sync->community_refresh_pending = false;
  });
  EXPECT_EQ(std::ranges::count_if(screen.read().communities, [](const CommunityEntry& c) { return c.hidden; }), 0);
  // The same listing again draws no frame (once the details loads of the
  // first listing have drawn theirs). On a busy machine the first refresh
  // can ask the server's instance details again before its listing and draw
  // for that, which is not the list's doing: the second refresh counts.
  screen.settle("the details loads", [](const ChatPreview& v) {
    return std::ranges::none_of(v.communities, [](const CommunityEntry& e) { return e.details_loading; });
  });
  const auto refresh_unchanged = [&] {
    const std::size_t lists = screen.service.community_requests(Route::List);
    screen.refresh_now();
    screen.settle("the unchanged listing", [&](const ChatPreview& v) {
      return !v.online->community_sync->community_refresh_pending &&
             screen.service.community_requests(Route::List) > lists;
    });
    screen.window->run_until_idle();
  };
  refresh_unchanged();
  screen.dump();
  const std::uint64_t generation = screen.read().community_view->community_list_generation;
  const std::uint64_t frames = screen.window->frame_count();
  refresh_unchanged();
  EXPECT_EQ(screen.read().community_view->community_list_generation, generation);
  EXPECT_EQ(screen.window->frame_count(), frames);
}

TEST(CommunityList, CapabilitiesBindOnlyWithANonZeroCommunitiesFeature) {
  CommunityScreen screen({"messages.batch_details"});
  screen.server->route("GET", "/api/v1/capabilities",
                       {.chunks = {testing::capabilities_json({"messages.batch_details", "communities"}, 1, 0)}});
  screen.sign_in();
  screen.settle("the capabilities", [](const ChatPreview& v) {
    return v.online && v.online->community_sync->capabilities_generation > 0 && v.online->results_handled > 3;
  });
  screen.platform->run_until_idle();
  EXPECT_EQ(screen.online().community_session, nullptr);
  EXPECT_EQ(screen.online().community_sync->communities_epoch, 0U);
  // A failed read before any binding is retried 5 s later.
  screen.server->route("GET", "/api/v1/capabilities", {.status = 503, .chunks = {"{}"}});
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::refresh_capabilities(v, cx); });
  screen.settle("the failed capabilities",
                [](const ChatPreview& v) { return v.online->community_sync->capabilities_due.has_value(); });
  EXPECT_EQ(*screen.online().community_sync->capabilities_due - screen.app->foreground_executor().now(),
            std::chrono::duration_cast<quirn::Duration>(5s));
  // A stale generation's answer changes nothing.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    client_core::Capabilities answer;
    answer.api_version = 1;
    answer.features.emplace("communities", 1);
    communities::apply_community_features(v, answer, v.online->community_sync->capabilities_generation + 1,
                                          v.online->session, cx);
  });
  EXPECT_EQ(screen.online().community_session, nullptr);
}

TEST(CommunityList, SelectingFollowsTheVoiceWithoutListRequests) {
  CommunityScreen screen;
  screen.service.put_community({.id = k_first, .name = "Клуб", .members = 3, .in_voice = 0});
  // Once the details are in, the voice shown is that of the rooms they list.
  screen.service.put_room({.id = k_room, .community = k_first, .name = "голос", .voice = true});
  screen.sign_in();
  screen.listed(3);
  screen.window->run_until_idle();
  screen.window->click(veska::desktop::testing::centre_of(*screen.window, "community-0"));
  // The selection's own list refresh ends before the count is taken.
  screen.settle("the voice watch", [](const ChatPreview& v) {
    const auto watch = v.online->community_sync->voice_watches.find(0);
    return watch != v.online->community_sync->voice_watches.end() && watch->second.live &&
           !v.online->community_sync->community_refresh_pending;
  });
  testing::wait_real([&] { return screen.service.held_voice_waits() > 0; }, "a held voice wait");
  const std::size_t lists = screen.service.community_requests(Route::List);
  screen.service.set_voice(k_first, {{.room_id = k_room,
                                      .call_id = "e0000000-0000-4000-8000-000000000001",
                                      .participants = {testing::person_id(1), testing::person_id(2)}}});
  screen.settle("the voice answer", [](const ChatPreview& v) {
    return v.communities[0].voice_snapshot && !v.communities[0].voice_snapshot->rooms.empty();
  });
  // The room list replaces the conversations while the community is
  // selected; back on the conversations the entry shows who is in voice.
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::hide_room_list(v, cx); });
  const std::string dump = screen.dump();
  ASSERT_NE(dump.find("div#community-voice-0 "), std::string::npos);
  const std::string pill = dump.substr(dump.find("div#community-voice-0 "));
  EXPECT_NE(pill.substr(0, 400).find("\"2\""), std::string::npos) << pill.substr(0, 400);
  EXPECT_EQ(screen.service.community_requests(Route::List), lists);
  // Occupancy 8 s old no longer counts.
  screen.clock->advance(8s);
  EXPECT_FALSE(
      communities::community_voice_people(screen.read(), 0, screen.app->foreground_executor().now()).has_value());
}

TEST(CommunityList, TheVoiceTickerRunsOnlyWhileLiveVoiceOfTheSelectedCommunityShows) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  struct Case {
    const char* name;
    bool hidden;
    bool settings;
    bool selected;
    std::chrono::seconds age;
    bool rooms;
    bool ticks;
  };
  const Case cases[] = {
      {"fresh occupancy", false, false, true, 7s, true, true},
      {"occupancy 8 s old", false, false, true, 8s, true, false},
      {"no room in voice", false, false, true, 0s, false, false},
      {"nothing selected", false, false, false, 0s, true, false},
      {"window hidden", true, false, true, 0s, true, false},
      {"settings open", false, true, true, 0s, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      VoiceSnapshot snapshot;
      snapshot.received = cx.app().foreground_executor().now() - std::chrono::duration_cast<quirn::Duration>(c.age);
      if (c.rooms) snapshot.rooms.emplace(uuid(k_room), client_core::communities::ActiveRoom{});
      v.communities[1].voice_snapshot = std::move(snapshot);
      if (c.settings) (void)testing::show_settings(v, cx);
      v.selected_community = c.selected ? std::optional<std::size_t>(1) : std::nullopt;
      communities::ensure_community_voice_ticker(v, c.hidden, cx);
      EXPECT_EQ(v.community_view->community_voice_ticker.has_value(), c.ticks);
      settings::drop_settings(v, cx);
    });
  }
  // A running ticker draws a frame a second.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.communities[1].voice_snapshot->received = cx.app().foreground_executor().now();
    v.selected_community = 1;
    communities::ensure_community_voice_ticker(v, false, cx);
  });
  screen.dump();
  const std::uint64_t frames = screen.window->frame_count();
  screen.clock->advance(1s);
  screen.window->run_until_idle();
  EXPECT_GT(screen.window->frame_count(), frames);
}

TEST(CommunityList, AReplacedVoiceWatchStopsAndItsLateAnswerIsRefused) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  const auto watch_live = [](const ChatPreview& v) {
    const auto watch = v.online->community_sync->voice_watches.find(0);
    return watch != v.online->community_sync->voice_watches.end() && watch->second.live;
  };
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.selected_community = 0;
    communities::sync_voice_watches(v, cx);
  });
  screen.settle("the first watch", watch_live);
  testing::wait_real([&] { return screen.service.held_voice_waits() == 1; }, "the first held voice wait");
  const std::uint64_t replaced = screen.online().community_sync->voice_watches.at(0).token;
  // Away and back: the first watch is replaced by a new one.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.selected_community.reset();
    communities::sync_voice_watches(v, cx);
    v.selected_community = 0;
    communities::sync_voice_watches(v, cx);
  });
  screen.settle("the second watch", watch_live);
  EXPECT_NE(screen.online().community_sync->voice_watches.at(0).token, replaced);
  // An item the first watch still brings is refused, which ends its
  // receiver, and changes nothing.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    client_core::communities::VoiceOccupancy late;
    late.rooms.push_back(client_core::communities::ActiveRoom{});
    late.rooms.back().room_id = uuid(k_room);
    late.changed = true;
    EXPECT_FALSE(
        communities::apply_voice_watch_item(v, 0, replaced, v.online->community_sync->communities_epoch, late, cx));
    ASSERT_TRUE(v.communities[0].voice_snapshot.has_value());
    EXPECT_FALSE(v.communities[0].voice_snapshot->rooms.contains(uuid(k_room)));
  });
}

TEST(CommunityList, PictureDownloadsRunSixAtATime) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  struct Case {
    std::size_t running;
    std::size_t started;
  };
  for (const Case c : {Case{5, 1}, Case{6, 0}}) {
    SCOPED_TRACE(c.running);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      for (CommunityEntry& entry : v.communities) {
        entry.avatar_loading = false;
        entry.avatar_image.reset();
        entry.avatar_id = uuid(k_room);
      }
      const auto key = v.online->community_session->account_key();
      while (v.communities.size() < 3 + c.running) v.communities.emplace_back().server_key = key;
      for (std::size_t n = 0; n < c.running; ++n) {
        v.communities[3 + n].avatar_loading = true;
        v.communities[3 + n].hidden = true;
      }
      communities::load_community_avatars(v, cx);
    });
    std::size_t loading = 0;
    for (std::size_t n = 0; n < 3; ++n) loading += screen.read().communities[n].avatar_loading ? 1 : 0;
    EXPECT_EQ(loading, c.started);
  }
}

TEST(CommunityList, PicturesOfAnOlderListAndUndecodableBytesShowNone) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    CommunityEntry& entry = v.communities[0];
    entry.avatar_id = uuid(k_room);
    entry.avatar_loading = true;
    // Not a picture: the fallback mark stays.
    communities::on_community_picture_loaded(v, std::string("not a picture"),
                                             v.community_view->community_list_generation, 0, entry.community_id,
                                             entry.avatar_id, cx);
    EXPECT_FALSE(entry.avatar_loading);
    EXPECT_FALSE(entry.avatar_image.has_value());
    // An answer of an older list is dropped.
    entry.avatar_loading = true;
    communities::on_community_picture_loaded(v, std::string("x"), v.community_view->community_list_generation + 1, 0,
                                             entry.community_id, entry.avatar_id, cx);
    EXPECT_TRUE(entry.avatar_loading);
  });
}

TEST(CommunityList, ARoomsNotificationModeShowsAtOnceReachesTheServiceAndClosesTheMenu) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  std::size_t chat = 0;
  screen.update([&](ChatPreview& v, ViewContext&) {
    for (const bool server : {true, false}) {
      RoomEntry room;
      if (server) room.server_room = k_room;
      room.room_id = server ? uuid(k_room) : protocol::Uuid{};
      room.server = server ? RoomServer::Text : RoomServer::Local;
      room.chat_index = v.chats.size();
      ChatEntry entry;
      entry.room = RoomLink{0, v.communities[0].rooms.size()};
      v.communities[0].rooms.push_back(room);
      v.chats.push_back(std::move(entry));
    }
    chat = v.chats.size() - 2;
  });
  struct Case {
    const char* name;
    std::size_t chat;
    std::uint8_t mode;
    std::uint8_t shown;
    std::size_t sent;
  };
  // A room without a server id changes nothing; either way the menu closes.
  for (const Case c : {Case{"muted", chat, 2, 2, 1}, Case{"no server room", chat + 1, 1, 0, 1}}) {
    SCOPED_TRACE(c.name);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.message_tools->chat_popup = ChatPopup{ChatPopupKind::ChatActions, c.chat};
      communities::set_room_notification_mode(v, c.chat, c.mode, cx);
      EXPECT_EQ(message_tools::attachments::room_notification_level(v, c.chat), c.shown);
      EXPECT_FALSE(v.message_tools->chat_popup.has_value());
    });
    testing::wait_real([&] { return screen.service.room_preferences().size() == c.sent; }, "the sent mode");
  }
  EXPECT_EQ(screen.service.room_preferences(), std::vector<std::string>{k_room + R"(={"mode":"muted"})"});
}

/// A small grey picture the decoders know.
std::string grey_picture() {
  const std::vector<std::uint8_t> bgra(std::size_t{8} * 8 * 4, 150);
  const auto bytes = imaging::encode_png(bgra, 8, 8).value();
  return std::string(bytes.begin(), bytes.end());
}

client_core::ClientError status_error(std::uint16_t code) {
  return client_core::ClientError::status(code);
}

TEST(CommunityList, APictureStartedByTheFirstListingShows) {
  CommunityScreen screen;
  screen.service.put_community({.id = k_first, .name = "Клуб", .avatar_id = "a0000000-0000-4000-8000-000000000001"});
  screen.service.set_community_avatar(k_first, grey_picture());
  screen.sign_in();
  screen.listed(3);
  screen.settle("the club's picture", [](const ChatPreview& v) { return v.communities[0].avatar_image.has_value(); });
  EXPECT_FALSE(screen.read().communities[0].avatar_loading);
}

TEST(CommunityList, APictureInFlightAcrossAListChangeIsAskedForAgain) {
  CommunityScreen screen;
  screen.service.put_community({.id = k_first, .name = "Клуб", .avatar_id = "a0000000-0000-4000-8000-000000000001"});
  screen.service.set_community_avatar(k_first, grey_picture());
  screen.service.fail_community(Route::Avatar, {.kind = ChatFault::Kind::Stall});
  screen.sign_in();
  screen.listed(3);
  testing::wait_real([&] { return screen.service.community_requests(Route::Avatar) == 1; }, "the held picture");
  // A changed listing makes a new list generation while the picture is held.
  const std::uint64_t generation = screen.read().community_view->community_list_generation;
  screen.service.put_community({.id = k_first, .name = "Клуб у камина", .avatar_id = "a0000000-0000-4000-8000-000000000001"});
  screen.refresh_now();
  screen.settle("the changed list", [generation](const ChatPreview& v) {
    return !v.online->community_sync->community_refresh_pending &&
           v.community_view->community_list_generation != generation;
  });
  screen.server->release_stalls();
  // The older answer is dropped and the picture asked for again.
  screen.settle("the club's picture", [](const ChatPreview& v) { return v.communities[0].avatar_image.has_value(); });
  EXPECT_EQ(screen.service.community_requests(Route::Avatar), 2U);
  EXPECT_FALSE(screen.read().communities[0].avatar_loading);
}

TEST(AccountPictures, TheVersionBatchIsThrottledAndAFailedOneWaitsForItsRetry) {
  CommunityScreen screen;
  screen.sign_in();
  screen.server->route("POST", "/api/v1/accounts/avatars", {.status = 503, .chunks = {"{}"}});
  const auto batches = [&] { return screen.server->hits("POST", "/api/v1/accounts/avatars"); };
  // A batch of the sign-in may still run: it ends first.
  screen.settle("the sign-in's batch", [](const ChatPreview& v) { return !v.profiles->avatars.batch_running; });
  const std::size_t before = batches();
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.profiles->avatars = {};
    profiles::refresh_missing_avatars(v, cx);
    EXPECT_TRUE(v.profiles->avatars.batch_running);
  });
  screen.settle("the failed batch", [](const ChatPreview& v) { return !v.profiles->avatars.batch_running; });
  EXPECT_EQ(batches(), before + 1);
  // The failure waits 30 s; an immediate refresh does not shorten that.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    const quirn::Instant now = cx.app().foreground_executor().now();
    EXPECT_EQ(*v.profiles->avatars.batch_retry_at - now, std::chrono::duration_cast<quirn::Duration>(30s));
    EXPECT_EQ(*v.profiles->avatars.next_refresh - now, std::chrono::duration_cast<quirn::Duration>(30s));
    profiles::request_avatar_refresh(v, cx);
    EXPECT_FALSE(v.profiles->avatars.batch_running);
  });
  screen.clock->advance(30s);
  screen.update([](ChatPreview& v, ViewContext& cx) { profiles::request_avatar_refresh(v, cx); });
  screen.settle("the second batch", [](const ChatPreview& v) { return !v.profiles->avatars.batch_running; });
  EXPECT_EQ(batches(), before + 2);
  // The second failure in a row waits twice as long.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    const quirn::Instant now = cx.app().foreground_executor().now();
    EXPECT_EQ(*v.profiles->avatars.batch_retry_at - now, std::chrono::duration_cast<quirn::Duration>(60s));
  });
  // A batch that fails while another refresh was asked for drops that ask:
  // the retry schedule asks next.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.profiles->avatars.batch_running = true;
    v.profiles->avatars.refresh_again = true;
    profiles::apply_avatar_batch(v, std::unexpected(status_error(500)), v.online->session_epoch, 0, cx);
    EXPECT_FALSE(v.profiles->avatars.batch_running);
    EXPECT_FALSE(v.profiles->avatars.refresh_again);
  });
  EXPECT_EQ(batches(), before + 2);
  // A batch of an ended session changes nothing.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.profiles->avatars.batch_running = true;
    profiles::apply_avatar_batch(v, std::vector<client_core::account::AccountAvatarVersion>{},
                                 v.online->session_epoch + 1, 0, cx);
    EXPECT_TRUE(v.profiles->avatars.batch_running);
  });
}

TEST(AccountPictures, DownloadsFollowTheNewestVersionAndA404RemovesThePicture) {
  CommunityScreen screen;
  screen.sign_in();
  const protocol::Uuid anna = uuid(testing::person_id(1));
  const protocol::Uuid first = uuid("a0000000-0000-4000-8000-000000000001");
  const protocol::Uuid second = uuid("a0000000-0000-4000-8000-000000000002");
  screen.server->route("GET", "/api/v1/accounts/" + anna.to_string() + "/avatar", {.stall = true});
  const auto state = [&]() -> const profiles::CachedAvatar& { return screen.read().profiles->avatars.entries.at(anna); };
  const auto shown = [&] { return state().loaded ? state().loaded->first : protocol::Uuid{}; };
  // The batch reports a version; its download starts. A newer version
  // reported meanwhile starts no second download, and the older answer
  // is discarded for the newer one's download.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    profiles::apply_avatar_batch(v, std::vector{client_core::account::AccountAvatarVersion{anna, first}},
                                 v.online->session_epoch, 0, cx);
    profiles::load_missing_avatars(v, anna, second, cx);
  });
  EXPECT_EQ(state().fetching_version, first);
  EXPECT_EQ(state().wanted_version, second);
  screen.update([&](ChatPreview& v, ViewContext& cx) { profiles::apply_avatar_fetch(v, grey_picture(), anna, first, cx); });
  EXPECT_EQ(state().fetching_version, second);
  EXPECT_EQ(shown(), protocol::Uuid{});
  screen.update([&](ChatPreview& v, ViewContext& cx) { profiles::apply_avatar_fetch(v, grey_picture(), anna, second, cx); });
  EXPECT_EQ(shown(), second);
  EXPECT_NE(avatar_image(screen.read(), anna), nullptr);
  // A failed download keeps the picture; a 404 removes it.
  struct Case {
    std::uint16_t status;
    bool kept;
  };
  for (const Case c : {Case{500, true}, Case{404, false}}) {
    SCOPED_TRACE(c.status);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.profiles->avatars.entries.at(anna).fetching_version = second;
      profiles::apply_avatar_fetch(v, std::unexpected(status_error(c.status)), anna, second, cx);
    });
    EXPECT_EQ(state().fetching_version, protocol::Uuid{});
    EXPECT_EQ(state().loaded.has_value(), c.kept);
    EXPECT_EQ(avatar_image(screen.read(), anna) != nullptr, c.kept);
  }
  EXPECT_EQ(state().wanted_version, protocol::Uuid{});
  // A version reported without a picture drops a shown one.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    profiles::CachedAvatar& held = v.profiles->avatars.entries.at(anna);
    held.fetching_version = second;
    held.wanted_version = second;
    profiles::apply_avatar_fetch(v, grey_picture(), anna, second, cx);
    profiles::apply_avatar_batch(v, std::vector{client_core::account::AccountAvatarVersion{anna, std::nullopt}},
                                 v.online->session_epoch, 0, cx);
  });
  EXPECT_FALSE(state().loaded.has_value());
  EXPECT_EQ(avatar_image(screen.read(), anna), nullptr);
}

TEST(AccountPictures, EightDownloadsRunAtOnce) {
  CommunityScreen screen;
  screen.sign_in();
  screen.update([](ChatPreview& v, ViewContext& cx) {
    for (int n = 1; n <= 9; ++n) {
      const protocol::Uuid account = uuid(testing::person_id(n));
      profiles::load_missing_avatars(v, account, uuid("a0000000-0000-4000-8000-000000000001"), cx);
    }
    EXPECT_EQ(v.profiles->avatars.fetches_running(), 8U);
    EXPECT_TRUE(v.profiles->avatars.entries.at(uuid(testing::person_id(9))).fetching_version.is_nil());
  });
}

TEST(CommunityListStress, WatchesFollowSelectionAndHoverUnderBusyCores) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  veska::testing::BusyCores busy;
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    const std::size_t selected = random() % 4;
    const std::size_t hovered = random() % 4;
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.selected_community = selected < 3 ? std::optional(selected) : std::nullopt;
      v.community_view->rail_hover =
          hovered < 3 ? communities::RailHover{communities::RailHover::Kind::Community, hovered, hovered, true}
                      : communities::RailHover{};
      communities::sync_voice_watches(v, cx);
      EXPECT_LE(v.online->community_sync->voice_watches.size(), 2U);
      for (const auto& [index, watch] : v.online->community_sync->voice_watches) {
        EXPECT_TRUE(v.selected_community == index || (hovered < 3 && hovered == index));
        EXPECT_EQ(watch.community_id, v.communities[index].community_id);
      }
    });
    if (random() % 3 == 0) screen.service.set_voice(random() % 2 ? k_first : k_second, {});
    screen.platform->run_until_idle();
  }
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.selected_community.reset();
    v.community_view->rail_hover = {};
    communities::sync_voice_watches(v, cx);
    EXPECT_TRUE(v.online->community_sync->voice_watches.empty());
  });
}

TEST(CommunityList, ABannerOfACommunityWithoutItsRoomsFetchesItsDetailsOnce) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::optional<std::size_t> selected_community;
    // The details list the banner's room (added after the first loads).
    bool room_listed = false;
  };
  const Case cases[] = {
      {"a room banner selects its community", 3, 1},
      {"a message banner leaves the selection", 2, std::nullopt},
      {"a room banner opens the room its details list", 3, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommunityScreen screen;
    screen.sign_in();
    screen.listed(3);
    // The community's own record opens every details load.
    const std::string record_path = "/api/v1/communities/" + k_second;
    auto record_gets = [&] {
      std::size_t count = 0;
      for (const auto& request : screen.server->requests()) {
        const std::string_view target = request.target;
        if (request.method == "GET" && target.starts_with(record_path) &&
            (target.size() == record_path.size() || target[record_path.size()] == '?')) {
          ++count;
        }
      }
      return count;
    };
    screen.settle("the details loads", [](const ChatPreview& v) {
      return std::ranges::none_of(v.communities, [](const CommunityEntry& e) { return e.details_loading; });
    });
    if (c.room_listed) screen.service.put_room({.id = k_room, .community = k_second, .name = "общий"});
    const std::size_t before = record_gets();
    int linked = 0;
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.selected_community.reset();
      v.chat_search_active = true;
      v.hooks.fetch_linked_message = [&](ChatPreview&, const notification_banner::BannerTarget&, ViewContext&) {
        ++linked;
      };
      notification_banner::InAppNotification record;
      record.kind = c.kind;
      record.target.id = 1;
      record.target.uuid = uuid(k_room);
      record.target.second = uuid(k_room);
      record.target.third = uuid(k_second);
      notification_banner::activate_notification(v, record, screen.window->window(), cx);
    });
    EXPECT_EQ(screen.read().selected_community, c.selected_community);
    // Selected the way the room list selects it: the chat search closes.
    EXPECT_EQ(screen.read().chat_search_active, c.kind == 2);
    screen.settle("the details fetch", [&](const ChatPreview&) { return record_gets() == before + 1; });
    // The details applied, a message banner opens its message; a room the
    // details do not list opens nothing, one they list opens.
    if (c.kind == 2) screen.settle("the linked message", [&](const ChatPreview&) { return linked == 1; });
    if (c.room_listed) {
      screen.settle("the room", [](const ChatPreview& v) { return v.selected_chat.has_value(); });
      const ChatPreview& view = screen.read();
      ASSERT_TRUE(view.chats[*view.selected_chat].room.has_value());
      EXPECT_EQ(view.chats[*view.selected_chat].room->community, 1U);
    }
    screen.platform->run_until_idle();
    EXPECT_EQ(record_gets(), before + 1);
    EXPECT_EQ(linked, c.kind == 2 ? 1 : 0);
    EXPECT_EQ(screen.read().selected_chat.has_value(), c.room_listed);
  }
}


/// The list's rows top to bottom, as "<slot> <entry id> <y>".
std::vector<std::string> listed_rows(const std::string& dump) {
  std::vector<std::string> rows;
  for (std::size_t at = dump.find("div#social-row-slot-"); at != std::string::npos;
       at = dump.find("div#social-row-slot-", at + 1)) {
    const std::size_t line_end = dump.find('\n', at);
    const std::size_t child = dump.find("div#", line_end);
    const std::string slot = dump.substr(at, dump.find(' ', at) - at);
    const std::string entry = dump.substr(child, dump.find(' ', child) - child);
    const std::size_t comma = dump.find(',', dump.find(' ', at));
    rows.push_back(slot + " " + entry + " " + dump.substr(comma + 1, dump.find(' ', comma) - comma - 1));
  }
  return rows;
}

TEST(CommunityList, ChatRowsStayPutWhileTheCommunitiesDetailsArriveAfterTheSignIn) {
  CommunityScreen screen;
  // Алиса and Борис wrote today; each community has unread messages in a
  // room, which only its details tell.
  screen.service.set_time_ms(1'797'577'200'000);
  const std::string alice =
      screen.service.add_conversation({.id = testing::person_id(1), .username = "alisa", .display_name = "Алиса"});
  const std::string boris =
      screen.service.add_conversation({.id = testing::person_id(2), .username = "boris", .display_name = "Борис"});
  screen.service.deliver(boris, testing::person_id(2), "Привет");
  screen.service.deliver(alice, testing::person_id(1), "Ты где?");
  int room = 1;
  for (const std::string& community : {k_first, k_second, k_third}) {
    char id[40];
    std::snprintf(id, sizeof id, "d0000000-0000-4000-8000-%012d", room++);
    screen.service.put_room({.id = id, .community = community, .name = "общий", .unread = 4});
  }
  // The details wait until the chats and the listing show.
  screen.service.fail_community(Route::Details, {.kind = ChatFault::Kind::Stall, .times = 1000});
  screen.sign_in();
  screen.listed(3);
  std::optional<std::size_t> alice_chat;
  screen.settle("the chats", [&](const ChatPreview& v) {
    for (std::size_t chat = 0; chat < v.chats.size(); ++chat) {
      if (v.chats[chat].title == "Алиса") alice_chat = chat;
    }
    return alice_chat.has_value() && std::ranges::any_of(v.chats, [](const ChatEntry& c) { return c.title == "Борис"; });
  });
  quirn::GoldenLog log;
  const std::string listed = screen.dump();
  log.add("the chats and the listing, details held", testing::element_dump(listed, "div#chat-list "));
  const std::vector<std::string> rows = listed_rows(listed);
  const std::string alice_row = "div#chat-" + std::to_string(*alice_chat);
  ASSERT_FALSE(rows.empty());
  ASSERT_NE(rows.front().find(alice_row + " "), std::string::npos) << testing::element_dump(listed, "div#chat-list ");
  // Every drawn frame while the details come keeps the rows where they were.
  std::vector<std::string> moved;
  screen.settle("the details", [&](const ChatPreview& v) {
    screen.server->release_stalls();
    screen.window->run_until_idle();
    if (const std::vector<std::string> now = listed_rows(screen.window->dump()); now != rows && moved.empty()) {
      moved = now;
    }
    return std::ranges::all_of(v.communities, [](const CommunityEntry& c) {
      return c.is_local() || (c.details_loaded && !c.details_loading);
    });
  });
  EXPECT_TRUE(moved.empty()) << "the rows moved to:\n" << testing::element_dump(screen.dump(), "div#chat-list ");
  const std::string loaded = screen.dump();
  EXPECT_EQ(listed_rows(loaded), rows);
  log.add("the details applied", testing::element_dump(loaded, "div#chat-list "));
  quirn::TestWindow::expect_golden("chat_rows_during_community_details", log.text());
  // A click where Алиса's row was drawn before the details opens her chat.
  float x = 0, y = 0, w = 0, h = 0;
  const std::size_t drawn = listed.find(alice_row + " ");
  ASSERT_EQ(std::sscanf(listed.c_str() + drawn + alice_row.size() + 1, "%f,%f %fx%f", &x, &y, &w, &h), 4);
  screen.window->click({x + w / 2, y + h / 2});
  screen.window->run_until_idle();
  EXPECT_EQ(screen.read().selected_chat, alice_chat);
  EXPECT_FALSE(screen.read().selected_community.has_value());
}

TEST(CommunityList, ADropSendsItsLayoutsInOrderAndAFailureStopsTheRest) {
  CommunityScreen screen;
  screen.service.put_community({.id = k_third, .name = "Мастерская", .role = "owner", .members = 3});
  screen.sign_in();
  screen.listed(3);
  const auto room_id = [](int n) { return "d0000000-0000-4000-8000-00000000001" + std::to_string(n); };
  // The service lists no rooms: the records are filled here, and again after
  // a reload of the details has retired them.
  const auto fill_rooms = [&] {
    return screen.update([&](ChatPreview& v, ViewContext&) {
      std::size_t index = 0;
      while (v.communities[index].name != "Мастерская") ++index;
      CommunityEntry& c = v.communities[index];
      c.categories = {"Проекты"};
      c.category_ids = {uuid("e0000000-0000-4000-8000-000000000001")};
      c.category_positions = {3};
      c.rooms.clear();
      for (int n = 0; n < 3; ++n) {
        RoomEntry room;
        room.server = RoomServer::Text;
        room.room_id = uuid(room_id(n));
        room.position = n;
        room.chat_index = 0;
        c.rooms.push_back(room);
      }
      c.rooms[1].voice_limit = 4;
      return index;
    });
  };
  const std::size_t workshop = fill_rooms();
  // The listing's own details load may still be on its way; a reload asked
  // meanwhile is left to it, so the drop waits until it has come.
  screen.settle("the listed details", [workshop](const ChatPreview& v) { return !v.communities[workshop].details_loading; });
  (void)fill_rooms();
  const auto drop = [&](std::size_t room, std::size_t slot) {
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      ListDrag drag;
      drag.kind = RoomDragKind::Room;
      drag.community = workshop;
      drag.item = room;
      drag.started = true;
      drag.target = slot;
      v.room_drag = drag;
      communities::finish_room_drag(v, cx);
    });
  };
  // The third room to the top: every room below it moves one down, the category stays.
  const std::size_t details = screen.service.community_requests(Route::Details);
  drop(2, 0);
  testing::wait_real([&] { return screen.service.community_layout_changes().size() == 3; }, "three layout PUTs");
  const std::string layouts = "/api/v1/rooms/";
  EXPECT_EQ(screen.service.community_layout_changes(),
            (std::vector<std::string>{
                layouts + room_id(2) + R"(/layout {"category_id":null,"voice_limit":null,"position":0})",
                layouts + room_id(0) + R"(/layout {"category_id":null,"voice_limit":null,"position":1})",
                layouts + room_id(1) + R"(/layout {"category_id":null,"voice_limit":4,"position":2})",
            }));
  // The reload afterwards brings the server's order back.
  screen.settle("the details reload",
                [&](const ChatPreview&) { return screen.service.community_requests(Route::Details) > details; });

  screen.settle("the reloaded details", [workshop](const ChatPreview& v) { return !v.communities[workshop].details_loading; });
  // A refused change stops the rest and shows the error; the reload follows all the same.
  screen.service.fail_community(Route::RoomLayout, {.kind = ChatFault::Kind::Status, .status = 500});
  (void)fill_rooms();
  const std::size_t reloads = screen.service.community_requests(Route::Details);
  drop(0, 3);
  screen.settle("the reload",
                [&](const ChatPreview&) { return screen.service.community_requests(Route::Details) > reloads; });
  EXPECT_EQ(screen.service.community_layout_changes().size(), 4u);
  screen.settle("the error line", [](const ChatPreview& v) { return v.online->community_error.has_value(); });
}

TEST(CommunityList, HoveringAVoiceCommunityAgainWithinTwoSecondsStartsNoRefresh) {
  CommunityScreen screen;
  screen.service.put_community({.id = k_first, .name = "Клуб", .members = 3, .in_voice = 2});
  screen.sign_in();
  screen.listed(3);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.rail_items = {"guild:" + k_first};
    cx.notify();
  });
  const auto hover = [&](bool entered) {
    screen.update(
        [entered](ChatPreview& v, ViewContext& cx) { communities::hover_rail_slot(v, 0, true, 0, entered, cx); });
  };
  const std::size_t lists = screen.service.community_requests(Route::List);
  hover(true);
  screen.settle("the hovered community's occupancy", [](const ChatPreview& v) {
    return !v.online->community_sync->community_refresh_pending && v.communities[0].voice_snapshot.has_value();
  });
  EXPECT_GT(screen.service.community_requests(Route::List), lists);
  hover(false);
  screen.clock->advance(1s);
  hover(true);
  EXPECT_FALSE(screen.online().community_sync->community_refresh_pending);
  hover(false);
  screen.clock->advance(1s);
  hover(true);
  EXPECT_TRUE(screen.online().community_sync->community_refresh_pending);
}

TEST(CommunityList, TheReactionInboxMarksTheCommunityItsRoomsBelongTo) {
  CommunityScreen screen({"messages.batch_details", "communities", "messages.reaction_inbox"});
  // Two rooms of the first community wait with 2 and 1 new reactions and 3
  // new mentions; the second community's 7 reactions are not the first's.
  const auto room_thread = [](const std::string& room, const std::string& guild, int unread) {
    return R"({"thread":{"kind":"room","id":")" + room + R"("},"guild":")" + guild + R"(","next":{"message":")" +
           testing::person_id(9) + R"(","position":"3","through":"4"},"unread":)" + std::to_string(unread) + "}";
  };
  const std::string other_room = "d0000000-0000-4000-8000-000000000002";
  const std::string third_room = "d0000000-0000-4000-8000-000000000003";
  screen.server->route("GET", "/api/v1/social/reaction-inbox",
                       {.chunks = {R"({"after":"5","more":false,"threads":[)" + room_thread(k_room, k_first, 2) + "," +
                                   room_thread(third_room, k_first, 1) + "," + room_thread(other_room, k_second, 7) +
                                   R"(],"mentions":[{"room":")" + k_room + R"(","guild":")" + k_first +
                                   R"(","unread":3}],"arrivals":[]})"}});
  screen.sign_in();
  screen.listed(3);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.rail_items = {"guild:" + k_first, "guild:" + k_third};
    pins::refresh_reaction_inbox(v, cx);
  });
  screen.settle("the reaction inbox", [](const ChatPreview& v) {
    return !v.message_tools->reaction_inbox_in_flight && !v.message_tools->reaction_threads.empty();
  });
  screen.dump();
  const std::string labels = screen.window->dump_accessibility();
  // The markers an entry of the accessibility tree holds: the labels of the
  // lines under its own, indented deeper.
  const auto markers = [&](std::string_view entry) {
    const std::size_t at = labels.find("name=\"Сообщество " + std::string(entry) + "\"");
    if (at == std::string::npos) return std::string("none");
    const std::size_t line = labels.rfind('\n', at) + 1;
    const std::size_t depth = labels.find_first_not_of(' ', line) - line;
    std::string out;
    for (std::size_t next = labels.find('\n', at) + 1; next < labels.size(); next = labels.find('\n', next) + 1) {
      if (labels.find_first_not_of(' ', next) - next <= depth) break;
      const std::size_t name = labels.find("name=\"", next) + 6;
      if (labels.compare(labels.find_first_not_of(' ', next), 6, "label ") == 0)
        out += labels.substr(name, labels.find('"', name) - name) + ";";
    }
    return out;
  };
  // The first and third communities on the quick panel, the second in the list.
  EXPECT_EQ(markers("Клуб"), "Новые реакции: 3;Новые упоминания: 3;") << labels;
  EXPECT_EQ(markers("Команда"), "Новые реакции: 7;") << labels;
  EXPECT_EQ(markers("Мастерская"), "") << labels;
}

// While the live synchronisation holds the list back, an idle community
// view asks the service for nothing of its own: over a minute on screen
// with nothing changed every request the service gets is a held wait asked
// again after the service answered it at its time-out, or the session's
// checks of its server: no list, community, category, room, member or
// voice read. The list is read again when the chat version tells of a
// change.
TEST(CommunityRefresh, AnIdleCommunityOnScreenAsksNothingForAMinuteWhileTheSyncIsLive) {
  CommunityScreen screen({"messages.batch_details", "communities"}, CommunityScreen::Sync::Live);
  screen.sign_in();
  screen.listed(3);
  screen.details_loaded();
  screen.window->run_until_idle();
  screen.window->click(veska::desktop::testing::centre_of(*screen.window, "community-0"));
  const auto live = [&](const ChatPreview& v) {
    return direct_chats::upkeep_synchronised(v) && direct_chats::has_chat_version(v) && v.selected_community == 0 &&
           !v.online->community_sync->community_refresh_pending && !v.communities[0].details_loading &&
           v.online->community_sync->community_refresh_due.has_value();
  };
  testing::wait_real(
      [&] {
        screen.platform->run_until_idle();
        (void)screen.service.push_interface_to_new_subscription();
        return live(screen.read());
      },
      "the live synchronisation with the first community on screen");
  // What the selection started has ended before the minute is counted.
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::refresh_communities_when_due(v, cx); });
  screen.settle("the selection's loads", [](const ChatPreview& v) {
    return !v.online->community_sync->community_refresh_pending && !v.communities[0].details_loading;
  });
  for (int round = 0; round < 3; ++round) screen.window->run_until_idle();
  const auto held = [&] {
    return std::tuple{screen.service.held_waits(), screen.service.held_voice_waits(),
                      screen.service.held_interface_waits()};
  };
  const auto waits = held();
  ASSERT_EQ(std::get<1>(waits), 1U) << "the community on screen has its voice watch";
  const std::size_t before = screen.server->requests().size();
  // The driver runs as the synchronisation updates and the chat tick run it.
  // Every 10 s the service answers its held waits as its own time-out
  // would (20 s and 21 s, within the client's), and the client asks again
  // before the clock moves on.
  for (int second = 0; second < 60; ++second) {
    if (second % 10 == 9) {
      screen.service.answer_waits();
      screen.service.release_voice_waits();
      screen.service.answer_interface_waits();
      testing::wait_real(
          [&] {
            screen.platform->run_until_idle();
            return held() == waits;
          },
          "the held waits asked again");
    }
    screen.clock->advance(1s);
    screen.update([](ChatPreview& v, ViewContext& cx) { communities::refresh_communities_when_due(v, cx); });
    screen.window->run_until_idle();
  }
  std::string asked;
  const std::vector<veska::testing::RecordedRequest> requests = screen.server->requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    const std::string path = requests[i].target.substr(0, requests[i].target.find('?'));
    const bool wait = path == "/api/v1/chat/wait" || path == "/api/v1/chat/ui/wait" || path.ends_with("/voice/wait");
    // The session checks its server now and then; a loaded machine can
    // also let a features read of the start reach the service this late.
    const bool session = path == "/api/v1/instance" || path == "/api/v1/capabilities";
    if (!wait && !session) asked += requests[i].method + " " + requests[i].target + "\n";
  }
  EXPECT_EQ(asked, "") << "an idle minute asked the service";
  EXPECT_GT(requests.size(), before) << "the held waits were asked again";
  // A change told by the chat version reads the list at once. The count is
  // taken before: the read's request can reach the service before the
  // update returns. A refresh still running then (a loaded machine can let
  // the socket's synchronisation lapse on the test clock, and the list is
  // read as it must be) would hold the new one back, its request already
  // counted: it ends first.
  screen.settle("the minute's last refresh", [](const ChatPreview& v) {
    return !v.online->community_sync->community_refresh_pending;
  });
  const std::size_t lists = screen.service.community_requests(Route::List);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.online->community_sync->community_refresh_due.reset();
    communities::refresh_communities_when_due(v, cx);
  });
  screen.settle("the list read after the change", [&](const ChatPreview& v) {
    return screen.service.community_requests(Route::List) > lists && !v.online->community_sync->community_refresh_pending;
  });
}

// Whenever the driver may poll (the synchronisation is not live, or it is
// but the last list failed), the community on screen is also read on its
// own when its 15 s have passed, once per interval, and its result is
// applied; a failed read makes the list due at once.
TEST(CommunityRefresh, TheShownCommunityIsReadOnItsOwnWheneverTheListIsPolled) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live, the last list failed" : "polled");
    CommunityScreen screen({"messages.batch_details", "communities"},
                           live ? CommunityScreen::Sync::Live : CommunityScreen::Sync::Polled);
    screen.sign_in();
    screen.listed(3);
    screen.details_loaded();
    screen.window->run_until_idle();
    screen.window->click(veska::desktop::testing::centre_of(*screen.window, "community-0"));
    if (live) {
      testing::wait_real(
          [&] {
            screen.platform->run_until_idle();
            (void)screen.service.push_interface_to_new_subscription();
            const ChatPreview& v = screen.read();
            return direct_chats::upkeep_synchronised(v) && direct_chats::has_chat_version(v) &&
                   v.selected_community == 0 && !v.online->community_sync->community_refresh_pending;
          },
          "the live synchronisation with the first community on screen");
      screen.service.fail_community(Route::List, {.status = 503, .times = 1000});
      screen.refresh_now();
      screen.settle("the failed list", [](const ChatPreview& v) {
        return v.online->community_sync->community_refresh_failed && !v.online->community_sync->community_refresh_pending;
      });
    }
    screen.settle("the selection's loads", [](const ChatPreview& v) {
      return !v.online->community_sync->community_refresh_pending && !v.communities[0].details_loading;
    });
    // The driver runs as the chat tick runs it; each of its list reads ends
    // before the clock moves on.
    const auto drive = [&] {
      screen.update([](ChatPreview& v, ViewContext& cx) { communities::refresh_communities_when_due(v, cx); });
      screen.settle("the driver's reads", [](const ChatPreview& v) {
        return !v.online->community_sync->community_refresh_pending && !v.communities[0].details_loading &&
               !(v.online->community_sync->community_refresh_records.contains(0) &&
                 v.online->community_sync->community_refresh_records.at(0).in_flight);
      });
    };
    const auto now = [&] {
      return screen.update([](ChatPreview&, ViewContext& cx) { return cx.app().foreground_executor().now(); });
    };
    drive();
    ASSERT_TRUE(screen.read().online->community_sync->community_refresh_records.contains(0));
    const quirn::Instant due = screen.read().online->community_sync->community_refresh_records.at(0).due;
    const std::size_t details = screen.service.community_requests(Route::Details);
    while (now() + 1s < due) {
      screen.clock->advance(1s);
      drive();
    }
    EXPECT_EQ(screen.service.community_requests(Route::Details), details) << "read before its 15 s";
    screen.clock->advance(due - now());
    drive();
    const std::size_t read = screen.service.community_requests(Route::Details);
    EXPECT_GT(read, details) << "the community on screen was not read on its own";
    EXPECT_EQ(screen.read().online->community_sync->community_refresh_records.at(0).loaded, 1);
    drive();
    EXPECT_EQ(screen.service.community_requests(Route::Details), read) << "one read per interval";
    if (live) continue;
    // A failed read: the list is read at once, whatever its own deadline.
    screen.service.fail_community(Route::Details, {.kind = ChatFault::Kind::Status, .status = 503});
    screen.clock->advance(15s);
    screen.update([](ChatPreview& v, ViewContext&) {
      v.online->community_sync->community_refresh_due = v.online->community_sync->community_refresh_due.value() + 1h;
    });
    const std::size_t lists = screen.service.community_requests(Route::List);
    drive();
    screen.settle("the list read after the failed read", [&](const ChatPreview& v) {
      return screen.service.community_requests(Route::List) > lists && !v.online->community_sync->community_refresh_pending;
    });
    EXPECT_EQ(screen.read().online->community_sync->community_refresh_records.at(0).loaded, 0);
  }
}

// One community's refresh ending: a result of another session, without a
// record for its index or overtaken by a newer request changes nothing;
// nothing fetched hands back to the list refresh; data lands only on the
// server community its index still holds.
TEST(CommunityRefreshResult, StaleResultsAreDroppedNothingFetchedRefreshesTheListDataLandsOnItsCommunity) {
  enum class Data : std::uint8_t { None, Own, Foreign };
  struct Case {
    const char* what;
    bool same_session;
    bool recorded;
    std::uint64_t record_token;  ///< the result is of request 7
    Data data;
    bool deleting;
    bool applied;
    bool renamed;
  };
  const Case cases[] = {
      {"data of the current request", true, true, 7, Data::Own, false, true, true},
      {"another session's result", false, true, 7, Data::Own, false, false, false},
      {"no record for the index", true, false, 7, Data::Own, false, false, false},
      {"a newer request was made since", true, true, 8, Data::Own, false, false, false},
      {"data of another community", true, true, 7, Data::Foreign, false, true, false},
      {"a community scheduled for deletion", true, true, 7, Data::Own, true, true, false},
      {"nothing fetched", true, true, 7, Data::None, false, true, false},
  };
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  screen.details_loaded();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t index = 0;
    std::uint64_t generation = 0;
    bool applied = !c.applied;
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      OnlineState& state = *v.online;
      index = communities::community_index_of(v, state.community_session->account_key(), uuid(k_first)).value();
      CommunityEntry& entry = v.communities[index];
      entry.name = "Клуб";
      entry.deletion_at = c.deleting ? std::optional<std::int64_t>(4'000'000'000'000) : std::nullopt;
      communities::CommunitySyncState& sync = *state.community_sync;
      sync.community_refresh_records.clear();
      // 2: neither mark, so a result that is dropped shows.
      if (c.recorded) sync.community_refresh_records[index] = {.request_token = c.record_token, .loaded = 2};
      sync.community_refresh_pending = true;
      sync.community_refresh_due.reset();
      generation = sync.community_refresh_generation;

      std::optional<communities::CommunityRefreshData> result;
      if (c.data != Data::None) {
        result.emplace();
        result->data.guild.id = c.data == Data::Own ? entry.community_id : uuid(k_second);
        result->data.guild.revision = protocol::Position::create(static_cast<std::int64_t>(entry.revision) + 1).value();
        result->data.guild.profile.name = "Клуб обновлён";
      }
      const auto session = c.same_session ? state.community_session
                                          : std::make_shared<const client_core::session::Session>(*state.community_session);
      applied = communities::apply_community_refresh_result(v, index, 7, session, std::move(result), cx);
    });
    EXPECT_EQ(applied, c.applied);
    const communities::CommunitySyncState& sync = *screen.online().community_sync;
    const auto record = sync.community_refresh_records.find(index);
    if (c.recorded) {
      ASSERT_NE(record, sync.community_refresh_records.end());
      EXPECT_EQ(record->second.loaded, !c.applied ? 2 : c.data == Data::None ? 0 : 1);
    }
    EXPECT_EQ(screen.read().communities[index].name, c.renamed ? "Клуб обновлён" : "Клуб");
    EXPECT_FALSE(std::ranges::any_of(screen.read().communities, [&](const CommunityEntry& entry) {
      return &entry != &screen.read().communities[index] && entry.name == "Клуб обновлён";
    })) << "another community's data lands nowhere";
    // Only nothing fetched hands back to the list: the mark goes and the driver starts a refresh.
    const bool refreshed = c.data == Data::None && c.applied;
    EXPECT_EQ(sync.community_refresh_generation != generation, refreshed);
    if (!refreshed) {
      EXPECT_TRUE(sync.community_refresh_pending) << "a result that is not nothing leaves the list's mark";
      screen.update([](ChatPreview& v, ViewContext&) { v.online->community_sync->community_refresh_pending = false; });
    }
  }
  screen.listed(3);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::community_list_test
