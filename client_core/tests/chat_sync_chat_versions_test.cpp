/*
 * Drives single passes of wait_chat_versions against a loopback server and compares each outcome
 * as one line of text. A pass first looks for a new version, from the socket's watch or else by
 * the long poll, then fetches direct events when the direct digest changed or no version is known,
 * and opens conversations it has not met. The helpers build the server's JSON around position 10,
 * the point after which every pass asks for events. The server's request counts and the watch's
 * last value carry over from one pass to the next within a test, so counts are compared as
 * differences or running totals.
 */
#include "veska/client_core/chat_sync/chat_versions.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "support/chat_sync.hpp"
#include "veska/client_core/dm/dm_answers.hpp"

namespace veska::client_core::test {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace chat_sync_chat_versions_test {

using chat_sync::ChatWaitInputs;
using chat_sync::ChatWaitOutcome;
using chat_sync::SocketChatVersion;
using chat_sync::SocketVersionWatch;
using protocol::DmKey;
using protocol::Position;
using veska::testing::Response;

// Of these accounts, k_peer2 has a conversation the pass already knows, k_peer has one that must
// be opened, and k_stranger serves as an author belonging to neither.
const Uuid k_own = Uuid::parse(k_account).value();
const Uuid k_peer = Uuid::parse("00000000-0000-4000-8000-000000000002").value();
const Uuid k_peer2 = Uuid::parse("00000000-0000-4000-8000-000000000003").value();
const Uuid k_stranger = Uuid::parse("00000000-0000-4000-8000-000000000004").value();

// The conversation id is derived from k_own and the peer, so an author other than those two makes
// the event inconsistent. Events built here share their message ids and differ by position.
std::string event_json(std::int64_t position, const Uuid& peer, std::string_view content = "hi",
                       const Uuid& author = k_own) {
  const DmKey key = DmKey::create(k_own, peer).value();
  return R"({"type":"dm.message.received","position":")" + std::to_string(position) +
         R"(","message":{"id":"00000000-0000-4000-8000-0000000000ee","conversation_id":")" + key.to_string() +
         R"(","author_id":")" + author.to_string() +
         R"(","client_message_id":"00000000-0000-4000-8000-0000000000ef","content":")" + std::string(content) +
         R"(","created_at_ms":1}})";
}

/// `event` carrying one file besides its content.
std::string with_file(std::string event) {
  // The file list goes in just before the creation time. If that marker were renamed in
  // event_json, find would return npos and insert would throw.
  event.insert(event.find(R"(,"created_at_ms")"), R"(,"attachments":["00000000-0000-4000-8000-0000000000f1"])");
  return event;
}

std::string page_json(const std::vector<std::string>& events, bool has_more = false) {
  std::string out = R"({"events":[)";
  for (std::size_t i = 0; i < events.size(); ++i) out += (i ? "," : "") + events[i];
  return out + R"(],"has_more":)" + (has_more ? "true" : "false") + "}";
}

// Positions run from 11 to 10 + count, so the first event comes right after the position the pass
// asks from.
std::vector<std::string> many_events(int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back(event_json(10 + i, k_peer));
  return out;
}

std::string conversation_json(const Uuid& peer) {
  return R"({"id":")" + DmKey::create(k_own, peer).value().to_string() + R"(","peer_id":")" + peer.to_string() +
         R"(","peer_username":"someone"})";
}

/// Records what the pass offered the local store.
struct RecordingStore final : chat_sync::DirectEventStore {
  std::mutex mutex;
  std::vector<std::size_t> calls;
  // Keeps the size of each batch, not the events, so the tests can tell one call from none.
  void store_direct_events(std::vector<dm::DeliveryEvent> events) override {
    std::lock_guard lock(mutex);
    calls.push_back(events.size());
  }
};

/// The outcome in one line.
std::string summary(const ChatWaitOutcome& outcome) {
  if (!outcome) return "error: " + outcome.error().text();
  std::string out = outcome->new_version ? "version " + outcome->new_version->direct.substr(0, 1) +
                                               outcome->new_version->guilds.substr(0, 1)
                                         : std::string("no version");
  if (outcome->events) {
    out += ", events " + std::to_string(outcome->events->page.events.size()) + ", opened " +
           std::to_string(outcome->events->opened.size());
  }
  if (outcome->guilds_changed) out += ", guilds changed";
  return out;
}

struct ChatSyncChatVersions : LoopbackFixture {
  // Only the sending half is kept; every pass gets its own receiver from subscribe() in inputs.
  // Until something is sent the watch holds its default value, and a pass then uses the long poll.
  SocketVersionWatch::Sender socket_tx = SocketVersionWatch::channel({}).first;

  // Assembles one pass: it knows the conversation with k_peer2 alone and asks for events after
  // position 10.
  ChatWaitInputs inputs(std::optional<ChatVersion> known, std::shared_ptr<chat_sync::DirectEventStore> store = {}) {
    return ChatWaitInputs{.known_version = std::move(known),
                          .store = std::move(store),
                          .session = session(),
                          .socket_version = socket_tx.subscribe(),
                          .known_conversations = std::make_shared<const std::map<DmKey, std::size_t>>(
                              std::map<DmKey, std::size_t>{{DmKey::create(k_own, k_peer2).value(), 1}}),
                          .after = Position::create(10).value(),
                          .wait_for_version = true};
  }
  // Counts by path without the query, so the request with include_unread and the plain fallback
  // add up under one path.
  std::size_t count(std::string_view method, std::string_view path) { return server->hits(method, path); }
};

const ChatVersion k_known{k_digest_a, k_digest_a};

// The socket stays silent here, so each row takes its version from the long poll's answer.
TEST_F(ChatSyncChatVersions, PassesOverTheLongPoll) {
  struct Case {
    const char* name;
    std::optional<ChatVersion> known;
    Response chat_wait;
    std::vector<Response> events;  // the answer with include_unread, then the fallback
    std::string expected;
    std::size_t openings;
  };
  const std::string first_events = "/api/v1/dm/events?after=10&include_unread=true";
  const Response empty_page{.chunks = {page_json({})}};
  // A malformed digest, a 404 or a 500 counts as "no version" and the events are fetched anyway,
  // but 401 and 403 end the pass. A page holds at most 50 events and may claim more only when
  // full: 49 with has_more is refused, 50 is accepted. In "direct changed" three events cover two
  // conversations, one already known, hence one opening. Empty text is allowed only with a file,
  // and a 400 leads to one retry without include_unread.
  const Case cases[] = {
      {"no known version", std::nullopt, {.chunks = {chat_version_json(k_digest_a, k_digest_a)}}, {empty_page},
       "version aa, events 0, opened 0", 0},
      {"unchanged", k_known, {.chunks = {chat_version_json(k_digest_a, k_digest_a)}}, {}, "version aa", 0},
      {"only guilds changed", k_known, {.chunks = {chat_version_json(k_digest_a, k_digest_b)}}, {},
       "version ab, guilds changed", 0},
      {"direct changed", k_known, {.chunks = {chat_version_json(k_digest_b, k_digest_a)}},
       {{.chunks = {page_json({event_json(11, k_peer), event_json(12, k_peer), event_json(13, k_peer2)})}}},
       "version ba, events 3, opened 1", 1},
      {"digest of 63", k_known, {.chunks = {chat_version_json(std::string(63, 'b'), k_digest_a)}}, {empty_page},
       "no version, events 0, opened 0", 0},
      {"digest with g", k_known, {.chunks = {chat_version_json(std::string(63, 'b') + "g", k_digest_a)}},
       {empty_page}, "no version, events 0, opened 0", 0},
      {"404 means no version", k_known, {.status = 404}, {empty_page}, "no version, events 0, opened 0", 0},
      {"401 ends the pass", k_known, {.status = 401}, {}, "error: Сервер вернул HTTP 401 Unauthorized", 0},
      {"403 ends the pass", k_known, {.status = 403}, {}, "error: Сервер вернул HTTP 403 Forbidden", 0},
      {"500 means no version", k_known, {.status = 500}, {empty_page}, "no version, events 0, opened 0", 0},
      {"51 events", std::nullopt, {.status = 404}, {{.chunks = {page_json(many_events(51))}}},
       "error: Некорректный ответ истории сообщений", 0},
      {"49 events and more", std::nullopt, {.status = 404}, {{.chunks = {page_json(many_events(49), true)}}},
       "error: Некорректный ответ истории сообщений", 0},
      {"50 events and more", std::nullopt, {.status = 404}, {{.chunks = {page_json(many_events(50), true)}}},
       "no version, events 50, opened 1", 1},
      {"first event at after", std::nullopt, {.status = 404}, {{.chunks = {page_json({event_json(10, k_peer)})}}},
       "error: Некорректный ответ истории сообщений", 0},
      {"blank content", std::nullopt, {.status = 404}, {{.chunks = {page_json({event_json(11, k_peer, "  ")})}}},
       "error: Некорректный ответ истории сообщений", 0},
      {"a voice message: no text, one file", std::nullopt, {.status = 404},
       {{.chunks = {page_json({with_file(event_json(11, k_peer, ""))})}}}, "no version, events 1, opened 1", 1},
      {"no text and no file", std::nullopt, {.status = 404}, {{.chunks = {page_json({event_json(11, k_peer, "")})}}},
       "error: Некорректный ответ истории сообщений", 0},
      {"author outside the conversation", std::nullopt, {.status = 404},
       {{.chunks = {page_json({event_json(11, k_peer, "hi", k_stranger)})}}},
       "error: Некорректный ответ истории сообщений", 0},
      {"400, then the fallback", std::nullopt, {.status = 404},
       {{.status = 400}, {.chunks = {page_json({event_json(11, k_peer)})}}}, "no version, events 1, opened 1", 1},
      {"400 twice", std::nullopt, {.status = 404}, {{.status = 400}, {.status = 400}}, "error: Сервер вернул HTTP 400 Bad Request", 0},
  };
  server->route("POST", "/api/v1/dm/conversations", {.chunks = {conversation_json(k_peer)}});
  for (const auto& c : cases) {
    server->route("GET", "/api/v1/chat/wait", c.chat_wait);
    if (!c.events.empty()) server->route("GET", first_events, c.events[0]);
    // A row that expects no fallback gets a 599 there, so an unexpected one shows up as an error.
    server->route("GET", "/api/v1/dm/events", c.events.size() > 1 ? c.events[1] : Response{.status = 599});
    // The server counts over the whole test, so each row compares against the totals taken before
    // its pass.
    const std::size_t opened_before = count("POST", "/api/v1/dm/conversations");
    const std::size_t events_before = count("GET", "/api/v1/dm/events");
    auto store = std::make_shared<RecordingStore>();
    EXPECT_EQ(summary(run(chat_sync::wait_chat_versions(api, inputs(c.known, store)))), c.expected) << c.name;
    EXPECT_EQ(count("POST", "/api/v1/dm/conversations") - opened_before, c.openings) << c.name;
    EXPECT_EQ(count("GET", "/api/v1/dm/events") - events_before, c.events.size()) << c.name;
    // Derived from the expected line: "events 3" means one call to the store, while "events 0", an
    // error or no mention of events means none.
    const bool stored = c.expected.find("events") != std::string::npos && c.expected.find("events 0") == std::string::npos;
    EXPECT_EQ(store->calls.size(), stored ? 1U : 0U) << c.name;
  }
  // The long poll asks with the known digests, and without a query when there is none.
  std::vector<std::string> targets;
  for (const auto& request : server->requests()) {
    if (request.target.starts_with("/api/v1/chat/wait")) targets.push_back(request.target);
  }
  // The first two targets belong to the first two rows, one without a known version and one with
  // both digests; the assertion guards the indexing.
  ASSERT_GE(targets.size(), 2U);
  EXPECT_EQ(targets[0], "/api/v1/chat/wait");
  EXPECT_EQ(targets[1], "/api/v1/chat/wait?direct=" + k_digest_a + "&guilds=" + k_digest_a);
}

TEST_F(ChatSyncChatVersions, TheSocketVersionStandsInForTheLongPoll) {
  server->route("GET", "/api/v1/dm/events", {.chunks = {page_json({})}});
  server->route("GET", "/api/v1/chat/wait", {.chunks = {chat_version_json(k_digest_a, k_digest_b)}});

  // A socket version that differs is taken without asking.
  socket_tx.send(SocketChatVersion::known({k_digest_b, k_digest_a}));
  EXPECT_EQ(summary(run(chat_sync::wait_chat_versions(api, inputs(k_known)))), "version ba, events 0, opened 0");
  EXPECT_EQ(count("GET", "/api/v1/chat/wait"), 0U);

  // Pending, then the known version: no request until the socket goes quiet.
  socket_tx.send(SocketChatVersion::pending());
  auto pass = rt.spawn(chat_sync::wait_chat_versions(api, inputs(k_known)));
  socket_tx.send(SocketChatVersion::known(k_known));
  // The socket's version equals the known one, so there is nothing to report and the pass keeps
  // waiting.
  EXPECT_FALSE(pass.is_finished());
  EXPECT_EQ(count("GET", "/api/v1/chat/wait"), 0U);
  // With no socket version left the pass falls back to the long poll, whose answer differs in the
  // guilds digest alone; that is why no events are fetched.
  socket_tx.send(SocketChatVersion::none());
  auto outcome = runtime::wait_blocking(pass);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(summary(*outcome), "version ab, guilds changed");
  EXPECT_EQ(count("GET", "/api/v1/chat/wait"), 1U);

  // Without waiting for a version the events come at once.
  auto direct = inputs(k_known);
  // The known version goes unused: the pass skips both the socket and the long poll, so the count
  // below stays at 1.
  direct.wait_for_version = false;
  EXPECT_EQ(summary(run(chat_sync::wait_chat_versions(api, std::move(direct)))), "no version, events 0, opened 0");
  EXPECT_EQ(count("GET", "/api/v1/chat/wait"), 1U);
}

}  // namespace chat_sync_chat_versions_test
}  // namespace
}  // namespace veska::client_core::test
