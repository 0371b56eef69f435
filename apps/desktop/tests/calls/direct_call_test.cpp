// The direct call between its background and the interface: the screen
// pump against the fake media engine on the test clock, the apply of its
// values to the call's screen view, and the call-status loop.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calls/call_support.hpp"
#include "online_support.hpp"
#include "veska/client_core/group_call/room_control.hpp"
#include "veska/client_core/testing/fake_voice_call.hpp"
#include "veska/client_core/testing/fake_voice_room.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/desktop/chat_preview/calls/share_dialog.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview::direct_call_test {  // Named: unity batches.

using namespace std::chrono_literals;
using calls::DirectScreenState;
using calls::DirectScreenWatch;
using client_core::calls::CallShared;
using client_core::calls::ScreenFrame;
using client_core::calls::ShareStatus;
using client_core::calls::VoiceCallStart;
using client_core::calls::VoiceCallStatus;
using client_core::test::FakeCallLog;
using client_core::test::FakeVoiceCallEngine;

const protocol::Uuid k_call = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000c1").value();
const protocol::Uuid k_other_call = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000c2").value();

ScreenFrame frame(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  return ScreenFrame{std::vector<std::uint8_t>(bytes, 0x7f), width, height};
}

std::uint32_t width_of(const std::shared_ptr<const quirn::ImageSource>& image) {
  return image && image->decoded() ? image->decoded()->image.width : 0;
}

/// The pump on a runtime of its own, on the test clock, with the fake engine.
struct Pump {
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "veska-test-pump", .workers = 1, .clock = clock}};
  std::shared_ptr<FakeVoiceCallEngine> engine = std::make_shared<FakeVoiceCallEngine>();
  std::shared_ptr<CallShared> shared = std::make_shared<CallShared>(engine);
  std::shared_ptr<calls::ScreenWants> wants = std::make_shared<calls::ScreenWants>();
  std::optional<DirectScreenWatch::Receiver> values;
  runtime::JoinHandle<void> task;

  Pump() {
    auto [tx, rx] = DirectScreenWatch::channel(DirectScreenState{});
    values.emplace(std::move(rx));
    task = rt.spawn(calls::run_direct_screen_pump(shared, std::move(tx), wants, clock));
  }
  /// The next published value; fails the test when none comes within seconds.
  DirectScreenState next() {
    const auto came = clock->wait_until([&] { return values->has_changed(); });
    EXPECT_TRUE(came.has_value()) << "no value was published: " << (came ? "" : came.error());
    return values->get_and_mark_seen();
  }
  /// Whether a value comes within a short real-time while.
  bool quiet() {
    std::this_thread::sleep_for(30ms);
    return !values->has_changed();
  }
  /// A session for `call`, stored as the media start stores it.
  std::shared_ptr<FakeCallLog> start(const protocol::Uuid& call) {
    shared->begin_call(call, 100, false);
    {
      auto block = shared->lock();
      block->engine = engine->start(VoiceCallStart{call, std::nullopt, "h:1", std::nullopt}).value();
    }
    shared->changed().notify_one();
    return engine->last();
  }
  static void set_poll(FakeCallLog& log, client_core::calls::ScreenPoll poll) {
    std::lock_guard lock(log.mutex);
    log.poll = std::move(poll);
  }
};

TEST(DirectScreenPump, PublishesOnlyWhatChangedAndPollsARunningCallEvery65Ms) {
  Pump pump;
  const DirectScreenState idle = pump.next();
  EXPECT_TRUE(idle.call_id.is_nil());
  EXPECT_EQ(idle.share_status.kind, ShareStatus::Kind::Idle);
  EXPECT_TRUE(pump.quiet()) << "an idle pump publishes once, then waits for the block";
  EXPECT_EQ(pump.clock->armed(), 0U) << "no call, no timer";

  const auto log = pump.start(k_call);
  EXPECT_EQ(pump.next().call_id, k_call);

  // The engine's grades arrive with its status signal, each at most 3.
  VoiceCallStatus status;
  status.quality = {0, 1, 2, 3, 4, 255, 9, 0};
  log->publish(status);
  EXPECT_EQ(pump.next().quality, (std::array<std::uint8_t, 8>{0, 1, 2, 3, 3, 3, 3, 0}));

  // A change the engine does not signal is seen by the next 65 ms poll.
  ASSERT_TRUE(pump.clock->wait_for_timer_in(65ms).has_value()) << pump.clock->describe_timers();
  client_core::calls::ScreenPoll starting;
  starting.own_status.kind = ShareStatus::Kind::Starting;
  Pump::set_poll(*log, starting);
  pump.clock->advance(64ms);
  EXPECT_TRUE(pump.quiet());
  pump.clock->advance(1ms);
  EXPECT_EQ(pump.next().share_status.kind, ShareStatus::Kind::Starting);

  // The call ends: the next poll publishes one value without a call, then
  // the pump waits for the block alone.
  pump.shared->clear();
  ASSERT_TRUE(pump.clock->wait_for_timer_in(65ms).has_value()) << pump.clock->describe_timers();
  pump.clock->advance(65ms);
  EXPECT_TRUE(pump.next().call_id.is_nil());
  ASSERT_TRUE(pump.clock->wait_until([&] { return pump.clock->armed() == 0; }).has_value());
  EXPECT_TRUE(pump.quiet());

  // Without its receiver the pump ends, even while it waits for the block.
  pump.values.reset();
  ASSERT_TRUE(pump.clock->wait_until([&] { return pump.task.poll(runtime::Waker{}).has_value(); }).has_value());
}

TEST(DirectScreenPump, APeersFrameIsPublishedWithinOneRoundOnlyWhenValidAndWanted) {
  struct Case {
    const char* what;
    bool wanted;
    ScreenFrame remote;
    std::uint32_t width;  ///< of the published picture; 0: none published
  };
  // 65536 × 65536 × 4 does not fit in 32 bits: no picture, whatever the buffer.
  const Case cases[] = {
      {"valid", true, frame(4, 2, 32), 4},
      {"not wanted", false, frame(4, 2, 32), 0},
      {"wrong length", true, frame(4, 2, 31), 0},
      {"empty", true, frame(0, 2, 0), 0},
      {"size overflows 32 bits", true, frame(65536, 65536, 16), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pump pump;
    (void)pump.next();
    const auto log = pump.start(k_call);
    (void)pump.next();
    pump.wants->remote_screen = c.wanted;
    client_core::calls::ScreenPoll sharing;
    sharing.remote_present = true;
    sharing.remote = c.remote;
    Pump::set_poll(*log, sharing);
    log->status_changed.raise();
    const DirectScreenState value = pump.next();
    EXPECT_TRUE(value.remote_share_active);
    EXPECT_EQ(width_of(value.remote_screen), c.width);
  }
}

// Calls begin and end on one thread while another flips the wanted flags
// and the pump runs on the runtime: every picture published belongs to the
// call its value names, so no frame of an ended call reaches the view.
TEST(DirectScreenPumpStress, EveryPublishedPictureBelongsToItsValuesCall) {
  constexpr int k_calls = 5000;
  const veska::testing::BusyCores busy;
  Pump pump;
  (void)pump.next();
  const auto call_of = [](int n) {
    return protocol::Uuid::parse(testing::person_id(static_cast<std::size_t>(n))).value();
  };
  const auto width_for = [](int n) { return static_cast<std::uint32_t>(n % 3000 + 1); };
  std::atomic<bool> calls_done{false};
  std::thread calls([&] {
    for (int n = 1; n <= k_calls; ++n) {
      const auto log = pump.start(call_of(n));
      client_core::calls::ScreenPoll sharing;
      sharing.remote_present = true;
      sharing.remote = frame(width_for(n), 1, std::size_t{width_for(n)} * 4);
      Pump::set_poll(*log, sharing);
      log->status_changed.raise();
      if (n % 3 == 0) std::this_thread::yield();
      pump.shared->clear();
      pump.clock->advance(65ms);
    }
    calls_done = true;
  });
  std::thread flags([&] {
    for (int n = 0; !calls_done.load(); ++n) {
      pump.wants->remote_screen = n % 5 != 0;
      pump.wants->own_preview = n % 2 == 0;
      std::this_thread::yield();
    }
  });
  int pictures = 0;
  int foreign = 0;
  // The bound is for a hang, not for speed: on two shared cores under a full
  // test run the 5,000 calls take up to half a minute, and on a machine where
  // many stress programs spin their cores at once (each thread here then gets
  // a small share of a core) over two minutes; CTest's own limit is 300 s.
  const auto limit = std::chrono::steady_clock::now() + 240s;
  while (!calls_done.load() && std::chrono::steady_clock::now() < limit) {
    if (!pump.values->has_changed()) {
      std::this_thread::yield();
      continue;
    }
    const DirectScreenState value = pump.values->get_and_mark_seen();
    if (!value.remote_screen) continue;
    ++pictures;
    // The call's number is the last group of its id.
    const int n = std::stoi(value.call_id.to_string().substr(24));
    if (value.call_id != call_of(n) || width_of(value.remote_screen) != width_for(n)) ++foreign;
  }
  const bool in_time = calls_done.load();
  calls_done = true;
  calls.join();
  flags.join();
  ASSERT_TRUE(in_time) << "the calls did not run through within 240 s";
  EXPECT_EQ(foreign, 0) << "a picture was published under another call";
  EXPECT_GT(pictures, 0);
}

/// A signed-in view holding a direct call, with the chimes it plays.
struct Signed : testing::OnlineFixture {
  std::vector<std::uint8_t> chimes;
  std::uint64_t epoch = 0;
  int overlay_syncs = 0;

  Signed() {
    open(ChatPreview::create_online(setup()));
    update([&](ChatPreview& view, ViewContext&) {
      view.online->session = testing::test_session();
      epoch = view.online->session_epoch;
      view.play_chime = [this](std::uint8_t kind, float) { chimes.push_back(kind); };
      view.hooks.sync_voice_overlay = [this](ChatPreview&, ViewContext&) { ++overlay_syncs; };
      auto& state = testing::show_call(view, 0);
      state.direct_call.emplace();
      state.direct_call->call_id = k_call;
      state.direct_call->screen.wants->own_preview = true;
    });
  }
  void apply(DirectScreenState value, std::optional<std::uint64_t> for_epoch = std::nullopt) {
    update([&](ChatPreview& view, ViewContext& cx) {
      calls::apply_direct_screen_state(view, std::move(value), for_epoch.value_or(epoch), cx);
    });
  }
  const calls::RemoteScreenView& screen() { return read().call_surface_state->direct_call->screen; }
};

std::shared_ptr<const quirn::ImageSource> picture(std::uint32_t width) {
  return std::make_shared<const quirn::ImageSource>(
      *calls::frame_to_image(std::vector<std::uint8_t>(std::size_t{width} * 4, 1), width, 1));
}

DirectScreenState value_of(ShareStatus::Kind own, bool peer_sharing, std::uint32_t remote_width = 0,
                           std::uint32_t own_width = 0) {
  DirectScreenState value;
  value.call_id = k_call;
  value.share_status.kind = own;
  value.remote_share_active = peer_sharing;
  value.own_preview_wanted = true;
  if (remote_width != 0) value.remote_screen = picture(remote_width);
  if (own_width != 0) value.own_preview = picture(own_width);
  return value;
}

TEST(DirectScreenApply, PicturesStatusAndShareChimesFollowTheValues) {
  using Kind = ShareStatus::Kind;
  struct Step {
    const char* what;
    DirectScreenState value;
    std::uint32_t remote_width;  ///< the stored peer picture's width afterwards; 0: none
    std::uint32_t own_width;
    std::vector<std::uint8_t> chimes;
  };
  const std::vector<Step> steps = {
      {"the peer starts sharing", value_of(Kind::Idle, true, 8), 8, 0, {4}},
      {"a value without a picture keeps the stored one", value_of(Kind::Idle, true), 8, 0, {}},
      {"the own share goes live with its preview", value_of(Kind::Live, true, 0, 6), 8, 6, {4}},
      // The own share stops while the peer still shares: the own change decides.
      {"own live to idle", value_of(Kind::Idle, true, 9, 7), 9, 0, {5}},
      {"the peer stops", value_of(Kind::Idle, false, 9), 0, 0, {5}},
  };
  Signed fx;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    fx.chimes.clear();
    fx.apply(step.value);
    EXPECT_EQ(width_of(fx.screen().remote_image), step.remote_width);
    EXPECT_EQ(width_of(fx.screen().own_preview), step.own_width);
    EXPECT_EQ(fx.chimes, step.chimes);
  }
}

TEST(DirectScreenApply, AValueOfAnotherCallResetsAndAnotherSessionsIsDropped) {
  Signed fx;
  DirectScreenState shown = value_of(ShareStatus::Kind::Idle, true, 8);
  shown.quality = {3, 3, 3, 3, 3, 3, 3, 3};
  fx.apply(shown);
  ASSERT_EQ(width_of(fx.screen().remote_image), 8U);

  DirectScreenState stale = value_of(ShareStatus::Kind::Live, true, 9);
  fx.apply(stale, fx.epoch + 1);
  EXPECT_EQ(width_of(fx.screen().remote_image), 8U) << "another online session's value is dropped";

  for (const protocol::Uuid& call : {k_other_call, protocol::Uuid{}}) {
    fx.apply(shown);
    DirectScreenState other = value_of(ShareStatus::Kind::Live, true, 9);
    other.call_id = call;
    fx.apply(other);
    EXPECT_FALSE(fx.screen().remote_image) << "no stale picture stays";
    EXPECT_EQ(fx.screen().remote_present, 0);
    EXPECT_EQ(fx.screen().quality, (std::array<std::uint8_t, 8>{}));
    EXPECT_EQ(fx.screen().own_share.kind, ShareStatus::Kind::Idle);
  }
}

TEST(DirectScreenApply, AFailedShareSetsTheNoticeOnceForTheSameText) {
  Signed fx;
  DirectScreenState failed = value_of(ShareStatus::Kind::Failed, false);
  failed.share_status.failure = "Не удалось начать демонстрацию";
  fx.apply(failed);
  EXPECT_EQ(fx.read().call_surface_state->status_text, "Не удалось начать демонстрацию");
  fx.update([](ChatPreview& view, ViewContext&) { view.call_surface_state->status_text.reset(); });
  fx.apply(failed);
  EXPECT_FALSE(fx.read().call_surface_state->status_text) << "the same failure is not shown again";
  // A new share takes back the failed one's notice, and only that notice.
  const auto notice = [&] { return fx.read().call_surface_state->status_text; };
  fx.apply(value_of(ShareStatus::Kind::Idle, false));
  fx.apply(failed);
  ASSERT_EQ(notice(), "Не удалось начать демонстрацию");
  fx.apply(value_of(ShareStatus::Kind::Starting, false));
  EXPECT_FALSE(notice()) << "the notice of the failed share stays over a new one";
  fx.apply(failed);
  fx.update([](ChatPreview& view, ViewContext&) { view.call_surface_state->status_text = "Команда звонка не отправлена. Повторите."; });
  fx.apply(value_of(ShareStatus::Kind::Live, false));
  EXPECT_EQ(notice(), "Команда звонка не отправлена. Повторите.") << "another notice stays";
}

// While the own share starts or runs, the share button ends it in the
// session's engine (the direct call's or the joined room's) and opens no
// dialog; the status turns Idle with the engine's next poll.
TEST(DirectScreenApply, TheShareButtonStopsARunningOwnShareInItsEngine) {
  Signed fx;
  auto call_engine = std::make_shared<FakeVoiceCallEngine>();
  auto call = std::make_shared<CallShared>(call_engine);
  call->begin_call(k_call, 100, false);
  {
    auto block = call->lock();
    block->engine = call_engine->start(VoiceCallStart{k_call, std::nullopt, "h:1", std::nullopt}).value();
  }
  auto room_engine = std::make_shared<client_core::test::FakeRoomEngine>();
  auto room = std::make_shared<client_core::group_call::RoomShared>(room_engine);
  *room->media() = std::move(room_engine->start({}).value().first);
  const auto stops = [&](bool in_room) {
    if (in_room) {
      const std::lock_guard lock(room_engine->log->mutex);
      return room_engine->log->share_stops;
    }
    const auto log = call_engine->last();
    const std::lock_guard lock(log->mutex);
    return log->share_stops;
  };
  int expected[2] = {0, 0};
  for (const bool in_room : {false, true}) {
    for (const ShareStatus::Kind kind : {ShareStatus::Kind::Starting, ShareStatus::Kind::Live}) {
      fx.update([&](ChatPreview& view, ViewContext& cx) {
        auto& state = testing::show_call(view, 0, in_room ? calls::k_call_kind_room : calls::k_call_kind_direct);
        if (in_room) {
          state.joined_room.emplace().shared = room;
          state.joined_room->screen.own_share.kind = kind;
        } else {
          state.joined_room.reset();
          state.direct_call->shared = call;
          state.direct_call->screen.own_share.kind = kind;
        }
        calls::toggle_screen_share(view, cx);
      });
      ++expected[in_room ? 1 : 0];
      EXPECT_EQ(stops(false), expected[0]) << in_room;
      EXPECT_EQ(stops(true), expected[1]) << in_room;
      EXPECT_EQ(fx.read().call_surface_state->call_menu, calls::k_call_menu_none) << "no dialog while sharing";
    }
  }
}

TEST(CallStatusLoop, ChangesAreJudgedByteByByte) {
  using calls::CallStatusBytes;
  struct Case {
    CallStatusBytes before;
    CallStatusBytes now;
    bool changed;
  };
  const Case cases[] = {
      {{0, 0, 2, 0}, {0, 0, 0, 0}, true},   // unknown to microphone and sound on
      {{0, 0, 2, 0}, {0, 0, 2, 1}, false},  // still unknown: the sound flag means nothing
      {{0, 0, 0, 0}, {0, 0, 0, 1}, true},
      {{0, 0, 1, 1}, {0, 0, 1, 1}, false},
      {{0, 0, 1, 0}, {0, 0, 2, 0}, true},
      {{0, 0, 2, 0}, {1, 0, 2, 0}, true},
      {{1, 1, 0, 0}, {1, 0, 0, 0}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(calls::call_status_changed(c.before, c.now), c.changed);
}

TEST(CallStatusLoop, RendersOncePerRealChangeOfTheRunningSession) {
  Signed fx;
  auto engine = std::make_shared<FakeVoiceCallEngine>();
  auto shared = std::make_shared<CallShared>(engine);
  shared->begin_call(k_call, 100, false);
  {
    auto block = shared->lock();
    block->engine = engine->start(VoiceCallStart{k_call, std::nullopt, "h:1", std::nullopt}).value();
  }
  const auto log = engine->last();
  VoiceCallStatus status;
  status.peer_mute_code = 1;  // set before the loop starts: shown by its first pass
  log->publish(status);
  std::optional<quirn::Task<void>> loop;
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    view.call_surface_state->direct_call->shared = shared;
    loop.emplace(cx.app().foreground_executor().spawn(
        calls::watch_call_status(cx.weak_entity(), cx.app().to_async(), *shared->status_signal())));
  });
  const auto settle = [&](int syncs) {
    fx.wait_view([&](const ChatPreview&) { return fx.overlay_syncs >= syncs; }, "the status loop's render");
    fx.platform->run_until_idle();
    return fx.overlay_syncs;
  };
  EXPECT_EQ(settle(1), 1);
  log->publish(status);  // signalled, nothing changed
  log->status_changed.raise();
  fx.platform->run_until_idle();
  EXPECT_EQ(fx.overlay_syncs, 1);
  status.peer_speaking = true;
  log->publish(status);
  EXPECT_EQ(settle(2), 2);
}

}  // namespace veska::desktop::chat_preview::direct_call_test
