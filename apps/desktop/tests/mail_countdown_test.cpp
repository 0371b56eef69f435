/*
 * Runs the countdown on a test clock inside a small owner entity and counts the notifications that
 * an observer of the entity receives. The clock moves only when a test advances it, so each count
 * is exact.
 */
#include "veska/desktop/chat_preview/mail_countdown.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "veska/quirn/test_platform.hpp"
#include "veska/runtime/test_clock.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;

struct Owner {
  MailCountdown countdown;
};

struct CountdownFixture {
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::Entity<Owner>> owner = app->new_entity<Owner>([](quirn::Context<Owner>&) { return Owner{}; });
  int notified = 0;
  // The callback captures this, so the fixture has to stay where it was built.
  quirn::Subscription observed = app->observe(*owner, [this](const quirn::Entity<Owner>&, quirn::App&) { ++notified; });

  void restart_in(quirn::Duration ahead) {
    const quirn::Instant deadline = clock->now() + ahead;
    app->update_entity(*owner, [&](Owner& o, quirn::Context<Owner>& cx) { o.countdown.restart(deadline, cx); });
  }
  [[nodiscard]] bool ticking() const { return app->read(*owner).countdown.task.has_value(); }
};

TEST(MailCountdown, NotifiesOncePerSecondUntilTheDeadline) {
  // A started second counts as a whole one: 2500ms gives 3 notifications and 500ms gives 1. A
  // deadline that is now or already past gives none.
  const struct {
    quirn::Duration ahead;
    int notifications;
  } cases[] = {{3s, 3}, {2500ms, 3}, {500ms, 1}, {0s, 0}, {-2s, 0}};
  for (const auto& c : cases) {
    CountdownFixture fx;
    fx.restart_in(c.ahead);
    fx.platform->run_until_idle();
    // Six seconds outlast the longest wait of 3, so a notification after the deadline would show
    // in the count.
    for (int second = 0; second < 6; ++second) fx.platform->advance_clock(1s);
    EXPECT_EQ(fx.notified, c.notifications) << c.ahead.count();
  }
}

TEST(MailCountdown, RestartCancelsTheRunningTask) {
  CountdownFixture fx;
  fx.restart_in(10s);
  fx.platform->run_until_idle();
  fx.platform->advance_clock(500ms);
  fx.restart_in(3s);
  fx.platform->run_until_idle();
  // Twenty half seconds reach 10.5 s after the first start, beyond the old deadline of 10 s, so a
  // surviving old task would be counted.
  for (int step = 0; step < 20; ++step) fx.platform->advance_clock(500ms);
  // One notification a second of the new wait, none from the old task.
  EXPECT_EQ(fx.notified, 3);
}

TEST(MailCountdown, EndsQuietlyWhenTheViewGoes) {
  CountdownFixture fx;
  fx.restart_in(5s);
  fx.platform->run_until_idle();
  // The task outlives the view when its handle is detached from it.
  std::optional<quirn::Task<void>> task;
  fx.app->update_entity(*fx.owner, [&](Owner& o, quirn::Context<Owner>&) { task = std::move(o.countdown.task); });
  fx.owner.reset();
  for (int second = 0; second < 3; ++second) fx.platform->advance_clock(1s);
  EXPECT_EQ(fx.notified, 0);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
