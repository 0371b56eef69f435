// Work posted to the interface thread from other threads, looped many times
// with every core kept busy, so a wake lost between a check and a sleep shows
// up as a hang (the per-test timeout) instead of once in a while.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/executor.hpp"
#include "veska/quirn/main_queue.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/bounded.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::quirn {
namespace {

using veska::testing::BusyCores;

TEST(CrossThreadStress, EveryCountedEventWakesTheWaiter) {
  BusyCores busy;
  NotificationCount count;
  constexpr std::uint32_t k_rounds = 3000;
  std::atomic<std::uint32_t> turn{0};
  // The bumping thread waits for the waiter to have seen each event, so
  // every round has a waiter checking and parking while the bump lands.
  std::thread bumper([&] {
    for (std::uint32_t i = 0; i < k_rounds; ++i) {
      while (turn.load(std::memory_order_acquire) != i) std::this_thread::yield();
      count.bump();
    }
  });
  for (std::uint32_t i = 0; i < k_rounds; ++i) {
    turn.store(i, std::memory_order_release);
    count.wait(i);
    ASSERT_EQ(count.load(), i + 1);
  }
  bumper.join();
}

Task<int> sum_all(runtime::Bounded<int>::Receiver receiver) {
  int total = 0;
  while (std::optional<int> item = co_await receiver.recv()) total += *item;
  co_return total;
}

TEST(CrossThreadStress, InterfaceTaskReceivesEverythingFromABoundedChannel) {
  BusyCores busy;
  for (int round = 0; round < 300; ++round) {
    TestPlatform platform;
    auto [sender, receiver] = runtime::Bounded<int>::channel(1);
    Task<int> task = platform.foreground_executor().spawn(sum_all(std::move(receiver)));
    std::thread producer([sender = std::move(sender)]() mutable {
      for (int i = 1; i <= 8; ++i) {
        while (!sender.try_send(i)) std::this_thread::yield();
      }
    });
    platform.run_until([&] { return task.is_finished(); });
    producer.join();
    ASSERT_EQ(task.try_take(), 36) << "round " << round;
  }
}

TEST(AccessibilityAdapter, SerialisesActionRequestsFromClientThreads) {
  AccessibilityAdapter adapter;
  int in_handler = 0;  // unguarded on purpose: the adapter's lock must keep requests apart
  int overlaps = 0;
  int handled = 0;
  adapter.install({[] { return std::optional<AccessibilityTree>(); },
                   [&](const AccessibilityActionRequest&) {
                     if (++in_handler != 1) ++overlaps;
                     ++handled;
                     --in_handler;
                   }},
                  true);
  BusyCores busy;
  const unsigned workers = std::max(4u, std::thread::hardware_concurrency());
  constexpr int k_per_thread = 2000;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < workers; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < k_per_thread; ++i) adapter.request_action({AccessibilityAction::Click, 2, {}, {}});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(handled, static_cast<int>(workers) * k_per_thread);
}

TEST(AccessibilityAdapter, ClientClicksFromOtherThreadsAllReachTheElement) {
  int clicks = 0;
  TestWindow window({100, 50}, 1, [&](ElementContext&) -> AnyElement {
    return div()
        .id("send")
        .size_full()
        .on_click([&](const ClickEvent&, ElementContext&) { ++clicks; })
        .accessibility(AccessibilityRole::Button, "Отправить");
  });
  (void)window.dump_accessibility();
  const AccessibilityTree& tree = *window.window().accessibility_tree();
  const std::uint64_t button = tree.nodes.at(tree.root).children.at(0);
  AccessibilityAdapter& adapter = window.platform_window().accessibility();

  BusyCores busy;
  constexpr int k_threads = 4;
  constexpr int k_per_thread = 500;
  std::vector<std::thread> clients;
  for (int t = 0; t < k_threads; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < k_per_thread; ++i) adapter.request_action({AccessibilityAction::Click, button, {}, {}});
    });
  }
  window.platform().run_until([&] { return clicks == k_threads * k_per_thread; });
  for (auto& t : clients) t.join();
  window.run_until_idle();
  EXPECT_EQ(clicks, k_threads * k_per_thread);
}

}  // namespace
}  // namespace veska::quirn
