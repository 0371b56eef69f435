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

}  // namespace
}  // namespace veska::platform
