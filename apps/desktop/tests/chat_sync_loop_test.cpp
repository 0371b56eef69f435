// The interface loop of chat synchronisation and the stale set, on the test
// platform and its clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/ui_watch.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/runtime/test_clock.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;
using client_core::chat_sync::UpdateChannel;

struct SyncView {
  static constexpr std::string_view k_type_name = "chat_sync_loop_test::SyncView";
  /// The view's session epoch; none stands for a view without an online session.
  std::optional<std::uint64_t> epoch = 7;
  std::vector<std::int64_t> applied;
};

ChatSyncUpdate update_with(std::int64_t changes) {
  client_core::chat_sync::UiUpdate update;
  update.version.changes = changes;
  return {client_core::chat_sync::SyncInterest{}, update};
}

struct LoopFixture {
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::Entity<SyncView>> view = app->new_entity<SyncView>([](quirn::Context<SyncView>&) {
    return SyncView{};
  });
  std::optional<UpdateChannel::Sender> sender;
  quirn::Task<void> loop;

  /// Starts the loop for a run of `epoch`.
  void start(std::uint64_t epoch) {
    auto [tx, rx] = UpdateChannel::channel(client_core::chat_sync::k_update_capacity);
    sender.emplace(std::move(tx));
    loop = app->foreground_executor().spawn(receive_chat_sync_updates(
        std::move(rx), epoch, view->downgrade(), app->to_async(),
        [](const SyncView& v) { return v.epoch; },
        [](SyncView& v, ChatSyncUpdate item, std::uint64_t, quirn::Context<SyncView>&) {
          v.applied.push_back(item.result->version.changes);
        }));
    platform->run_until_idle();
  }
  /// Hands one item to the loop and lets it run.
  void deliver(std::int64_t changes) {
    ASSERT_TRUE(sender->try_send(update_with(changes)).has_value());
    platform->run_until_idle();
  }
  void set_epoch(std::optional<std::uint64_t> epoch) {
    app->update_entity(*view, [&](SyncView& v, quirn::Context<SyncView>&) { v.epoch = epoch; });
  }
  [[nodiscard]] const std::vector<std::int64_t>& applied() const { return app->read(*view).applied; }
};

TEST(ChatSyncLoop, DeliversCurrentItemsAndDropsStaleOnes) {
  const struct {
    const char* name;
    std::optional<std::uint64_t> view_epoch;  // the view's epoch when the second item arrives
    std::vector<std::int64_t> applied;
  } cases[] = {
      {"same session", 7, {1, 2, 3}},
      {"session ended", 8, {1, 3}},
      {"no online session", std::nullopt, {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopFixture fx;
    fx.start(7);
    fx.deliver(1);
    fx.set_epoch(c.view_epoch);
    fx.deliver(2);
    // A dropped item does not end the loop: the next current one arrives.
    fx.set_epoch(7);
    fx.deliver(3);
    EXPECT_EQ(fx.applied(), c.applied);
    EXPECT_FALSE(fx.loop.is_finished());
    // Every sender gone: the loop ends once the channel is empty.
    fx.sender.reset();
    fx.platform->run_until_idle();
    EXPECT_TRUE(fx.loop.is_finished());
  }
}

TEST(ChatSyncLoop, ReleasedViewEndsTheLoopAndClosesTheChannel) {
  LoopFixture fx;
  fx.start(7);
  fx.deliver(1);
  fx.view.reset();
  fx.platform->run_until_idle();
  EXPECT_FALSE(fx.sender->is_closed());
  // The next item finds the view gone: it is dropped and the loop ends,
  // which releases the receiver so the transports' next send fails.
  ASSERT_TRUE(fx.sender->try_send(update_with(2)).has_value());
  fx.platform->run_until_idle();
  EXPECT_TRUE(fx.loop.is_finished());
  EXPECT_TRUE(fx.sender->is_closed());
}

quirn::Task<void> count_wakes(runtime::Notify& notify, int& wakes) {
  for (;;) {
    // g++12: the pollable is a named local, not a temporary inside co_await.
    runtime::Notify::Notified notified(notify);
    co_await notified;
    ++wakes;
  }
}

TEST(ChatSyncStale, MarksGatherUntilTheDeadline) {
  const struct {
    const char* name;
    bool running;
    std::vector<std::pair<SyncArea, std::chrono::milliseconds>> marks;  // area, time after t0
    std::set<SyncArea> stale;
    std::optional<std::chrono::milliseconds> deadline;
    int wakes;
  } cases[] = {
      {"idle ignores marks", false, {{SyncArea::Avatars, 0ms}}, {}, std::nullopt, 0},
      {"first mark sets the deadline", true, {{SyncArea::Drafts, 500ms}}, {SyncArea::Drafts}, 2500ms, 1},
      {"later marks join the batch",
       true,
       {{SyncArea::Avatars, 0ms}, {SyncArea::ReadingState, 1500ms}, {SyncArea::Avatars, 1900ms}},
       {SyncArea::ReadingState, SyncArea::Avatars},
       2000ms,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopFixture fx;
    runtime::Notify refresh;
    int wakes = 0;
    quirn::Task<void> waiter = fx.app->foreground_executor().spawn(count_wakes(refresh, wakes));
    fx.platform->run_until_idle();
    ChatSyncState state;
    if (c.running) state.start_run();
    const quirn::Instant start = fx.app->foreground_executor().now();
    for (const auto& [area, at] : c.marks) {
      fx.clock->advance(start + at - fx.app->foreground_executor().now());
      mark_sync_area_stale(&state, area, fx.app->foreground_executor().now(), refresh);
      fx.platform->run_until_idle();
    }
    EXPECT_EQ(wakes, c.wakes);
    if (c.running) {
      EXPECT_EQ(state.run()->stale_areas, c.stale);
      ASSERT_TRUE(state.run()->stale_areas_due.has_value());
      EXPECT_EQ(*state.run()->stale_areas_due - start, *c.deadline);
    } else {
      EXPECT_FALSE(state.running());
    }
  }
  // Without an online section nothing happens.
  runtime::Notify refresh;
  mark_sync_area_stale(nullptr, SyncArea::Drafts, quirn::Instant{}, refresh);
}


struct RefreshView {
  static constexpr std::string_view k_type_name = "chat_sync_loop_test::RefreshView";
  ChatSyncState state;
  /// Each tick: when (from the start) and which areas it took.
  std::vector<std::pair<std::chrono::milliseconds, std::vector<SyncArea>>> ticks;
};

TEST(ChatSyncStale, ThePeriodicRefreshWakesAtAFirstMarkAndTakesDueAreasInCodeOrder) {
  LoopFixture fx;
  auto view = fx.app->new_entity<RefreshView>([](quirn::Context<RefreshView>&) { return RefreshView{}; });
  auto wake = std::make_shared<runtime::Notify>();
  const quirn::Instant start = fx.app->foreground_executor().now();
  quirn::Task<void> loop = fx.app->foreground_executor().spawn(chat_upkeep_loop(
      view.downgrade(), fx.app->to_async(), wake, [start](RefreshView& v, quirn::Context<RefreshView>& cx) {
        const quirn::Instant now = cx.app().foreground_executor().now();
        PeriodicRefreshTick tick = periodic_refresh_tick(&v.state, now);
        v.ticks.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - start), tick.due);
        return tick.next_tick;
      }));
  fx.platform->run_until_idle();
  const auto at = [&](std::chrono::milliseconds when) {
    fx.clock->advance(start + when - fx.app->foreground_executor().now());
    fx.platform->run_until_idle();
  };
  const auto mark = [&](SyncArea area) {
    fx.app->update_entity(view, [&](RefreshView& v, quirn::Context<RefreshView>& cx) {
      mark_sync_area_stale(&v.state, area, cx.app().foreground_executor().now(), *wake);
    });
    fx.platform->run_until_idle();
  };
  at(2000ms);  // nothing runs: a tick every 2 s
  // A run without a snapshot keeps its marks for later.
  fx.app->update_entity(view, [](RefreshView& v, quirn::Context<RefreshView>&) { v.state.start_run(); });
  mark(SyncArea::Drafts);  // wakes the loop at once
  at(4000ms);
  at(5000ms);
  fx.app->update_entity(view, [](RefreshView& v, quirn::Context<RefreshView>&) {
    v.state.run()->last_snapshot = client_core::chat_sync::UiVersion{};
  });
  at(6000ms);  // the 2 s tick after the last one: the batch is due
  mark(SyncArea::ReadingState);
  mark(SyncArea::DirectChanges);  // joins the batch: no second wake
  at(8000ms);
  at(38000ms);
  using Tick = std::pair<std::chrono::milliseconds, std::vector<SyncArea>>;
  EXPECT_EQ(fx.app->read(view).ticks, (std::vector<Tick>{{0ms, {}},
                                                         {2000ms, {}},
                                                         {2000ms, {}},
                                                         {4000ms, {}},
                                                         {6000ms, {SyncArea::Drafts}},
                                                         {6000ms, {}},
                                                         {8000ms, {SyncArea::DirectChanges, SyncArea::ReadingState}},
                                                         {38000ms, {}}}));
  // A released view ends the loop at its next tick.
  { auto released = std::move(view); }
  at(68000ms);
  EXPECT_TRUE(loop.is_finished());
}
}  // namespace
}  // namespace veska::desktop::chat_preview
