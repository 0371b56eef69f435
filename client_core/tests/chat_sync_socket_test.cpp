#include "veska/client_core/chat_sync/socket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <set>

#include "support/chat_sync.hpp"
#include "veska/base/log.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::client_core::test {
namespace {

using namespace std::chrono_literals;
using chat_sync::ChatSyncUpdate;
using chat_sync::InterestWatch;
using chat_sync::SocketChatVersion;
using chat_sync::SocketVersionWatch;
using chat_sync::UpdateChannel;
using veska::testing::Frame;
using veska::testing::Response;
using veska::testing::WebSocketScript;
using veska::testing::WebSocketStep;
using Step = WebSocketStep::Kind;

constexpr std::string_view k_socket_path = "/api/v1/chat/socket";

/// The outcome in one line.
std::string summary(const chat_sync::SocketOutcome& outcome) {
  if (!outcome) return outcome.error().debug();
  if (!*outcome) return "nothing";
  const SocketUpdate& update = **outcome;
  return "serial " + std::to_string(update.serial) + (update.chat ? " chat" : "") + (update.ui ? " ui" : "");
}

std::string update_text(int serial, std::optional<std::string> chat_digest, std::optional<int> ui_changes) {
  std::string out = R"({"serial":)" + std::to_string(serial);
  if (chat_digest) out += R"(,"chat":)" + chat_version_json(*chat_digest, *chat_digest);
  if (ui_changes) out += R"(,"ui":)" + ui_update_json(*ui_changes);
  return out + "}";
}

TEST(ChatSyncSocketText, MessagesAreDecodedAndAccepted) {
  const std::string upper(64, 'F');
  const std::string ui = ui_update_json(1);
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"serial":5,"chat":)" + chat_version_json(upper, k_digest_a) + "}", "serial 5 chat"},
      {R"({"serial":7,"ui":)" + ui + "}", "serial 7 ui"},
      {R"({"serial":7,"chat":null,"ui":)" + ui + R"(,"extra":{"x":[1]}})", "serial 7 ui"},
      {R"([3,)" + chat_version_json(k_digest_a, k_digest_a) + ",null]", "serial 3 chat"},
      {R"({"serial":5,"chat":)" + chat_version_json(std::string(63, 'a'), k_digest_a) + R"(,"ui":)" + ui + "}",
       R"(Incompatible("Некорректное событие Veska"))"},
      {R"({"serial":5,"chat":)" + chat_version_json(std::string(65, 'a'), k_digest_a) + "}",
       R"(Incompatible("Некорректное событие Veska"))"},
      {R"({"serial":0,"ui":)" + ui + "}", R"(Incompatible("Некорректное событие Veska"))"},
      {R"({"serial":7})", R"(Incompatible("Некорректное событие Veska"))"},
      {R"({"serial":7,"chat":null,"ui":null})", R"(Incompatible("Некорректное событие Veska"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(chat_sync::classify_socket_text(c.text)), c.expected) << c.text;
  for (const std::string bad : {R"({"chat":null})", R"({"serial":1,"serial":2,"ui":null})", R"({"serial":-1})",
                                R"({"serial":1.5})", "", "   ", R"({"serial":1,"ui":null}x)", "[1,null]"}) {
    const auto outcome = chat_sync::classify_socket_text(bad);
    ASSERT_FALSE(outcome.has_value()) << bad;
    EXPECT_EQ(outcome.error().kind(), ClientError::Kind::InvalidResponse) << bad;
  }
}

TEST(ChatSyncSocketText, HeaderTokensJitterAndSubscription) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_TRUE(chat_sync::header_has_token(Headers{{"Connection", "keep-alive, Upgrade"}}, "connection", "upgrade"));
  EXPECT_FALSE(chat_sync::header_has_token(Headers{{"connection", "upgraded"}}, "connection", "upgrade"));
  EXPECT_FALSE(chat_sync::header_has_token(Headers{{"connection", "upgrade\x01"}}, "connection", "upgrade"));
  EXPECT_TRUE(chat_sync::header_has_token(Headers{{"connection", "upgrade\x01"}, {"CONNECTION", " UPGRADE "}},
                                          "connection", "upgrade"));
  // The example of the protocol's own description.
  EXPECT_EQ(chat_sync::websocket_accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(chat_sync::socket_jitter(Uuid::parse("00000000-0000-0000-0000-0000000004d2").value()), 1234ms);
  EXPECT_EQ(chat_sync::socket_jitter(Uuid::parse("ffffffff-ffff-ffff-ffff-ffffffffffff").value()).count(),
            static_cast<long>((~static_cast<unsigned __int128>(0)) % 4001));
  EXPECT_EQ(chat_sync::subscription_text({}, 18446744073709551615ULL),
            R"({"serial":18446744073709551615,"interest":{"peers":[],"rooms":[],"profiles":[],"active":null,"call_peer":null}})");
}

/// Notes, while it lives, whether the socket ended a connection because a
/// Pong was not written in time (its debug record), the one trace telling
/// that rule's loss from the 40 s silence's.
class PongLateRecords {
 public:
  PongLateRecords() : m_level(log::min_level()) {
    log::set_min_level(log::Level::Debug);
    m_previous = log::set_sink([seen = m_seen](const log::Record& record) {
      if (record.tag == "chat_sync" && record.text == "the Pong was not written in time") seen->store(true);
    });
  }
  PongLateRecords(const PongLateRecords&) = delete;
  PongLateRecords& operator=(const PongLateRecords&) = delete;
  ~PongLateRecords() {
    log::set_sink(std::move(m_previous));
    log::set_min_level(m_level);
  }

  [[nodiscard]] bool seen() const { return m_seen->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> m_seen = std::make_shared<std::atomic<bool>>(false);
  log::Level m_level;
  log::Sink m_previous;
};

struct ChatSyncSocket : LoopbackFixture {
  InterestWatch::Sender interest_tx = InterestWatch::channel({}).first;
  SocketVersionWatch::Sender versions_tx = SocketVersionWatch::channel(SocketChatVersion::pending()).first;
  SocketVersionWatch::Receiver versions_rx = versions_tx.subscribe();
  std::optional<UpdateChannel::Receiver> updates;
  runtime::JoinHandle<void> task;

  void start(std::string_view session_id = "00000000-0000-0000-0000-0000000004d2") {
    auto [utx, urx] = UpdateChannel::channel(chat_sync::k_update_capacity);
    updates.emplace(std::move(urx));
    task = rt.spawn(chat_sync::run_chat_socket(api, session(std::string(k_token), session_id), interest_tx.subscribe(),
                                               std::move(utx), std::move(versions_tx)));
  }

  chat_sync::SocketOutcome connect_once() {
    auto socket = run(chat_sync::connect_chat_socket(api, session()));
    if (!socket) return std::unexpected(socket.error());
    return std::optional<SocketUpdate>();
  }

  /// Waits until the socket channel holds a value of `state`.
  void wait_for_state(SocketChatVersion::State state) {
    veska::testing::require(clock->wait_until([&] { return versions_rx.get().state == state; }));
  }

  ~ChatSyncSocket() override {
    if (task.valid()) {
      task.abort();
      (void)runtime::wait_blocking(task);
    }
  }
};

TEST_F(ChatSyncSocket, TheUpgradeAnswerIsChecked) {
  struct Case {
    const char* name;
    WebSocketScript script;
    std::string expected;
  };
  const Case cases[] = {
      {"accepted", {}, "nothing"},
      {"token list", {.answer_headers = {{"Connection", "keep-alive, Upgrade"}}}, "nothing"},
      {"upgraded", {.answer_headers = {{"Connection", "upgraded"}}}, R"(Incompatible("Некорректный ответ WebSocket Veska"))"},
      {"extensions", {.answer_headers = {{"Sec-WebSocket-Extensions", "permessage-deflate"}}},
       R"(Incompatible("Некорректный ответ WebSocket Veska"))"},
      {"protocol", {.answer_headers = {{"Sec-WebSocket-Protocol", "chat"}}},
       R"(Incompatible("Некорректный ответ WebSocket Veska"))"},
      {"wrong accept", {.answer_headers = {{"Sec-WebSocket-Accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="}}},
       R"(Incompatible("Некорректный ответ WebSocket Veska"))"},
      {"200", {.upgrade_status = 200}, "Status(200)"},
  };
  for (const auto& c : cases) {
    server->route_websocket(std::string(k_socket_path), c.script);
    EXPECT_EQ(summary(connect_once()), c.expected) << c.name;
  }
  // The request as the service expects it, with a key of its own each time.
  std::set<std::string> keys;
  std::size_t attempts = 0;
  for (const auto& request : server->requests()) {
    if (request.target != k_socket_path) continue;
    ++attempts;
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) names.push_back(name);
    ASSERT_EQ(names, (std::vector<std::string>{"Host", "authorization", "Connection", "Upgrade",
                                               "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
    EXPECT_EQ(request.headers[1].second, "Bearer test-token");
    // The handshake key: 16 bytes in Base64.
    const std::string& key = request.headers[5].second;
    EXPECT_EQ(key.size(), 24U);
    EXPECT_TRUE(key.ends_with("==")) << key;
    keys.insert(key);
  }
  EXPECT_EQ(attempts, std::size(cases));
  EXPECT_EQ(keys.size(), attempts);
}

// What the reader makes of each kind of frame the server sends: only a text
// is decoded; a binary message fails the connection even when it holds a
// valid update; a close is Status 401 for 1008 alone; and once the stream has
// ended every further read fails at once.
TEST_F(ChatSyncSocket, TheReaderClassifiesEachFrame) {
  const std::string valid = update_text(5, k_digest_a, std::nullopt);
  const std::string lost = summary(std::unexpected(ClientError::realtime_disconnected()));
  struct Case {
    const char* name;
    WebSocketStep step;
    std::string expected;
  };
  const Case cases[] = {
      {"text", {.frame = {Frame::Kind::Text, valid}}, "serial 5 chat"},
      {"binary holding a valid update", {.frame = {Frame::Kind::Binary, valid}}, lost},
      {"close 1008", {.kind = Step::Close, .frame = {.close_code = 1008}}, summary(std::unexpected(ClientError::status(401)))},
      {"close 1000", {.kind = Step::Close, .frame = {.close_code = 1000}}, lost},
      {"close 1011", {.kind = Step::Close, .frame = {.close_code = 1011}}, lost},
      {"no close frame", {.kind = Step::Drop}, lost},
  };
  for (const auto& c : cases) {
    server->route_websocket(std::string(k_socket_path), {.steps = {c.step}});
    auto socket = run(chat_sync::connect_chat_socket(api, session()));
    ASSERT_TRUE(socket.has_value()) << c.name;
    EXPECT_EQ(summary(run(chat_sync::read_socket_updates(*socket))), c.expected) << c.name;
    if (c.expected == lost) {
      EXPECT_EQ(summary(run(chat_sync::read_socket_updates(*socket))), lost) << c.name;
    }
  }
}

TEST_F(ChatSyncSocket, NoAnswerHeadWithinEightSecondsIsATransportError) {
  server->route_websocket(std::string(k_socket_path), {.steps = {{.kind = Step::StallUpgrade}}});
  auto attempt = rt.spawn(chat_sync::connect_chat_socket(api, session()));
  wait_for_hits("GET", k_socket_path);
  wait_for_timer(*clock, 8s);
  clock->advance(8s);
  auto outcome = runtime::wait_blocking(attempt);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind(), ClientError::Kind::Transport);
  server->release_stalls();
}

TEST_F(ChatSyncSocket, FailedAttemptsBackOffWithTheSessionsJitter) {
  start();  // no socket route: every attempt is answered 404
  wait_for_hits("GET", k_socket_path, 1);
  wait_for_state(SocketChatVersion::State::None);
  (void)versions_rx.get_and_mark_seen();
  const std::chrono::milliseconds delays[] = {9234ms, 17234ms, 33234ms, 65234ms, 121234ms, 121234ms};
  for (std::size_t i = 0; i < std::size(delays); ++i) {
    wait_for_timer(*clock, delays[i]);
    clock->advance(delays[i]);
    wait_for_hits("GET", k_socket_path, i + 2);
  }
  wait_for_timer(*clock, 121234ms);  // the last attempt's failure is handled
  EXPECT_FALSE(updates->try_recv().has_value());  // attempts that never delivered show nothing
  // Pending became None once; the failures after it leave None unannounced.
  EXPECT_FALSE(versions_rx.has_changed());
}

TEST_F(ChatSyncSocket, UpdatesAreCheckedAndTheLossOfADeliveringConnectionIsReported) {
  server->route_websocket_connections(
      std::string(k_socket_path),
      {
          {.steps = {{.kind = Step::AwaitMessage, .count = 1},
                     {.frame = {Frame::Kind::Text, update_text(1, k_digest_a, 1)}},
                     {.frame = {Frame::Kind::Ping, "p"}},
                     {.frame = {Frame::Kind::Text, update_text(2, std::nullopt, 2)}}}},
          {.steps = {{.kind = Step::AwaitMessage, .count = 1}, {.kind = Step::Close, .frame = {.close_code = 1008}}}},
      });
  start();
  const ChatSyncUpdate first = next_update(*updates);
  ASSERT_TRUE(first.result.has_value());
  EXPECT_EQ(first.result->version.changes, 1);
  // The Ping's reply was written: a sign of life re-sends the accepted version.
  const ChatSyncUpdate alive = next_update(*updates);
  ASSERT_TRUE(alive.result.has_value());
  EXPECT_EQ(alive.result->version, first.result->version);
  EXPECT_FALSE(alive.result->activity.has_value()) << alive.result->activity->size();
  const ChatSyncUpdate loss = next_update(*updates);
  ASSERT_FALSE(loss.result.has_value());
  EXPECT_EQ(loss.result.error().text(), "Некорректная подписка Veska");
  veska::testing::require(clock->wait_until([&] { return server->websocket_pongs() >= 1; }));  // the kit read the Pong
  wait_for_state(SocketChatVersion::State::None);
  EXPECT_EQ(server->websocket_messages(0),
            std::vector<std::string>{chat_sync::subscription_text({}, 1)});

  // The reconnect after a delivering connection starts at 8 s again. The
  // second connection never delivers a chat version, but its close with 1008
  // is a refused authorisation: it is reported, and the back-off starts at
  // 8 s again.
  wait_for_timer(*clock, 9234ms);
  clock->advance(9234ms);
  const ChatSyncUpdate refused = next_update(*updates);
  ASSERT_FALSE(refused.result.has_value());
  EXPECT_EQ(refused.result.error().kind(), ClientError::Kind::Status);
  EXPECT_EQ(refused.result.error().status_code(), 401);
  wait_for_timer(*clock, 9234ms);
  EXPECT_FALSE(updates->try_recv().has_value());
}

TEST_F(ChatSyncSocket, AnInterestChangeResubscribesAndAnOlderAnswerOnlyPublishesItsChatVersion) {
  server->route_websocket(
      std::string(k_socket_path),
      {.steps = {{.kind = Step::AwaitMessage, .count = 1},
                 {.frame = {Frame::Kind::Text, update_text(1, std::nullopt, 1)}},
                 {.kind = Step::AwaitMessage, .count = 2},
                 {.frame = {Frame::Kind::Text, update_text(1, k_digest_b, 5)}},
                 {.frame = {Frame::Kind::Text, update_text(2, std::nullopt, 6)}}}});
  start();
  EXPECT_EQ(next_update(*updates).result->version.changes, 1);
  SyncInterest changed;
  changed.profiles = {Uuid::parse(k_account).value()};
  interest_tx.send(changed);
  const ChatSyncUpdate after_change = next_update(*updates);
  ASSERT_TRUE(after_change.result.has_value());
  EXPECT_EQ(after_change.result->version.changes, 6);  // the answer to the older subscription was dropped
  EXPECT_EQ(after_change.interest, changed);
  EXPECT_EQ(versions_rx.get(), SocketChatVersion::known({k_digest_b, k_digest_b}));
  EXPECT_EQ(server->websocket_messages(0),
            (std::vector<std::string>{chat_sync::subscription_text({}, 1), chat_sync::subscription_text(changed, 2)}));

  // The interest sender goes: the task completes and the socket goes quiet.
  { auto gone = std::move(interest_tx); }
  EXPECT_TRUE(runtime::wait_blocking(task).has_value());
  EXPECT_EQ(versions_rx.get(), SocketChatVersion::none());
}

TEST_F(ChatSyncSocket, ABurstOfInterestChangesWhileConnectingGivesOneSubscription) {
  server->route_websocket(std::string(k_socket_path),
                          {.steps = {{.kind = Step::StallUpgrade},
                                     {.kind = Step::AwaitMessage, .count = 1},
                                     {.frame = {Frame::Kind::Text, update_text(1, std::nullopt, 1)}}}});
  start();
  wait_for_hits("GET", k_socket_path);
  SyncInterest last;
  for (int i = 1; i <= 5; ++i) {
    last.profiles = {Uuid::parse("00000000-0000-0000-0000-00000000000" + std::to_string(i)).value()};
    interest_tx.send(last);
  }
  server->release_stalls();
  const ChatSyncUpdate update = next_update(*updates);
  ASSERT_TRUE(update.result.has_value());
  EXPECT_EQ(update.interest, last);
  // The run ends with its interest; only then is every message of the connection in.
  { auto gone = std::move(interest_tx); }
  EXPECT_TRUE(runtime::wait_blocking(task).has_value());
  EXPECT_EQ(server->websocket_messages(0), std::vector<std::string>{chat_sync::subscription_text(last, 1)});
}

TEST_F(ChatSyncSocket, APongNotWrittenWithinEightSecondsEndsTheConnection) {
  // The kit stops reading and floods Pings: once the buffers between the two
  // ends are full, the client's Pong cannot be written (often the send
  // buffer still takes its first bytes, and the Pong is not written then
  // either). The flood has no end of its own: how much the buffers hold
  // depends on the machine's network settings (tens of megabytes where the
  // receive buffer may grow to 32 MB), and a flood that ended before they
  // filled would leave no Pong unwritten.
  server->route_websocket(std::string(k_socket_path),
                          {.frames = {{Frame::Kind::Text, update_text(1, k_digest_a, std::nullopt)}},
                           .steps = {{.frame = {Frame::Kind::Ping, std::string(125, 'p')},
                                      .count = std::numeric_limits<std::size_t>::max()}},
                           .client_reading = WebSocketScript::ClientReading::Never});
  // Each step below waits for a Pong deadline 8 s ahead. While the clock
  // steps, it reads the deadline of each timer it fires until the next one,
  // and a Ping noted then is due 8 s after that reading, not 8 s after the
  // step. So no other timer may fall inside a step: the requests' limits go
  // on a clock of their own (the instance probe's 5 s limit stays armed
  // after its answer, and stopped the first step at +5 s, leaving the Pong
  // watch asleep until 5 s after the step while the test waited for 8 s).
  keep_request_limits_off_the_test_clock();
  const PongLateRecords pong_late;
  start();
  wait_for_state(SocketChatVersion::State::Known);
  // While the Pongs are written, each 8 s step finds them written and the
  // flowing Pongs keep the silence deadline 40 s ahead; the first step
  // after they back up finds the last Ping's Pong unwritten.
  // Filling the buffers with Pongs takes real time, seconds on busy cores,
  // so each step is given more than the clock's usual limit.
  std::optional<ChatSyncUpdate> loss;
  while (!loss) {
    veska::testing::require(clock->wait_until([&] {
      if (auto item = updates->try_recv()) loss = std::move(*item);
      return loss || clock->has_timer_at(clock->now() + 8s);
    }, 30s));
    if (!loss) clock->advance(8s);
  }
  ASSERT_FALSE(loss->result.has_value());
  EXPECT_EQ(loss->result.error(), ClientError::realtime_disconnected());
  // The Pong rule ended the connection, not the 40 s of silence.
  EXPECT_TRUE(pong_late.seen());
}

// A server floods Pings while the client's consumer reads nothing. Each
// written Pong is a sign of life, yet at most one outcome without an update
// waits for the consumer, and one Pong deadline (one timer) watches the
// connection, not one per Ping.
TEST_F(ChatSyncSocket, AFloodOfPingsLeavesOneSignOfLifeAndOneDeadline) {
  // Enough that a sign of life or a deadline per Ping would show by the
  // hundreds, few enough that busy cores under Wine, on a two-core machine
  // running other test programs beside this one, answer them in seconds.
  constexpr std::size_t k_pings = 2'000;
  // The connection's strand reports life while the test's thread takes it.
  const veska::testing::BusyCores busy;
  server->route_websocket(std::string(k_socket_path),
                          {.steps = {{.frame = {Frame::Kind::Ping, "p"}, .count = k_pings},
                                     {.kind = Step::AwaitMessage, .count = 1},
                                     {.kind = Step::Close, .frame = {.close_code = 1000}}}});
  const session::Session signed_in = session();
  const std::size_t timers_before = clock->armed();
  auto socket = run(chat_sync::connect_chat_socket(api, signed_in));
  ASSERT_TRUE(socket.has_value());
  // Round trips under Wine on two loaded cores took up to 3 ms each.
  const auto answered = clock->wait_until([&] { return server->websocket_pongs() >= k_pings; }, 90s);
  ASSERT_TRUE(answered.has_value()) << answered.error() << "; Pongs read: " << server->websocket_pongs();
  EXPECT_LE(clock->armed(), timers_before + 1) << clock->describe_timers();
  // A message lets the script close the connection: every outcome before
  // the reader's error is one without an update (a second one only if the
  // last Pong was written after the first was taken).
  ASSERT_TRUE(run(chat_sync::send_socket_interest(*socket, {}, 1)).has_value());
  std::size_t alive = 0;
  for (;;) {
    auto reading = rt.spawn(chat_sync::read_socket_updates(*socket));
    veska::testing::require(clock->wait_until([&] { return reading.is_finished(); }, 30s));
    const auto outcome = runtime::wait_blocking(reading).value();
    if (!outcome) break;
    ASSERT_FALSE(outcome->has_value());
    ASSERT_LE(++alive, 2U) << "the signs of life pile up";
  }
  EXPECT_GE(alive, 1U);
}

TEST_F(ChatSyncSocket, FortySecondsWithoutAReaderOutcomeEndTheConnection) {
  server->route_websocket(std::string(k_socket_path),
                          {.steps = {{.kind = Step::AwaitMessage, .count = 1},
                                     {.frame = {Frame::Kind::Text, update_text(1, k_digest_a, std::nullopt)}}}});
  start();
  wait_for_state(SocketChatVersion::State::Known);
  wait_for_timer(*clock, 40s);
  clock->advance(40s);
  const ChatSyncUpdate loss = next_update(*updates);
  ASSERT_FALSE(loss.result.has_value());
  EXPECT_EQ(loss.result.error(), ClientError::realtime_disconnected());
}

}  // namespace
}  // namespace veska::client_core::test

namespace veska::client_core::test {
namespace {

TEST_F(ChatSyncSocket, TheRunStepsTheLongPollAsideWhileTheSocketDeliversAndEndsWithItsInterest) {
  server->route_websocket(std::string(k_socket_path),
                          {.steps = {{.kind = Step::AwaitMessage, .count = 1},
                                     {.frame = {Frame::Kind::Text, update_text(1, k_digest_a, 1)}},
                                     {.kind = Step::AwaitMessage, .count = 2},
                                     {.kind = Step::Drop}}});
  server->route("POST", "/api/v1/chat/ui/wait", Response{.chunks = {ui_update_json(9)}, .stall = true});
  auto [utx, urx] = UpdateChannel::channel(chat_sync::k_update_capacity);
  updates.emplace(std::move(urx));
  task = rt.spawn(chat_sync::run_chat_sync(api, interest_tx.subscribe(), session(), std::move(utx),
                                           std::move(versions_tx), true));
  EXPECT_EQ(next_update(*updates).result->version.changes, 1);
  EXPECT_EQ(server->hits("POST", "/api/v1/chat/ui/wait"), 0U);  // the socket delivers: no long poll

  SyncInterest changed;
  changed.profiles = {Uuid::parse(k_account).value()};
  interest_tx.send(changed);  // the socket resubscribes, and the kit drops it
  EXPECT_EQ(next_update(*updates).result.error(), ClientError::realtime_disconnected());
  wait_for_hits("POST", "/api/v1/chat/ui/wait");  // back to the long poll
  server->release_stalls();
  const ChatSyncUpdate polled = next_update(*updates);
  ASSERT_TRUE(polled.result.has_value());
  EXPECT_EQ(polled.result->version.changes, 9);
  EXPECT_EQ(polled.interest, changed);

  { auto gone = std::move(interest_tx); }
  EXPECT_TRUE(runtime::wait_blocking(task).has_value());
}

}  // namespace
}  // namespace veska::client_core::test
