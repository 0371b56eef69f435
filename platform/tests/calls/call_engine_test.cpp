#include "veska/platform/calls/call_engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "call_events.hpp"
#include "stuck_lookup.hpp"
#include "veska/media/net/udp_socket.hpp"
#include "veska/media/screen/screen_codec.hpp"
#include "veska/platform/calls/platform_call_engine.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/busy_cores.hpp"
#if !defined(_WIN32)
#include "tls_relay.hpp"
#include "veska/testing/coturn.hpp"
#endif

namespace veska::platform::calls {
namespace {

using namespace std::chrono_literals;

using test::next_event;

CallEngine engine_with_fake_devices() { return test::engine_on(std::make_shared<testing::FakeAudioHost>()); }

// Offer, answer and connection between a calling and an answering engine,
// with the descriptions moved as the call flow would.
// `connected` then sees both running calls.
void expect_call_connects(std::optional<media::session::RelayConfig> caller_relay,
                          std::optional<media::rtc::Address> peer_address = std::nullopt,
                          const std::function<void(VoiceCall& caller, VoiceCall& callee)>& connected = {}) {
  auto caller = VoiceCall::start(std::nullopt, "127.0.0.1:9", std::move(caller_relay), peer_address,
                                 engine_with_fake_devices());
  ASSERT_TRUE(caller) << caller.error();
  auto offer = next_event(*caller);
  ASSERT_TRUE(offer);
  ASSERT_EQ(offer->kind, CallEvent::Kind::LocalOffer) << offer->text;
  // A relay-only caller offers its relayed address alone.
  const auto relay = caller->status()->relay_config();
  const bool relay_only = relay && relay->relay_only;
  // No event carries the relay's credentials.
  if (relay) {
    EXPECT_EQ(offer->text.find(relay->username.expose()), std::string::npos);
    EXPECT_EQ(offer->text.find(relay->password.expose()), std::string::npos);
  }
  EXPECT_EQ(offer->text.find(" typ host") == std::string::npos, relay_only) << offer->text;
  EXPECT_EQ(offer->text.find(" typ relay") != std::string::npos, relay_only) << offer->text;
  auto callee = VoiceCall::start(offer->text, "127.0.0.1:9", std::nullopt, peer_address, engine_with_fake_devices());
  ASSERT_TRUE(callee) << callee.error();
  auto answer = next_event(*callee);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->kind, CallEvent::Kind::LocalAnswer) << answer->text;
  ASSERT_TRUE(caller->apply_answer(answer->text));
  auto caller_connected = next_event(*caller);
  auto callee_connected = next_event(*callee);
  ASSERT_TRUE(caller_connected);
  ASSERT_TRUE(callee_connected);
  EXPECT_EQ(caller_connected->kind, CallEvent::Kind::Connected) << caller_connected->text;
  EXPECT_EQ(callee_connected->kind, CallEvent::Kind::Connected) << callee_connected->text;
  // The screen track's level reaches the link, except in a call with a peer
  // address (a LAN call), which never touches the link's screen fields.
  const auto& link = *caller->status()->link;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (link.peer_video_level == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(link.peer_video_level != 0, !peer_address.has_value());
  if (connected) connected(*caller, *callee);
}

TEST(CallEngine, TwoEnginesConnectDirectly) { expect_call_connects(std::nullopt); }

TEST(CallEngine, ThePeersMuteReachesTheOtherBlockAndRaisesItsStatusSignal) {
  expect_call_connects(std::nullopt, std::nullopt, [](VoiceCall& caller, VoiceCall& callee) {
    auto& heard = *callee.status();
    const auto wait_for_state = [&](std::uint8_t wanted) {
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (heard.peer_audio_state != wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      return heard.peer_audio_state.load();
    };
    ASSERT_EQ(wait_for_state(0), 0) << "the caller's audio state never arrived";
    auto listener = heard.status_changed.listen();
    caller.status()->muted = true;
    EXPECT_EQ(wait_for_state(1), 1) << "the caller's mute did not arrive within 5 s";
    EXPECT_TRUE(listener.pending()) << "the change raised the status signal";
    caller.status()->deafened = true;
    EXPECT_EQ(wait_for_state(3), 3);
  });
}

// The sender's access units cross the call and come out of the other side's
// decode worker as pictures of the peer's screen.
TEST(CallEngine, AShareSentByOneSideIsDecodedOnTheOther) {
  expect_call_connects(std::nullopt, std::nullopt, [](VoiceCall& caller, VoiceCall& callee) {
    auto& sending = *caller.status()->link;
    auto& receiving = *callee.status()->link;
    const std::uint64_t token = *sending.share.begin_share();
    sending.share.publish(token, media::session::ShareActive{});
    auto encoder = media::screen::ScreenEncoder::create({360, 15, 400'000});
    ASSERT_TRUE(encoder);
    std::vector<std::uint8_t> rgba(64 * 48 * 4, 90);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<media::session::PreviewFrame> picture;
    for (int i = 0; !picture && std::chrono::steady_clock::now() < deadline; ++i) {
      rgba[static_cast<std::size_t>(i % 48) * 64 * 4] = static_cast<std::uint8_t>(i);
      // A key frame now and then, as the sender's rule gives them.
      auto unit = encoder->encode_rgba(64, 48, rgba, i % 20 == 0);
      ASSERT_TRUE(unit) << unit.error();
      if (!unit->empty()) {
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sending.time_base);
        (void)sending.screen_frames.try_push(
            media::session::EncodedScreenFrame{std::move(*unit), token, static_cast<std::uint64_t>(micros.count()) * 9 / 100});
      }
      std::this_thread::sleep_for(50ms);
      picture = receiving.take_remote_picture();
    }
    ASSERT_TRUE(picture) << "no picture of the peer's screen";
    EXPECT_EQ(picture->width, 64U);
    EXPECT_EQ(picture->height, 48U);
    EXPECT_TRUE(receiving.remote_screen_is_active());
  });
}

TEST(CallEngine, TwoEnginesOfALanCallConnectAndLeaveTheScreenAlone) {
  expect_call_connects(std::nullopt, *media::rtc::Address::parse("127.0.0.1", 0));
}

// coturn is a Linux program: the Windows build has no runner for it.
#if !defined(_WIN32)
TEST(CallEngine, ARelayOnlyCallConnectsThroughCoturn) {
  if (!veska::testing::CoturnServer::available()) GTEST_SKIP() << "coturn is not installed";
  auto server = veska::testing::CoturnServer::start({.tls = false});
  ASSERT_TRUE(server) << server.error();
  media::session::RelayConfig relay;
  relay.username = Secret((*server)->username());
  relay.password = Secret((*server)->password());
  relay.server.bytes = {127, 0, 0, 1};
  relay.server.port = (*server)->port();
  relay.relay_only = true;
  expect_call_connects(relay);
}

// The relay's TLS connection is reset while the call runs. A call that runs
// over the relay ends at once with the relay's text: a relay-only one, and
// one whose selected pair is the relayed one. A call whose selected pair is
// the direct one drops the relay and goes on. The caller sits on 127.0.0.2
// and the callee hears one address only, so that one pair alone works: the
// direct one from 127.0.0.2, or the relayed one from 127.0.0.1, where the
// relay's addresses are (with both open, the first pair whose check comes
// back is the one chosen, either of the two).
TEST(CallEngine, ACallWhoseTlsRelayResetsEndsWithTheRelaysTextWhenItRunsOverTheRelay) {
  if (!veska::testing::CoturnServer::available()) GTEST_SKIP() << "coturn is not installed";
  std::string why;
  auto* server = test::tls_coturn(why);
  ASSERT_NE(server, nullptr) << why;
  struct Case {
    const char* what;
    bool relay_only;
    /// The only source the callee takes datagrams from; none: any.
    const char* callee_hears;
    bool ends;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      {"relay-only", true, nullptr, true, 5000ms},
      {"direct too, over the direct pair", false, "127.0.0.2", false, 2000ms},
      {"direct too, over the relayed pair", false, "127.0.0.1", true, 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResettingProxy proxy(server->tls_port());
    ASSERT_NE(proxy.port(), 0);
    media::session::RelayConfig relay;
    relay.username = Secret(server->username());
    relay.password = Secret(server->password());
    relay.server.bytes = {127, 0, 0, 1};
    relay.server.port = server->port();  // no UDP there: the call goes to TLS
    relay.tls_host = "localhost";
    relay.tls_port = proxy.port();
    relay.relay_only = c.relay_only;
    const auto engine_from = [](std::optional<media::rtc::Address> interface) -> CallEngine {
      return [host = std::make_shared<testing::FakeAudioHost>(), interface](CallWorkerInput& input) {
        CallEngineOptions options;
        options.devices.host = host;
        options.tls_resolver = [](const std::string&, std::uint16_t) {
          return std::optional(std::vector{*media::rtc::Address::parse("127.0.0.1", 0)});
        };
        if (interface) options.interface.local_for = [interface](const media::rtc::Address&) { return interface; };
        return run_call_engine(input, options);
      };
    };
    // The interface chosen for a server's text is kept for the process: the
    // caller on 127.0.0.2 names a server of its own.
    const auto caller_on = media::rtc::Address::parse("127.0.0.2", 0);
    std::optional<media::rtc::Address> callee_hears;
    if (c.callee_hears) callee_hears = media::rtc::Address::parse(c.callee_hears, 0);
    auto caller = VoiceCall::start(std::nullopt, "127.0.0.2:9", relay, std::nullopt, engine_from(caller_on));
    ASSERT_TRUE(caller) << caller.error();
    auto offer = next_event(*caller);
    ASSERT_TRUE(offer) << "no offer\n" << server->log();
    ASSERT_EQ(offer->kind, CallEvent::Kind::LocalOffer) << offer->text << "\n" << server->log();
    ASSERT_NE(offer->text.find(" typ relay"), std::string::npos) << "the relay was not reached over TLS";
    ASSERT_EQ(proxy.accepted(), 1);
    auto callee = VoiceCall::start(offer->text, "127.0.0.1:9", std::nullopt, callee_hears, engine_from(std::nullopt));
    ASSERT_TRUE(callee) << callee.error();
    auto answer = next_event(*callee);
    ASSERT_TRUE(answer && answer->kind == CallEvent::Kind::LocalAnswer);
    ASSERT_TRUE(caller->apply_answer(answer->text));
    auto up = next_event(*caller);
    ASSERT_TRUE(up);
    ASSERT_EQ(up->kind, CallEvent::Kind::Connected) << up->text;
    // Media for a while, then the reset.
    std::this_thread::sleep_for(300ms);
    proxy.reset();
    auto after = next_event(*caller, c.wait);
    if (c.ends) {
      ASSERT_TRUE(after) << "the call went on " << c.wait.count() << " ms after the relay it runs over was reset";
      EXPECT_EQ(after->kind, CallEvent::Kind::Failed) << after->text;
      // The reset meets the relay's read or its write first, whichever the turn reaches.
      EXPECT_TRUE(after->text == "Ретранслятор недоступен" || after->text == "Не удалось передать данные на TURN TLS")
          << after->text;
    } else {
      EXPECT_FALSE(after) << "a call with its direct path ended or lost its peer: " << after->text;
    }
    EXPECT_EQ(proxy.accepted(), 1) << "nothing connects the relay again within the same session";
  }
}
#endif

TEST(CallEngine, ARelayOnlyCallWhoseRelayCannotBeReachedFailsWithTheRelaysText) {
  media::session::RelayConfig relay;
  relay.username = Secret("user");
  relay.password = Secret("password");
  relay.server.bytes = {127, 0, 0, 1};
  relay.server.port = 9;  // nothing answers there
  relay.relay_only = true;
  auto caller = VoiceCall::start(std::nullopt, "127.0.0.1:9", relay, std::nullopt, engine_with_fake_devices());
  ASSERT_TRUE(caller);
  auto event = next_event(*caller, 6000ms);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, CallEvent::Kind::Failed);
  EXPECT_EQ(event->text, "Ретранслятор недоступен");
}

TEST(CallEngine, ACallingSideIgnoresAnOffer) {
  auto caller = VoiceCall::start(std::nullopt, "127.0.0.1:9", std::nullopt, std::nullopt, engine_with_fake_devices());
  ASSERT_TRUE(caller);
  auto offer = next_event(*caller);
  ASSERT_TRUE(offer);
  ASSERT_TRUE(caller->apply_offer(offer->text));
  EXPECT_FALSE(next_event(*caller, 300ms)) << "no answer and no failure";
}

}  // namespace
}  // namespace veska::platform::calls

namespace veska::platform::calls {
namespace {

// Calls dropped at random points of their set-up, some inside the relay's
// waits (a relay that never answers): each worker lets go of its call on the
// drop, and nothing is heard from a call after its drop. The engine's
// budgets (the reflexive probe's 650 ms, the relay's 3 s, the connection's
// time-out) read a clock that never moves here, so a call that ends at all
// was ended by its drop; the 20 s only cover a loaded machine.
TEST(CallEngineStress, CallsDroppedDuringSetUpEndOnTheDropAndSayNothingAfterwards) {
  veska::testing::BusyCores busy;
  std::mt19937 random(95);
  // A UDP port that takes datagrams and never answers.
  auto silent = media::net::UdpSocket::bind(*media::rtc::Address::parse("127.0.0.1", 0));
  ASSERT_TRUE(silent) << silent.error().text;
  media::session::RelayConfig relay;
  relay.username = Secret("user");
  relay.password = Secret("password");
  relay.server.bytes = {127, 0, 0, 1};
  relay.server.port = silent->local_address()->port;
  const std::shared_ptr<runtime::Clock> frozen = runtime::TestClock::create();
  const CallEngine engine = [host = std::make_shared<testing::FakeAudioHost>(), frozen](CallWorkerInput& input) {
    CallEngineOptions options;
    options.devices.host = host;
    options.clock = frozen;
    return run_call_engine(input, options);
  };

  constexpr int k_calls = 200;
  int late_events = 0;
  for (int i = 0; i < k_calls; ++i) {
    std::optional<media::session::RelayConfig> config;
    if (i % 2 == 0) {
      config = relay;
      config->relay_only = i % 4 == 0;
    }
    auto call = VoiceCall::start(std::nullopt, "127.0.0.1:9", config, std::nullopt, engine);
    ASSERT_TRUE(call);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    auto events = call->take_events();
    std::weak_ptr<media::session::VoiceStatus> status = call->status();
    call = std::unexpected(std::string("dropped"));
    const auto dropped = std::chrono::steady_clock::now();
    // What was put before the drop had returned may still wait; nothing after.
    while (events->try_take()) {
    }
    while (!status.expired() && std::chrono::steady_clock::now() - dropped < 20s) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(status.expired()) << "call " << i << " still held 20 s after its drop";
    while (events->try_take()) ++late_events;
  }
  EXPECT_EQ(late_events, 0);
}

// Hang-up on the interface thread while each call's worker is stuck in the
// server's name lookup: the drop returns at once, the worker gives the
// lookup up and ends, and the engine's end still waits for every lookup's
// thread, which lets go of what it holds before that.
TEST(CallEngineStress, HangingUpDuringALookupReturnsAtOnceAndTheEngineJoinsTheWorkers) {
  veska::testing::BusyCores busy;
  constexpr std::size_t k_calls = 8;
  auto lookup = std::make_shared<test::StuckLookup>();
  // Held by every worker's body: the engine's end must find it released.
  const auto held = std::make_shared<int>(0);
  {
    PlatformCallEngine engine([lookup, held](CallWorkerInput& input) {
      CallEngineOptions options;
      options.devices.host = std::make_shared<testing::FakeAudioHost>();
      options.interface.resolve = [lookup](std::string_view server) { return lookup->resolve(server); };
      return run_call_engine(input, options);
    });
    std::vector<std::unique_ptr<client_core::calls::VoiceCall>> calls;
    for (std::size_t i = 0; i < k_calls; ++i) {
      client_core::calls::VoiceCallStart start;
      start.label = "stuck" + std::to_string(i) + ".veska.test:443";
      auto call = engine.start(start);
      ASSERT_TRUE(call) << call.error();
      calls.push_back(std::move(*call));
    }
    ASSERT_TRUE(lookup->wait_waiting(k_calls)) << "the workers never reached the lookup";
    for (auto& call : calls) {
      const auto before = std::chrono::steady_clock::now();
      call.reset();
      EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms) << "hang-up waited for the worker";
    }
    // The engine's own copy of the body and the test's are left.
    // Well inside the lookups' own 20 s: only the stop can have ended them.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (held.use_count() > 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(held.use_count(), 2) << "a stopped worker still waits for its lookup";
    EXPECT_GE(engine.workers_ending(), k_calls) << "the lookups' threads are the reaper's until they answer";
    lookup->open();
  }
  EXPECT_EQ(held.use_count(), 1) << "a worker ran on past its engine";
  EXPECT_EQ(lookup.use_count(), 1) << "a lookup ran on past its engine";
}

}  // namespace
}  // namespace veska::platform::calls

namespace veska::platform::calls {
namespace {

// An interface that the test moves from 127.0.0.1 to 127.0.0.2 (with the
// interface cache's 300 s passed on its own clock). The engines' deadlines
// read a second clock that the test drives.
struct MovingInterface {
  std::shared_ptr<runtime::TestClock> cache_clock = runtime::TestClock::create();
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<std::atomic<bool>> moved = std::make_shared<std::atomic<bool>>(false);
  CallEngine engine() const {
    auto host = std::make_shared<testing::FakeAudioHost>();
    return [host, cache_clock = cache_clock, clock = clock, moved = moved](CallWorkerInput& input) {
      CallEngineOptions options;
      options.devices.host = host;
      options.clock = clock;
      options.interface.clock = cache_clock;
      options.interface.resolve = [](std::string_view) {
        return std::optional(std::vector{*media::rtc::Address::parse("127.0.0.1", 9)});
      };
      options.interface.local_for = [moved](const media::rtc::Address&) {
        return media::rtc::Address::parse(*moved ? "127.0.0.2" : "127.0.0.1", 1);
      };
      return run_call_engine(input, options);
    };
  }
  void move() {
    *moved = true;
    cache_clock->advance(std::chrono::seconds(301));
  }
};

// How long a test watches for an event that must not come: many 2 ms turns.
constexpr auto k_quiet = 300ms;

TEST(CallEngine, TheCallingSideOffersAgainAfterAnInterfaceChangeAndTheAnsweringSideWaits) {
  MovingInterface network;
  // The interface cache is the process's: names of their own for each run of the test.
  static int runs = 0;
  const std::string run = std::to_string(++runs);
  auto caller = VoiceCall::start(std::nullopt, "moving-caller-" + run + ".veska.test:9", std::nullopt, std::nullopt,
                                 network.engine());
  ASSERT_TRUE(caller);
  auto offer = next_event(*caller);
  ASSERT_TRUE(offer);
  ASSERT_EQ(offer->kind, CallEvent::Kind::LocalOffer);
  EXPECT_NE(offer->text.find(" 127.0.0.1 "), std::string::npos);
  auto callee = VoiceCall::start(offer->text, "moving-callee-" + run + ".veska.test:9", std::nullopt, std::nullopt,
                                 network.engine());
  ASSERT_TRUE(callee);
  auto answer = next_event(*callee);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->kind, CallEvent::Kind::LocalAnswer);

  network.move();
  network.clock->advance(2999ms);
  EXPECT_FALSE(next_event(*caller, k_quiet)) << "the interface is checked every 3 s";
  network.clock->advance(1ms);
  auto again = next_event(*caller, 5000ms);
  ASSERT_TRUE(again) << "no new offer 3 s after the move";
  ASSERT_EQ(again->kind, CallEvent::Kind::LocalOffer) << again->text;
  EXPECT_NE(again->text.find(" 127.0.0.2 "), std::string::npos) << again->text;
  EXPECT_FALSE(next_event(*callee, k_quiet)) << "the answering side waits for the new offer";
}

TEST(CallEngine, ACallThatNeverConnectsOffersOnceAndFailsAfterThirtySeconds) {
  MovingInterface network;
  auto caller = VoiceCall::start(std::nullopt, "never.veska.test:9", std::nullopt, std::nullopt, network.engine());
  ASSERT_TRUE(caller);
  auto offer = next_event(*caller);
  ASSERT_TRUE(offer);
  ASSERT_EQ(offer->kind, CallEvent::Kind::LocalOffer);
  network.clock->advance(10s);
  network.clock->advance(10s);
  network.clock->advance(10s);
  EXPECT_FALSE(next_event(*caller, k_quiet)) << "no renegotiation before a connection, and exactly 30 s is not past";
  network.clock->advance(1ms);
  auto failed = next_event(*caller, 5000ms);
  ASSERT_TRUE(failed) << "no failure after 30 s";
  EXPECT_EQ(*failed, (CallEvent{CallEvent::Kind::Failed, "Не удалось установить медиасоединение"}));
}

// Moves `clock` on in steps of `step` while `done` is false, a real
// millisecond between steps so the engines take their turns; false after
// `limit` of real time.
template <typename Done>
bool drive(runtime::TestClock& clock, std::chrono::milliseconds step, Done done, std::chrono::seconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    clock.advance(step);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Moves `clock` on in steps of `step` while `done` is false, each step only
// once a worker waits on the clock again (its turn's timer is armed), so an
// event is seen in the step of the turn that raised it however slowly the
// worker runs: under Wine on busy cores one real millisecond can take dozens,
// and a clock driven by real time alone runs seconds ahead of the worker.
// False after `limit` of real time.
template <typename Done>
bool drive_in_step_with_worker(runtime::TestClock& clock, std::chrono::milliseconds step, Done done,
                               std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    while (clock.armed() == 0) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    clock.advance(step);
  }
  return true;
}

TEST(CallEngine, ALostConnectionIsOfferedAgainAfterThreeSecondsThenEveryTenAndFailsAfterThirty) {
  auto clock = runtime::TestClock::create();
  auto host = std::make_shared<testing::FakeAudioHost>();
  const CallEngine engine = [host, clock](CallWorkerInput& input) {
    CallEngineOptions options;
    options.devices.host = host;
    options.clock = clock;
    return run_call_engine(input, options);
  };
  auto caller = VoiceCall::start(std::nullopt, "127.0.0.1:9", std::nullopt, std::nullopt, engine);
  ASSERT_TRUE(caller);
  auto offer = next_event(*caller);
  ASSERT_TRUE(offer && offer->kind == CallEvent::Kind::LocalOffer);
  std::optional<VoiceCall> callee;
  {
    auto started = VoiceCall::start(offer->text, "127.0.0.1:9", std::nullopt, std::nullopt, engine);
    ASSERT_TRUE(started);
    callee.emplace(std::move(*started));
  }
  auto answer = next_event(*callee);
  ASSERT_TRUE(answer && answer->kind == CallEvent::Kind::LocalAnswer);
  ASSERT_TRUE(caller->apply_answer(answer->text));
  std::optional<CallEvent> up;
  ASSERT_TRUE(drive(*clock, 5ms, [&] { return (up = caller->events()->try_take()).has_value(); }))
      << "the call did not connect on the driven clock";
  ASSERT_EQ(up->kind, CallEvent::Kind::Connected) << up->text;

  // The peer goes away: its consent answers stop, and the caller's session
  // loses the connection once consent runs out. A minute and more of the
  // driven clock in 100 ms steps, each taken once the caller's worker waits
  // on the clock again (the callee's is gone), so the times seen are the
  // worker's own, a step apart at most; every step waits for the worker to be
  // scheduled, which under Wine on busy cores can take tens of milliseconds,
  // so the real-time limit is wide.
  callee.reset();
  std::vector<std::pair<CallEvent, runtime::Clock::SteadyTime>> seen;
  ASSERT_TRUE(drive_in_step_with_worker(*clock, 100ms, [&] {
    while (auto event = caller->events()->try_take()) seen.emplace_back(std::move(*event), clock->now());
    return !seen.empty() && seen.back().first.kind == CallEvent::Kind::Failed;
  }, 90s)) << "no failure within 90 s of real time";
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0].first.kind, CallEvent::Kind::Disconnected);
  const auto lost = seen[0].second;
  const std::vector<std::pair<CallEvent::Kind, std::chrono::milliseconds>> expected = {
      {CallEvent::Kind::Disconnected, 0ms}, {CallEvent::Kind::LocalOffer, 3000ms},
      {CallEvent::Kind::LocalOffer, 13000ms}, {CallEvent::Kind::LocalOffer, 23000ms},
      {CallEvent::Kind::Failed, 30000ms}};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "event " << i);
    EXPECT_EQ(seen[i].first.kind, expected[i].first) << seen[i].first.text;
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(seen[i].second - lost);
    EXPECT_NEAR(static_cast<double>(after.count()), static_cast<double>(expected[i].second.count()), 400.0);
  }
  EXPECT_EQ(seen.back().first.text, "Не удалось установить медиасоединение");
}

}  // namespace
}  // namespace veska::platform::calls
