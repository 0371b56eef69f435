// A community's mute switch against the loopback chat service: the shown
// value follows the server's answer, and a list that changed meanwhile
// stands without blocking the switch.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "communities/room_screen_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/testing/fake_chat_service.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::community_mute_test {
namespace {

using namespace room_screen;
using veska::testing::ChatFault;
using veska::testing::FakeChatService;
using Route = FakeChatService::CommunityRoute;

TEST(CommunityMute, TheSwitchFollowsTheServersAnswer) {
  struct Case {
    const char* name;
    std::optional<ChatFault> fault;
    bool muted;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"muted on the server", std::nullopt, true, std::nullopt},
      {"refused", ChatFault{.status = 500}, false, "Сервер вернул HTTP 500."},
      {"the connection dropped", ChatFault{.kind = ChatFault::Kind::Drop}, false, "Не удалось подключиться к серверу."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomScreen screen;
    screen.sign_in();
    if (c.fault) screen.service.fail_community(Route::CommunityMute, *c.fault);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      communities::toggle_community_muted(v, screen.community(), cx);
      // A second press while the first runs sends nothing.
      communities::toggle_community_muted(v, screen.community(), cx);
      EXPECT_TRUE(v.communities[screen.community()].mute_change_pending);
      EXPECT_FALSE(v.communities[screen.community()].notifications_muted) << "not before the answer";
    });
    screen.wait_view([&](const ChatPreview& v) { return !v.communities[screen.community()].mute_change_pending; },
                     "the mute answer");
    EXPECT_EQ(screen.service.community_requests(Route::CommunityMute), 1U);
    EXPECT_EQ(screen.read().communities[screen.community()].notifications_muted, c.muted);
    EXPECT_EQ(screen.online().community_error, c.error);
  }
}

TEST(CommunityMute, AListThatChangedMeanwhileStandsAndTheSwitchStaysUsable) {
  RoomScreen screen;
  screen.sign_in();
  // The server mutes, and its answer waits while a new listing (which shows
  // the community muted) replaces the list.
  screen.service.fail_community(Route::CommunityMute, {.kind = ChatFault::Kind::Stall});
  screen.update(
      [&](ChatPreview& v, ViewContext& cx) { communities::toggle_community_muted(v, screen.community(), cx); });
  screen.wait_view([&](const ChatPreview&) { return screen.service.community_requests(Route::CommunityMute) == 1; },
                   "the mute request");
  const std::uint64_t list = screen.read().community_view->community_list_generation;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.online->community_sync->community_refresh_due.reset();
    communities::refresh_communities_when_due(v, cx);
  });
  screen.wait_view([&](const ChatPreview& v) { return v.community_view->community_list_generation > list; },
                   "the new listing");
  EXPECT_TRUE(screen.read().communities[screen.community()].notifications_muted);
  EXPECT_FALSE(screen.read().communities[screen.community()].mute_change_pending);
  screen.server->release_stalls();
  screen.platform->run_until_idle();
  // The switch works again: it unmutes.
  screen.update(
      [&](ChatPreview& v, ViewContext& cx) { communities::toggle_community_muted(v, screen.community(), cx); });
  screen.wait_view([&](const ChatPreview& v) { return !v.communities[screen.community()].mute_change_pending; },
                   "the second answer");
  EXPECT_EQ(screen.service.community_requests(Route::CommunityMute), 2U);
  EXPECT_FALSE(screen.read().communities[screen.community()].notifications_muted);
  EXPECT_FALSE(screen.online().community_error.has_value());
}

}  // namespace
}  // namespace veska::desktop::chat_preview::community_mute_test
