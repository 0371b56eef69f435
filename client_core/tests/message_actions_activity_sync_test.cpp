// Desktop-activity runs against the loopback service on the test clock: the
// 60 s feature reuse, the 12 s heartbeat, the privacy gate, the publish body
// and the people fetched 64 a request.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/message_actions/desktop_activity_sync.hpp"

namespace veska::client_core {
namespace {

using namespace message_actions;
using namespace std::chrono_literals;
using veska::testing::Response;

const std::string k_caps = "/api/v1/capabilities";
// One path serves both directions: PUT publishes the user's own activity and POST asks for that of
// other people.
const std::string k_path = "/api/v1/social/desktop-activity";

// Writes a capabilities answer in which each given key has the value 1. The comma goes before a
// key only when something is already there: {"a", "b"} becomes "a":1,"b":1, and an empty list
// gives an empty object.
std::string capabilities(std::vector<std::string> keys) {
  std::string features;
  for (const auto& key : keys) features += (features.empty() ? "\"" : ",\"") + key + "\":1";
  return R"({"api_version":1,"installation_id":")" + std::string(test::k_installation) + R"(","features":{)" +
         features + "}}";
}

// Makes a new object on each call, so two calls give equal records at different addresses; the
// heartbeat test depends on that. Without a start time the body can carry no elapsed seconds.
std::shared_ptr<const SharedActivity> game(std::string name = "Chess", std::optional<std::uint64_t> started = {}) {
  return std::make_shared<const SharedActivity>(SharedActivity{std::move(name), "CH", "iVBOR", started, true});
}

// Gives each test a service that answers well, with just the base feature switched on. Tests
// register a route again to change the answer from then on.
class ActivitySyncTest : public test::LoopbackFixture {
 protected:
  ActivitySyncTest() {
    server->route("GET", k_caps, Response{.chunks = {capabilities({"account.desktop_activity"})}});
    server->route("PUT", k_path, Response{.status = 204});
    server->route("POST", k_path, Response{.chunks = {R"({"activities":[]})"}});
  }

  // Describes a first run: no known features and nothing published. The sync keeps no state
  // between runs, so a test that wants continuity must copy features and published from the
  // previous result itself.
  DesktopActivitySync sync(std::shared_ptr<const SharedActivity> activity = nullptr) {
    DesktopActivitySync out{.session = session()};
    out.activity = std::move(activity);
    out.privacy_unchanged = [] { return true; };
    return out;
  }
  DesktopActivitySyncResult run_sync(DesktopActivitySync input) {
    return run(sync_desktop_activity(clock, api, std::move(input)));
  }
  std::size_t hits(std::string_view method, std::string_view path) const { return server->hits(method, path); }
  // Later requests overwrite earlier ones, so the newest body wins. It is empty if the method was
  // never used on the path.
  std::string last_body(std::string_view method) const {
    std::string body;
    for (const auto& request : server->requests()) {
      if (request.method == method && request.target == k_path) body = request.body;
    }
    return body;
  }
};

// The age of the flags counts from the moment they were fetched, not from their last use. At 59 s
// they are reused and keep their old time; at 60 s they are fetched again.
TEST_F(ActivitySyncTest, FeaturesAreReusedForSixtySeconds) {
  auto first = run_sync(sync());
  ASSERT_TRUE(first.features.has_value());
  EXPECT_EQ(hits("GET", k_caps), 1u);
  EXPECT_EQ(first.account, session().account_key());

  clock->advance(59s);
  auto input = sync();
  input.features = first.features;
  input.published = first.published;
  auto second = run_sync(std::move(input));
  EXPECT_EQ(hits("GET", k_caps), 1u);
  EXPECT_EQ(second.features->checked_at, first.features->checked_at);

  // 59 + 1 = 60 s since the first fetch. The run in between did not renew the flags, as its
  // checked_at shows.
  clock->advance(1s);
  input = sync();
  input.features = second.features;
  input.published = second.published;
  auto third = run_sync(std::move(input));
  EXPECT_EQ(hits("GET", k_caps), 2u);
  EXPECT_EQ(third.features->checked_at, clock->now());

  // Unreachable capabilities keep the old flags under a new time.
  server->route("GET", k_caps, Response{.status = 503});
  clock->advance(60s);
  input = sync();
  input.features = third.features;
  auto kept = run_sync(std::move(input));
  ASSERT_TRUE(kept.features.has_value());
  EXPECT_EQ(kept.features->flags, third.features->flags);
  EXPECT_EQ(kept.features->checked_at, clock->now());
}

// With no earlier flags to fall back on, an unreachable service leaves the features unknown, and
// nothing is sent or asked. People not asked for are not a failure, so people_failed stays false
// in both halves.
TEST_F(ActivitySyncTest, FirstRunWhileUnreachableOrWithoutTheFeature) {
  server->route("GET", k_caps, Response{.status = 503});
  auto input = sync(game());
  input.fetch_people = true;
  input.people = {Uuid::parse(test::k_account).value()};
  auto result = run_sync(std::move(input));
  EXPECT_FALSE(result.features.has_value());
  EXPECT_FALSE(result.people_failed);
  EXPECT_FALSE(result.people.has_value());
  EXPECT_EQ(hits("PUT", k_path) + hits("POST", k_path), 0u);

  // Now the flags are known but lack the base feature, which stops both directions just the same.
  server->route("GET", k_caps, Response{.chunks = {capabilities({"chat.ui_watch"})}});
  input = sync(game());
  input.fetch_people = true;
  // The set of people is handed back on request, even though no lookup took place.
  input.return_people_set = true;
  input.people = {Uuid::parse(test::k_account).value()};
  result = run_sync(std::move(input));
  EXPECT_TRUE(result.features.has_value());
  EXPECT_TRUE(result.features->has(ActivityFeature::ChatUiWatch));
  EXPECT_FALSE(result.people_failed);
  EXPECT_EQ(result.people_set->size(), 1u);
  EXPECT_EQ(hits("PUT", k_path) + hits("POST", k_path), 0u);
}

TEST_F(ActivitySyncTest, PublishBodies) {
  // Windows file time counts steps of 100 ns, so one second is 10,000,000 of them. The clock
  // stands still during the test, which makes the elapsed time exactly 10.
  const std::uint64_t now = windows_file_time(*clock);
  const std::uint64_t ten_seconds_ago = now - 10 * 10'000'000ULL;
  // Neither abbreviation nor icon is given, and the final false marks it as a program and not a
  // game. The empty fields must be left out of the body.
  const auto program = std::make_shared<const SharedActivity>(SharedActivity{"Editor", {}, {}, ten_seconds_ago, false});
  const std::vector<std::string> all = {"account.desktop_activity",      "account.desktop_launcher_activity",
                                        "account.desktop_manual_activity", "account.desktop_activity_time",
                                        "account.desktop_app_time",      "account.active_presence"};
  struct Case {
    std::string name;
    std::vector<std::string> features;
    std::shared_ptr<const SharedActivity> activity;
    bool privacy_unchanged;
    std::string body;
  };
  // Bodies are compared as text, so the order of the keys counts too. The base feature alone
  // allows a game's name and icon but none of the extra keys, while a program is published as
  // null. With the full set, games and programs use different keys for origin and elapsed time. A
  // change in privacy overrides it all and sends null. A start one second in the future drops the
  // time but keeps the rest.
  const std::vector<Case> cases = {
      {"program without manual activity", {"account.desktop_activity"}, program, true, R"({"activity":null})"},
      {"nothing to share", {"account.desktop_activity"}, nullptr, true, R"({"activity":null})"},
      {"game and no optional keys", {"account.desktop_activity"}, game("Chess", ten_seconds_ago), true,
       R"({"activity":{"name":"Chess","abbreviation":"CH","icon_png":"iVBOR"}})"},
      {"game with every key", all, game("Chess", ten_seconds_ago), true,
       R"({"activity":{"name":"Chess","abbreviation":"CH","icon_png":"iVBOR"},"from_launcher":true,)"
       R"("game_elapsed_seconds":10,"is_game":true})"},
      {"program with every key", all, program, true,
       R"({"activity":{"name":"Editor"},"user_allowed":true,"app_elapsed_seconds":10})"},
      {"privacy changed", all, game(), false, R"({"activity":null})"},
      {"start ahead", all, game("Chess", now + 10'000'000ULL), true,
       R"({"activity":{"name":"Chess","abbreviation":"CH","icon_png":"iVBOR"},"from_launcher":true,"is_game":true})"},
  };
  for (const auto& c : cases) {
    // Each run starts without flags, so it fetches them anew and picks up this case's features.
    server->route("GET", k_caps, Response{.chunks = {capabilities(c.features)}});
    auto input = sync(c.activity);
    const bool unchanged = c.privacy_unchanged;
    input.privacy_unchanged = [unchanged] { return unchanged; };
    // Hits add up over the whole table, so only the difference tells that this case published
    // once.
    const auto before = hits("PUT", k_path);
    auto result = run_sync(std::move(input));
    EXPECT_EQ(hits("PUT", k_path), before + 1) << c.name;
    EXPECT_EQ(last_body("PUT"), c.body) << c.name;
    ASSERT_TRUE(result.published.has_value()) << c.name;
  }
  // Seconds must fit 32 bits: 2^32 is one too many and gives no value, while 2^32 - 1 = 4294967295
  // is still reported.
  EXPECT_EQ(elapsed_seconds(0, (std::uint64_t{1} << 32) * 10'000'000ULL), std::nullopt);
  EXPECT_EQ(elapsed_seconds(0, ((std::uint64_t{1} << 32) - 1) * 10'000'000ULL), 4294967295u);
}

// Follows one chain of runs: an unchanged activity is repeated only after 12 s, while a change
// goes out at once.
TEST_F(ActivitySyncTest, HeartbeatAndUnchangedAbsence) {
  auto activity = game("Chess");
  auto first = run_sync(sync(activity));
  ASSERT_EQ(hits("PUT", k_path), 1u);
  // Carries the state of the previous run into the next one, as the caller has to.
  const auto next = [&](const DesktopActivitySyncResult& last, std::shared_ptr<const SharedActivity> now) {
    auto input = sync(std::move(now));
    input.features = last.features;
    input.published = last.published;
    return run_sync(std::move(input));
  };
  // Only 11 s have passed, and the new object has the same content. Comparing by address would
  // publish here.
  clock->advance(11s);
  auto second = next(first, game("Chess"));  // an equal record, not the same one
  EXPECT_EQ(hits("PUT", k_path), 1u);
  // 11 + 1 = 12 s since the last publish, so the unchanged game is sent again.
  clock->advance(1s);
  auto third = next(second, activity);
  EXPECT_EQ(hits("PUT", k_path), 2u);
  EXPECT_EQ(third.published->published_at, clock->now());

  // Nothing now and nothing published last: never sent again.
  auto none = next(third, nullptr);
  EXPECT_EQ(hits("PUT", k_path), 3u);  // the game went away: {"activity":null}
  // Far more than 12 s, but an absence needs no heartbeat once it has been published.
  clock->advance(30s);
  auto still_none = next(none, nullptr);
  // 72 s after the first run the flags are due and are fetched again. They come back equal, so
  // this refresh alone must not cause a publish.
  clock->advance(30s);
  (void)next(still_none, nullptr);
  EXPECT_EQ(hits("PUT", k_path), 3u);

  // A refreshed snapshot that differs in one flag publishes at once.
  server->route("GET", k_caps, Response{.chunks = {capabilities({"account.desktop_activity", "account.desktop_app_time"})}});
  // The flags carried in still_none are out of date by now, so this run sees the new answer. The
  // activity is still absent; only the flags differ.
  clock->advance(60s);
  (void)next(still_none, nullptr);
  EXPECT_EQ(hits("PUT", k_path), 4u);

  // A failed publish keeps the last successful record.
  server->route("PUT", k_path, Response{.status = 500});
  auto failed = next(third, game("Go"));
  // The record still names the old game and not "Go", so what counts as published is what the
  // service accepted.
  EXPECT_EQ(failed.published->activity, third.published->activity);
}

// 130 people make groups of 64, 64 and 2. The cached icons go with each group, not only with the
// first.
TEST_F(ActivitySyncTest, PeopleInGroupsOfSixtyFour) {
  std::vector<Uuid> people;
  for (int i = 1; i <= 130; ++i) {
    // 36 characters of a UUID and the closing zero; the counter is padded to fill the last group
    // of 12.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    people.push_back(Uuid::parse(id).value());
  }
  auto input = sync();
  input.fetch_people = true;
  input.people = people;
  input.cached_icons = {"a", "b"};
  auto result = run_sync(std::move(input));
  ASSERT_TRUE(result.people.has_value());
  EXPECT_FALSE(result.people_failed);
  std::vector<std::size_t> sizes;
  for (const auto& request : server->requests()) {
    if (request.method != "POST") continue;
    std::size_t count = 0;
    // Each id contains "-4000-" exactly once, since the counter holds no hyphen, so the number of
    // matches is the number of people in the request.
    for (std::size_t at = request.body.find("-4000-"); at != std::string::npos; at = request.body.find("-4000-", at + 1)) {
      ++count;
    }
    sizes.push_back(count);
    EXPECT_TRUE(request.body.ends_with(R"("cached_icons":["a","b"]})")) << request.body;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{64, 64, 2}));

  // One failing group: the next is still asked, and the lists are dropped.
  server->route("POST", k_path, Response{.status = 500});
  input = sync();
  input.fetch_people = true;
  input.people = {people[0]};
  result = run_sync(std::move(input));
  EXPECT_FALSE(result.people.has_value());
  // Here a request was made and failed, unlike the runs where none was allowed, so the flag is
  // set.
  EXPECT_TRUE(result.people_failed);

  server->route("POST", k_path, Response{.chunks = {R"({"activities":[]})"}});
  input = sync();
  // The list of people is left empty. That still counts as an answer: the result is present, holds
  // nobody and is not the same as a missing one.
  input.fetch_people = true;
  result = run_sync(std::move(input));
  EXPECT_TRUE(result.people.has_value());
  EXPECT_TRUE(result.people->first.empty());
}

}  // namespace
}  // namespace veska::client_core
