// The community list against the loopback chat service on the test clock:
// the binding by the capabilities, the list refresh with its deadlines and
// hidden entries, the live voice watch of the selected community, the
// pictures, and the watch receivers while selection and hover change under
// busy cores.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/fake_chat_service.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::community_list_test {
namespace {

using namespace std::chrono_literals;
using testing::ChainFixture;
using veska::testing::ChatFault;
using veska::testing::FakeChatService;
using Route = FakeChatService::CommunityRoute;

const std::string k_first = "c0000000-0000-4000-8000-000000000001";
const std::string k_second = "c0000000-0000-4000-8000-000000000002";
const std::string k_third = "c0000000-0000-4000-8000-000000000003";
const std::string k_room = "d0000000-0000-4000-8000-000000000001";

protocol::Uuid uuid(std::string_view text) { return protocol::Uuid::parse(text).value(); }

/// The signed-in window against the fake service listing three communities.
struct CommunityScreen : ChainFixture {
  FakeChatService service{*server, std::string(testing::k_account)};
  std::optional<quirn::TestWindow> window;

  explicit CommunityScreen(std::vector<std::string> features = {"messages.batch_details", "communities"})
      : ChainFixture(testing::DirectRoutes::FromTest) {
    service.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
    server->route("GET", "/api/v1/chat/wait", {.stall = true});
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
    for (const auto& [id, name] : {std::pair{k_first, "Клуб"}, std::pair{k_second, "Команда"},
                                   std::pair{k_third, "Мастерская"}}) {
      service.put_community({.id = id, .name = name, .members = 3});
    }
  }
  void sign_in() {
    window.emplace(open_online_window());
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
  }
  void settle(std::string_view what, const std::function<bool(const ChatPreview&)>& done) {
    testing::wait_real(
        [&] {
          platform->run_until_idle();
          return done(read());
        },
        what);
  }
  void listed(std::size_t visible) {
    settle("the community list", [visible](const ChatPreview& v) {
      return v.online && !v.online->community_refresh_pending &&
             static_cast<std::size_t>(std::ranges::count_if(v.communities, [](const CommunityEntry& c) {
               return !c.is_local() && !c.hidden;
             })) == visible;
    });
  }
  /// Clears the deadline and runs the driver, as a sync update would.
  void refresh_now() {
    update([](ChatPreview& v, ViewContext& cx) {
      v.online->community_refresh_due.reset();
      v.refresh_communities_when_due(cx);
    });
  }
  std::string dump() {
    window->run_until_idle();
    return window->dump();
  }
};

TEST(CommunityList, ThreeCommunitiesShowWithMemberCountsAndABadge) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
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
  EXPECT_NE(dump.find("div#rail-community-unread-0"), std::string::npos);
  quirn::TestWindow::expect_golden("communities_online_row",
                                   screen.window->dump().substr(screen.window->dump().find("div#social-row-slot-1 ")));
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
    return *screen.online().community_refresh_due - now;
  };
  // No chat version: 4 s without a selection. The first page's answer is
  // held, so this refresh is surely still running for the calls below.
  const std::size_t before = screen.service.community_requests(Route::List);
  screen.service.fail_community(Route::List, {.kind = ChatFault::Kind::Stall});
  screen.refresh_now();
  EXPECT_EQ(due_after(), std::chrono::duration_cast<quirn::Duration>(4s));
  screen.settle("the held list request",
                [&](const ChatPreview&) { return screen.service.community_requests(Route::List) == before + 1; });
  const std::uint64_t generation = screen.online().community_refresh_generation;
  // A second driver call within the interval, and even one after clearing
  // the deadline while the first runs, starts nothing.
  screen.update([](ChatPreview& v, ViewContext& cx) { v.refresh_communities_when_due(cx); });
  screen.refresh_now();
  EXPECT_EQ(screen.online().community_refresh_generation, generation);
  EXPECT_EQ(screen.service.community_requests(Route::List), before + 1);
  screen.server->release_stalls();
  screen.listed(3);
  // The one refresh read its two pages (the fake answers two communities a page).
  EXPECT_EQ(screen.service.community_requests(Route::List), before + 2);
  // A selected community: 2 s.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.selected_community = 0;
    v.online->community_refresh_due.reset();
    v.refresh_communities(cx);
  });
  EXPECT_EQ(due_after(), std::chrono::duration_cast<quirn::Duration>(2s));
  screen.listed(3);
}

TEST(CommunityList, CapabilitiesBindOnlyWithANonZeroCommunitiesFeature) {
  CommunityScreen screen({"messages.batch_details"});
  screen.server->route("GET", "/api/v1/capabilities",
                       {.chunks = {testing::capabilities_json({"messages.batch_details", "communities"}, 1, 0)}});
  screen.sign_in();
  screen.settle("the capabilities", [](const ChatPreview& v) {
    return v.online && v.online->capabilities_generation > 0 && v.online->results_handled > 3;
  });
  screen.platform->run_until_idle();
  EXPECT_EQ(screen.online().community_session, nullptr);
  EXPECT_EQ(screen.online().communities_epoch, 0U);
  // A failed read before any binding is retried 5 s later.
  screen.server->route("GET", "/api/v1/capabilities", {.status = 503, .chunks = {"{}"}});
  screen.update([](ChatPreview& v, ViewContext& cx) { v.refresh_capabilities(cx); });
  screen.settle("the failed capabilities", [](const ChatPreview& v) { return v.online->capabilities_due.has_value(); });
  EXPECT_EQ(*screen.online().capabilities_due - screen.app->foreground_executor().now(),
            std::chrono::duration_cast<quirn::Duration>(5s));
  // A stale generation's answer changes nothing.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    client_core::Capabilities answer;
    answer.api_version = 1;
    answer.features.emplace("communities", 1);
    v.apply_community_features(answer, v.online->capabilities_generation + 1, v.online->session, cx);
  });
  EXPECT_EQ(screen.online().community_session, nullptr);
}

TEST(CommunityList, SelectingFollowsTheVoiceWithoutListRequests) {
  CommunityScreen screen;
  screen.service.put_community({.id = k_first, .name = "Клуб", .members = 3, .in_voice = 0});
  screen.sign_in();
  screen.listed(3);
  screen.window->click(veska::desktop::testing::centre_of(*screen.window, "rail-item-0"));
  // The selection's own list refresh ends before the count is taken.
  screen.settle("the voice watch", [](const ChatPreview& v) {
    const auto watch = v.online->voice_watches.find(0);
    return watch != v.online->voice_watches.end() && watch->second.live && !v.online->community_refresh_pending;
  });
  testing::wait_real([&] { return screen.service.held_voice_waits() > 0; }, "a held voice wait");
  const std::size_t lists = screen.service.community_requests(Route::List);
  screen.service.set_voice(k_first, {{.room_id = k_room,
                                      .call_id = "e0000000-0000-4000-8000-000000000001",
                                      .participants = {testing::person_id(1), testing::person_id(2)}}});
  screen.settle("the voice answer", [](const ChatPreview& v) {
    return v.communities[0].voice_snapshot && !v.communities[0].voice_snapshot->rooms.empty();
  });
  const std::string dump = screen.dump();
  const std::string pill = dump.substr(dump.find("div#community-voice-0 "));
  EXPECT_NE(pill.substr(0, 400).find("\"2\""), std::string::npos) << pill.substr(0, 400);
  EXPECT_EQ(screen.service.community_requests(Route::List), lists);
  // Occupancy 8 s old no longer counts.
  screen.clock->advance(8s);
  EXPECT_FALSE(screen.read().community_voice_people(0, screen.app->foreground_executor().now()).has_value());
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
      v.load_community_avatars(cx);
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
    v.on_community_picture_loaded(std::string("not a picture"), v.community_list_generation, 0, entry.community_id,
                                  entry.avatar_id, cx);
    EXPECT_FALSE(entry.avatar_loading);
    EXPECT_FALSE(entry.avatar_image.has_value());
    // An answer of an older list is dropped.
    entry.avatar_loading = true;
    v.on_community_picture_loaded(std::string("x"), v.community_list_generation + 1, 0, entry.community_id,
                                  entry.avatar_id, cx);
    EXPECT_TRUE(entry.avatar_loading);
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
      v.rail_hover = hovered < 3 ? communities::RailHover{communities::RailHover::Kind::Community, hovered, hovered, true}
                                 : communities::RailHover{};
      v.sync_voice_watches(cx);
      EXPECT_LE(v.online->voice_watches.size(), 2U);
      for (const auto& [index, watch] : v.online->voice_watches) {
        EXPECT_TRUE(v.selected_community == index || (hovered < 3 && hovered == index));
        EXPECT_EQ(watch.community_id, v.communities[index].community_id);
      }
    });
    if (random() % 3 == 0) screen.service.set_voice(random() % 2 ? k_first : k_second, {});
    screen.platform->run_until_idle();
  }
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.selected_community.reset();
    v.rail_hover = {};
    v.sync_voice_watches(cx);
    EXPECT_TRUE(v.online->voice_watches.empty());
  });
}

}  // namespace
}  // namespace veska::desktop::chat_preview::community_list_test
