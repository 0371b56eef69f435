/*
 * Exercises a queue of prioritised runnables split into a sender and a receiver end. A push
 * reports whether the pusher must wake the receiving side, and that wake stays owed until a drain
 * finds the queue empty or the wake is reported failed. A drain runs runnables level by level
 * until none is left or its time budget is crossed, reading time from the function it is given.
 * Later tests cover the lifetimes of the ends: what a push does without a receiver, when queued
 * work is released and when a receiver counts as closed.
 */
#include "veska/quirn/main_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace veska::quirn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A drain clock that the runnables themselves move forward, so the budget is
// exercised without real time passing.
struct FakeNow {
  Instant value{};
  std::function<Instant()> reader() {
    return [this] { return value; };
  }
};

Runnable record(std::vector<std::string>& log, std::string name) {
  // The log is held by reference and must be alive when the runnable runs; the name moves into the
  // closure.
  return Runnable::from_fn([&log, name = std::move(name)] { log.push_back(name); });
}

TEST(MainQueueTest, HigherLevelsRunFirstAndEachLevelIsFifo) {
  auto [sender, receiver] = MainQueue::create();
  std::vector<std::string> log;
  sender.push(record(log, "low-1"), TaskPriority::Low);
  sender.push(record(log, "medium-1"), TaskPriority::Medium);
  sender.push(record(log, "high-1"), TaskPriority::High);
  sender.push(record(log, "low-2"), TaskPriority::Low);
  sender.push(record(log, "high-2"), TaskPriority::High);
  FakeNow now;
  EXPECT_EQ(receiver.drain(now.reader()), MainQueue::Drain::Idle);
  EXPECT_THAT(log, ElementsAre("high-1", "high-2", "medium-1", "low-1", "low-2"));
}

TEST(MainQueueTest, OneWakeServesEveryPushUntilTheDrainFindsTheQueueEmpty) {
  auto [sender, receiver] = MainQueue::create();
  std::vector<std::string> log;
  int wakes = 0;
  for (int i = 0; i < 10; ++i) {
    if (sender.push(record(log, "t"), TaskPriority::Medium) == MainQueue::Push::QueuedWakeNeeded) ++wakes;
  }
  EXPECT_EQ(wakes, 1);
  FakeNow now;
  EXPECT_EQ(receiver.drain(now.reader()), MainQueue::Drain::Idle);
  EXPECT_EQ(log.size(), 10u);
  // The idle drain has cleared the owed wake. Left set, it would make the next push answer Queued,
  // and nobody would wake the receiver for it.
  EXPECT_FALSE(receiver.wake_pending());
  // After an idle drain the next push asks for a wake again.
  EXPECT_EQ(sender.push(record(log, "t"), TaskPriority::Low), MainQueue::Push::QueuedWakeNeeded);
}

TEST(MainQueueTest, RunnablePushedDuringDrainRunsInTheSameDrainWithoutANewWake) {
  auto [sender, receiver] = MainQueue::create();
  std::vector<std::string> log;
  std::vector<MainQueue::Push> pushes;
  auto s = sender;
  sender.push(Runnable::from_fn([&] {
                log.push_back("first");
                // The wake is still owed while the drain runs, so this push answers Queued, and
                // the drain must look at the queue again before it reports Idle.
                pushes.push_back(s.push(record(log, "second"), TaskPriority::Low));
              }),
              TaskPriority::Low);
  FakeNow now;
  EXPECT_EQ(receiver.drain(now.reader()), MainQueue::Drain::Idle);
  EXPECT_THAT(log, ElementsAre("first", "second"));
  EXPECT_THAT(pushes, ElementsAre(MainQueue::Push::Queued));
}

TEST(MainQueueTest, BudgetEndsTheSliceAfterTheRunnableThatCrossedIt) {
  auto [sender, receiver] = MainQueue::create();
  FakeNow now;
  std::vector<std::string> log;
  for (int i = 0; i < 5; ++i) {
    sender.push(Runnable::from_fn([&, i] {
                  log.push_back(std::to_string(i));
                  now.value += 4ms;
                }),
                TaskPriority::Medium);
  }
  // 0 ms, 4 ms and 8 ms are within the budget; at 12 ms the slice ends.
  EXPECT_EQ(receiver.drain(now.reader()), MainQueue::Drain::BudgetSpent);
  EXPECT_THAT(log, ElementsAre("0", "1", "2"));
  // With 3 and 4 left the wake stays owed: the receiving side has to drain again without waiting
  // for a push to ask.
  EXPECT_TRUE(receiver.wake_pending());
  // The budget starts anew at 12 ms: 3 ends at 16 ms and 4 at 20 ms, only 8 ms into this slice.
  EXPECT_EQ(receiver.drain(now.reader()), MainQueue::Drain::Idle);
  EXPECT_THAT(log, ElementsAre("0", "1", "2", "3", "4"));
}

TEST(MainQueueTest, BudgetCountsWholeMilliseconds) {
  auto [sender, receiver] = MainQueue::create();
  FakeNow now;
  int ran = 0;
  for (int i = 0; i < 2; ++i) {
    sender.push(Runnable::from_fn([&] {
                  ++ran;
                  now.value += 9999us;
                }),
                TaskPriority::High);
  }
  // 9.999 ms is 9 whole milliseconds: the second runnable still runs.
  receiver.drain(now.reader());
  EXPECT_EQ(ran, 2);
}

TEST(MainQueueTest, FailedWakeLetsTheNextPushAskAgain) {
  auto [sender, receiver] = MainQueue::create();
  std::vector<std::string> log;
  EXPECT_EQ(sender.push(record(log, "a"), TaskPriority::Low), MainQueue::Push::QueuedWakeNeeded);
  // Takes back the wake that the first push asked for. Without it the second push would answer
  // Queued and both runnables would sit unserved.
  sender.wake_failed();
  EXPECT_EQ(sender.push(record(log, "b"), TaskPriority::Low), MainQueue::Push::QueuedWakeNeeded);
  EXPECT_EQ(receiver.size(), 2u);
}

TEST(MainQueueTest, WithoutReceiverPushesAreDiscardedUnrun) {
  auto ends = MainQueue::create();
  MainQueue::Sender sender = ends.sender;
  { auto gone = std::move(ends); }
  bool ran = false;
  bool dropped = false;
  struct Probe {
    bool* dropped;
    bool armed = true;
    Probe(bool* d) : dropped(d) {}
    // Moving disarms the source, so the moved-from shells left behind while the closure travels
    // into the runnable do not set the flag; only the end of the live probe does.
    Probe(Probe&& o) noexcept : dropped(o.dropped) { o.armed = false; }
    ~Probe() {
      if (armed) *dropped = true;
    }
  };
  EXPECT_EQ(sender.push(Runnable::from_fn([&ran, probe = Probe(&dropped)] { ran = true; }), TaskPriority::High),
            MainQueue::Push::Discarded);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(dropped);
}

// A queued runnable that holds a sender of its own queue (as a task holding
// the dispatcher does) is released when the last receiver goes, so the two
// do not keep each other alive.
TEST(MainQueueTest, LastReceiverGoingReleasesTheQueuedRunnables) {
  std::weak_ptr<MainQueue::Sender> watched;
  bool ran = false;
  {
    auto ends = MainQueue::create();
    auto holder = std::make_shared<MainQueue::Sender>(ends.sender);
    watched = holder;
    // The closure's copy of the holder closes a cycle: the queue owns the runnable, which owns a
    // sender of that same queue.
    EXPECT_EQ(holder->push(Runnable::from_fn([holder, &ran] { ran = true; }), TaskPriority::Low),
              MainQueue::Push::QueuedWakeNeeded);
    MainQueue::Receiver second = ends.receiver;
    { auto gone = std::move(ends); }
    EXPECT_FALSE(watched.expired()) << "a receiver is left: the runnable stays queued";
    EXPECT_EQ(second.size(), 1u);
  }
  // Leaving the block destroys the second receiver first, which empties the queue and frees the
  // closure's holder; the local holder then drops the last count.
  EXPECT_TRUE(watched.expired()) << "the queued runnable and the sender it holds are released";
  EXPECT_FALSE(ran);
}

TEST(MainQueueTest, ClosedOnlyWhenEmptyAndSenderless) {
  auto ends = MainQueue::create();
  MainQueue::Receiver receiver = ends.receiver;
  std::vector<std::string> log;
  ends.sender.push(record(log, "x"), TaskPriority::Low);
  { auto gone = std::move(ends); }
  EXPECT_FALSE(receiver.closed());
  // pop hands the runnable out without running it. Taking it empties the queue, the one condition
  // still missing once the senders are gone.
  ASSERT_TRUE(receiver.pop().has_value());
  EXPECT_TRUE(receiver.closed());
}

TEST(MainQueueDeathTest, RealtimePriorityIsRefused) {
  auto [sender, receiver] = MainQueue::create();
  EXPECT_DEATH(sender.push(Runnable::from_fn([] {}), TaskPriority::RealtimeAudio),
               "Realtime audio priority runs on a dedicated thread and is never queued");
}

}  // namespace
}  // namespace veska::quirn
