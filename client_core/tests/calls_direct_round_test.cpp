// One synchronisation round of the direct call against the loopback service
// with the fake media engine: taking calls over, the media steps and their
// generations, relay renewal, calls given up, and a flood of the same call
// published once per change.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/direct_call.hpp"
#include "veska/base/log.hpp"

namespace veska::client_core::test {
namespace {

using namespace std::chrono_literals;
using namespace calls;
using namespace direct_call;
using protocol::Uuid;
using veska::testing::Response;

// The expires_at of 0 plays no part in the renewal: with this grant the next request is expected
// 240 s after the round, whatever the expiry says.
const std::string k_grant =
    R"({"relay":{"server":"192.0.2.1:3478","urls":["turn:a"],"username":"u","password":"p","relay_only":false,"expires_at":0}})";

// Builds a whole sync answer. The description goes in as raw JSON, so pass the output of
// description(), and an empty one leaves the key out. The result ends in "}}", the call's brace
// and then the outer one, which a test below relies on when it adds a key beside "call".
std::string call_json(bool outgoing, bool accepted, std::uint32_t generation, const std::string& description = "") {
  std::string out = R"({"call":{"id":")" + C + R"(","peer":")" + k_peer.to_string() +
                    R"(","peer_name":"Пётр","outgoing":)" + (outgoing ? "true" : "false") +
                    R"(,"accepted":)" + (accepted ? "true" : "false") + R"(,"generation":)" + std::to_string(generation);
  if (!description.empty()) out += R"(,"description":)" + description;
  return out + "}}";
}
// The sdp is inserted without JSON escaping, so it must hold no quotes, backslashes or line
// breaks; short marks such as "o1" are enough here.
std::string description(std::uint32_t generation, const std::string& kind, const std::string& sdp) {
  return R"({"generation":)" + std::to_string(generation) + R"(,"kind":")" + kind + R"(","sdp":")" + sdp + "\"}";
}

// Runs sync_direct_call on one record with no worker loop around it, so a test decides when each
// round happens and can look at the record, the shared block, the published snapshot and the
// server's requests in between. The record and the test hold the same CallShared and the same
// engine, which lets a test change the state under the record.
struct DirectCallRoundTest : LoopbackFixture {
  std::shared_ptr<FakeVoiceCallEngine> engine = std::make_shared<FakeVoiceCallEngine>();
  std::shared_ptr<CallShared> shared = std::make_shared<CallShared>(engine);
  // Optional because the channel halves first exist inside the constructor body, where they are
  // moved in.
  std::optional<PeerCheckWatch::Sender> peer_tx;
  std::optional<CallSnapshotWatch::Receiver> published;
  std::shared_ptr<OnlineCalls> record;

  // Ending and signalling succeed by default, and the relay answers null, so no renewal is
  // scheduled unless a test installs a grant. The sync path gets its route from answer(), which a
  // test calls before its first round.
  DirectCallRoundTest() {
    auto [ptx, prx] = PeerCheckWatch::channel(Uuid{});
    auto [stx, srx] = CallSnapshotWatch::channel(CallSnapshot{});
    peer_tx.emplace(std::move(ptx));
    published.emplace(std::move(srx));
    record = std::make_shared<OnlineCalls>(api, session(), shared, std::move(prx), std::move(stx));
    server->route("POST", k_call_path + "/end", Response{.status = 204});
    server->route("POST", k_call_path + "/signal", Response{.status = 204});
    server->route("POST", k_call_path + "/relay", Response{.chunks = {R"({"relay":null})"}});
  }
  // The route stays until it is replaced, so further rounds without a new answer() receive the
  // same body again.
  void answer(std::string body) { server->route("POST", k_sync, Response{.chunks = {std::move(body)}}); }
  // Turns the result into text, so a failed expectation prints the error itself and not just a
  // false flag.
  std::string round() {
    auto result = run(sync_direct_call(record));
    return result ? "ok" : result.error().text();
  }
  CallSnapshot snapshot() const { return published->get(); }
  // Later requests overwrite earlier ones, so the newest body wins; the result is empty when the
  // target was never requested.
  std::string last_body(const std::string& target) const {
    std::string body;
    for (const auto& request : server->requests()) {
      if (request.target == target) body = request.body;
    }
    return body;
  }
  /// Places our call and takes it up, as the interface and worker do.
  void own_call() {
    // Both steps are needed before a round will run media: begin_call makes the call current in
    // the shared block, and active_call marks it as taken up by the record. The next-but-one test
    // sets active_call alone and gets no engine start.
    shared->begin_call(k_call, 100, false);
    record->active_call = k_call;
  }
};

// Three rounds on one record, each building on what the last one left behind.
TEST_F(DirectCallRoundTest, CallsThisClientDoesNotHoldAreReleasedOrEnded) {
  // No call while ours was active: released, nothing published.
  own_call();
  answer("{}");
  EXPECT_EQ(round(), "ok");
  EXPECT_FALSE(shared->is_current_call(k_call));
  EXPECT_EQ(record->active_call, Uuid{});
  EXPECT_FALSE(snapshot().call.has_value());
  EXPECT_EQ(last_body(k_sync), R"({"seen":null})");

  // An outgoing call this client did not place is ended at the service.
  answer(call_json(true, false, 1));
  // The first round released our call, so the shared block no longer holds this id and the same
  // call now counts as one placed elsewhere.
  EXPECT_EQ(round(), "ok");
  EXPECT_EQ(server->hits("POST", k_call_path + "/end"), 1u);
  EXPECT_FALSE(snapshot().call.has_value());

  // A ringing call is only published; the asked peer's permission with it.
  peer_tx->send(k_peer);
  // Dropping the last character removes the outer brace, so the new key lands beside "call" and
  // not inside it: {"call":{...}} becomes {"call":{...},"peer_allows_calls":false}.
  answer(call_json(false, false, 1).substr(0, call_json(false, false, 1).size() - 1) + R"(,"peer_allows_calls":false})");
  EXPECT_EQ(round(), "ok");
  ASSERT_TRUE(snapshot().call.has_value());
  EXPECT_EQ(snapshot().call->state, CallState::Ringing);
  EXPECT_EQ(snapshot().peer_permission, PeerPermission::No);
  // The check_peer key appears because the watch now holds a peer; with the nil id of the first
  // round the key was left out. A ringing call does not count as seen, so that part is still null.
  EXPECT_EQ(last_body(k_sync), R"({"seen":null,"check_peer":")" + k_peer.to_string() + "\"}");
}

// Only the record knows the call here; begin_call was not made, so the shared block does not hold
// it. The round still publishes the accepted state but leaves the engine alone.
TEST_F(DirectCallRoundTest, AnAcceptedCallNotTakenUpRunsNoMedia) {
  record->active_call = k_call;
  answer(call_json(true, true, 3));
  EXPECT_EQ(round(), "ok");
  EXPECT_EQ(snapshot().call->state, CallState::Accepted);
  EXPECT_EQ(engine->starts(), 0u);
}

TEST_F(DirectCallRoundTest, TheCallerOffersWithGrowingGenerationsAndTakesTheMatchingAnswer) {
  own_call();
  // Both offers are already waiting when the round reads the new session's events. Each raises the
  // generation by one, 5 to 6 to 7, and only the last is sent.
  engine->first_events = {VoiceCallEvent{VoiceCallEvent::Kind::LocalOffer, "o1"},
                          VoiceCallEvent{VoiceCallEvent::Kind::LocalOffer, "o2"}};
  answer(call_json(true, true, 5));
  EXPECT_EQ(round(), "ok");
  ASSERT_EQ(engine->starts(), 1u);
  EXPECT_FALSE(engine->last()->start.remote_offer.has_value());
  EXPECT_EQ(engine->last()->start.label, server->base_url().substr(7));
  // The second offer replaced the first: one signal, generation 5 + 2.
  EXPECT_EQ(server->hits("POST", k_call_path + "/signal"), 1u);
  EXPECT_EQ(last_body(k_call_path + "/signal"), R"({"generation":7,"kind":"offer","sdp":"o2"})");
  EXPECT_EQ(record->local_generation, 7u);
  // Accepted by the service is not yet connected: the state moves on when the engine reports
  // Connected, as the next round shows.
  EXPECT_EQ(snapshot().call->state, CallState::Accepted);
  EXPECT_FALSE(shared->lock()->relay_refresh_at.has_value());  // no relay offered

  engine->last()->push(VoiceCallEvent{VoiceCallEvent::Kind::Connected, ""});
  // The answer carries generation 7, equal to local_generation, so it belongs to the offer "o2"
  // and is handed to the engine. The Connected event pushed before it is read in the same round.
  answer(call_json(true, true, 7, description(7, "answer", "a7")));
  EXPECT_EQ(round(), "ok");
  EXPECT_EQ(engine->last()->answers, std::vector<std::string>{"a7"});
  EXPECT_EQ(snapshot().call->state, CallState::Connected);
  // One more round is needed to see generation 7 in a request, because the previous round sent its
  // "seen" value before it read the answer that carried 7.
  EXPECT_EQ(round(), "ok");
  EXPECT_EQ(last_body(k_sync), R"({"seen":{"id":")" + C + R"(","generation":7}})");
}

/// The warnings of the call logic, while it lives.
class CallWarnings {
 public:
  // The sink owns a share of the list, so a copy of it still held elsewhere never writes to freed
  // memory. While it is installed, records that do not match are dropped and none are passed on to
  // the previous sink.
  CallWarnings() {
    m_previous = log::set_sink([texts = m_texts](const log::Record& record) {
      if (record.tag == "client_core" && record.level == log::Level::Warn) texts->emplace_back(record.text);
    });
  }
  // A copy would put the previous sink back twice, the second time from a stale value, so copying
  // is ruled out.
  CallWarnings(const CallWarnings&) = delete;
  CallWarnings& operator=(const CallWarnings&) = delete;
  ~CallWarnings() { log::set_sink(std::move(m_previous)); }
  // Empties the list as it returns it, so each case is compared with its own warnings only.
  [[nodiscard]] std::vector<std::string> take() { return std::exchange(*m_texts, {}); }

 private:
  std::shared_ptr<std::vector<std::string>> m_texts = std::make_shared<std::vector<std::string>>();
  log::Sink m_previous;
};

// Four ways for media to break, with one common end: a single end request, no call in the
// snapshot, the call released from the shared block and nothing left to send again. They differ in
// the notice shown and in what reaches the log.
TEST_F(DirectCallRoundTest, BrokenMediaEndsTheCallWithTheMediaText) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string answer;
    // Empty when the call ends without a text. That is the last case, where local_generation is
    // already 5 but no session exists, so the round finds a negotiation with nothing behind it.
    std::optional<std::string> notice;
    std::vector<std::string> warnings;  ///< the engine's reason, kept for the log only
  };
  const std::vector<Case> cases = {
      // Two local offers took the negotiation to generation 7; an answer of 6 is not ours.
      {"answer of another generation",
       [&] {
         // This arrangement runs a full round of its own, so the measured round starts with a live
         // session at generation 7. The end requests and warnings are counted after it.
         engine->first_events = {VoiceCallEvent{VoiceCallEvent::Kind::LocalOffer, "o1"},
                                 VoiceCallEvent{VoiceCallEvent::Kind::LocalOffer, "o2"}};
         answer(call_json(true, true, 5));
         EXPECT_EQ(round(), "ok");
       },
       call_json(true, true, 6, description(6, "answer", "a")), k_media_broken_text, {}},
      {"failed event",
       [&] {
         // The failure waits for the next engine start, so the measured round both starts the
         // media and sees it fail. The engine's own reason goes to the log, while the notice stays
         // the general text.
         engine->first_events = {
             VoiceCallEvent{VoiceCallEvent::Kind::Failed, "Не удалось установить медиасоединение"}};
       },
       call_json(true, true, 5), k_media_broken_text,
       {"the direct call's media failed: Не удалось установить медиасоединение"}},
      {"engine refuses", [&] { engine->refuse_start = true; }, call_json(true, true, 5), k_media_broken_text,
       {"the direct call's media did not start: refused"}},
      {"no media session", [&] { record->local_generation = 5; }, call_json(true, true, 5), std::nullopt, {}},
  };
  CallWarnings warnings;
  for (const auto& c : cases) {
    engine->refuse_start = false;
    // The cases share one fixture, so the media of the case before must be dropped before the call
    // is placed again.
    record->reset_media();
    own_call();
    c.arrange();
    answer(c.answer);
    // The server counts over all cases, so each one compares with the count just before its round.
    const std::size_t ends = server->hits("POST", k_call_path + "/end");
    (void)warnings.take();
    EXPECT_EQ(round(), "ok") << c.name;
    EXPECT_EQ(warnings.take(), c.warnings) << c.name;
    EXPECT_EQ(server->hits("POST", k_call_path + "/end"), ends + 1) << c.name;
    EXPECT_EQ(snapshot().notice, c.notice) << c.name;
    EXPECT_FALSE(snapshot().call.has_value()) << c.name;
    EXPECT_FALSE(shared->is_current_call(k_call)) << c.name;
    // A nil id means the service confirmed the end; after a failed request the id would stay, as
    // the next test shows.
    EXPECT_EQ(record->ended_call, Uuid{}) << c.name;
  }
}

TEST_F(DirectCallRoundTest, AnEndThatFailedIsSentAgainByTheNextRound) {
  own_call();
  engine->first_events = {VoiceCallEvent{VoiceCallEvent::Kind::Failed, ""}};
  // With a 500 the round returns the error and keeps the id in ended_call, which makes the next
  // round repeat the request. The media is dropped at once and does not wait for the service.
  server->route("POST", k_call_path + "/end", Response{.status = 500});
  answer(call_json(true, true, 5));
  EXPECT_EQ(round(), ClientError::status(500).text());
  EXPECT_EQ(record->ended_call, k_call);
  EXPECT_TRUE(engine->last()->dropped);

  server->route("POST", k_call_path + "/end", Response{.status = 204});
  const std::size_t relays = server->hits("POST", k_call_path + "/relay");
  EXPECT_EQ(round(), "ok");
  EXPECT_EQ(record->ended_call, Uuid{});
  EXPECT_EQ(server->hits("POST", k_call_path + "/relay"), relays);  // nothing else first
  // The sync answer still describes an accepted call, yet no second session starts, because the
  // call was given up.
  EXPECT_EQ(engine->starts(), 1u);
}

// Relay requests on the test clock: one at 0 s with the start, a failed one at 240 s, a good one
// at 248 s and the last at 488 s, which answers null and stops the renewals.
TEST_F(DirectCallRoundTest, TheRelayGrantIsRenewedAfter240SecondsAndRetriedAfter8) {
  own_call();
  server->route("POST", k_call_path + "/relay", Response{.chunks = {k_grant}});
  answer(call_json(true, true, 5));
  EXPECT_EQ(round(), "ok");
  const auto start = clock->now();
  EXPECT_EQ(shared->lock()->relay_refresh_at, start + 240s);
  EXPECT_EQ(engine->last()->start.relay->urls, std::vector<std::string>{"turn:a"});

  // Exactly 240 s is enough, so the due time itself already counts as due.
  clock->advance(240s);
  server->route("POST", k_call_path + "/relay", Response{.status = 503});
  // The failed renewal comes back as the round's error, but the session stays and a new time is
  // set 8 s ahead.
  EXPECT_EQ(round(), ClientError::status(503).text());
  EXPECT_EQ(shared->lock()->relay_refresh_at, clock->now() + 8s);
  EXPECT_EQ(round(), "ok");  // not due again yet: no request
  // The first grant and the failed renewal; the round in between made no request.
  EXPECT_EQ(server->hits("POST", k_call_path + "/relay"), 2u);

  clock->advance(8s);
  server->route("POST", k_call_path + "/relay", Response{.chunks = {k_grant}});
  EXPECT_EQ(round(), "ok");
  EXPECT_EQ(shared->lock()->relay_refresh_at, clock->now() + 240s);
  // The failed attempt handed nothing to the engine, so the list holds the one good renewal. Its
  // URL list is empty although the grant names "turn:a"; the engine received the URLs with the
  // start.
  ASSERT_EQ(engine->last()->relays.size(), 1u);
  ASSERT_TRUE(engine->last()->relays[0].has_value());
  EXPECT_TRUE(engine->last()->relays[0]->urls.empty());

  clock->advance(240s);
  server->route("POST", k_call_path + "/relay", Response{.chunks = {R"({"relay":null})"}});
  EXPECT_EQ(round(), "ok");
  EXPECT_FALSE(shared->lock()->relay_refresh_at.has_value());
}

/// Holds the fake engine's starts until the test opens it.
struct StartGate {
  // Guards both flags. The engine's thread sets entered and the test sets open, and one condition
  // variable serves both waits, hence notify_all.
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  // Runs inside the engine's start. The 10 s limit lets the start go on by itself if the test
  // never opens the gate.
  void hold() {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return open; });
  }
  // False when the start was not reached within 10 s.
  bool wait_entered() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return entered; });
  }
  // The flag stays set, so a hold() that comes after the release passes straight through.
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

// The start opens the audio devices and starts the session's thread: the
// block stays unlocked meanwhile (every render takes its lock), and what
// changed meanwhile decides whether the new session is kept.
TEST_F(DirectCallRoundTest, TheEngineStartsWithTheBlockUnlockedAndWhatChangedMeanwhileDecides) {
  struct Case {
    std::string name;
    bool earlier_session;
    std::function<void()> meanwhile;  ///< on another thread, while the start is held
    MediaStep step;
    bool kept;                      ///< the new session is the block's session
    bool earlier_dropped;
  };
  const Uuid other = Uuid::parse("00000000-0000-4000-8000-0000000000dd").value();
  // Every action in between takes the block's lock, even the two that merely ask whether the call
  // is current. Finishing while the start is held therefore proves that the lock is free.
  const std::vector<Case> cases = {
      {"nothing changed", false, [&] { (void)shared->is_current_call(k_call); }, MediaStep::Started, true, false},
      {"the call ended", false, [&] { shared->release_call(k_call); }, MediaStep::Gone, false, false},
      {"another call began", false, [&] { shared->begin_call(other, 100, false); }, MediaStep::Gone, false, false},
      {"a second start of the same call", true, [&] { (void)shared->is_current_call(k_call); }, MediaStep::Started,
       true, true},
  };
  const session::Session signed_in = session();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shared->clear();
    own_call();
    // The hook of the previous case refers to a gate that is gone by now, so it must be cleared
    // before the earlier session is started.
    engine->on_start = nullptr;
    std::shared_ptr<FakeCallLog> earlier;
    if (c.earlier_session) {
      ASSERT_EQ(run(start_direct_media(k_call, shared, api, signed_in, std::nullopt)), MediaStep::Started);
      earlier = engine->last();
    }
    StartGate gate;
    engine->on_start = [&] { gate.hold(); };
    auto starting = rt.spawn(start_direct_media(k_call, shared, api, signed_in, std::nullopt));
    // From here the start is known to be inside the engine, so the change cannot slip in before
    // it.
    ASSERT_TRUE(gate.wait_entered());
    std::atomic<bool> done{false};
    // A separate thread takes the risk of blocking: if the block were locked, this thread would
    // wait and the test could still report it.
    std::thread other_side([&] {
      c.meanwhile();
      done = true;
    });
    // At most 1000 waits of 5 ms, about 5 s. That is shorter than the gate's 10 s, so the verdict
    // falls before the gate could open by itself.
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(done) << "the block stayed locked while the engine started";
    // The gate must open before the join; a thread stuck on the block's lock could otherwise not
    // finish until the gate timed out.
    gate.release();
    other_side.join();
    auto outcome = runtime::wait_blocking(starting);
    // Two layers: the outer value says that the task ran to its end, the inner one that the start
    // returned a step and not an error.
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(**outcome, c.step);
    const auto started = engine->last();
    {
      std::lock_guard lock(started->mutex);
      EXPECT_EQ(started->dropped, !c.kept);
    }
    EXPECT_EQ(shared->lock()->engine != nullptr, c.kept);
    EXPECT_FALSE(shared->lock()->relay_refresh_at.has_value());  // no grant: no relay and no renewal
    EXPECT_FALSE(started->start.relay.has_value());
    if (earlier) {
      std::lock_guard lock(earlier->mutex);
      EXPECT_EQ(earlier->dropped, c.earlier_dropped);
    }
  }
  // The last gate has left its scope, so the hook must not run again.
  engine->on_start = nullptr;
  // A refused start leaves the running session in place.
  const auto running = engine->last();
  engine->refuse_start = true;
  EXPECT_EQ(run(start_direct_media(k_call, shared, api, signed_in, std::nullopt)), MediaStep::Broken);
  std::lock_guard lock(running->mutex);
  EXPECT_FALSE(running->dropped);
}

// The relay grant's password passes through the media start and the
// renewal; no record of any module, at any level, carries it.
TEST_F(DirectCallRoundTest, TheRelayPasswordReachesNoLog) {
  const std::string marker = "k9-relay-password-marker";
  const std::string grant = R"({"relay":{"server":"192.0.2.1:3478","urls":["turn:a"],"username":"u","password":")" +
                            marker + R"(","relay_only":false,"expires_at":0}})";
  // Shared with the sink, which takes records of every tag and level without a filter.
  auto records = std::make_shared<std::vector<std::string>>();
  log::Sink previous = log::set_sink([records](const log::Record& record) { records->emplace_back(record.text); });
  server->route("POST", k_call_path + "/relay", Response{.chunks = {grant}});
  own_call();
  answer(call_json(true, true, 5));
  EXPECT_EQ(round(), "ok");
  ASSERT_TRUE(engine->last()->start.relay.has_value());
  EXPECT_EQ(engine->last()->start.relay->password.expose(), marker) << "the engine gets the grant itself";
  clock->advance(240s);
  EXPECT_EQ(round(), "ok");  // renewed
  engine->refuse_start = true;
  // With the old session dropped, the next round has to start the engine again and so meets the
  // refusal.
  record->reset_media();
  own_call();
  EXPECT_EQ(round(), "ok");  // refused: the call is given up
  log::set_sink(std::move(previous));
  // Without this check a sink that received nothing would let the search below pass on an empty
  // list.
  EXPECT_FALSE(records->empty()) << "the refusal was logged";
  for (const std::string& text : *records) EXPECT_EQ(text.find(marker), std::string::npos) << text;
}

// The worker restates its call on every round: only a value that differs
// reaches the interface, so a flood of the same snapshot wakes it once per
// change and a ringing call is announced once.
TEST_F(DirectCallRoundTest, ASnapshotFloodWakesTheInterfaceOncePerChange) {
  // The call changes at n = 999, 1999 and so on up to 9999, which makes 10 changes. With the first
  // value that gives 11 wakes, and an even number of flips leaves the call ringing at the end.
  constexpr int k_rounds = 10'000;
  DirectCall call;
  call.id = k_call;
  call.peer = k_peer;
  call.peer_name = "Пётр";
  (void)published->get_and_mark_seen();
  int wakes = 0;
  int changes = 0;
  for (int n = 0; n < k_rounds; ++n) {
    // Every thousandth round the call changes: it is accepted, then rings again.
    if (n % 1000 == 999) {
      call.accepted = !call.accepted;
      ++changes;
    }
    record->apply_direct_call(call);
    // Marking the value as seen after each wake lets the next change be counted on its own.
    if (published->has_changed()) {
      ++wakes;
      (void)published->get_and_mark_seen();
    }
  }
  EXPECT_EQ(wakes, changes + 1) << "the first value and each change, nothing else";
  ASSERT_TRUE(snapshot().call.has_value());
  EXPECT_EQ(snapshot().call->state, CallState::Ringing);
}

// The callee keeps the offer's generation, 4, for its answer; unlike the caller's offers, a local
// answer does not raise it.
TEST_F(DirectCallRoundTest, TheCalleeAnswersAnOfferWithItsGeneration) {
  record->active_call = k_call;
  shared->begin_call(k_call, 100, false);
  engine->first_events = {VoiceCallEvent{VoiceCallEvent::Kind::LocalAnswer, "ans"}};
  answer(call_json(false, true, 4, description(4, "offer", "off")));
  EXPECT_EQ(round(), "ok");
  EXPECT_EQ(engine->last()->start.remote_offer, "off");
  EXPECT_EQ(last_body(k_call_path + "/signal"), R"({"generation":4,"kind":"answer","sdp":"ans"})");
  // These two fields are what the next sync request reports as "seen".
  EXPECT_EQ(record->seen_call, k_call);
  EXPECT_EQ(record->seen_generation, 4u);
}

}  // namespace
}  // namespace veska::client_core::test
