// The task set: outcomes in completion order, failed and cancelled members
// reported as such, an empty set answering at once, every member aborted when
// the set goes, and the completion path looped across threads with the cores
// kept busy.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "veska/runtime/bounded.hpp"
#include "veska/runtime/join_set.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/expected_matchers.hpp"

namespace veska::runtime {
namespace {
namespace join_set_test {

using namespace std::chrono_literals;
using veska::testing::HasValue;

RuntimeOptions options(std::size_t workers) {
  RuntimeOptions out;
  out.name = "veska-test";
  out.workers = workers;
  out.blocking_threads = 1;
  return out;
}

/// Yields `value` once its gate opens; throws for a negative value.
Async<int> gated(Bounded<int>::Receiver* gate, int value) {
  (void)co_await wait(gate->recv());
  if (value < 0) throw std::runtime_error("failed sub-task");
  co_return value;
}

/// Opens the gates in `order` one at a time and records what the set
/// reports after each: the value, -1 failed, -2 cancelled; then the answer
/// of the emptied set (-3 for none).
Async<std::vector<int>> take_in_order(std::vector<int> values, std::vector<std::size_t> order, bool abort_last) {
  std::vector<Bounded<int>::Sender> gates;
  std::vector<Bounded<int>::Receiver> receivers;
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto [tx, rx] = Bounded<int>::channel(1);
    gates.push_back(std::move(tx));
    receivers.push_back(std::move(rx));
  }
  JoinSet<int> set;
  for (std::size_t i = 0; i < values.size(); ++i) set.spawn(gated(&receivers[i], values[i]));
  std::vector<int> got;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (abort_last && k + 1 == order.size()) {
      set.abort_all();
    } else {
      (void)co_await wait(gates[order[k]].send(0));
    }
    const std::optional<TaskOutcome<int>> outcome = co_await wait(set.join_next());
    if (!outcome) {
      got.push_back(-3);
    } else if (*outcome) {
      got.push_back(**outcome);
    } else {
      got.push_back(outcome->error() == TaskFailure::Failed ? -1 : -2);
    }
  }
  const std::optional<TaskOutcome<int>> after = co_await wait(set.join_next());
  got.push_back(after ? 99 : -3);
  co_return got;
}

TEST(JoinSet, ReportsOutcomesInCompletionOrder) {
  const struct Case {
    const char* name;
    std::vector<int> values;
    std::vector<std::size_t> order;
    bool abort_last;
    std::vector<int> got;
  } cases[] = {
      {"an empty set answers none at once", {}, {}, false, {-3}},
      {"completion order, not spawn order", {10, 11, 12}, {2, 0, 1}, false, {12, 10, 11, -3}},
      {"a failed member among good ones", {10, -5, 12}, {1, 2, 0}, false, {-1, 12, 10, -3}},
      {"an aborted member reports cancelled", {10, 11}, {1, 0}, true, {11, -2, -3}},
  };
  Runtime rt(options(2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(rt.block_on(take_in_order(c.values, c.order, c.abort_last)), HasValue(c.got));
  }
}

/// Holds a flag up while it lives: stands for a request a sub-task owns.
struct Running {
  std::shared_ptr<std::atomic<int>> count;
  explicit Running(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) { count->fetch_add(1); }
  ~Running() { count->fetch_sub(1); }
};

Async<int> hold_until_closed(Bounded<int>::Receiver* gate, std::shared_ptr<std::atomic<int>> running) {
  Running held(std::move(running));
  (void)co_await wait(gate->recv());
  co_return 0;
}

/// Leaves three members waiting on a gate that never opens, returns with
/// the set dropped.
Async<void> drop_a_full_set(Bounded<int>::Receiver* gate, std::shared_ptr<std::atomic<int>> running,
                            std::shared_ptr<std::atomic<int>> started) {
  JoinSet<int> set;
  for (int i = 0; i < 3; ++i) set.spawn(hold_until_closed(gate, running));
  while (running->load() < 3) co_await yield_now();
  started->store(running->load());
}

TEST(JoinSet, DroppingTheSetAbortsEveryMemberStillRunning) {
  Runtime rt(options(2));
  auto [tx, rx] = Bounded<int>::channel(1);
  auto running = std::make_shared<std::atomic<int>>(0);
  auto started = std::make_shared<std::atomic<int>>(0);
  ASSERT_THAT(rt.block_on(drop_a_full_set(&rx, running, started)), HasValue());
  EXPECT_EQ(started->load(), 3);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (running->load() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(running->load(), 0) << "sub-tasks still running 5 s after their set was dropped";
}

Async<int> quick(int value) {
  co_await yield_now();
  co_return value;
}

/// Many small sets whose members finish on the other worker while the set
/// waits: every member reported exactly once.
Async<int> many_sets(int rounds) {
  int sum = 0;
  for (int round = 0; round < rounds; ++round) {
    JoinSet<int> set;
    for (int i = 0; i < 8; ++i) set.spawn(quick(1));
    while (auto outcome = co_await wait(set.join_next())) sum += outcome->value_or(1000);
  }
  co_return sum;
}

TEST(JoinSetStress, EveryMemberIsReportedOnceWhileTheCoresAreBusy) {
  veska::testing::BusyCores busy;
  Runtime rt(options(3));
  EXPECT_THAT(rt.block_on(many_sets(2000)), HasValue(2000 * 8));
}

}  // namespace join_set_test
}  // namespace
}  // namespace veska::runtime
