// The single-instance lock on Wine's real named mutexes and windows: a later
// start finds the running copy and asks it to show itself, and a flood of
// show requests is answered by a few shows, never one per request.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "veska/platform/single_instance.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::platform {
namespace {

/// A lock of this test process only, so it never meets a running client.
std::string test_name(std::string_view what) {
  return "Veska.Test." + std::string(what) + "." + std::to_string(GetCurrentProcessId());
}

struct ShowCount {
  std::mutex lock;
  std::condition_variable changed;
  int shows = 0;
  std::thread::id thread;

  std::function<void()> handler(std::chrono::milliseconds busy = {}) {
    return [this, busy] {
      if (busy.count() > 0) std::this_thread::sleep_for(busy);
      std::lock_guard guard(lock);
      ++shows;
      thread = std::this_thread::get_id();
      changed.notify_all();
    };
  }
  bool wait_for(int count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return shows >= count; });
  }
};

TEST(SingleInstanceWindows, ALaterStartAsksTheRunningCopyToShowAndTheLockGoesWithTheGuard) {
  const std::string name = test_name("Handover");
  auto first = acquire_single_instance(name, SignalRunning::Yes);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(first->has_value());

  ShowCount count;
  // A logon start only learns that a copy runs.
  const auto quiet = acquire_single_instance(name, SignalRunning::No);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_FALSE(quiet->has_value());

  // A request that comes before the handler is kept for it.
  const auto second = acquire_single_instance(name, SignalRunning::Yes);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  (*first)->set_show_handler(count.handler());
  ASSERT_TRUE(count.wait_for(1)) << "the running copy never showed itself";
  EXPECT_NE(count.thread, std::this_thread::get_id());

  const auto third = acquire_single_instance(name, SignalRunning::Yes);
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->has_value());
  ASSERT_TRUE(count.wait_for(2)) << "the second request was lost";

  first->reset();
  auto again = acquire_single_instance(name, SignalRunning::Yes);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value()) << "the lock outlived its guard";

  EXPECT_FALSE(acquire_single_instance("", SignalRunning::No).has_value());
  EXPECT_FALSE(acquire_single_instance(std::string("a\0b", 3), SignalRunning::No).has_value());
}

TEST(SingleInstanceWindows, AFloodOfShowRequestsUnderBusyCoresGivesAFewShows) {
  const testing::BusyCores busy;
  const std::string name = test_name("Flood");
  auto guard = acquire_single_instance(name, SignalRunning::No);
  ASSERT_TRUE(guard.has_value() && guard->has_value());
  ShowCount count;
  (*guard)->set_show_handler(count.handler(std::chrono::milliseconds(20)));

  std::wstring title(name.begin(), name.end());
  HWND window = FindWindowExW(nullptr, nullptr, L"Veska.Desktop.Instance.1", title.c_str());
  ASSERT_NE(window, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(PostMessageW(window, 0x8035, 0, 0));
  ASSERT_TRUE(count.wait_for(1));
  // Dropping the guard closes the window behind every queued request and
  // joins its thread, so the count is final here.
  guard->reset();
  std::lock_guard lock(count.lock);
  EXPECT_GE(count.shows, 1);
  EXPECT_LT(count.shows, 100);
}

struct DockActions {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::size_t> ran;

  std::function<void(std::size_t)> handler() {
    return [this](std::size_t index) {
      std::lock_guard guard(lock);
      ran.push_back(index);
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return ran.size() >= count; });
  }
};

TEST(SingleInstanceWindows, AStartFromAJumpListTaskHandsItsIndexOverInsteadOfAShow) {
  const std::string name = test_name("DockAction");
  auto first = acquire_single_instance(name, SignalRunning::Yes);
  ASSERT_TRUE(first.has_value() && first->has_value());
  ShowCount shows;
  (*first)->set_show_handler(shows.handler());
  DockActions actions;

  // Before the handler: kept for it.
  const auto second = acquire_single_instance(name, SignalRunning::Yes, 2);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  // A logon start hands nothing over.
  EXPECT_FALSE(acquire_single_instance(name, SignalRunning::No, 1)->has_value());
  (*first)->set_dock_action_handler(actions.handler());
  ASSERT_TRUE(actions.wait_for(1)) << "the index never reached the running copy";

  EXPECT_FALSE(acquire_single_instance(name, SignalRunning::Yes, 0)->has_value());
  ASSERT_TRUE(actions.wait_for(2));
  // A plain start after them still asks for the show.
  EXPECT_FALSE(acquire_single_instance(name, SignalRunning::Yes)->has_value());
  ASSERT_TRUE(shows.wait_for(1));
  first->reset();
  std::lock_guard lock(actions.lock);
  EXPECT_EQ(actions.ran, (std::vector<std::size_t>{2, 0}));
  std::lock_guard show_lock(shows.lock);
  EXPECT_EQ(shows.shows, 1);
}

TEST(SingleInstanceWindows, ForgedDockActionsBeyondTheLimitAreDroppedAndOnlyTheLatestFewWaitForAHandler) {
  const std::string name = test_name("DockFlood");
  auto guard = acquire_single_instance(name, SignalRunning::No);
  ASSERT_TRUE(guard.has_value() && guard->has_value());
  ShowCount shows;
  (*guard)->set_show_handler(shows.handler());
  DockActions actions;
  std::wstring title(name.begin(), name.end());
  HWND window = FindWindowExW(nullptr, nullptr, L"Veska.Desktop.Instance.1", title.c_str());
  ASSERT_NE(window, nullptr);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(PostMessageW(window, 0x8035, 1 + 3, 0));
  // Indices beyond the limit, and the largest wParam, are not dock actions.
  ASSERT_TRUE(PostMessageW(window, 0x8035, 1 + k_dock_action_limit, 0));
  ASSERT_TRUE(PostMessageW(window, 0x8035, ~WPARAM{0}, 0));
  ASSERT_TRUE(PostMessageW(window, 0x8035, 1 + 7, 0));
  // A show request last: once it is shown, every action before it was seen.
  ASSERT_TRUE(PostMessageW(window, 0x8035, 0, 0));
  ASSERT_TRUE(shows.wait_for(1));
  (*guard)->set_dock_action_handler(actions.handler());
  {
    std::lock_guard lock(actions.lock);
    std::vector<std::size_t> expected(k_pending_dock_actions - 1, 3);
    expected.push_back(7);
    EXPECT_EQ(actions.ran, expected);
  }
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(PostMessageW(window, 0x8035, 1 + 5, 0));
  ASSERT_TRUE(actions.wait_for(k_pending_dock_actions + 1));
  guard->reset();
  std::lock_guard lock(actions.lock);
  for (std::size_t i = k_pending_dock_actions; i < actions.ran.size(); ++i) EXPECT_EQ(actions.ran[i], 5U);
}

}  // namespace
}  // namespace veska::platform
