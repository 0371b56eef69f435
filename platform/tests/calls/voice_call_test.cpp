/*
 * Checks a voice call's handle and the engine built over it, with small function bodies in place
 * of the real media worker, so the steps and timing are the test's own. A body gets a
 * CallWorkerInput: it sends events, writes the shared status block and watches its stop flag,
 * while the test drives the other end through VoiceCall or through what PlatformCallEngine hands
 * out. The two sides run on different threads, so plain variables are read only after an atomic
 * flag or a raised signal says they are written. Each wait has a time limit, which makes a lost
 * hand-over fail a test instead of hanging it.
 */
#include "veska/platform/calls/voice_call.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "veska/platform/calls/platform_call_engine.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/expected_matchers.hpp"

namespace veska::platform::calls {
namespace {

using namespace std::chrono_literals;
using veska::testing::HasError;
using veska::testing::HasValue;

// A worker body that takes nothing and ends when the call stops, then fails
// (the failure must not be reported after a stop).
std::expected<void, std::string> idle_until_stopped(CallWorkerInput& input) {
  // The limit lets the thread end by itself even if no stop ever reaches it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!input.status->stopped && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return std::unexpected(std::string("late failure"));
}

// Polls `done` about once a millisecond. The condition is tried before the clock is looked at, so
// one that already holds passes under any limit. `done` may have side effects: it runs again after
// each false answer and not once more after the first true one.
template <typename Done>
bool wait_for(Done done, std::chrono::milliseconds limit = 2000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(VoiceCallStart, ChecksTheServerTextAndTheOffersSize) {
  struct Case {
    std::size_t server;
    std::size_t offer;
    bool started;
  };
  // Each limit is tried on both sides: a server text passes at 1 and 320 bytes and fails at 0 and
  // 321, an offer passes at 49152 bytes (48 * 1024) and fails at 49153.
  const Case cases[] = {{0, 0, false}, {1, 0, true}, {320, 0, true}, {321, 0, false}, {10, 49152, true}, {10, 49153, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.server << "-byte server, " << c.offer << "-byte offer");
    std::optional<std::string> offer;
    // A size of 0 means a call started with no offer at all, not one with an empty offer.
    if (c.offer > 0) offer = std::string(c.offer, 'o');
    auto call = VoiceCall::start(offer, std::string(c.server, 's'), std::nullopt, std::nullopt, idle_until_stopped);
    if (c.started) {
      EXPECT_THAT(call, HasValue());
    } else {
      EXPECT_THAT(call, HasError(std::string("Некорректные параметры звонка")));
    }
  }
}

TEST(VoiceCall, RefusesOversizedDescriptionsAndAThirdWaitingCommand) {
  auto call = VoiceCall::start(std::nullopt, "127.0.0.1:9", std::nullopt, std::nullopt, idle_until_stopped);
  ASSERT_TRUE(call);
  // The two oversized texts are refused without using up a waiting place: the two commands after
  // them are still accepted. As the worker body takes nothing, those two stay waiting, and a third
  // is refused whether it is an offer or an answer, each with its own text.
  EXPECT_THAT(call->apply_offer(std::string(49153, 'x')), HasError(std::string("Слишком большое предложение звонка")));
  EXPECT_THAT(call->apply_answer(std::string(49153, 'x')), HasError(std::string("Слишком большой ответ звонка")));
  EXPECT_THAT(call->apply_offer(std::string(49152, 'x')), HasValue());
  EXPECT_THAT(call->apply_answer("answer"), HasValue());
  EXPECT_THAT(call->apply_offer("offer"), HasError(std::string("Звонок закрыт")));
  EXPECT_THAT(call->apply_answer("answer"), HasError(std::string("Звонок больше не ожидает ответа")));
}

TEST(VoiceCall, ReportsAFailureOnlyWhileNotStoppedAndItsWorkerEndsAfterTheDrop) {
  auto failing = VoiceCall::start(std::nullopt, "127.0.0.1:9", std::nullopt, std::nullopt,
                                  [](CallWorkerInput&) -> std::expected<void, std::string> {
                                    return std::unexpected(std::string("Не удалось установить медиасоединение"));
                                  });
  ASSERT_TRUE(failing);
  std::optional<CallEvent> event;
  // Taking an event removes it from the channel, so the condition stores it as it tests it.
  // Polling stops at the first one found, which keeps it from being overwritten by an empty
  // result.
  ASSERT_TRUE(wait_for([&] { return (event = failing->events()->try_take()).has_value(); }));
  EXPECT_EQ(*event, (CallEvent{CallEvent::Kind::Failed, "Не удалось установить медиасоединение"}));
  EXPECT_TRUE(wait_for([&] { return !failing->worker_running(); }));

  auto call = VoiceCall::start(std::nullopt, "127.0.0.1:9", std::nullopt, std::nullopt, idle_until_stopped);
  ASSERT_TRUE(call);
  // Taken out before the drop, so the channel can still be read when the call is gone.
  auto events = call->take_events();
  ASSERT_TRUE(events);
  // A weak pointer, since a shared one held here would keep the status alive and it could never
  // expire.
  std::weak_ptr<media::session::VoiceStatus> status = call->status();
  // Putting an error into the expected destroys the VoiceCall it held; this is the drop under
  // test.
  call = std::unexpected(std::string("dropped"));
  EXPECT_TRUE(wait_for([&] { return status.expired(); }, 1000ms)) << "the worker let go within 1 s";
  EXPECT_FALSE(events->try_take()) << "no failure after the drop";
}

TEST(VoiceCall, UpdateRelayReplacesTheConfigurationTheNextBuildReads) {
  media::session::RelayConfig relay;
  relay.username = Secret("u");
  relay.password = Secret("p");
  auto call = VoiceCall::start(std::nullopt, "127.0.0.1:9", relay, std::nullopt, idle_until_stopped);
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->status()->relay_config());
  call->update_relay(std::nullopt);
  EXPECT_FALSE(call->status()->relay_config());
}

TEST(PlatformCallEngine, CarriesEventsAndAudioSettingsAcrossTheSeam) {
  // These three are captured by reference and so are declared before the engine, which makes them
  // outlive it.
  std::atomic<std::shared_ptr<media::session::VoiceStatus>*> seen{nullptr};
  std::shared_ptr<media::session::VoiceStatus> status;
  std::string server;
  PlatformCallEngine engine([&](CallWorkerInput& input) -> std::expected<void, std::string> {
    server = input.server_address;
    status = input.status;
    (void)input.events.try_send({CallEvent::Kind::LocalOffer, "v=0"});
    (void)input.events.try_send({CallEvent::Kind::Connected, {}});
    // Stored last: the atomic store publishes the plain `server` and `status` written above it,
    // and the two events are already sent by then. Moved higher up, it would let the test read
    // them while the worker still writes.
    seen = &status;
    return idle_until_stopped(input);
  });
  client_core::calls::VoiceCallStart start;
  start.label = "calls.veska.test:443";
  client_core::calls::RelayGrant grant;
  grant.server.address = {192, 0, 2, 10};
  grant.server.port = 3478;
  grant.tls = client_core::calls::TurnTlsServer{"relay.veska.test", 443};
  grant.peer_uses_ipv6 = true;
  grant.relay_only = true;
  start.relay = grant;
  auto call = engine.start(start);
  ASSERT_TRUE(call);
  ASSERT_TRUE(wait_for([&] { return seen.load() != nullptr; }));
  EXPECT_EQ(server, "calls.veska.test:443");
  const auto relay = status->relay_config();
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->tls_host, "relay.veska.test");
  EXPECT_EQ(relay->server.port, 3478);
  EXPECT_EQ(relay->peer_uses_ipv6, media::session::PeerFamily::V6);
  EXPECT_TRUE(relay->relay_only);

  // Read without waiting, because both events were sent before `seen` was set.
  auto first = (*call)->next_event();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, client_core::calls::VoiceCallEvent::Kind::LocalOffer);
  EXPECT_EQ(first->text, "v=0");
  auto second = (*call)->next_event();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, client_core::calls::VoiceCallEvent::Kind::Connected);
  EXPECT_FALSE((*call)->next_event());
  EXPECT_NE((*call)->change_signal(), nullptr);

  (*call)->apply_audio({true, true, 250, 150});
  EXPECT_TRUE(status->muted);
  EXPECT_TRUE(status->deafened);
  // Of the two levels given, 250 is cut to 200, while the 150 for the screen's sound arrives
  // unchanged.
  EXPECT_EQ(status->peer_volume, 200) << "capped at 200 %";
  EXPECT_EQ(status->screen_audio_level, 150);
}

TEST(PlatformCallEngine, StatusCopiesTheWorkersBlockAndItsSignalIsTheWorkers) {
  // One flag for each direction: `listening` lets the worker write, `written` lets the test look.
  std::atomic<bool> listening{false};
  std::atomic<bool> written{false};
  PlatformCallEngine engine([&](CallWorkerInput& input) -> std::expected<void, std::string> {
    auto& block = *input.status;
    // A raise before the test listens is heard by no one: on a loaded machine
    // the worker can get that far before the test's next line.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!listening && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    block.local_speaking = true;
    block.peer_audio_state = 2;
    // Gives 0, 1, 2, 3 for the own levels and 3, 2, 1, 0 for the peer's, so swapped or reversed
    // levels would show in the result.
    for (std::uint8_t i = 0; i < 4; ++i) {
      block.local_levels[i] = i;
      block.peer_levels[i] = static_cast<std::uint8_t>(3 - i);
    }
    block.status_changed.raise();
    // Set after the raise, so the test can check `pending()` once, with no wait of its own.
    written = true;
    return idle_until_stopped(input);
  });
  client_core::calls::VoiceCallStart start;
  start.label = "calls.veska.test:443";
  auto call = engine.start(start);
  ASSERT_TRUE(call);
  const auto signal = (*call)->status_signal();
  ASSERT_TRUE(signal) << "the real engine publishes its status";
  auto listener = signal->listen();
  listening = true;
  ASSERT_TRUE(wait_for([&] { return written.load(); }));
  EXPECT_TRUE(listener.pending()) << "the worker's raise reaches the seam's listeners";
  const auto status = (*call)->status();
  EXPECT_TRUE(status.local_speaking);
  EXPECT_FALSE(status.peer_speaking);
  EXPECT_EQ(status.peer_mute_code, 2) << "the peer's sound is off";
  EXPECT_EQ(status.quality, (std::array<std::uint8_t, 8>{0, 1, 2, 3, 3, 2, 1, 0})) << "own four, the peer's three, spare";
}

TEST(PlatformCallEngineStress, EveryRaiseShowsTheStatusWrittenBeforeIt) {
  veska::testing::BusyCores busy;
  constexpr int k_rounds = 500;
  // Below the first round's number, so the worker waits in round 0 too, until the reader has
  // stored 0.
  std::atomic<int> taken{-1};
  std::atomic<bool> listening{false};
  // The worker's side: a new mute code and grade each round, then the raise,
  // then it waits until the reader has taken that round.
  PlatformCallEngine engine([&](CallWorkerInput& input) -> std::expected<void, std::string> {
    auto& block = *input.status;
    // Each round is a hand-over between two threads competing with a busy
    // core each, so a loaded machine can take far longer than the rounds' own work.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!listening && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    for (int round = 0; round < k_rounds && !block.stopped; ++round) {
      // Relaxed stores order nothing by themselves, so only the raise below can make them visible
      // to whoever hears it; that is what this test puts under load. In round 5 the code is 1 and
      // the grade 2.
      block.peer_audio_state.store(static_cast<std::uint8_t>(round % 4), std::memory_order_relaxed);
      block.local_levels[0].store(static_cast<std::uint8_t>(3 - round % 4), std::memory_order_relaxed);
      block.status_changed.raise();
      // Keeps the next round from overwriting the values while the reader still compares them.
      while (taken.load() < round && !block.stopped && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    }
    return idle_until_stopped(input);
  });
  std::optional<client_core::calls::VoiceCallStatus> mismatch;
  client_core::calls::VoiceCallStart start;
  start.label = "calls.veska.test:443";
  auto call = engine.start(start);
  ASSERT_TRUE(call);
  // The listener exists before the worker's first raise.
  auto listener = (*call)->status_signal()->listen();
  listening = true;
  int round = 0;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (round < k_rounds && std::chrono::steady_clock::now() < deadline) {
    if (!listener.pending()) {
      std::this_thread::yield();
      continue;
    }
    // Cleared before the status is read: a raise that comes during the read then stays pending,
    // where clearing afterwards could wipe it out unseen.
    listener.clear();
    // The values written before the raise are the ones read after it.
    const auto status = (*call)->status();
    // Both values must belong to the same round; the first quality entry is the worker's
    // `local_levels[0]`.
    if (status.peer_mute_code == round % 4 && status.quality[0] == 3 - round % 4) {
      // Stores the round just checked and then moves on: after round 0, `taken` is 0 and `round`
      // is 1, which frees the worker for its next round.
      taken = round++;
    } else if (!mismatch) {
      // Only the first mismatch is kept, for the message below. `round` stays where it is, so a
      // later raise has to match it before the count goes on.
      mismatch = status;
    }
  }
  EXPECT_EQ(round, k_rounds) << "rounds taken within 90 s";
  EXPECT_FALSE(mismatch.has_value()) << "a raise showed older values: mute code "
                                     << int(mismatch.value_or(client_core::calls::VoiceCallStatus{}).peer_mute_code);
}

TEST(PlatformCallEngine, AFailureCarriesTheEnginesText) {
  PlatformCallEngine engine([](CallWorkerInput&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Не найден адрес сервера звонка"));
  });
  client_core::calls::VoiceCallStart start;
  start.label = "calls.veska.test:443";
  auto call = engine.start(start);
  ASSERT_TRUE(call);
  std::optional<client_core::calls::VoiceCallEvent> event;
  // The body fails on its own thread, so the event may come some time after the start and has to
  // be polled for.
  ASSERT_TRUE(wait_for([&] { return (event = (*call)->next_event()).has_value(); })) << "no event within 2 s";
  EXPECT_EQ(event->kind, client_core::calls::VoiceCallEvent::Kind::Failed);
  EXPECT_EQ(event->text, "Не найден адрес сервера звонка");
}

}  // namespace
}  // namespace veska::platform::calls
