// The media session of a voice room on the test clock against the loopback
// service, with a fake room engine.

#include "veska/client_core/group_call/room_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "veska/client_core/testing/fake_voice_room.hpp"
#include "support/loopback_fixture.hpp"
#include "veska/testing/clock_wait.hpp"

namespace veska::client_core::test {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace group_call_room_session_test {

using namespace std::chrono_literals;
using namespace group_call;
using protocol::Uuid;
using veska::testing::Response;

const Uuid k_room = Uuid::parse("00000000-0000-4000-8000-0000000000aa").value();
const Uuid k_key = Uuid::parse("00000000-0000-4000-8000-0000000000bb").value();
const Uuid k_call = Uuid::parse("00000000-0000-4000-8000-0000000000cc").value();
const std::string k_sync = "/api/v1/rooms/" + k_room.to_string() + "/call/" + k_key.to_string();
const std::string k_relay = k_sync + "/relay";
const char* const k_grant =
    R"({"relay":{"server":"192.0.2.1:3478","urls":["turn:a"],"username":"u","password":"p","relay_only":false,"expires_at":0}})";

std::string snapshot_json(const std::string& answer = "") {
  std::string out = R"({"members":[{"account":")" + std::string(k_account) + R"(","slot":1}])";
  if (!answer.empty()) out += R"(,"answer":")" + answer + "\"";
  return out + "}";
}

struct RoomSessionTest : LoopbackFixture {
  std::shared_ptr<FakeRoomEngine> engine = std::make_shared<FakeRoomEngine>();
  std::shared_ptr<RoomShared> control = std::make_shared<RoomShared>(engine);
  std::shared_ptr<RoomStatus> status = std::make_shared<RoomStatus>();
  ReconnectDeadline reconnect = std::make_shared<std::optional<runtime::Clock::SteadyTime>>();
  std::optional<runtime::JoinHandle<SessionEnd>> task;

  void start(std::uint16_t capacity = 4) {
    const Membership membership{k_key, k_call, k_room, capacity, 1, false, std::nullopt};
    const int before = engine->starts.load();
    task = rt.spawn(run_room_session(api, session(), control, status, membership, std::nullopt, reconnect));
    // The session's clock starts when the engine has started.
    veska::testing::require(clock->wait_until([&] { return engine->starts.load() != before; }));
    wait_for_timer(3s);
  }
  SessionEnd finish() {
    auto outcome = runtime::wait_blocking(*task);
    task.reset();
    EXPECT_TRUE(outcome.has_value());
    return outcome ? *outcome : SessionEnd{};
  }
  std::size_t answers_applied() const {
    std::lock_guard lock(engine->log->mutex);
    return engine->log->answers.size();
  }
  void wait_for_timer(runtime::Clock::Duration after) {
    veska::testing::require(clock->wait_for_timer_in(after));
  }
  ~RoomSessionTest() override {
    if (!task) return;
    task->abort();
    (void)runtime::wait_blocking(*task);
  }
};

TEST_F(RoomSessionTest, StartsTheEngineAndSyncsWithoutOfferAfter3Seconds) {
  control->set_screen_audio_level(255);
  server->route("POST", k_sync, Response{.chunks = {snapshot_json()}});
  start(2);
  EXPECT_EQ(engine->log->start.participants, 2);
  EXPECT_EQ(engine->log->levels, std::vector<std::uint8_t>{200});
  clock->advance(2900ms);
  wait_for_timer(100ms);  // the ticker, the sync still ahead
  EXPECT_EQ(server->hits("POST", k_sync), 0u);
  clock->advance(100ms);
  wait_for_hits("POST", k_sync, 1);
  EXPECT_EQ(server->requests().back().body, R"({"offer":null,"have_answer":false})");
  control->close();
  EXPECT_EQ(finish().kind, SessionEnd::Kind::Left);
}

TEST_F(RoomSessionTest, TheTickerPublishesWhomTheEngineHears) {
  server->route("POST", k_sync, Response{.chunks = {snapshot_json()}});
  start();
  const auto script = [&](bool speaking) {
    std::lock_guard lock(engine->log->mutex);
    engine->log->set_speaking(200, speaking);
    engine->log->status.self_speaking = speaking;
  };
  const auto published = [&](bool speaking) {
    clock->advance(100ms);
    veska::testing::require(clock->wait_until([&] {
      const LiveState live = status->get().live;
      return slot_speaking(live, 200) == speaking && live.self_speaking == speaking;
    }));
  };
  script(true);
  published(true);
  EXPECT_FALSE(slot_speaking(status->get().live, 199));
  script(false);
  published(false);
  control->close();
  EXPECT_EQ(finish().kind, SessionEnd::Kind::Left);
}

TEST_F(RoomSessionTest, FailuresEndTheSessionByTheirKind) {
  struct Case {
    int status;
    SessionEnd expected;
  };
  for (const auto& c : {Case{404, SessionEnd{SessionEnd::Kind::Rejoin, {}}},
                        Case{403, SessionEnd{SessionEnd::Kind::Failed, "Соединение с голосовым каналом завершено."}}}) {
    server->route("POST", k_sync, Response{.status = c.status});
    start();
    clock->advance(3s);
    EXPECT_EQ(finish(), c.expected) << c.status;
  }
}

TEST_F(RoomSessionTest, APassingFailureEndsOnlyAfter7Seconds) {
  server->route("POST", k_sync, Response{.status = 503});
  start();
  clock->advance(6900ms);
  wait_for_hits("POST", k_sync, 1);
  wait_for_timer(120ms);  // still running: the next sync is scheduled
  EXPECT_FALSE(task->is_finished());
  clock->advance(100ms);
  ASSERT_TRUE(engine->events->try_send(calls::RoomEvent{calls::RoomEvent::Kind::LocalOffer, "o"}).has_value());
  EXPECT_EQ(finish().kind, SessionEnd::Kind::Rejoin);
  EXPECT_EQ(server->requests().back().body, R"({"offer":"o","have_answer":false})");
}

TEST_F(RoomSessionTest, TheFirstAnswerIsAppliedAndALaterOneIgnored) {
  server->route("POST", k_sync, Response{.chunks = {snapshot_json("a1")}});
  start();
  ASSERT_TRUE(engine->events->try_send(calls::RoomEvent{calls::RoomEvent::Kind::LocalOffer, "o"}).has_value());
  wait_for_hits("POST", k_sync, 1);
  wait_for_timer(250ms);  // an answer taken, still connecting
  server->route("POST", k_sync, Response{.chunks = {snapshot_json("a2")}});
  clock->advance(250ms);
  wait_for_hits("POST", k_sync, 2);
  wait_for_timer(250ms);
  {
    std::lock_guard lock(engine->log->mutex);
    EXPECT_EQ(engine->log->answers, std::vector<std::string>{"a1"});
  }
  EXPECT_EQ(status->get().members.size(), 1u);
  control->close();
  EXPECT_EQ(finish().kind, SessionEnd::Kind::Left);
}

// The join sets the own mute state before the session runs: the first
// round sends it, and the round after the answer comes 0.25 s later, not at
// once.
TEST_F(RoomSessionTest, AMuteChoiceBeforeTheAnswerMakesNoExtraRoundAfterIt) {
  control->set_mute(true, false);
  server->route("POST", k_sync, Response{.chunks = {snapshot_json("a1")}});
  start();
  ASSERT_TRUE(engine->events->try_send(calls::RoomEvent{calls::RoomEvent::Kind::LocalOffer, "o"}).has_value());
  wait_for_hits("POST", k_sync, 1);
  wait_for_timer(250ms);
  EXPECT_FALSE(clock->wait_until([&] { return server->hits("POST", k_sync) >= 2; }, 300ms).has_value())
      << "a round right after the answer";
  clock->advance(249ms);
  EXPECT_EQ(server->hits("POST", k_sync), 1u);
  clock->advance(1ms);
  wait_for_hits("POST", k_sync, 2);
  control->close();
  EXPECT_EQ(finish().kind, SessionEnd::Kind::Left);
}

// The 8 s jump that reaches the relay fallback passes over the syncs' own
// requests; their time limits run on a clock of their own, so whether a
// request began before or during the jump does not decide its outcome.
// The engine's worker ends on its own mid-room (its relay's connection was
// reset, its server fell silent): the connected session ends with a rejoin,
// not with a text and not by waiting for the user, and it asks for no relay.
TEST_F(RoomSessionTest, AnEngineThatEndsMidRoomEndsTheSessionForARejoin) {
  server->route("POST", k_sync, Response{.chunks = {snapshot_json("a1")}});
  start();
  ASSERT_TRUE(engine->events->try_send(calls::RoomEvent{calls::RoomEvent::Kind::LocalOffer, "o"}).has_value());
  wait_for_hits("POST", k_sync, 1);
  veska::testing::require(clock->wait_until([&] { return answers_applied() == 1; }));
  ASSERT_TRUE(engine->events->try_send(calls::RoomEvent{calls::RoomEvent::Kind::Connected, {}}).has_value());
  veska::testing::require(clock->wait_until([&] { return status->get().status == 3; }));
  ASSERT_TRUE(engine->events->try_send(calls::RoomEvent{calls::RoomEvent::Kind::Ended, {}}).has_value());
  EXPECT_EQ(finish(), (SessionEnd{SessionEnd::Kind::Rejoin, {}}));
  EXPECT_EQ(server->hits("POST", k_relay), 0u);
}

TEST_F(RoomSessionTest, MediaThatDoesNotConnectIn8SecondsAsksForARelayOnce) {
  keep_request_limits_off_the_test_clock();
  struct Case {
    const char* name;
    Response relay;
    bool connected_first;
    SessionEnd::Kind end;  ///< Left: the session carried on until closed
    std::size_t relay_requests;
  };
  const Case cases[] = {
      {"granted", Response{.chunks = {k_grant}}, false, SessionEnd::Kind::RejoinWithRelay, 1},
      {"no relay offered", Response{.chunks = {R"({"relay":null})"}}, false, SessionEnd::Kind::Left, 1},
      {"request failed", Response{.status = 500}, false, SessionEnd::Kind::Left, 1},
      {"connected before", Response{.chunks = {k_grant}}, true, SessionEnd::Kind::Left, 0},
  };
  for (const auto& c : cases) {
    server->route("POST", k_sync, Response{.chunks = {snapshot_json("a1")}});
    server->route("POST", k_relay, c.relay);
    const auto relays = server->hits("POST", k_relay);
    const auto syncs = server->hits("POST", k_sync);
    control = std::make_shared<RoomShared>(engine);
    status = std::make_shared<RoomStatus>();
    start();
    // The offer makes the first sync at once; its answer leaves the media
    // connecting. Wait for the answer itself: while the sync is in flight its
    // 8 s answer-head timer would pass for the relay fallback's.
    const std::size_t answers = answers_applied();
    ASSERT_TRUE(engine->events->try_send(calls::RoomEvent{calls::RoomEvent::Kind::LocalOffer, "o"}).has_value());
    wait_for_hits("POST", k_sync, syncs + 1);
    veska::testing::require(clock->wait_until([&] { return answers_applied() != answers; }));
    // The fallback waits for its 8 s. Connected before its first step could
    // let the jump below pass its deadline before it is aborted.
    wait_for_timer(8s);
    if (c.connected_first) {
      ASSERT_TRUE(engine->events->try_send(calls::RoomEvent{calls::RoomEvent::Kind::Connected, {}}).has_value());
      veska::testing::require(clock->wait_until([&] { return status->get().status == 3; }));
    }
    clock->advance(8s);
    if (c.relay_requests > 0) wait_for_hits("POST", k_relay, relays + 1);
    if (c.end == SessionEnd::Kind::Left) {
      // No grant: the session carries on until the user leaves.
      wait_for_hits("POST", k_sync, syncs + 2);
      control->close();
    }
    EXPECT_EQ(finish().kind, c.end) << c.name;
    EXPECT_EQ(server->hits("POST", k_relay), relays + c.relay_requests) << c.name;
  }
}

}  // namespace group_call_room_session_test
}  // namespace
}  // namespace veska::client_core::test
