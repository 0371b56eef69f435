/*
 * Runs the preferences upload task and the fetch against the fixture's local server, with time
 * moved by hand. An upload test spawns the task on a watch receiver, sends stamped values and
 * reads the PUT bodies back to see which value went out. The clock is advanced only after
 * wait_for_delay: moving it before the task has started its delay would leave that delay still to
 * run.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/account/preferences_sync.hpp"
#include "veska/testing/clock_wait.hpp"

namespace veska::client_core::account {
namespace {

using test::LoopbackFixture;
using veska::testing::Response;

constexpr std::string_view k_path = "/api/v1/account/preferences";

struct PreferencesSyncTest : LoopbackFixture {
  using Channel = runtime::Watch<AccountPreferences>;

  static AccountPreferences stamped(std::int64_t stamp) {
    AccountPreferences out;
    out.updated_at_ms = stamp;
    return out;
  }
  /// Waits until the push task waits on its settle delay.
  void wait_for_delay() { veska::testing::require(clock->wait_for_next_in(PreferencesSync::k_settle_delay)); }
  // The index is zero-based and counts PUT requests alone: after GET, PUT, PUT, index 1 gives the
  // last body. Past the end the result is an empty string, so a starts_with check fails instead of
  // reading out of range.
  std::string put_body(std::size_t index) {
    std::size_t seen = 0;
    for (const auto& request : server->requests()) {
      if (request.method == "PUT" && seen++ == index) return request.body;
    }
    return {};
  }
};

TEST_F(PreferencesSyncTest, BurstBecomesOneUploadOfTheLastValue) {
  server->route("PUT", std::string(k_path), {.status = 204});
  auto [sender, receiver] = Channel::channel(stamped(1));
  auto task = rt.spawn(PreferencesSync::push_to_server(api, session(), std::move(receiver)));

  sender.send(stamped(2));
  wait_for_delay();
  sender.send(stamped(3));
  // The delay runs from the first change and later sends do not restart it: 399 + 1 ms brings the
  // upload although stamp 4 came at 399. The value is taken when the delay ends, so the body holds
  // 4, not 2 or 3.
  clock->advance(std::chrono::milliseconds(399));
  sender.send(stamped(4));
  EXPECT_EQ(server->hits("PUT", k_path), 0U);  // nothing at start-up, nothing before 400 ms
  clock->advance(std::chrono::milliseconds(1));
  wait_for_hits("PUT", k_path, 1);
  EXPECT_TRUE(put_body(0).starts_with(R"({"updated_at_ms":4,"preferences":{"notifications_enabled":)"));

  // A PUT answered 200 is a failure that is dropped; the next change still goes out.
  server->route("PUT", std::string(k_path), {.status = 200});
  sender.send(stamped(5));
  wait_for_delay();
  clock->advance(PreferencesSync::k_settle_delay);
  wait_for_hits("PUT", k_path, 2);
  server->route("PUT", std::string(k_path), {.status = 204});
  sender.send(stamped(6));
  wait_for_delay();
  clock->advance(PreferencesSync::k_settle_delay);
  // Three hits for stamps 4, 5 and 6 mean that the PUT answered 200 was not retried.
  wait_for_hits("PUT", k_path, 3);
  EXPECT_TRUE(put_body(2).starts_with(R"({"updated_at_ms":6,)"));

  // Dropping the sender ends the task.
  { auto gone = std::move(sender); }
  EXPECT_TRUE(rt.block_on(runtime::wait(std::move(task))).has_value());
  EXPECT_EQ(server->hits("PUT", k_path), 3U);
}

// A publisher's own record: the synced set and data of its own.
struct LocalPreferencesRecord {
  AccountPreferences synced;
  std::string window_layout;
};
// Turns the publisher's record into the set that push_to_server uploads. It stands in the record's
// own namespace, where argument-dependent lookup can find it.
AccountPreferences synced_preferences(const LocalPreferencesRecord& record) { return record.synced; }

TEST_F(PreferencesSyncTest, ThePublisherKeepsItsOwnValueType) {
  server->route("PUT", std::string(k_path), {.status = 204});
  auto [sender, receiver] = runtime::Watch<LocalPreferencesRecord>::channel({stamped(1), "left"});
  auto task = rt.spawn(PreferencesSync::push_to_server(api, session(), std::move(receiver)));
  sender.send({stamped(7), "right"});
  wait_for_delay();
  clock->advance(PreferencesSync::k_settle_delay);
  wait_for_hits("PUT", k_path, 1);
  EXPECT_TRUE(put_body(0).starts_with(R"({"updated_at_ms":7,"preferences":{)"));
  // An empty body would pass this check too, so it counts only together with the prefix check
  // above.
  EXPECT_EQ(put_body(0).find("right"), std::string::npos);
  { auto gone = std::move(sender); }
  EXPECT_TRUE(rt.block_on(runtime::wait(std::move(task))).has_value());
}

TEST_F(PreferencesSyncTest, ChangeDuringUploadGivesASecondUpload) {
  server->route("PUT", std::string(k_path), {.status = 204, .stall = true});
  auto [sender, receiver] = Channel::channel(stamped(1));
  auto task = rt.spawn(PreferencesSync::push_to_server(api, session(), std::move(receiver)));
  sender.send(stamped(2));
  wait_for_delay();
  clock->advance(PreferencesSync::k_settle_delay);
  wait_for_hits("PUT", k_path, 1);
  sender.send(stamped(3));  // while the first PUT waits for its answer
  // Replaced before the stall is released, so that the second PUT is answered at once instead of
  // stalling as well.
  server->route("PUT", std::string(k_path), {.status = 204});
  server->release_stalls();
  wait_for_delay();
  clock->advance(PreferencesSync::k_settle_delay);
  wait_for_hits("PUT", k_path, 2);
  EXPECT_TRUE(put_body(1).starts_with(R"({"updated_at_ms":3,)"));
  task.abort();
}

TEST_F(PreferencesSyncTest, MissingEndpointStopsUploads) {
  server->route("PUT", std::string(k_path), {.status = 404});
  auto [sender, receiver] = Channel::channel(stamped(1));
  auto task = rt.spawn(PreferencesSync::push_to_server(api, session(), std::move(receiver)));
  sender.send(stamped(2));
  wait_for_delay();
  clock->advance(PreferencesSync::k_settle_delay);
  wait_for_hits("PUT", k_path, 1);
  sender.send(stamped(3));  // the task ends on this change without uploading it
  // The sender is still alive and the clock does not move again, so the task ends because of the
  // earlier 404, not because of a closed channel or another settle delay.
  EXPECT_TRUE(rt.block_on(runtime::wait(std::move(task))).has_value());
  EXPECT_EQ(server->hits("PUT", k_path), 1U);
}

TEST_F(PreferencesSyncTest, FetchChecksTheSet) {
  // The limits are inclusive: volume 100 and level 200 pass, 101 and 201 do not. Missing members
  // are accepted, and the invalid bodies are well-formed JSON that breaks one rule each.
  const struct {
    std::string body;
    bool valid;
  } cases[] = {
      {"{}", true},
      {R"({"updated_at_ms":0,"preferences":{"notifications_volume":100,"screen_audio_level":200}})", true},
      {R"({"updated_at_ms":-1})", false},
      {R"({"preferences":{"notifications_volume":101}})", false},
      {R"({"preferences":{"screen_audio_level":201}})", false},
      {R"({"preferences":{"rail_items":[""]}})", false},
      {R"({"preferences":{"recent_emoji":[")" + std::string(65, 'e') + R"("]}})", false},
  };
  for (const auto& c : cases) {
    server->route("GET", std::string(k_path), {.chunks = {c.body}});
    auto fetched = run(fetch_preferences(api, session()));
    if (c.valid) {
      EXPECT_TRUE(fetched.has_value()) << c.body;
    } else {
      ASSERT_FALSE(fetched.has_value()) << c.body;
      EXPECT_EQ(fetched.error(), ClientError::incompatible("Некорректный формат настроек аккаунта с сервера"));
    }
  }
  // 69633 is 68 * 1024 + 1. Spaces alone are no JSON document either, so the size error shows that
  // size is judged before format.
  server->route("GET", std::string(k_path), {.chunks = {std::string(69633, ' ')}});
  EXPECT_EQ(run(fetch_preferences(api, session())).error(), ClientError::response_too_large());
}

}  // namespace
}  // namespace veska::client_core::account
