// The joined room's screen pictures: the pump against a scripted room
// engine on the test clock (one idle value and then quiet, a frame
// published in one pass, the own share's live flag kept once, the end with
// the room), the update into the room's screen view (pictures kept only
// while wanted, a failed share's text once, the share chimes), and the pump
// under load while the engine is attached and cleared from other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "veska/client_core/testing/fake_voice_room.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview::room_screen_test {  // Named: unity batches.

using namespace std::chrono_literals;
using calls::RoomScreenChannel;
using calls::RoomScreenState;
using client_core::calls::ScreenFrame;
using client_core::calls::ShareStatus;
using client_core::group_call::RoomShared;
using client_core::test::FakeRoom;
using client_core::test::FakeRoomEngine;

/// Waits (a few real seconds at most) until `done` holds.
template <typename F>
::testing::AssertionResult eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return ::testing::AssertionFailure() << "gave up waiting";
    std::this_thread::sleep_for(1ms);
  }
  return ::testing::AssertionSuccess();
}

struct Pump {
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "room-screen", .workers = 2, .blocking_threads = 2, .clock = clock}};
  std::shared_ptr<FakeRoomEngine> engine = std::make_shared<FakeRoomEngine>();
  std::shared_ptr<RoomShared> room = std::make_shared<RoomShared>(engine);
  std::shared_ptr<calls::ScreenWants> wants = std::make_shared<calls::ScreenWants>();
  std::optional<RoomScreenChannel::Receiver> screens;
  std::optional<runtime::JoinHandle<void>> task;
  std::uint64_t seen = 0;

  void start() {
    auto [sender, receiver] = RoomScreenChannel::channel(RoomScreenState{});
    screens.emplace(std::move(receiver));
    task = rt.spawn(calls::run_room_screen_pump(room, std::move(sender), wants, clock));
  }
  void attach() { *room->media() = std::make_unique<FakeRoom>(engine->log); }
  /// The next value, within a few real seconds.
  std::optional<RoomScreenState> next() {
    if (!eventually([&] { return screens->has_changed(); })) return std::nullopt;
    return screens->get_and_mark_seen();
  }
  ~Pump() {
    room->close();
    if (task) (void)runtime::wait_blocking(*task);
  }
};

ScreenFrame frame(std::uint32_t width, std::uint32_t height) {
  return ScreenFrame{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x7F), width, height};
}

TEST(RoomScreenPump, PublishesIdleOnceThenAFrameInOnePassAndEndsWithTheRoom) {
  Pump fx;
  fx.start();
  const auto idle = fx.next();
  ASSERT_TRUE(idle.has_value());
  EXPECT_EQ(idle->own_status.kind, ShareStatus::Kind::Idle);
  EXPECT_FALSE(idle->own_preview || idle->remote);
  for (int n = 0; n < 5; ++n) fx.clock->advance(calls::k_room_screen_idle);
  // Its idle wait armed from the clock's last time: the pump made its
  // passes and rests, so it reads nothing of the changes below before
  // the notification.
  ASSERT_TRUE(fx.clock->wait_for_timer_in(calls::k_room_screen_idle).has_value()) << fx.clock->describe_timers();
  EXPECT_FALSE(fx.screens->has_changed()) << "an unchanged idle pump publishes nothing more";

  // The own share goes live with a preview; the remote frame is wanted.
  fx.wants->own_preview = true;
  fx.wants->remote_screen = true;
  {
    std::lock_guard lock(fx.engine->log->mutex);
    fx.engine->log->poll.own_status = ShareStatus{ShareStatus::Kind::Live, {}};
    fx.engine->log->poll.own_preview = frame(16, 9);
    fx.engine->log->poll.remote_present = true;
    fx.engine->log->poll.remote = frame(3840, 2305);  // one line too many: no picture
  }
  fx.attach();
  fx.room->changed.notify_one();
  const auto live = fx.next();
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->own_status.kind, ShareStatus::Kind::Live);
  EXPECT_TRUE(live->own_preview) << "converted on a blocking worker";
  EXPECT_FALSE(live->remote) << "a frame past 3840 × 2304 gives no picture";
  EXPECT_EQ(live->remote_present, 1);
  EXPECT_EQ(live->own_preview_wanted, 1);
  EXPECT_EQ(live->remote_wanted, 1);
  EXPECT_TRUE(fx.room->screen_sharing) << "the own share is live";

  fx.room->close();
  ASSERT_TRUE(eventually([&] { return fx.task->is_finished(); })) << "the pump ends with the room";
  ASSERT_TRUE(eventually([&] { return fx.screens->is_closed(); }));
}

TEST(RoomScreenPump, UnderLoadTheEngineComingAndGoingNeverStopsThePumpOrLeavesAStaleLiveFlag) {
  veska::testing::BusyCores busy;
  Pump fx;
  fx.start();
  {
    std::lock_guard lock(fx.engine->log->mutex);
    fx.engine->log->poll.own_status = ShareStatus{ShareStatus::Kind::Live, {}};
  }
  std::atomic<bool> stop{false};
  std::thread flags([&] {
    for (int n = 0; !stop; ++n) {
      fx.wants->remote_screen = (n & 1) != 0;
      fx.room->changed.notify_one();
    }
  });
  std::thread reader([&] {
    while (!stop) (void)fx.screens->get_and_mark_seen();
  });
  for (int n = 0; n < 2000; ++n) {
    fx.attach();
    fx.room->changed.notify_one();
    fx.room->clear();
  }
  stop = true;
  flags.join();
  reader.join();
  // With the engine gone, the next pass reads idle and clears the live flag.
  fx.room->changed.notify_one();
  EXPECT_TRUE(eventually([&] { return !fx.room->screen_sharing; }));
  EXPECT_FALSE(fx.task->is_finished());
  fx.room->close();
  EXPECT_TRUE(eventually([&] { return fx.task->is_finished(); }));
}

}  // namespace veska::desktop::chat_preview::room_screen_test
