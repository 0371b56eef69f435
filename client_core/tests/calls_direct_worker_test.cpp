// The direct-call worker on the test clock against the loopback service:
// commands before rounds, the round timer by marker and call, and the rules
// for giving a call up.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/direct_call.hpp"
#include "veska/testing/clock_wait.hpp"

namespace veska::client_core::test {
namespace {

using namespace std::chrono_literals;
using namespace calls;
using namespace direct_call;
using protocol::Uuid;
using veska::testing::Response;


// An incoming call that nobody has accepted, so the worker publishes it as ringing.
std::string ringing_json() {
  return R"({"call":{"id":")" + C + R"(","peer":")" + k_peer.to_string() +
         R"(","peer_name":"p","outgoing":false,"accepted":false,"generation":1}})";
}

// Runs the real worker as a task. A test steers it from outside by changing routes, advancing the
// clock and sending on the channels, and watches the requests and the published snapshot. The
// senders live here because closing the command channel ends the worker.
struct DirectCallWorkerTest : LoopbackFixture {
  std::shared_ptr<FakeVoiceCallEngine> engine = std::make_shared<FakeVoiceCallEngine>();
  std::shared_ptr<CallShared> shared = std::make_shared<CallShared>(engine);
  std::optional<PeerCheckWatch::Sender> peer_tx;
  std::optional<CallMarkerWatch::Sender> marker_tx;
  std::optional<CallSnapshotWatch::Receiver> published;
  std::optional<CallCommandChannel::Sender> commands;
  std::optional<runtime::JoinHandle<void>> task;
  std::shared_ptr<OnlineCalls> record;
  // Both receivers wait here until start() moves them into the worker, so a test may queue
  // commands first and can start the worker once.
  std::optional<CallMarkerWatch::Receiver> marker_rx;
  std::optional<CallCommandChannel::Receiver> command_rx;

  DirectCallWorkerTest() {
    auto [ptx, prx] = PeerCheckWatch::channel(Uuid{});
    auto [mtx, mrx] = CallMarkerWatch::channel(std::nullopt);
    auto [stx, srx] = CallSnapshotWatch::channel(CallSnapshot{});
    auto [ctx, crx] = CallCommandChannel::channel(8);
    peer_tx.emplace(std::move(ptx));
    marker_tx.emplace(std::move(mtx));
    published.emplace(std::move(srx));
    commands.emplace(std::move(ctx));
    marker_rx.emplace(std::move(mrx));
    command_rx.emplace(std::move(crx));
    record = std::make_shared<OnlineCalls>(api, session(), shared, std::move(prx), std::move(stx));
    server->route("POST", k_sync, Response{.chunks = {"{}"}});
  }
  // Aborting is not enough: the wait makes sure the task has stopped before the members it uses
  // are destroyed.
  ~DirectCallWorkerTest() override {
    if (!task) return;
    task->abort();
    (void)runtime::wait_blocking(*task);
  }
  void start() { task = rt.spawn(run_direct_calls(record, std::move(*marker_rx), std::move(*command_rx))); }
  // The channel holds 8 commands; a full or closed one fails the test here.
  void send(CallCommand::Kind kind) { ASSERT_TRUE(commands->try_send(CallCommand{kind, k_call, k_peer}).has_value()); }
  // Waits until the worker has set a timer of this length. Advancing the clock before that would
  // move time while no timer exists, and the round would not come.
  void wait_for_timer(runtime::Clock::Duration after) {
    veska::testing::require(clock->wait_for_timer_in(after));
  }
  /// Waits for the published value to satisfy `ready`.
  template <class F>
  CallSnapshot wait_published(F ready) {
    // Sees just the latest value, so a state that is soon replaced can be missed; tests hold such
    // a state, for example with a stalled sync.
    for (;;) {
      CallSnapshot value = published->get();
      if (ready(value)) return value;
      std::this_thread::yield();
    }
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : server->requests()) {
      if (request.target.starts_with("/api/v1/calls")) out.push_back(request.target);
    }
    return out;
  }
};

// Both commands are queued before the worker exists, so their order against the first round does
// not depend on timing.
TEST_F(DirectCallWorkerTest, ReadyCommandsAreAllTakenBeforeTheFirstRound) {
  server->route("POST", "/api/v1/calls/direct", Response{.status = 204});
  server->route("POST", k_call_path + "/end", Response{.status = 204});
  shared->begin_call(k_call, 100, false);
  send(CallCommand::Kind::Start);
  send(CallCommand::Kind::End);
  start();
  wait_for_hits("POST", k_sync, 1);
  const auto seen = targets();
  // At least three, since more rounds may already have followed.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], "/api/v1/calls/direct");
  EXPECT_EQ(seen[1], k_call_path + "/end");
  EXPECT_EQ(seen[2], k_sync);
  EXPECT_FALSE(shared->is_current_call(k_call));
}

// The same 409 text appears in two places: as the general notice when the failed start leaves no
// call to show, and as answer_error beside a call that is still ringing.
TEST_F(DirectCallWorkerTest, CommandFailuresShowWithTheCallOrAsGeneralText) {
  server->route("POST", "/api/v1/calls/direct", Response{.status = 409});
  // The round after the command is held, so the text stays published.
  server->route("POST", k_sync, Response{.stall = true});
  shared->begin_call(k_call, 100, false);
  send(CallCommand::Kind::Start);
  start();
  const auto general = wait_published([](const CallSnapshot& s) { return s.notice.has_value(); });
  EXPECT_EQ(*general.notice, "Участник занят или звонок уже завершился.");
  EXPECT_FALSE(shared->is_current_call(k_call));
  EXPECT_EQ(server->hits("POST", "/api/v1/calls/direct"), 1u);

  // The new answer must be in place before the stall is released, so that the next round already
  // finds the ringing call.
  server->route("POST", k_sync, Response{.chunks = {ringing_json()}});
  server->release_stalls();
  server->route("POST", k_call_path + "/accept", Response{.status = 409});
  send(CallCommand::Kind::Accept);
  const auto with_call = wait_published([](const CallSnapshot& s) { return s.answer_error.has_value(); });
  EXPECT_EQ(*with_call.answer_error, "Участник занят или звонок уже завершился.");
  EXPECT_EQ(with_call.call->state, CallState::Ringing);
}

// The wait depends on both inputs: 4 s with neither marker nor call, 450 ms with a call alone, 8 s
// with a marker and a call, and no timer with a marker alone.
TEST_F(DirectCallWorkerTest, TheRoundTimerFollowsTheMarkerAndTheCall) {
  start();
  wait_for_hits("POST", k_sync, 1);
  wait_for_timer(4s);  // no marker, no call
  server->route("POST", k_sync, Response{.chunks = {ringing_json()}});
  clock->advance(4s);
  wait_for_hits("POST", k_sync, 2);
  wait_for_timer(450ms);  // no marker, a call

  marker_tx->send(std::string("m"));  // a change: a round at once
  // The clock did not move, so this third round can only come from the marker.
  wait_for_hits("POST", k_sync, 3);
  wait_for_timer(8s);  // a marker and a call

  server->route("POST", k_sync, Response{.chunks = {"{}"}});
  clock->advance(8s);
  wait_for_hits("POST", k_sync, 4);
  // The hit shows that the request arrived; this wait shows that its answer was applied, before
  // the clock moves again.
  wait_published([](const CallSnapshot& s) { return !s.call.has_value(); });
  // A marker and no call: no timer; long quiet, then a peer check wakes it.
  clock->advance(60s);
  EXPECT_EQ(server->hits("POST", k_sync), 4u);
  peer_tx->send(k_peer);
  wait_for_hits("POST", k_sync, 5);
}

// The last success is at 0 s and failures follow at 0.45 s, 1.45 s and so on. The one at 14.45 s
// still keeps the call, and the one at 15.45 s gives it up.
TEST_F(DirectCallWorkerTest, UnauthorisedGivesUpAtOnceOtherFailuresAfter15Seconds) {
  server->route("POST", k_sync, Response{.chunks = {ringing_json()}});
  start();
  wait_published([](const CallSnapshot& s) { return s.call.has_value(); });
  wait_for_timer(450ms);

  // Failures within 15 s of the last success change nothing and retry after 1 s.
  server->route("POST", k_sync, Response{.status = 500});
  clock->advance(450ms);
  for (int i = 0; i < 14; ++i) {
    wait_for_timer(1s);
    EXPECT_TRUE(published->get().call.has_value()) << i;
    clock->advance(1s);
  }
  // The failure at 15.45 s is the first 15 s or more after the last success.
  wait_for_timer(1s);
  EXPECT_TRUE(published->get().call.has_value());
  clock->advance(1s);
  const auto given_up = wait_published([](const CallSnapshot& s) { return !s.call.has_value(); });
  EXPECT_EQ(given_up.notice, "Не удалось связаться со службой звонков.");

  // The worker keeps trying every second after giving up, so a good answer brings the call back.
  server->route("POST", k_sync, Response{.chunks = {ringing_json()}});
  wait_for_timer(1s);
  clock->advance(1s);
  wait_published([](const CallSnapshot& s) { return s.call.has_value(); });
  wait_for_timer(450ms);
  // This failure comes 450 ms after a success, far within the 15 s, and still ends the call at
  // once with its own text.
  server->route("POST", k_sync, Response{.status = 401});
  clock->advance(450ms);
  const auto signed_out = wait_published([](const CallSnapshot& s) { return !s.call.has_value(); });
  EXPECT_EQ(signed_out.notice, "Для звонка требуется действующий сеанс.");
}

TEST_F(DirectCallWorkerTest, EndsWhenTheCommandChannelCloses) {
  start();
  wait_for_hits("POST", k_sync, 1);
  // Drops the sender, so the worker ends by itself; the result below has a value because the task
  // was not aborted.
  commands.reset();
  EXPECT_TRUE(runtime::wait_blocking(*task).has_value());
}

}  // namespace
}  // namespace veska::client_core::test
