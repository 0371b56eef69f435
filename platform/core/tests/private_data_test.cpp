#include "veska/platform/private_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "private_data_internal.hpp"
#include "veska/runtime/thread.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/gate.hpp"

namespace veska::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Leading bytes that steer the fake, so that concurrent callers never share
// mutable settings.
constexpr std::uint8_t k_fail = 0xE0;   // then 4 bytes: the code to fail with (big-endian)
constexpr std::uint8_t k_throw = 0xEE;  // the protection throws
constexpr std::uint8_t k_hold = 0xB0;   // waits until the test releases it
constexpr std::uint8_t k_mark = 0xA5;   // what protect puts in front

// Protect puts a mark in front and flips every byte; unprotect undoes that and
// refuses bytes without the mark with the authentication code.
class FakeProtection final : public PrivateDataProtection {
 public:
  PrivateDataResult protect(std::span<const std::uint8_t> data) override {
    if (auto early = steer(data)) return std::move(*early);
    Bytes out{k_mark};
    for (const std::uint8_t byte : data) out.push_back(static_cast<std::uint8_t>(~byte));
    return out;
  }
  PrivateDataResult unprotect(std::span<const std::uint8_t> data) override {
    if (auto early = steer(data)) return std::move(*early);
    if (data.empty() || data[0] != k_mark) return std::unexpected(PrivateDataError{static_cast<std::int32_t>(0x80090005U)});
    Bytes out;
    for (const std::uint8_t byte : data.subspan(1)) out.push_back(static_cast<std::uint8_t>(~byte));
    return out;
  }

  /// Forgets the threads seen so far: tests that make workers of their own
  /// add theirs.
  void forget_threads() {
    std::lock_guard lock(m_mutex);
    m_threads.clear();
    m_thread_names.clear();
  }
  /// Makes the next held request wait again (a hold is released once).
  void arm_hold() {
    std::lock_guard lock(m_mutex);
    m_holding = false;
    m_released = false;
  }
  void release_hold() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_changed.notify_all();
  }
  void wait_until_held() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_holding; });
  }
  std::vector<Bytes> served() {
    std::lock_guard lock(m_mutex);
    return m_served;
  }
  std::set<std::thread::id> threads() {
    std::lock_guard lock(m_mutex);
    return m_threads;
  }
  std::set<std::string> thread_names() {
    std::lock_guard lock(m_mutex);
    return m_thread_names;
  }

 private:
  std::optional<PrivateDataResult> steer(std::span<const std::uint8_t> data) {
    std::unique_lock lock(m_mutex);
    m_served.emplace_back(data.begin(), data.end());
    m_threads.insert(std::this_thread::get_id());
    m_thread_names.insert(runtime::current_thread_name());
    if (data.empty()) return std::nullopt;
    if (data[0] == k_fail && data.size() >= 5) {
      const auto code = static_cast<std::uint32_t>(data[1]) << 24 | static_cast<std::uint32_t>(data[2]) << 16 |
                        static_cast<std::uint32_t>(data[3]) << 8 | static_cast<std::uint32_t>(data[4]);
      return std::unexpected(PrivateDataError{static_cast<std::int32_t>(code)});
    }
    if (data[0] == k_throw) throw std::runtime_error("injected");
    if (data[0] == k_hold) {
      m_holding = true;
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return m_released; });
    }
    return std::nullopt;
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_holding = false;
  bool m_released = false;
  std::vector<Bytes> m_served;
  std::set<std::thread::id> m_threads;
  std::set<std::string> m_thread_names;
};

// Installed once per process, the way the process start does it.
FakeProtection& fake() {
  static FakeProtection* const installed = [] {
    auto protection = std::make_unique<FakeProtection>();
    auto* raw = protection.get();
    install_private_data_protection(std::move(protection));
    return raw;
  }();
  return *installed;
}

Bytes protect(const Bytes& data) {
  auto out = private_data_roundtrip(data, PrivateDataOperation::Protect);
  EXPECT_TRUE(out.has_value());
  return out.value_or(Bytes{});
}

// Spins until `done` holds; after a few real seconds the test fails with
// `what` and the process stops, since the threads still waiting would hang it.
void wait_or_stop(const std::function<bool()>& done, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "gave up waiting for %s\n", what);
      std::abort();
    }
    std::this_thread::yield();
  }
}

TEST(PrivateDataWorker, RoundTripsThroughTheInstalledProtection) {
  fake();
  for (const Bytes& plain : {Bytes{}, Bytes{0x00}, Bytes{1, 2, 3, 0xFF}, Bytes(70000, 0x5A)}) {
    const Bytes sealed = protect(plain);
    ASSERT_EQ(sealed.size(), plain.size() + 1);
    const auto opened = private_data_roundtrip(sealed, PrivateDataOperation::Unprotect);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plain);
  }
}

TEST(PrivateDataWorker, HandsTheProtectionsCodeToTheCaller) {
  fake();
  struct Case {
    Bytes input;
    PrivateDataOperation operation;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {{k_fail, 0x80, 0x09, 0x00, 0x16}, PrivateDataOperation::Protect, 0x80090016U},
      {{k_fail, 0x80, 0x09, 0x00, 0x20}, PrivateDataOperation::Protect, 0x80090020U},
      {{k_fail, 0x00, 0x00, 0x00, 0x00}, PrivateDataOperation::Unprotect, 0U},  // success without a result
      {{0x01, 0x02}, PrivateDataOperation::Unprotect, 0x80090005U},             // never protected
      {{}, PrivateDataOperation::Unprotect, 0x80090005U},                       // empty is not an empty list
      {{k_throw}, PrivateDataOperation::Protect, 0x8000FFFFU},                  // dropped unanswered
      {{k_throw}, PrivateDataOperation::Unprotect, 0x8000FFFFU},
  };
  for (const Case& c : cases) {
    const auto out = private_data_roundtrip(c.input, c.operation);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(static_cast<std::uint32_t>(out.error().code), c.code);
  }
  // The worker survives a dropped request.
  EXPECT_EQ(protect({7}), (Bytes{k_mark, static_cast<std::uint8_t>(~7U)}));
}

// What the fake's protect makes of `text`.
Bytes sealed_by_fake(std::string_view text) {
  Bytes out{k_mark};
  for (const char byte : text) out.push_back(static_cast<std::uint8_t>(~static_cast<std::uint8_t>(byte)));
  return out;
}

// A lending round trip hands back the very buffer it lent, unchanged, with
// the answer or without one: answered, refused, dropped by a throwing
// protection or by a stopped worker. Every input is longer than a string
// holds in place, so that its storage is the one lent.
TEST(PrivateDataWorker, LentInputComesBackUnchangedWithEveryAnswer) {
  fake();
  detail::PrivateDataWorker stopped;
  stopped.stop();
  const std::string text(70000, 'x');
  const Bytes sealed = sealed_by_fake(text);
  struct Case {
    const char* name;
    std::string input;
    PrivateDataOperation operation;
    bool stopped;
    std::optional<std::uint32_t> code;  // none: answered
    Bytes answer;
  };
  const std::vector<Case> cases = {
      {"protect", text, PrivateDataOperation::Protect, false, std::nullopt, sealed},
      {"unprotect", std::string(sealed.begin(), sealed.end()), PrivateDataOperation::Unprotect, false, std::nullopt,
       Bytes(text.begin(), text.end())},
      {"refused", std::string("\xE0\x80\x09\x00\x16", 5) + text, PrivateDataOperation::Protect, false, 0x80090016U,
       {}},
      {"never protected", text, PrivateDataOperation::Unprotect, false, 0x80090005U, {}},
      {"protection throws", "\xEE" + text, PrivateDataOperation::Protect, false, 0x8000FFFFU, {}},
      {"worker stopped", text, PrivateDataOperation::Protect, true, 0x8000FFFFU, {}},
  };
  for (const Case& c : cases) {
    PrivateDataBuffers buffers{.input = c.input, .output = Bytes(100, 0x33)};
    const char* const lent = buffers.input.data();
    const auto outcome = c.stopped ? stopped.roundtrip(buffers, c.operation) : private_data_roundtrip(buffers, c.operation);
    EXPECT_EQ(buffers.input.data(), lent) << c.name;  // moved there and back, never copied
    EXPECT_EQ(buffers.input, c.input) << c.name;
    if (c.code) {
      ASSERT_FALSE(outcome.has_value()) << c.name;
      EXPECT_EQ(static_cast<std::uint32_t>(outcome.error().code), *c.code) << c.name;
      EXPECT_TRUE(buffers.output.empty()) << c.name;
    } else {
      EXPECT_TRUE(outcome.has_value()) << c.name;
      EXPECT_EQ(buffers.output, c.answer) << c.name;
    }
  }
}

TEST(PrivateDataWorker, FirstCallsFromManyThreadsStartOneNamedThread) {
  fake().forget_threads();
  constexpr int k_threads = 16;
  veska::testing::Gate start(k_threads);
  std::vector<std::thread> callers;
  for (int i = 0; i < k_threads; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      EXPECT_EQ(protect({static_cast<std::uint8_t>(i)}).size(), 2U);
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(fake().threads().size(), 1U);
  EXPECT_EQ(fake().thread_names(), std::set<std::string>{"veska-private-data"});
}

TEST(PrivateDataWorker, ServesRequestsInTheOrderQueuedEvenBehindASlowOne) {
  fake().arm_hold();
  std::vector<std::thread> callers;
  callers.emplace_back([] { EXPECT_EQ(protect({k_hold}).size(), 2U); });
  fake().wait_until_held();
  constexpr std::size_t k_queued = 5;
  for (std::size_t i = 1; i <= k_queued; ++i) {
    callers.emplace_back([i] { EXPECT_EQ(protect({static_cast<std::uint8_t>(i)}).size(), 2U); });
    // Each request is in the queue before the next caller starts.
    wait_or_stop([i] { return detail::private_data_queue_length() >= i; }, "the request to be queued");
  }
  fake().release_hold();
  for (auto& caller : callers) caller.join();

  // What was served from this test's held request on (the last one held).
  const std::vector<Bytes> served = fake().served();
  const auto held = std::find(served.rbegin(), served.rend(), Bytes{k_hold});
  ASSERT_NE(held, served.rend());
  const std::vector<Bytes> tail(std::prev(held.base()), served.end());
  ASSERT_EQ(tail.size(), k_queued + 1);
  for (std::size_t i = 1; i <= k_queued; ++i) EXPECT_EQ(tail[i], Bytes{static_cast<std::uint8_t>(i)});
}

// Many threads loop protect and unprotect while every core is busy: each
// caller must get back exactly its own bytes, never another caller's answer.
TEST(PrivateDataWorkerStress, EveryCallerGetsItsOwnAnswerWithBusyCores) {
  fake();
  testing::BusyCores busy;
  constexpr int k_threads = 8;
#if defined(_WIN32)
  constexpr int k_rounds = 30;  // thread switches are far slower under Wine
#else
  constexpr int k_rounds = 300;
#endif
  std::atomic<int> wrong = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < k_threads; ++t) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < k_rounds; ++round) {
        const Bytes plain(static_cast<std::size_t>(1 + (round * 7 + t) % 40), static_cast<std::uint8_t>(t));
        Bytes with_round = plain;
        with_round.push_back(static_cast<std::uint8_t>(round));
        auto sealed = private_data_roundtrip(with_round, PrivateDataOperation::Protect);
        if (!sealed) {
          ++wrong;
          continue;
        }
        const auto opened = private_data_roundtrip(*sealed, PrivateDataOperation::Unprotect);
        if (!opened || *opened != with_round) ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Callers lending their buffers on busy cores each get their own buffer back
// with the answer to it.
TEST(PrivateDataWorkerStress, EveryLenderGetsItsOwnBufferBackWithBusyCores) {
  fake();
  testing::BusyCores busy;
  constexpr int k_threads = 8;
#if defined(_WIN32)
  constexpr int k_rounds = 30;
#else
  constexpr int k_rounds = 300;
#endif
  std::atomic<int> wrong = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < k_threads; ++t) {
    callers.emplace_back([&, t] {
      PrivateDataBuffers buffers;
      for (int round = 0; round < k_rounds; ++round) {
        buffers.input.assign(static_cast<std::size_t>(100 + (round * 7 + t) % 40), static_cast<char>('a' + t));
        buffers.input.push_back(static_cast<char>(round));
        const std::string sent = buffers.input;
        const char* const lent = buffers.input.data();
        const bool answered = private_data_roundtrip(buffers, PrivateDataOperation::Protect).has_value();
        if (!answered || buffers.input.data() != lent || buffers.input != sent || buffers.output != sealed_by_fake(sent)) {
          ++wrong;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The stop lets the request being served finish and answers it, answers the
// queued ones and every later one with the unreachable-worker code at once,
// and returns only once the thread has ended.
TEST(PrivateDataWorker, StopAnswersEveryCallerAndJoinsTheThread) {
  fake().arm_hold();
  detail::PrivateDataWorker worker;
  std::atomic<int> dropped = 0;
  std::vector<std::thread> callers;
  callers.emplace_back([&] {
    const auto held = worker.roundtrip(Bytes{k_hold}, PrivateDataOperation::Protect);
    EXPECT_TRUE(held.has_value());
  });
  fake().wait_until_held();
  constexpr std::size_t k_queued = 3;
  for (std::size_t i = 1; i <= k_queued; ++i) {
    callers.emplace_back([&] {
      const auto out = worker.roundtrip(Bytes{1}, PrivateDataOperation::Protect);
      if (!out && out.error().code == k_private_data_unexpected) ++dropped;
    });
    wait_or_stop([&] { return worker.queue_length() == i; }, "the request to be queued");
  }
  std::atomic<bool> stopped = false;
  std::thread stopper([&] {
    worker.stop();
    stopped = true;
  });
  wait_or_stop([&] { return dropped.load() == static_cast<int>(k_queued); }, "the queued callers to be answered");
  // The held request still runs, so the stop still waits for the thread.
  EXPECT_FALSE(stopped.load());
  const auto late = worker.roundtrip(Bytes{2}, PrivateDataOperation::Protect);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code, k_private_data_unexpected);
  fake().release_hold();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  for (auto& caller : callers) caller.join();
  worker.stop();  // a second stop changes nothing
}

// Workers stopped while many threads loop round trips on busy cores: every
// caller ends with its own answer or the unreachable-worker code, never a
// wrong answer and never a hang, and every worker thread is joined.
TEST(PrivateDataWorkerStress, StoppingUnderLoadAnswersEveryCaller) {
  fake();
  testing::BusyCores busy;
  constexpr int k_workers = 40;
  constexpr int k_threads = 6;
  std::atomic<int> wrong = 0;
  for (int w = 0; w < k_workers; ++w) {
    detail::PrivateDataWorker worker;
    std::atomic<int> answered = 0;
    std::atomic<int> finished = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < k_threads; ++t) {
      callers.emplace_back([&, t] {
        for (std::uint8_t round = 0;; ++round) {
          const Bytes plain{static_cast<std::uint8_t>(t), round};
          const auto sealed = worker.roundtrip(plain, PrivateDataOperation::Protect);
          if (!sealed) {
            if (sealed.error().code != k_private_data_unexpected) ++wrong;
            break;
          }
          if (*sealed != Bytes{k_mark, static_cast<std::uint8_t>(~t), static_cast<std::uint8_t>(~round)}) ++wrong;
          ++answered;
        }
        ++finished;
      });
    }
    // Stop after a varying amount of traffic, so the stop meets requests in
    // every phase: queued, being served, being answered.
    wait_or_stop([&] { return answered.load() >= (w % 8) * 5; }, "the first answers");
    worker.stop();
    wait_or_stop([&] { return finished.load() == k_threads; }, "every caller to end after the stop");
    for (auto& caller : callers) caller.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

#if !defined(_WIN32)
TEST(PrivateDataWorkerDeathTest, RoundTripBeforeInstallStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        if (!private_data_protection_installed()) (void)private_data_roundtrip(Bytes{1}, PrivateDataOperation::Protect);
        std::abort();  // reached only if a protection was installed: the message below would not match
      },
      "before a protection was installed");
}
#endif

}  // namespace
}  // namespace veska::platform
