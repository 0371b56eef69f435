// The background-result bridge: what reaches a result closure, and when.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "offline_view_support.hpp"
#include "online_support.hpp"
#include "veska/runtime/oneshot.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"

namespace veska::desktop::chat_preview {
namespace {

using testing::OnlineFixture;

// Ends without ever suspending, which gives the tests a result that is ready at once.
runtime::Async<int> value_of(int value) { co_return value; }

// The co_return after the throw is never reached, but it makes this function a coroutine. Without
// it the exception would leave the plain call inside the test instead of ending the task as
// failed.
runtime::Async<int> failing_operation() {
  throw std::runtime_error("broken operation");
  co_return 0;
}

// Lets a test decide when the task ends. If the gate ends without a value, the result is -1.
runtime::Async<int> value_after(runtime::Oneshot<int>::Receiver gate) {
  auto value = co_await runtime::wait(std::move(gate));
  co_return value.value_or(-1);
}

// The closure captures its own share of the vector and not the recorder, so a late result still
// has a valid place to write to.
struct Recorder {
  std::shared_ptr<std::vector<int>> seen = std::make_shared<std::vector<int>>();
  auto closure() const {
    return [seen = seen](ChatPreview&, int value, ViewContext&) { seen->push_back(value); };
  }
};

TEST(OnlineBridge, WithoutOnlinePartNothingRuns) {
  OnlineFixture fx;
  fx.open(offline_view());
  Recorder recorder;
  fx.update([&](ChatPreview& view, ViewContext& cx) { spawn_background(view, cx, value_of(1), recorder.closure()); });
  fx.platform->run_until_idle();
  EXPECT_TRUE(recorder.seen->empty());
}

// Even a result that is ready at once must not run its closure inside spawn_background or the
// surrounding update. It arrives only when the platform runs later, so the calling code never sees
// its view change midway.
TEST(OnlineBridge, ReadyResultArrivesOnALaterTurn) {
  OnlineFixture fx;
  fx.open(ChatPreview::create_online(fx.setup()));
  Recorder recorder;
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    spawn_background(view, cx, value_of(7), recorder.closure());
    EXPECT_TRUE(recorder.seen->empty());
  });
  EXPECT_TRUE(recorder.seen->empty());
  fx.platform->run_until([&] { return !recorder.seen->empty(); });
  EXPECT_EQ(*recorder.seen, std::vector<int>{7});
  EXPECT_EQ(fx.online().session_epoch, 0U);
}

// The task started first is held at the gate, which opens only after the second result has been
// recorded. That fixes the finishing order, so 1 before 2 shows that start order plays no part.
TEST(OnlineBridge, TwoResultsApplyInTheOrderTheyEnd) {
  OnlineFixture fx;
  fx.open(ChatPreview::create_online(fx.setup()));
  Recorder recorder;
  auto [gate, gate_rx] = runtime::Oneshot<int>::channel();
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    spawn_background(view, cx, value_after(std::move(gate_rx)), recorder.closure());
    spawn_background(view, cx, value_of(1), recorder.closure());
  });
  fx.platform->run_until([&] { return recorder.seen->size() == 1; });
  gate.send(2);
  fx.platform->run_until([&] { return recorder.seen->size() == 2; });
  EXPECT_EQ(*recorder.seen, (std::vector<int>{1, 2}));
}

struct StaleCase {
  const char* name;
  bool fail;
};

// The task starts under epoch 0 and the return to sign-in in the same update moves the view to
// epoch 1, so its result is stale however fast it finishes. A stale failure must be as quiet as a
// stale value: a second return to sign-in would raise the epoch to 2 and replace "вышли".
TEST(OnlineBridge, ResultsOfAnEndedSessionAreDroppedSilently) {
  for (const StaleCase& c : {StaleCase{"value", false}, StaleCase{"failed task", true}}) {
    SCOPED_TRACE(c.name);
    OnlineFixture fx;
    fx.open(ChatPreview::create_online(fx.setup()));
    Recorder recorder;
    auto [gate, gate_rx] = runtime::Oneshot<int>::channel();
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      if (c.fail) {
        spawn_background(view, cx, failing_operation(), recorder.closure());
      } else {
        spawn_background(view, cx, value_after(std::move(gate_rx)), recorder.closure());
      }
      online::return_to_sign_in(view, cx, std::string("вышли"));
    });
    gate.send(3);
    // A marker of the current session, started after the stale one, proves
    // the stale one was handled before it.
    Recorder marker;
    fx.update([&](ChatPreview& view, ViewContext& cx) { spawn_background(view, cx, value_of(9), marker.closure()); });
    fx.platform->run_until([&] { return !marker.seen->empty(); });
    fx.platform->run_until_idle();
    EXPECT_TRUE(recorder.seen->empty());
    EXPECT_EQ(fx.online().session_epoch, 1U);
    EXPECT_EQ(fx.online().sign_in_message, std::optional<std::string>("вышли"));
  }
}

// The first failure handled ends the session and moves the epoch to 1. That makes the second one
// stale, so it is dropped and the epoch does not reach 2.
TEST(OnlineBridge, FailedTaskOfTheCurrentSessionReturnsToSignInOnce) {
  OnlineFixture fx;
  fx.open(ChatPreview::create_online(fx.setup()));
  Recorder recorder;
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    // Set by hand so that the last check can show the return to sign-in clearing it.
    view.online->sign_in_in_flight = true;
    spawn_background(view, cx, failing_operation(), recorder.closure());
    spawn_background(view, cx, failing_operation(), recorder.closure());
  });
  // Waits on the epoch, because a failed task never calls its closure and the recorder would stay
  // empty.
  fx.platform->run_until([&] { return fx.online().session_epoch != 0; });
  // Both waiters are done once the marker of the new session has come back.
  Recorder marker;
  fx.update([&](ChatPreview& view, ViewContext& cx) { spawn_background(view, cx, value_of(1), marker.closure()); });
  fx.platform->run_until([&] { return !marker.seen->empty(); });
  EXPECT_TRUE(recorder.seen->empty());
  EXPECT_EQ(fx.online().session_epoch, 1U);
  EXPECT_EQ(fx.online().sign_in_message, std::optional<std::string>(k_connection_lost_text));
  EXPECT_FALSE(fx.online().sign_in_in_flight);
}

TEST(OnlineBridge, ReleasedViewDropsTheResult) {
  OnlineFixture fx;
  fx.open(ChatPreview::create_online(fx.setup()));
  Recorder recorder;
  auto [gate, gate_rx] = runtime::Oneshot<int>::channel();
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    spawn_background(view, cx, value_after(std::move(gate_rx)), recorder.closure());
  });
  // The view goes (with its runtime, which ends the task as cancelled).
  fx.view.reset();
  // Comes before the send, so that the view's release has been processed by the time the gate
  // opens.
  fx.app->flush_effects();
  gate.send(5);
  fx.platform->run_until_idle();
  EXPECT_TRUE(recorder.seen->empty());
}

}  // namespace
}  // namespace veska::desktop::chat_preview
