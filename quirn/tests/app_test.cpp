/*
 * Drives an App on a TestPlatform through entity lifetimes, queued effects, subscriptions,
 * globals, coroutine tasks and misuse that ends the process. Many tests have destructors and
 * callbacks append to one shared log and compare it at the end, so the order of its entries is
 * what they check. The tests with timers first call run_until_idle, so that the coroutine reaches
 * its timer, and then advance the clock by hand.
 */
#include "veska/quirn/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "veska/quirn/test_platform.hpp"
#include "veska/testing/expected_matchers.hpp"

namespace veska::quirn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Changed {
  int value;
};
struct Renamed {
  std::string name;
};

struct Counter {
  int value = 0;
  std::vector<std::string>* destroyed_log = nullptr;
  ~Counter() {
    if (destroyed_log != nullptr) destroyed_log->push_back("counter destroyed");
  }
  // Has to be spelled out, since declaring the move constructor suppresses the implicit default
  // one.
  Counter() = default;
  // The moved-from counter gives up its log pointer, so moving a counter into its entity leaves
  // one destructor that writes. If both kept the pointer, one entity could log its end more than
  // once.
  Counter(Counter&& other) noexcept
      : value(other.value), destroyed_log(std::exchange(other.destroyed_log, nullptr)) {}
};

// Holding the Subscriptions inside the entity ends them together with it.
struct Listener {
  std::vector<std::string> heard;
  std::vector<Subscription> subscriptions;
};

class AppTest : public ::testing::Test {
 protected:
  std::vector<std::string> log;  // outlives the app, whose entities write to it
  std::shared_ptr<TestPlatform> platform = std::make_shared<TestPlatform>();
  std::shared_ptr<App> app = App::create(platform);

  Entity<Counter> make_counter() {
    return app->new_entity<Counter>([&](Context<Counter>&) {
      Counter counter;
      counter.destroyed_log = &log;
      return counter;
    });
  }
};

TEST_F(AppTest, EntityIsReleasedWithItsLastStrongHandleAndWeakUpgradeFails) {
  Entity<Counter> counter = make_counter();
  WeakEntity<Counter> weak = counter.downgrade();
  Entity<Counter> copy = counter;
  counter = Entity<Counter>();
  // The upgraded handle is a temporary that dies with this statement, so copy is again the last
  // strong handle when it is cleared below.
  EXPECT_TRUE(weak.upgrade().has_value());
  copy = Entity<Counter>();
  EXPECT_THAT(log, ElementsAre("counter destroyed"));
  EXPECT_THAT(weak.upgrade(), testing::HasError(Error(std::string("entity released"))));
}

// The holder is a unique_ptr so the last handle can be dropped in the middle of updating another
// entity. The destructor's entry must still come after "update ends".
TEST_F(AppTest, EntityDroppedDuringAnUpdateIsReleasedAfterIt) {
  auto holder = std::make_unique<Entity<Counter>>(make_counter());
  Entity<Counter> other = make_counter();
  app->update_entity(other, [&](Counter&, Context<Counter>&) {
    holder.reset();
    log.push_back("update ends");
  });
  EXPECT_THAT(log, ElementsAre("update ends", "counter destroyed"));
}

TEST_F(AppTest, ReusedSlotDoesNotRevivePreviousWeakHandles) {
  // The strong handle is a temporary, so the first counter is gone before the second is made. The
  // old weak handle must fail even if fresh sits in the same slot.
  WeakEntity<Counter> weak = make_counter().downgrade();
  Entity<Counter> fresh = make_counter();
  EXPECT_THAT(weak.upgrade(), testing::HasError());
  EXPECT_THAT(fresh.downgrade().upgrade(), testing::HasValue());
}

// The app destroys the counter although a strong handle still exists; that handle's own destructor
// then runs with no app left.
TEST_F(AppTest, HandlesOutlivingTheAppAreHarmless) {
  Entity<Counter> counter = make_counter();
  WeakEntity<Counter> weak = counter.downgrade();
  app.reset();
  EXPECT_THAT(log, ElementsAre("counter destroyed"));
  EXPECT_FALSE(weak.upgrade().has_value());
}

TEST_F(AppTest, EffectsAreDeliveredAfterTheUpdateInTheOrderTheyWereQueued) {
  Entity<Counter> counter = make_counter();
  Subscription on_change = app->subscribe(counter, [&](const Entity<Counter>&, const Changed& event, App&) {
    log.push_back("changed " + std::to_string(event.value));
  });
  Subscription on_rename = app->subscribe(counter, [&](const Entity<Counter>&, const Renamed& event, App&) {
    log.push_back("renamed " + event.name);
  });
  Subscription observer = app->observe(counter, [&](const Entity<Counter>&, App&) { log.push_back("observed"); });

  app->update_entity(counter, [&](Counter& c, Context<Counter>& cx) {
    c.value = 1;
    cx.notify();
    cx.emit(Changed{1});
    cx.defer([&](App&) { log.push_back("deferred"); });
    cx.emit(Renamed{"b"});
    cx.notify();  // one notification per cycle
    log.push_back("update ends");
  });
  // The merged notification keeps the place of the first notify, ahead of "changed 1", not that of
  // the second one after the rename.
  EXPECT_THAT(log, ElementsAre("update ends", "observed", "changed 1", "deferred", "renamed b"));
}

TEST_F(AppTest, EffectsQueuedWhileFlushingRunAfterTheEarlierOnes) {
  Entity<Counter> counter = make_counter();
  Entity<Listener> listener = app->new_entity<Listener>([&](Context<Listener>& cx) {
    Listener self;
    self.subscriptions.push_back(
        cx.subscribe(counter, [&](Listener& me, const Entity<Counter>& emitter, const Changed& event,
                                  Context<Listener>& inner) {
          me.heard.push_back(std::to_string(event.value));
          log.push_back("heard " + std::to_string(event.value));
          // Without this guard each delivery would emit another event and the flush would not end.
          if (event.value == 1) {
            // This only queues Changed{2}. Delivering it at once would update the listener while
            // its handler is still running, which is fatal.
            inner.update_entity(emitter, [](Counter&, Context<Counter>& ccx) { ccx.emit(Changed{2}); });
            inner.defer([&](App&) { log.push_back("deferred by listener"); });
          }
        }));
    return self;
  });
  app->update_entity(counter, [](Counter&, Context<Counter>& cx) {
    cx.emit(Changed{1});
    cx.defer([](App&) {});
  });
  EXPECT_THAT(log, ElementsAre("heard 1", "heard 2", "deferred by listener"));
  EXPECT_THAT(listener.read(*app).heard, ElementsAre("1", "2"));
}

TEST_F(AppTest, DroppedSubscriptionAndReleasedSubscriberHearNothing) {
  Entity<Counter> counter = make_counter();
  {
    // The Subscription dies at the closing brace, before anything is emitted.
    Subscription gone = app->subscribe(counter, [&](const Entity<Counter>&, const Changed&, App&) {
      log.push_back("unexpected");
    });
  }
  auto listener = std::make_unique<Entity<Listener>>(app->new_entity<Listener>([&](Context<Listener>& cx) {
    Listener self;
    // Once detached, no Subscription object controls this callback, so only releasing the listener
    // can silence it.
    cx.subscribe(counter, [&](Listener&, const Entity<Counter>&, const Changed&, Context<Listener>&) {
        log.push_back("listener heard");
      }).detach();
    return self;
  }));
  listener.reset();
  app->update_entity(counter, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{1}); });
  EXPECT_THAT(log, IsEmpty());
}

TEST_F(AppTest, EntityHandlesStayOnTheInterfaceThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked in debug builds only";
#endif
  Entity<Counter> counter = make_counter();
  // Copying the handle is enough to trip the check. The death test runs the statement in a child
  // process, so this one goes on.
  EXPECT_DEATH(std::thread([&] { Entity<Counter> copy = counter; }).join(),
               "an entity handle was used off the interface thread");
}

struct Theme {
  std::string name;
};

TEST_F(AppTest, GlobalsAreSetUpdatedAndObserved) {
  app->set_global(Theme{"light"});
  // Registered after the first set_global, so "light" is not heard; changing the value in place
  // and replacing it are both reported.
  Subscription observer = app->observe_global<Theme>([&](App& cx) { log.push_back(cx.global<Theme>().name); });
  app->update_global<Theme>([](Theme& theme, App&) { theme.name = "dark"; });
  EXPECT_EQ(app->global<Theme>().name, "dark");
  app->set_global(Theme{"contrast"});
  EXPECT_THAT(log, ElementsAre("dark", "contrast"));
}

// Waits 10 ms, then reads the counter, or logs the error and returns -1 if it has been released.
// The weak handle lets the counter die during the wait. The log is a bare pointer and must outlive
// the task.
Task<int> read_later(WeakEntity<Counter> counter, AsyncApp cx, std::vector<std::string>* log) {
  co_await cx.foreground().timer(10ms);
  auto value = cx.update_entity(counter, [](Counter& c, Context<Counter>&) { return c.value; });
  if (!value) {
    log->push_back(value.error().message());
    co_return -1;
  }
  co_return *value;
}

TEST_F(AppTest, TaskUpdatesAnEntityOrLearnsItWasReleased) {
  auto counter = std::make_unique<Entity<Counter>>(make_counter());
  app->update_entity(*counter, [](Counter& c, Context<Counter>&) { c.value = 7; });
  Task<int> alive = app->update_entity(*counter, [&](Counter&, Context<Counter>& cx) {
    // The lambda is not a coroutine itself: read_later takes its arguments by value, so the task
    // needs no captures after the lambda returns.
    return cx.spawn([this](WeakEntity<Counter> weak, AsyncApp async) { return read_later(weak, async, &log); });
  });
  // Despite the name, the counter is still alive when this timer fires at 5 + 5 = 10 ms, so the
  // result is 7 here too.
  Task<int> released = app->foreground_executor().spawn(read_later(counter->downgrade(), app->to_async(), &log));
  platform->run_until_idle();
  platform->advance_clock(5ms);
  EXPECT_FALSE(alive.is_finished());
  platform->advance_clock(5ms);
  EXPECT_EQ(alive.try_take(), 7);
  EXPECT_EQ(released.try_take(), 7);

  Task<int> late = app->foreground_executor().spawn(read_later(counter->downgrade(), app->to_async(), &log));
  platform->run_until_idle();
  // Released while late is waiting: the destructor logs now, and the task finds out only when its
  // timer fires, which gives the order checked below.
  counter.reset();
  platform->advance_clock(10ms);
  EXPECT_EQ(late.try_take(), -1);
  EXPECT_THAT(log, ElementsAre("counter destroyed", "entity released"));
}

TEST_F(AppTest, RunCallsTheLaunchStepOnceAndQuitEndsTheLoop) {
  int launches = 0;
  bool quit_called = false;
  platform->on_quit([&] {
    quit_called = true;
    return true;
  });
  app->run([&](App& cx) {
    ++launches;
    EXPECT_TRUE(cx.is_borrowed());
    cx.quit();
    EXPECT_FALSE(platform->quit_requested());  // quitting waits for the main queue
  });
  EXPECT_EQ(launches, 1);
  EXPECT_TRUE(platform->quit_requested());
  EXPECT_TRUE(quit_called);
}

// The ".*" in the pattern covers the anonymous namespace, which compilers spell differently in
// type names.
TEST_F(AppTest, ReentrantUpdateIsFatalAndNamesTheType) {
  Entity<Counter> counter = make_counter();
  EXPECT_DEATH(app->update_entity(counter,
                                  [&](Counter&, Context<Counter>&) {
                                    app->update_entity(counter, [](Counter&, Context<Counter>&) {});
                                  }),
               "cannot update an entity while it is already being updated: veska::quirn::.*Counter");
}

// App::update holds the borrow while its callback runs, and AsyncApp::update needs one of its own.
// Code already inside an update has to use the App& it was given.
TEST_F(AppTest, BorrowingTheAppTwiceIsFatal) {
  AsyncApp async = app->to_async();
  EXPECT_DEATH(app->update([&](App&) { async.update([](App&) {}); }), "the app is already borrowed");
}

Task<void> touch_app(AsyncApp cx) {
  co_await cx.foreground().timer(1ms);
  cx.update([](App&) {});
}

// The task is parked on its 1 ms timer when the app goes. The fixture still holds the platform, so
// advancing the clock resumes the task and its cx.update finds no app. A released entity comes
// back as an error value, but a released app is fatal.
TEST_F(AppTest, TaskOutlivingTheAppIsFatal) {
  EXPECT_DEATH(
      {
        Task<void> task = app->foreground_executor().spawn(touch_app(app->to_async()));
        platform->run_until_idle();
        app.reset();
        platform->advance_clock(1ms);
      },
      "app was released before async operation completed");
}

}  // namespace
}  // namespace veska::quirn
