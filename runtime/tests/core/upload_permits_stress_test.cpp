// The cross-thread shape of a batch of attachment uploads, on the portable
// runtime types alone (so it also runs under Wine): jobs on threads of their
// own take one of three permits, report their start and end on an unbounded
// channel while they hold it, and the receiver is dropped at a random report.
// At most three jobs hold a permit at once, every job ends (a send to a
// dropped receiver never blocks or throws), and a receiver kept to the end
// sees every report and then the channel closed once the last sender is gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "veska/runtime/semaphore.hpp"
#include "veska/runtime/unbounded.hpp"
#include "veska/runtime/waker.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::runtime::test {
namespace {

using namespace std::chrono_literals;

/// How long a wait of this test may take before it fails.
constexpr auto k_wait_limit = 5s;

/// Polls `pollable` until it gives its output, waking on its waker; none
/// when `k_wait_limit` of real time passes first.
template <class F>
std::optional<typename F::Output> wait_limited(F& pollable) {
  struct Wake {
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;
  };
  auto wake = std::make_shared<Wake>();
  const Waker waker = Waker::from([wake] {
    std::lock_guard lock(wake->mutex);
    wake->woken = true;
    wake->changed.notify_all();
  });
  const auto deadline = std::chrono::steady_clock::now() + k_wait_limit;
  for (;;) {
    if (auto out = pollable.poll(waker)) return out;
    std::unique_lock lock(wake->mutex);
    if (!wake->changed.wait_until(lock, deadline, [&] { return wake->woken; })) return std::nullopt;
    wake->woken = false;
  }
}

struct Report {
  int job = 0;
  bool started = false;
};

TEST(UploadPermitsStress, ThreeAtATimeWithTheReceiverDroppedAtRandom) {
  veska::testing::BusyCores busy;
  std::mt19937 random(53);
  constexpr int k_rounds = 40;
  std::atomic<int> stuck{0};
  for (int round = 0; round < k_rounds; ++round) {
    SCOPED_TRACE(round);
    const int jobs = 2 + round % 9;
    auto permits = Semaphore::create(3);
    auto [sender, receiver] = Unbounded<Report>::channel();
    std::optional<Unbounded<Report>::Receiver> reports(std::move(receiver));
    std::atomic<int> in_flight{0};
    std::atomic<int> most{0};
    std::vector<std::thread> workers;
    for (int job = 0; job < jobs; ++job) {
      workers.emplace_back([&, job, permits, events = sender] {
        auto acquire = permits->acquire();
        auto permit = wait_limited(acquire);
        if (!permit || !*permit) {
          stuck.fetch_add(1);
          return;
        }
        const int now = in_flight.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        (void)events.send(Report{job, true});
        std::this_thread::yield();
        (void)events.send(Report{job, false});
        in_flight.fetch_sub(1);
        (**permit).release();
      });
    }
    // The batch's own copy goes once every job holds one.
    { auto gone = std::move(sender); }

    const std::size_t drop_at = random() % (2 * static_cast<std::size_t>(jobs) + 3);
    std::vector<Report> seen;
    while (reports && seen.size() < drop_at) {
      auto recv = reports->recv();
      auto next = wait_limited(recv);
      ASSERT_TRUE(next.has_value()) << "no report and no end within the limit";
      if (!*next) break;
      seen.push_back(**next);
    }
    if (seen.size() >= drop_at) reports.reset();
    for (auto& worker : workers) worker.join();
    EXPECT_LE(most.load(), 3);
    if (reports) {
      for (;;) {
        auto recv = reports->recv();
        auto next = wait_limited(recv);
        ASSERT_TRUE(next.has_value()) << "the channel did not close after the last job";
        if (!*next) break;
        seen.push_back(**next);
      }
      EXPECT_EQ(seen.size(), 2 * static_cast<std::size_t>(jobs));
    }
    // Each job's start comes before its end, whatever was seen.
    std::vector<int> state(static_cast<std::size_t>(jobs), 0);
    for (const auto& report : seen) {
      int& at = state[static_cast<std::size_t>(report.job)];
      EXPECT_EQ(at, report.started ? 0 : 1) << "job " << report.job;
      at = report.started ? 1 : 2;
    }
  }
  EXPECT_EQ(stuck.load(), 0) << "a job never got a permit";
}

}  // namespace
}  // namespace veska::runtime::test
