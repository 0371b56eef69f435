// The voice occupancy of a community: the answer's checks, and the long
// poll's loop on the test clock against the loopback service.

#include "veska/client_core/communities/voice_occupancy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/testing/clock_wait.hpp"

namespace veska::client_core::test {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace communities_voice_occupancy_test {

using namespace std::chrono_literals;
using communities::VoiceOccupancyChannel;
using communities::VoiceOccupancyUpdate;
using protocol::Uuid;
using veska::testing::Response;

// The last group is 1, while room_id() starts at 0x10, so no generated id equals the community's.
const Uuid k_guild = Uuid::parse("00000000-0000-4000-8000-000000000001").value();
const std::string k_voice = "/api/v1/communities/" + k_guild.to_string() + "/voice";
const std::string k_wait = k_voice + "/wait";
const std::string k_version_a(64, 'a');
// 63 + 1 = 64 characters, the same length as k_version_a, but in upper case and with a digit, so
// it also covers the other hex spellings a version may have.
const std::string k_version_b = std::string(63, 'B') + "0";

// Adds 16 and prints in hex, padded to twelve digits: room_id(0) ends in 000000000010 and
// room_id(500) in 000000000204. The result is 36 characters plus the terminator, which fits the
// buffer of 40.
std::string room_id(std::size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zx", n + 16);
  return text;
}

/// `rooms` rooms of `each` participants (distinct ids unless `same_room`).
std::string rooms_json(std::size_t rooms, std::size_t each, bool same_room = false) {
  std::string out = "[";
  // Runs on across rooms, so no account id repeats, and starts far above the room numbers used
  // here, so people and rooms do not share ids.
  std::size_t person = 1000;
  for (std::size_t r = 0; r < rooms; ++r) {
    if (r) out += ',';
    out += R"({"room_id":")" + room_id(same_room ? 0 : r) + R"(","call_id":")" + room_id(500) +
           R"(","elapsed_seconds":1,"participants":[)";
    for (std::size_t p = 0; p < each; ++p) {
      if (p) out += ',';
      out += R"({"account_id":")" + room_id(person++) + "\"}";
    }
    out += "]}";
  }
  return out + "]";
}

std::string voice_json(const std::string& version, const std::string& rooms = "[]") {
  return R"({"version":")" + version + R"(","rooms":)" + rooms + "}";
}

// Runs the polling task against the loopback server and reads what it sends. A test sets its route
// before start(), because the first poll goes out without waiting for the clock.
struct VoiceOccupancyTest : LoopbackFixture {
  std::optional<VoiceOccupancyChannel::Receiver> updates;
  std::optional<runtime::JoinHandle<void>> task;

  void start() {
    // With room for one update, the task can be at most slightly ahead of the test, but an answer
    // fetched before a route change may still be read after it.
    auto [tx, rx] = VoiceOccupancyChannel::channel(1);
    updates.emplace(std::move(rx));
    task = rt.spawn(communities::voice_occupancy_task(api, session(), k_guild, std::move(tx)));
  }
  VoiceOccupancyUpdate next() {
    auto item = runtime::wait_blocking(updates->recv());
    EXPECT_TRUE(item.has_value()) << "the channel closed";
    // A closed channel yields an empty update, which is also how a failed poll looks. The
    // expectation above keeps the two apart.
    return item ? std::move(*item) : VoiceOccupancyUpdate{};
  }
  /// The target of the `n`th poll (from 1), once it has arrived.
  std::string poll_target(std::size_t n) {
    wait_for_hits("GET", k_wait, n);
    std::size_t seen = 0;
    for (const auto& request : server->requests()) {
      // Compared by prefix because later polls carry "?after=" and a version behind the path.
      if (request.target.starts_with(k_wait) && ++seen == n) return request.target;
    }
    return {};
  }
  // Must come before clock->advance(): if the clock moved before the task had set its timer, the
  // wait would be counted from the later time and the task would stay asleep.
  void wait_for_timer(runtime::Clock::Duration after) {
    veska::testing::require(clock->wait_for_timer_in(after));
  }
  ~VoiceOccupancyTest() override {
    if (!task) return;
    // Aborting only asks the task to stop, so the wait follows. It has to be over before the
    // members and the fixture beneath them are destroyed.
    task->abort();
    (void)runtime::wait_blocking(*task);
  }
};

TEST_F(VoiceOccupancyTest, AnswersAreCheckedBeforeAnythingIsUsed) {
  const std::string bad = "Некорректный ответ сервера сообщества";
  struct Case {
    std::string name;
    std::string body;
    std::string expected;  // "ok", the refusal text, or "invalid"
  };
  // The limit is on participants over all rooms: 16 * 256 = 4096 passes and 17 * 241 = 4097 does
  // not. An answer that decodes but breaks a rule gets the refusal text, while one lacking a field
  // fails earlier, in decoding, as InvalidResponse.
  const std::vector<Case> cases = {
      {"upper-case version", voice_json(k_version_b), "ok"},
      {"63 characters", voice_json(std::string(63, 'a')), bad},
      {"65 characters", voice_json(std::string(65, 'a')), bad},
      {"a g", voice_json(std::string(63, 'a') + "g"), bad},
      {"4096 participants", voice_json(k_version_a, rooms_json(16, 256)), "ok"},
      {"4097 participants", voice_json(k_version_a, rooms_json(17, 241)), bad},
      {"a room twice", voice_json(k_version_a, rooms_json(2, 1, true)), bad},
      {"no rooms", R"({"version":")" + k_version_a + "\"}", "invalid"},
      {"no version", R"({"rooms":[]})", "invalid"},
  };
  for (const auto& c : cases) {
    server->route("GET", k_wait, Response{.chunks = {c.body}});
    const auto result = run(communities::wait_voice(api, session(), k_guild, std::nullopt));
    if (c.expected == "ok") {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().text();
    } else if (c.expected == "invalid") {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().kind(), ClientError::Kind::InvalidResponse) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().text(), c.expected) << c.name;
    }
  }

  // This path answers with the bare list of rooms, without a version, and a repeated room is
  // refused here too.
  server->route("GET", k_voice, Response{.chunks = {rooms_json(2, 1, true)}});
  EXPECT_EQ(run(communities::watch_voice(api, session(), k_guild)).error().text(), bad);
  const std::size_t before = server->requests().size();
  // Without a community the step returns its number with an empty value and sends nothing, which
  // the unchanged request count shows.
  const auto step = run(communities::watch_voice_step(api, session(), 77, std::nullopt));
  EXPECT_EQ(step.first, 77u);
  EXPECT_FALSE(step.second.has_value());
  EXPECT_EQ(server->requests().size(), before);
}

// Follows the version through the loop: it is sent back as "after", decides `changed`, and is
// forgotten on a failure.
TEST_F(VoiceOccupancyTest, VersionsDecideChangedAndFailuresStartOver) {
  server->route("GET", k_wait, Response{.chunks = {voice_json(k_version_a, rooms_json(1, 2))}});
  start();
  EXPECT_EQ(poll_target(1), k_wait);
  auto first = next();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->changed);
  EXPECT_EQ(first->rooms.size(), 1u);

  // The same version again: sent unchanged, and the poll goes on at once.
  EXPECT_EQ(poll_target(2), k_wait + "?after=" + k_version_a);
  auto same = next();
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->changed);

  server->route("GET", k_wait, Response{.chunks = {voice_json(k_version_b)}});
  std::optional<bool> changed;
  // The channel of one may already hold the answer to the third poll.
  while (!changed || !*changed) {
    auto item = next();
    ASSERT_TRUE(item.has_value());
    changed = item->changed;
  }

  // A failure: nothing known, then 30 s, then a poll without a version.
  server->route("GET", k_wait, Response{.status = 500});
  for (;;) {
    auto item = next();
    if (!item) break;
  }
  // Counted after the empty update, when the task is about to wait and no poll is under way, so
  // the number holds until the clock moves.
  const std::size_t polls = server->hits("GET", k_wait);
  wait_for_timer(30s);
  EXPECT_EQ(server->hits("GET", k_wait), polls);
  server->route("GET", k_wait, Response{.chunks = {voice_json(k_version_b)}});
  clock->advance(30s);
  EXPECT_EQ(poll_target(polls + 1), k_wait);
  auto again = next();
  ASSERT_TRUE(again.has_value());
  // Version B was already known before the failure, yet it counts as changed, because the failure
  // dropped it.
  EXPECT_TRUE(again->changed);
}

TEST_F(VoiceOccupancyTest, APollHeldPast21SecondsCountsAsAFailure) {
  server->route("GET", k_wait, Response{.stall = true});
  start();
  // The poll has to be under way before the clock moves, or its 21 seconds would start late.
  wait_for_hits("GET", k_wait, 1);
  clock->advance(20s);
  EXPECT_FALSE(updates->try_recv().has_value());
  // 20 + 1 = 21 seconds: the limit is reached exactly here, and the poll is reported like any
  // other failure.
  clock->advance(1s);
  EXPECT_FALSE(next().has_value());
  wait_for_timer(30s);
  server->route("GET", k_wait, Response{.chunks = {voice_json(k_version_a)}});
  clock->advance(30s);
  EXPECT_EQ(poll_target(2), k_wait);
  EXPECT_TRUE(next().has_value());
  server->release_stalls();
}

// A dropped receiver does not wake the task. It sleeps out its 30 seconds, polls once more and
// ends when that result cannot be sent, hence two hits.
TEST_F(VoiceOccupancyTest, EndsAtTheNextSendOnceTheReceiverIsGone) {
  server->route("GET", k_wait, Response{.status = 503});
  start();
  EXPECT_FALSE(next().has_value());
  wait_for_timer(30s);
  updates.reset();
  clock->advance(30s);
  // A value here means that the task returned by itself and was not aborted.
  EXPECT_TRUE(runtime::wait_blocking(*task).has_value());
  EXPECT_EQ(server->hits("GET", k_wait), 2u);
}

}  // namespace communities_voice_occupancy_test
}  // namespace
}  // namespace veska::client_core::test
