// The direct call's shared block: a new call takes the peer's level and the
// mute choice, the same call changes nothing, and every reset keeps the
// screen-audio setting while only a real change wakes the waiters.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "veska/client_core/calls/call_shared.hpp"
#include "veska/client_core/testing/fake_voice_call.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::client_core::test {
namespace {

using calls::CallShared;
using protocol::Uuid;

const Uuid k_first = Uuid::parse("00000000-0000-4000-8000-000000000001").value();
const Uuid k_second = Uuid::parse("00000000-0000-4000-8000-000000000002").value();

struct Block {
  std::shared_ptr<FakeVoiceCallEngine> engine = std::make_shared<FakeVoiceCallEngine>();
  CallShared shared{engine};

  std::shared_ptr<FakeCallLog> attach() {
    auto state = shared.lock();
    state->engine = engine->start(calls::VoiceCallStart{state->call_id, std::nullopt, "h:1", std::nullopt}).value();
    return engine->last();
  }
  /// Whether `changed` holds a permit, taking it.
  bool woken() {
    auto wait = shared.changed().notified();
    return wait.poll(runtime::Waker{}).has_value();
  }
};

TEST(CallShared, ANewCallTakesTheLevelAndMuteChoiceAndTheSameCallChangesNothing) {
  Block block;
  block.shared.set_screen_audio_level(150);
  block.shared.begin_call(k_first, 250, true);
  {
    auto state = block.shared.lock();
    EXPECT_EQ(state->call_id, k_first);
    EXPECT_TRUE(state->muted);
    EXPECT_TRUE(state->deafened);
    EXPECT_EQ(state->peer_level, 200) << "clamped";
    EXPECT_EQ(state->screen_audio_level, 150);
  }
  EXPECT_FALSE(block.woken()) << "starting a call wakes nobody";
  auto first = block.attach();
  block.shared.lock()->muted = false;
  block.shared.begin_call(k_first, 80, true);
  EXPECT_FALSE(block.shared.lock()->muted) << "the same call keeps its flags";
  EXPECT_EQ(block.shared.lock()->peer_level, 200);
  EXPECT_FALSE(first->dropped) << "and its engine";

  block.shared.begin_call(k_second, 90, false);
  EXPECT_TRUE(first->dropped) << "another call stops the running engine";
  EXPECT_FALSE(block.shared.lock()->engine);
  EXPECT_EQ(block.shared.lock()->peer_level, 90);
}

TEST(CallShared, ResetsKeepTheScreenLevelAndWakeOnlyOnAChange) {
  struct Case {
    const char* name;
    void (*act)(CallShared&);
    bool resets;
  };
  const Case cases[] = {
      {"clear", [](CallShared& s) { s.clear(); }, true},
      {"release of the current call", [](CallShared& s) { s.release_call(k_first); }, true},
      {"release of another call", [](CallShared& s) { s.release_call(k_second); }, false},
      {"release of the nil id", [](CallShared& s) { s.release_call(Uuid{}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block block;
    block.shared.set_screen_audio_level(60);
    block.shared.begin_call(k_first, 140, true);
    auto log = block.attach();
    c.act(block.shared);
    EXPECT_EQ(block.woken(), c.resets);
    auto state = block.shared.lock();
    EXPECT_EQ(state->call_id.is_nil(), c.resets);
    EXPECT_EQ(log->dropped, c.resets);
    EXPECT_EQ(state->peer_level, c.resets ? 100 : 140);
    EXPECT_EQ(state->muted, !c.resets);
    EXPECT_EQ(state->screen_audio_level, 60);
  }
  Block fresh;
  fresh.shared.clear();
  EXPECT_FALSE(fresh.woken()) << "clearing an empty block wakes nobody";
}

TEST(CallShared, TheScreenLevelAndStatusSignalReachTheRunningEngine) {
  Block block;
  EXPECT_FALSE(block.shared.status_signal().has_value()) << "no engine, no signal";
  block.shared.begin_call(k_first, 100, false);
  auto log = block.attach();
  block.shared.set_screen_audio_level(230);
  EXPECT_EQ(log->audio.screen_audio_level, 200);
  ASSERT_TRUE(block.shared.status_signal().has_value());
  auto listener = block.shared.status_signal()->listen();
  log->status_changed.raise();
  EXPECT_TRUE(listener.pending()) << "the block hands out the engine's own signal";
}

TEST(CallShared, APeerLevelReachesTheRunningEngineOnlyForTheCurrentCall) {
  Block block;
  EXPECT_FALSE(block.shared.set_call_peer_level(Uuid{}, 150)) << "no call";
  block.shared.begin_call(k_first, 100, false);
  EXPECT_TRUE(block.shared.set_call_peer_level(k_first, 120)) << "the call before its engine runs";
  auto log = block.attach();
  EXPECT_TRUE(block.shared.set_call_peer_level(k_first, 250));
  EXPECT_EQ(log->audio.peer_volume, 200) << "clamped, at once";
  EXPECT_FALSE(block.shared.set_call_peer_level(k_second, 40)) << "another call";
  EXPECT_EQ(block.shared.lock()->peer_level, 200);
  EXPECT_EQ(log->audio.peer_volume, 200);
}

// The interface sets the peer's level while the call worker begins and
// ends calls and the surface reads the block: a level meant for one call
// never lands in the next one, neither in the block nor in its session.
TEST(CallShared, PeerLevelsRacingCallStartsAndEndsStayWithTheirCall) {
  const veska::testing::BusyCores busy;
  constexpr int k_calls = 16;
  constexpr int k_rounds = 3000;
  std::array<Uuid, k_calls> ids{};
  for (int k = 0; k < k_calls; ++k) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = static_cast<std::uint8_t>(k + 1);
    ids[static_cast<std::size_t>(k)] = Uuid(bytes);
  }
  // Each call has its own level, so a level that reaches another call shows.
  const auto level_of = [](int k) { return static_cast<std::uint8_t>(k % 2 == 0 ? 40 : 160); };
  const auto index_of = [](const Uuid& id) { return static_cast<int>(id.bytes()[15]) - 1; };

  Block block;
  std::atomic<int> current{-1};
  std::atomic<bool> done{false};
  std::atomic<int> stray_levels{0};
  std::atomic<int> applied{0};
  // Told at each of the setter's turns, which wake a round waiting for it.
  std::mutex turn_mutex;
  std::condition_variable setter_turn;

  std::thread setter([&] {
    int stale = 0;
    while (!done.load(std::memory_order_acquire)) {
      const int live = current.load(std::memory_order_acquire);
      // Now and then a level for a call that has ended (or never ran).
      const int k = live >= 0 && (++stale % 5 != 0) ? live : stale % k_calls;
      if (block.shared.set_call_peer_level(ids[static_cast<std::size_t>(k)], level_of(k))) {
        applied.fetch_add(1, std::memory_order_relaxed);
      }
      setter_turn.notify_all();
    }
  });
  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      auto state = block.shared.lock();
      if (state->call_id.is_nil()) {
        if (state->peer_level != 100) stray_levels.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      const int k = index_of(state->call_id);
      if (state->peer_level != 100 && state->peer_level != level_of(k)) {
        stray_levels.fetch_add(1, std::memory_order_relaxed);
      }
      if (state->engine) {
        // The session started under this lock is the engine's last one.
        const std::shared_ptr<FakeCallLog> log = block.engine->last();
        std::lock_guard log_lock(log->mutex);
        if (log->audio.peer_volume != 100 && log->audio.peer_volume != level_of(k)) {
          stray_levels.fetch_add(1, std::memory_order_relaxed);
        }
      }
    }
  });

  for (int round = 0; round < k_rounds; ++round) {
    const int k = round % k_calls;
    const Uuid& id = ids[static_cast<std::size_t>(k)];
    block.shared.begin_call(id, 100, false);
    const std::shared_ptr<FakeCallLog> log = block.attach();
    current.store(k, std::memory_order_release);
    // The round waits asleep for the setter to reach the running call (a
    // second at most; a turn told before the wait began is made up by the
    // next). A round that yielded instead gave its core to one of the busy
    // threads for a whole time slice at each yield: on two cores shared with
    // other tests the rounds took minutes, and the spinners beside them
    // took those cores from everything else.
    const int before = applied.load(std::memory_order_relaxed);
    {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      std::unique_lock wait(turn_mutex);
      while (applied.load(std::memory_order_relaxed) == before && std::chrono::steady_clock::now() < give_up) {
        setter_turn.wait_for(wait, std::chrono::milliseconds(10));
      }
    }
    current.store(-1, std::memory_order_release);
    block.shared.release_call(id);
    std::lock_guard log_lock(log->mutex);
    EXPECT_TRUE(log->dropped) << "round " << round;
    EXPECT_TRUE(log->audio.peer_volume == 100 || log->audio.peer_volume == level_of(k))
        << "round " << round << ": " << log->audio.peer_volume;
  }
  done.store(true, std::memory_order_release);
  setter.join();
  reader.join();
  EXPECT_EQ(stray_levels.load(), 0) << "a level reached a call it was not meant for";
  EXPECT_GT(applied.load(), 0) << "the setter reached running calls";
  EXPECT_EQ(block.shared.lock()->peer_level, 100) << "the block ends empty";
}

}  // namespace
}  // namespace veska::client_core::test
