/*
 * Drives the long-poll task against a loopback server and a clock that the tests move by hand. The
 * fixture holds both watch senders, the update receiver and the task; start() joins them, and a
 * test then steers the task through routes, sent values and clock steps. A route has to be in
 * place before the step that triggers the request it should answer, so the order of calls matters.
 */
#include "veska/client_core/chat_sync/long_poll.hpp"

#include <gtest/gtest.h>

#include "support/chat_sync.hpp"

namespace veska::client_core::test {
namespace {

using namespace std::chrono_literals;
using chat_sync::ChatSyncUpdate;
using chat_sync::InterestWatch;
using chat_sync::SocketChatVersion;
using chat_sync::SocketVersionWatch;
using chat_sync::UpdateChannel;
using veska::testing::Response;

constexpr std::string_view k_path = "/api/v1/chat/ui/wait";

struct ChatSyncLongPoll : LoopbackFixture {
  InterestWatch::Sender interest_tx = InterestWatch::channel({}).first;
  SocketVersionWatch::Sender socket_tx = SocketVersionWatch::channel({}).first;
  std::optional<UpdateChannel::Receiver> updates;
  runtime::JoinHandle<void> task;

  void start() {
    auto [utx, urx] = UpdateChannel::channel(chat_sync::k_update_capacity);
    updates.emplace(std::move(urx));
    task = rt.spawn(chat_sync::wait_ui_updates(api, interest_tx.subscribe(), socket_tx.subscribe(), session(),
                                               std::move(utx)));
  }

  // Sets the answer for requests that arrive from now on. One already held by a stall keeps the
  // answer it came in under.
  void answer(std::string body, int status = 200) {
    server->route("POST", std::string(k_path), Response{.status = status, .chunks = {std::move(body)}});
  }
  void stall() { server->route("POST", std::string(k_path), Response{.stall = true}); }

  /// The body of the `n`th long-poll request (from 1), once it has arrived.
  std::string request_body(std::size_t n) {
    wait_for_hits("POST", k_path, n);
    std::size_t seen = 0;
    for (const auto& request : server->requests()) {
      if (request.target == k_path && ++seen == n) return request.body;
    }
    return {};
  }

  static std::string body_with(const SyncInterest& interest, const std::optional<std::string>& after) {
    std::string out = chat_sync::ui_wait_body(interest, std::nullopt);
    // The body without a version ends in null}, five characters: the four from size - 5 are the
    // null, and the closing brace stays. This holds only while the version is the last member.
    if (after) out.replace(out.size() - 5, 4, *after);
    return out;
  }

  ~ChatSyncLongPoll() override {
    // A destructor's body runs before the members go, so the task has ended by the time the
    // senders and the receiver are destroyed.
    task.abort();
    (void)runtime::wait_blocking(task);
  }
};

TEST_F(ChatSyncLongPoll, BacksOffAfterFailuresAndStartsAgainAfterAnAnswer) {
  answer("", 500);
  start();
  // The wait doubles from 1 s and is capped at 30 s, where 32 s would be next; the second 30 s
  // shows that it stays there.
  const std::chrono::seconds waits[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    EXPECT_EQ(request_body(i + 1), body_with({}, std::nullopt));
    const ChatSyncUpdate item = next_update(*updates);
    ASSERT_FALSE(item.result.has_value());
    EXPECT_EQ(item.result.error(), ClientError::status(500));
    // The timer has to be armed before the clock moves, or the step would pass before the wait
    // began and the task would sleep on.
    wait_for_timer(*clock, waits[i]);
    if (i + 1 == std::size(waits)) {
      server->route("POST", std::string(k_path), Response{.chunks = {ui_update_json(7)}, .stall = true});
    }
    clock->advance(waits[i]);
  }
  EXPECT_EQ(request_body(8), body_with({}, std::nullopt));
  // Request 8 is still held with its update of 7 changes, so this answer is for request 9, which
  // follows once the stall is released. An empty object is no valid update, hence the
  // InvalidResponse below.
  answer("{}", 200);
  server->release_stalls();
  const ChatSyncUpdate accepted = next_update(*updates);
  ASSERT_TRUE(accepted.result.has_value());
  EXPECT_EQ(accepted.result->version.changes, 7);

  // The next request carries the accepted version; a failure waits 1 s again.
  EXPECT_EQ(request_body(9), body_with({}, ui_version_json(7)));
  EXPECT_EQ(next_update(*updates).result.error().kind(), ClientError::Kind::InvalidResponse);
  wait_for_timer(*clock, 1s);
}

TEST_F(ChatSyncLongPoll, AnInterestChangeOrTheSocketAbandonsThePendingRequest) {
  // Each answer is held until released, so the test knows which request it answers.
  const auto held_answer = [&](int changes) {
    server->route("POST", std::string(k_path), Response{.chunks = {ui_update_json(changes)}, .stall = true});
  };
  held_answer(1);
  start();
  EXPECT_EQ(request_body(1), body_with({}, std::nullopt));
  stall();
  server->release_stalls();
  EXPECT_EQ(next_update(*updates).result->version.changes, 1);
  EXPECT_EQ(request_body(2), body_with({}, ui_version_json(1)));

  // The socket is chosen: the request is dropped, nothing is asked until it
  // goes quiet again, and then without the old version.
  socket_tx.send(SocketChatVersion::pending());
  socket_tx.send(SocketChatVersion::known({k_digest_a, k_digest_a}));
  held_answer(2);
  socket_tx.send(SocketChatVersion::none());
  EXPECT_EQ(request_body(3), body_with({}, std::nullopt));
  stall();
  server->release_stalls();
  EXPECT_EQ(next_update(*updates).result->version.changes, 2);
  EXPECT_EQ(request_body(4), body_with({}, ui_version_json(2)));

  // A new interest drops the pending request too.
  SyncInterest watched;
  watched.profiles = {Uuid::parse(k_account).value()};
  interest_tx.send(watched);
  EXPECT_EQ(request_body(5), body_with(watched, std::nullopt));
  EXPECT_FALSE(updates->try_recv().has_value());  // abandoned requests give no item
  // Requests 1 and 3 were answered, 2 and 4 dropped, and 5 is pending, so none went out while the
  // socket was chosen.
  EXPECT_EQ(server->hits("POST", k_path), 5U);
}

TEST_F(ChatSyncLongPoll, TheChannelOfOneHoldsTheNextRequestBack) {
  answer(ui_update_json(1));
  start();
  wait_for_hits("POST", k_path, 2);  // the first item sits in the channel, the second answer waits
  ASSERT_TRUE(updates->try_recv().has_value());
  wait_for_hits("POST", k_path, 3);
  // Taking one item lets the second into the channel and request 3 out; its answer now waits in
  // turn, so no fourth follows.
  EXPECT_EQ(server->hits("POST", k_path), 3U);
}

TEST_F(ChatSyncLongPoll, EndsWhenTheInterestSenderGoes) {
  stall();
  start();
  wait_for_hits("POST", k_path, 1);
  { auto gone = std::move(interest_tx); }
  // The answer is stalled, so the task has to end while its request is still pending.
  EXPECT_TRUE(runtime::wait_blocking(task).has_value());
}

}  // namespace
}  // namespace veska::client_core::test
