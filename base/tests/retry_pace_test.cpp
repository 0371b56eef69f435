#include "veska/base/retry_pace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using veska::Backoff;
using veska::RetryPace;
using Failure = veska::RetryPace::Failure;

TEST(Backoff, DoublesFromTheFirstDelayToTheCapAndStartsAgainOnReset) {
  Backoff backoff{2s, 5min};
  std::vector<std::chrono::seconds> delays;
  for (int i = 0; i < 10; ++i) delays.push_back(std::chrono::duration_cast<std::chrono::seconds>(backoff.next()));
  const std::vector<std::chrono::seconds> expected{2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 300s, 300s};
  EXPECT_EQ(delays, expected);
  backoff.reset();
  EXPECT_EQ(backoff.next(), 2s);
  // A cap that is no power of two of the first delay is reached, not passed.
  Backoff odd{3s, 10s};
  EXPECT_EQ(odd.next(), 3s);
  EXPECT_EQ(odd.next(), 6s);
  EXPECT_EQ(odd.next(), 10s);
  EXPECT_EQ(odd.next(), 10s);
}

// A request that keeps failing and is polled every second goes out only at
// the instants of its schedule; an answer returns it to every poll.
TEST(RetryPace, APolledFailingRequestGoesOutOnlyOnItsSchedule) {
  RetryPace pace{2s};
  const RetryPace::Instant t0{};
  std::vector<int> asked_at;
  for (int second = 0; second <= 1200; ++second) {
    const RetryPace::Instant now = t0 + std::chrono::seconds(second);
    if (!pace.try_ask(7, now)) continue;
    asked_at.push_back(second);
    (void)pace.failed(7, Failure::Transient, now);
  }
  // 0, then 2, 4, 8, … seconds later, never more than 300 s apart.
  const std::vector<int> expected{0, 2, 6, 14, 30, 62, 126, 254, 510, 810, 1110};
  EXPECT_EQ(asked_at, expected);
  EXPECT_EQ(pace.due_at(), t0 + 1110s + 300s);
  pace.succeeded();
  EXPECT_TRUE(pace.try_ask(7, t0 + 1201s));
  EXPECT_TRUE(pace.try_ask(7, t0 + 1201s));
  EXPECT_FALSE(pace.due_at().has_value());
}

TEST(RetryPace, ANotFoundAnswerStopsTheKeyUntilItChanges) {
  RetryPace pace{2s};
  const RetryPace::Instant t0{};
  ASSERT_TRUE(pace.try_ask(1, t0));
  EXPECT_EQ(pace.failed(1, Failure::Gone, t0), std::nullopt);
  EXPECT_TRUE(pace.stopped());
  EXPECT_FALSE(pace.due_at().has_value());
  EXPECT_FALSE(pace.take_due(t0 + 1h));
  EXPECT_FALSE(pace.try_ask(1, t0 + 1h));
  // Another key is asked at once, and its failures start from the first delay.
  EXPECT_TRUE(pace.try_ask(2, t0 + 1h));
  EXPECT_FALSE(pace.stopped());
  EXPECT_EQ(pace.failed(2, Failure::Transient, t0 + 1h), t0 + 1h + 2s);
}

TEST(RetryPace, TheDriverTakesEachDueRetryOnce) {
  RetryPace pace{2s, 5min};
  const RetryPace::Instant t0{};
  EXPECT_FALSE(pace.take_due(t0));
  (void)pace.failed(3, Failure::Transient, t0);
  EXPECT_EQ(pace.due_at(), t0 + 2s);
  EXPECT_FALSE(pace.take_due(t0 + 1s));
  EXPECT_TRUE(pace.take_due(t0 + 2s));
  EXPECT_FALSE(pace.take_due(t0 + 3s));
  // The retry's own request is let out, a poll right after it is not.
  EXPECT_TRUE(pace.try_ask(3, t0 + 2s));
  EXPECT_FALSE(pace.try_ask(3, t0 + 3s));
  // A request that goes out before the driver takes the retry takes it.
  (void)pace.failed(3, Failure::Transient, t0 + 3s);
  EXPECT_EQ(pace.due_at(), t0 + 7s);
  EXPECT_TRUE(pace.try_ask(3, t0 + 7s));
  EXPECT_FALSE(pace.take_due(t0 + 7s));
}

}  // namespace
