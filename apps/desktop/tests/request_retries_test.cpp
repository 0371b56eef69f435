// The client's upkeep against a loopback service that keeps failing a
// refresh: the scheduled count, the account pictures' version batch and the
// selected chat's newest page are asked again 2 s after a failure, the delay doubling up to 5 minutes, and
// never again for the same question after a 404. Driven by the upkeep loop
// on the test clock; no real waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"

namespace veska::desktop::chat_preview::request_retries_test {
namespace {

using namespace std::chrono_literals;
using client_core::chat_sync::SyncArea;
using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;
using veska::testing::ChatFault;
using veska::testing::ChatRoute;

/// The refreshes under test and how the service is made to fail them.
enum class Refresh : std::uint8_t { ScheduledCount, AvatarVersions, NewestPage };

constexpr Refresh k_refreshes[] = {Refresh::ScheduledCount, Refresh::AvatarVersions, Refresh::NewestPage};

const char* name_of(Refresh refresh) {
  switch (refresh) {
    case Refresh::ScheduledCount:
      return "scheduled count";
    case Refresh::AvatarVersions:
      return "avatar versions";
    case Refresh::NewestPage:
      return "newest page";
  }
  return "";
}

/// Whether the refresh's last request has its answer applied: a retry is
/// awaited or the question stopped.
bool at_rest(const ChatPreview& view, Refresh refresh) {
  const OnlineState& online = *view.online;
  const RetryPace* pace = &online.history_retry;
  switch (refresh) {
    case Refresh::ScheduledCount:
      pace = &online.area_retries[static_cast<std::size_t>(SyncArea::ScheduledCount)];
      break;
    case Refresh::AvatarVersions: {
      // The version batch keeps its own schedule beside the picture cache.
      const profiles::AvatarImageCache& cache = view.profiles->avatars;
      return !cache.batch_running && (cache.batch_retry_at.has_value() || cache.absent_list.has_value());
    }
    case Refresh::NewestPage:
      break;
  }
  return pace->due_at().has_value() || pace->stopped();
}

struct RetryScreen {
  explicit RetryScreen(Refresh which, int status) : refresh(which) {
    if (which == Refresh::ScheduledCount) {
      service.chats.fail(ChatRoute::ScheduledCount, ChatFault{.status = status, .times = 100000});
    }
    if (which == Refresh::NewestPage)
      service.chats.fail(ChatRoute::History, ChatFault{.status = status, .times = 100000});
    // The version batch fails in every case: a count test counts only the count.
    service.server->route("POST", "/api/v1/accounts/avatars",
                          {.status = which == Refresh::AvatarVersions ? status : 503, .chunks = {"{}"}});
    testing::open_with_delivery_modes(client);
    client.update([](ChatPreview& view, ViewContext& cx) { online::ensure_upkeep_loop(view, cx); });
  }

  [[nodiscard]] std::size_t asked() const {
    switch (refresh) {
      case Refresh::ScheduledCount:
        return service.requests("GET", "/scheduled-count");
      case Refresh::AvatarVersions:
        return service.requests("POST", "/api/v1/accounts/avatars");
      case Refresh::NewestPage:
        return service.requests("GET", "/messages");
    }
    return 0;
  }
  /// Runs the view until the refresh's last request has its answer applied.
  void settle(std::string_view what) {
    client.wait_for(
        [this](const ChatPreview& view) { return at_rest(view, refresh); },
        what);
  }
  /// Lets `seconds` of test time pass a second at a time: the seconds (from
  /// now) at which the refresh went out again.
  std::vector<int> asked_over(int seconds) {
    std::vector<int> at;
    std::size_t before = asked();
    for (int second = 1; second <= seconds; ++second) {
      client.fx.clock->advance(1s);
      settle("the refresh at rest");
      const std::size_t now = asked();
      for (; before < now; ++before) at.push_back(second);
    }
    return at;
  }

  Refresh refresh;
  DirectService service;
  DirectClient client{service, {ClientChat{.peer = 1}, ClientChat{.peer = 2}}};
};

// Twenty minutes of upkeep against a failing server: about a dozen requests,
// not one every 2 s (600), whichever of the refreshes fails. The version
// batch, throttled to one in 30 s anyway, waits 30 s doubling to 5 min.
TEST(RequestRetries, AServerErrorIsAskedAgainOnADoublingScheduleUpToFiveMinutes) {
  for (const Refresh refresh : k_refreshes) {
    SCOPED_TRACE(name_of(refresh));
    RetryScreen screen(refresh, 503);
    screen.settle("the first failure");
    ASSERT_EQ(screen.asked(), 1U);
    if (refresh == Refresh::AvatarVersions) {
      // The batch's wait runs from its failure, and the upkeep that sends it
      // again ticks every 2 s: each wait may end up to 2 s late.
      const std::vector<int> waits{30, 60, 120, 240, 300, 300};
      const std::vector<int> at = screen.asked_over(1200);
      ASSERT_EQ(at.size(), waits.size());
      for (std::size_t i = 0; i < at.size(); ++i) {
        const int wait = at[i] - (i == 0 ? 0 : at[i - 1]);
        EXPECT_GE(wait, waits[i]) << i;
        EXPECT_LE(wait, waits[i] + 2) << i;
      }
      continue;
    }
    const std::vector<int> expected{2, 6, 14, 30, 62, 126, 254, 510, 810, 1110};
    EXPECT_EQ(screen.asked_over(1200), expected);
  }
}

TEST(RequestRetries, ANotFoundAnswerIsNotAskedAgainUntilTheQuestionChanges) {
  for (const Refresh refresh : k_refreshes) {
    SCOPED_TRACE(name_of(refresh));
    RetryScreen screen(refresh, 404);
    screen.settle("the first 404");
    ASSERT_EQ(screen.asked(), 1U);
    EXPECT_TRUE(screen.asked_over(1200).empty());
  }
  // The count of another conversation is another question: asked once.
  RetryScreen screen(Refresh::ScheduledCount, 404);
  screen.settle("the first 404");
  screen.client.update([](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 1, cx); });
  // The next round of the upkeep asks, once.
  EXPECT_EQ(screen.asked_over(600).size(), 1U);
  EXPECT_EQ(screen.asked(), 2U);
}

// An answer after failures returns the count to its usual pace: the next
// failure waits the first delay again.
TEST(RequestRetries, AnAnswerStartsTheScheduleAfresh) {
  DirectService service;
  service.chats.fail(ChatRoute::ScheduledCount, ChatFault{.status = 503, .times = 3});
  service.server->route("POST", "/api/v1/accounts/avatars", {.status = 503, .chunks = {"{}"}});
  DirectClient client{service, {ClientChat{.peer = 1}}};
  testing::open_with_delivery_modes(client);
  client.update([](ChatPreview& view, ViewContext& cx) { online::ensure_upkeep_loop(view, cx); });
  const auto pace = [&]() -> const RetryPace& {
    return client.read().online->area_retries[static_cast<std::size_t>(SyncArea::ScheduledCount)];
  };
  const auto counted = [&] { return service.requests("GET", "/scheduled-count"); };
  // Three failures: asked at 0, 2 and 6 s; the fourth request (at 14 s) is answered.
  for (const auto step : {2s, 4s, 8s}) {
    client.wait_for([&](const ChatPreview&) { return pace().due_at().has_value(); }, "a failure");
    client.fx.clock->advance(step);
  }
  client.wait_for([&](const ChatPreview& v) { return v.message_tools->scheduled_counts.contains(0); }, "the count");
  EXPECT_EQ(counted(), 4U);
  EXPECT_FALSE(pace().due_at().has_value());
  // The next failure is asked again after 2 s, not 16.
  service.chats.fail(ChatRoute::ScheduledCount, ChatFault{.status = 503, .times = 1});
  client.update(
      [](ChatPreview& view, ViewContext& cx) { direct_chats::refresh_stale_area(view, SyncArea::ScheduledCount, cx); });
  client.wait_for([&](const ChatPreview&) { return pace().due_at().has_value(); }, "the new failure");
  const quirn::Instant failed_at = client.fx.clock->now();
  EXPECT_EQ(*pace().due_at() - failed_at, std::chrono::duration_cast<quirn::Duration>(2s));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::request_retries_test
