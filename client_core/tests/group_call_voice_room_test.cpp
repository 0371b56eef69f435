// The voice-room task on the test clock against the loopback service, with a
// fake room engine: joins, rejoins after a lost session, leaving and the
// withdrawals on the way out.

#include "veska/client_core/group_call/voice_room.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "veska/client_core/testing/fake_voice_room.hpp"
#include "support/loopback_fixture.hpp"
#include "veska/testing/clock_wait.hpp"

namespace veska::client_core::test {
namespace {

using namespace std::chrono_literals;
using namespace group_call;
using protocol::Uuid;
using veska::testing::Response;

const Uuid k_room = Uuid::parse("00000000-0000-4000-8000-0000000000aa").value();
const Uuid k_member_key = Uuid::parse("00000000-0000-4000-8000-0000000000bb").value();
const std::string k_join = "/api/v1/rooms/" + k_room.to_string() + "/call";
const std::string k_own = k_join + "/" + k_member_key.to_string();

const Uuid k_key2 = Uuid::parse("00000000-0000-4000-8000-000000000111").value();
const std::string k_own2 = k_join + "/" + k_key2.to_string();

std::string membership_json(const Uuid& key = k_member_key) {
  return R"({"key":")" + key.to_string() + R"(","call":"00000000-0000-4000-8000-0000000000cc","room":")" +
         k_room.to_string() + R"(","capacity":4,"slot":1})";
}

struct VoiceRoomTest : LoopbackFixture {
  std::shared_ptr<FakeRoomEngine> engine = std::make_shared<FakeRoomEngine>();
  std::shared_ptr<RoomShared> control = std::make_shared<RoomShared>(engine);
  std::shared_ptr<RoomStatus> status = std::make_shared<RoomStatus>();
  std::optional<runtime::JoinHandle<void>> task;

  /// Keys of joins that start over: k_key2, k_key3, … so the test can answer them.
  std::atomic<int> keys_made{0};
  void start() {
    task = rt.spawn(run_voice_room(api, session(), k_room, k_member_key, control, status, [this] {
      const int n = ++keys_made;
      return Uuid::parse("00000000-0000-4000-8000-0000000001" + std::to_string(10 + n)).value();
    }));
  }
  void finish() {
    auto outcome = runtime::wait_blocking(*task);
    task.reset();
    EXPECT_TRUE(outcome.has_value());
  }
  void wait_for_timer(runtime::Clock::Duration after) {
    veska::testing::require(clock->wait_for_timer_in(after));
  }
  /// The paths of the DELETE requests, in order.
  std::vector<std::string> withdrawals() const {
    std::vector<std::string> out;
    for (const auto& request : server->requests()) {
      if (request.method == "DELETE") out.push_back(request.target);
    }
    return out;
  }
  /// The key of every join request, in order.
  std::vector<std::string> join_bodies() const {
    std::vector<std::string> out;
    for (const auto& request : server->requests()) {
      if (request.method == "POST" && request.target == k_join) out.push_back(request.body);
    }
    return out;
  }
  ~VoiceRoomTest() override {
    if (!task) return;
    task->abort();
    (void)runtime::wait_blocking(*task);
  }
};

TEST_F(VoiceRoomTest, AFailedFirstJoinIsNotRetriedAndItsKeyIsWithdrawn) {
  struct Case {
    Response answer;
    const char* text;
  };
  const Case cases[] = {
      {Response{.status = 503}, k_room_unavailable}, {Response{.drop = true}, k_room_unavailable},
      {Response{.status = 409}, k_room_busy},        {Response{.status = 429}, k_room_limit},
      {Response{.status = 403}, k_room_unavailable},
  };
  for (const auto& c : cases) {
    server->route("POST", k_join, c.answer);
    const auto before = server->hits("POST", k_join);
    start();
    finish();
    EXPECT_EQ(server->hits("POST", k_join), before + 1) << c.text;
    EXPECT_EQ(status->get().end_text, std::optional<std::string>(c.text));
    EXPECT_EQ(withdrawals().back(), k_own) << c.text;
    EXPECT_TRUE(control->closed);
    control = std::make_shared<RoomShared>(engine);
    status = std::make_shared<RoomStatus>();
  }
  EXPECT_EQ(join_bodies().front(), R"({"key":")" + k_member_key.to_string() + "\"}");
}

TEST_F(VoiceRoomTest, ALostSessionIsRejoinedAfterBackingOff) {
  server->route("POST", k_join, Response{.chunks = {membership_json()}});
  server->route("POST", k_own, Response{.status = 404});  // the session is gone: rejoin
  start();
  veska::testing::require(clock->wait_until([&] { return engine->starts.load() != 0; }));
  wait_for_timer(3s);
  EXPECT_EQ(status->get().membership->key, k_member_key);
  server->route("POST", k_join, Response{.status = 503});
  clock->advance(3s);
  // The waits before each rejoin: 0.5 s after the lost session, then 1 s,
  // 2 s, 2 s after passing failures.
  std::size_t joins = 1;
  for (const auto wait : {500ms, 1000ms, 2000ms}) {
    wait_for_timer(wait);
    clock->advance(wait);
    wait_for_hits("POST", k_join, ++joins);
  }
  // After a passing failure a 409 may be the own lost join: a new key, the
  // same wait; a 409 right after that ends the task.
  server->route("POST", k_join, Response{.status = 409});
  wait_for_timer(2s);
  clock->advance(2s);
  wait_for_timer(2s);
  clock->advance(2s);
  finish();
  EXPECT_EQ(status->get().end_text, std::optional<std::string>(k_room_busy));
  const auto bodies = join_bodies();
  ASSERT_EQ(bodies.size(), 6u);
  EXPECT_NE(bodies[1], bodies[0]);
  EXPECT_EQ(bodies[2], bodies[1]);
  EXPECT_EQ(bodies[4], bodies[1]);
  EXPECT_NE(bodies[5], bodies[4]);
  // The pending key first, then the membership of the last successful join.
  const auto out = withdrawals();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], k_join + "/" + bodies[5].substr(8, 36));
  EXPECT_EQ(out[1], k_own);
}

TEST_F(VoiceRoomTest, TheReconnectionWindowEndsAfter60SecondsOrWhenTheUserLeaves) {
  for (const bool leave_while_waiting : {true, false}) {
    server->route("POST", k_join, Response{.chunks = {membership_json()}});
    server->route("POST", k_own, Response{.status = 404});
    const int starts = engine->starts.load();
    std::size_t joins = server->hits("POST", k_join);
    start();
    veska::testing::require(clock->wait_until([&] { return engine->starts.load() != starts; }));
    wait_for_timer(3s);
    server->route("POST", k_join, Response{.status = 503});
    clock->advance(3s);  // lost at 3 s: rejoins until 63 s
    wait_for_timer(500ms);
    if (leave_while_waiting) {
      control->leave.notify_waiters();
    } else {
      using Duration = runtime::Clock::Duration;
      Duration elapsed = 3s;
      Duration wait = 500ms;
      ++joins;
      while (elapsed + wait < 63s) {
        wait_for_timer(wait);
        clock->advance(wait);
        elapsed += wait;
        wait_for_hits("POST", k_join, ++joins);
        wait = std::min<Duration>(wait * 2, 2s);
      }
      wait_for_timer(2s);
      clock->advance(2s);
    }
    finish();
    const auto expected = leave_while_waiting ? std::nullopt : std::optional<std::string>(k_room_lost);
    EXPECT_EQ(status->get().end_text, expected);
    EXPECT_EQ(withdrawals().back(), k_own);
    control = std::make_shared<RoomShared>(engine);
    status = std::make_shared<RoomStatus>();
  }
}

// The 8 s jump that reaches the relay fallback passes over the syncs' own
// requests; their time limits run on a clock of their own.
TEST_F(VoiceRoomTest, ARelayGrantRejoinsUnderANewKeyAndStartsTheNextSessionWithARelay) {
  keep_request_limits_off_the_test_clock();
  const std::string grant =
      R"({"relay":{"server":"192.0.2.1:3478","urls":["turn:a"],"username":"u","password":"p","relay_only":false,"expires_at":0}})";
  server->route("POST", k_join, Response{.chunks = {membership_json()}});
  server->route("POST", k_own, Response{.chunks = {R"({"members":[{"account":")" + std::string(k_account) + R"(","slot":1}],"answer":"a1"})"}});
  server->route("POST", k_own + "/relay", Response{.chunks = {grant}});
  server->route("POST", k_own2, Response{.chunks = {R"({"members":[{"account":")" + std::string(k_account) + R"(","slot":1}]})"}});
  server->route("POST", k_own2 + "/relay", Response{.chunks = {grant}});
  start();
  veska::testing::require(clock->wait_until([&] { return engine->starts.load() != 0; }));
  ASSERT_TRUE(engine->events->try_send(calls::RoomEvent{calls::RoomEvent::Kind::LocalOffer, "o"}).has_value());
  wait_for_hits("POST", k_own, 1);
  // The answer applied, not just asked for: an in-flight sync's 8 s
  // answer-head timer would pass for the relay fallback's.
  veska::testing::require(clock->wait_until([&] {
    std::lock_guard lock(engine->log->mutex);
    return !engine->log->answers.empty();
  }));
  wait_for_timer(8s);
  // The media never connects: the first session ends for a relay, and the
  // task rejoins under a new key after 0.5 s.
  server->route("POST", k_join, Response{.chunks = {membership_json(k_key2)}});
  clock->advance(8s);
  wait_for_hits("POST", k_own + "/relay", 1);
  wait_for_timer(500ms);
  clock->advance(500ms);
  // The new membership asks for its own grant before the next session.
  wait_for_hits("POST", k_own2 + "/relay", 1);
  veska::testing::require(clock->wait_until([&] { return engine->starts.load() >= 2; }));
  {
    std::lock_guard lock(engine->log->mutex);
    ASSERT_TRUE(engine->log->start.relay.has_value());
    EXPECT_EQ(engine->log->start.relay->username.expose(), "u");
    EXPECT_TRUE(engine->log->start.relay->urls.empty());
  }
  EXPECT_EQ(status->get().membership->key, k_key2);
  control->close();
  finish();
  EXPECT_FALSE(status->get().end_text);
  const auto bodies = join_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], R"({"key":")" + k_key2.to_string() + "\"}");
  // Only the last membership is withdrawn; the replaced one is not.
  EXPECT_EQ(withdrawals(), std::vector<std::string>{k_own2});
}

TEST_F(VoiceRoomTest, LeavingDuringAJoinGivesItTwoSeconds) {
  for (const bool in_time : {true, false}) {
    server->route("POST", k_join, Response{.chunks = {membership_json()}, .stall = true});
    server->route("DELETE", k_own, Response{.status = 204});
    const auto joins = server->hits("POST", k_join);
    const auto deletes = server->hits("DELETE", k_own);
    start();
    wait_for_hits("POST", k_join, joins + 1);
    control->close();
    wait_for_timer(2s);
    if (in_time) {
      server->release_stalls();
    } else {
      clock->advance(2s);
    }
    finish();
    server->release_stalls();
    EXPECT_FALSE(status->get().end_text) << in_time;
    // Either the membership or the pending key is withdrawn: the same key, once.
    EXPECT_EQ(server->hits("DELETE", k_own), deletes + 1) << in_time;
    EXPECT_EQ(engine->starts.load(), 0);
    control = std::make_shared<RoomShared>(engine);
  }
}

TEST_F(VoiceRoomTest, AnUnansweredWithdrawalIsGivenUpAfter1500Milliseconds) {
  server->route("POST", k_join, Response{.status = 429});
  server->route("DELETE", k_own, Response{.stall = true});
  start();
  wait_for_hits("DELETE", k_own);
  wait_for_timer(1500ms);
  clock->advance(1500ms);
  finish();
  server->release_stalls();
  EXPECT_EQ(status->get().end_text, std::optional<std::string>(k_room_limit));
}

}  // namespace
}  // namespace veska::client_core::test
