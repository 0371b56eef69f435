// Material counts as a decision table over the server's features, with a
// fake history counter; and the desktop-activity fetch of one group.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/message_actions/desktop_activity_fetch.hpp"
#include "veska/client_core/message_actions/material_counts.hpp"

namespace veska::client_core {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace message_actions_counts_activity_test {

using namespace message_actions;
using veska::testing::Response;

const Uuid k_own = Uuid::parse(test::k_account).value();
const Uuid k_peer = Uuid::parse("00000000-0000-4000-8000-000000000002").value();
const Uuid k_guild = Uuid::parse("00000000-0000-4000-8000-0000000000bb").value();
const DmKey k_key = DmKey::create(k_own, k_peer).value();

/// Counts through history as a table row says, counting its calls.
class FakeHistoryCounter final : public HistoryMaterialCounter {
 public:
  runtime::Async<std::expected<Counts, ClientError>> count_materials_from_history(
      session::Session, std::vector<message_actions::ForwardThread>) override {
    ++calls;
    co_return result;
  }
  std::expected<Counts, ClientError> result;
  int calls = 0;
};

std::string capabilities(int api_version, std::string features) {
  return R"({"api_version":)" + std::to_string(api_version) + R"(,"installation_id":")" +
         std::string(test::k_installation) + R"(","features":{)" + features + "}}";
}

Counts counts(std::uint64_t audio, std::optional<std::uint64_t> voices, std::uint64_t photos = 1) {
  Counts out;
  out.photos = photos;
  out.files = 2;
  out.audio = audio;
  out.voices = voices;
  return out;
}

class CountsTest : public test::LoopbackFixture {};

TEST_F(CountsTest, BestCountsTheServerAllows) {
  const std::string both = R"("messages.material_counts":1,"messages.scoped_search":1)";
  const std::string search_only = R"("messages.material_counts":0,"messages.scoped_search":1)";
  const Counts local = counts(9, 4, 9);
  const Counts history = counts(7, 5, 7);
  const std::string dm_path = "/api/v1/social/dm/" + k_key.to_string() + "/materials";
  struct Case {
    std::string name;
    std::string capabilities;
    std::string server_answer;
    bool complete_voices;
    bool community;
    bool history_fails;
    std::string outcome;  // "local", "history", "server", "server+history voices", "server+local voices", "error"
    int history_calls;
  };
  const std::vector<Case> cases = {
      {"no capabilities", "404", "", true, false, false, "local", 0},
      {"no features", capabilities(1, ""), "", true, false, false, "local", 0},
      {"counts at version 0", capabilities(1, search_only), "", true, false, false, "history", 1},
      {"history fails alone", capabilities(1, search_only), "", true, false, true, "error", 1},
      {"server with voices", capabilities(1, both),
       R"({"photos":1,"videos":0,"files":2,"links":0,"gifs":0,"audio":3,"voices":6})", true, false, false, "server", 0},
      {"server without voices", capabilities(1, both),
       R"({"photos":1,"videos":0,"files":2,"links":0,"gifs":0,"audio":3})", true, false, false,
       "server+history voices", 1},
      {"no audio", capabilities(1, both), R"({"photos":1,"videos":0,"files":2,"links":0,"gifs":0,"audio":0})", true,
       false, false, "server", 0},
      {"not completed", capabilities(1, both), R"({"photos":1,"videos":0,"files":2,"links":0,"gifs":0,"audio":3})",
       false, false, false, "server", 0},
      {"completion fails", capabilities(1, both),
       R"({"photos":1,"videos":0,"files":2,"links":0,"gifs":0,"audio":3})", true, false, true, "server+local voices", 1},
      {"community path", capabilities(1, R"("messages.material_counts":1)"),
       R"({"photos":1,"videos":0,"files":2,"links":0,"gifs":0,"audio":3})", true, true, false, "server+local voices",
       0},
  };
  for (const auto& c : cases) {
    server->route("GET", "/api/v1/capabilities",
                  c.capabilities == "404" ? Response{.status = 404} : Response{.chunks = {c.capabilities}});
    const std::string path = c.community ? "/api/v1/social/guilds/" + k_guild.to_string() + "/materials" : dm_path;
    server->route("GET", path, Response{.chunks = {c.server_answer}});
    auto counter = std::make_shared<FakeHistoryCounter>();
    counter->result = c.history_fails ? std::expected<Counts, ClientError>(std::unexpected(ClientError::status(500)))
                                      : std::expected<Counts, ClientError>(history);
    const auto dm_hits = server->hits("GET", dm_path);
    MaterialCountsRequest request{local, session(), std::nullopt, {message_actions::ForwardThread::dm(k_key)}, c.complete_voices};
    if (c.community) request.community = k_guild;
    const auto result = run(load_material_counts(api, std::move(request), counter));
    EXPECT_EQ(counter->calls, c.history_calls) << c.name;
    if (c.outcome == "error") {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), ClientError::status(500)) << c.name;  // the history count's own error
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.name;
    if (c.outcome == "local") {
      EXPECT_EQ(*result, local) << c.name;
    } else if (c.outcome == "history") {
      EXPECT_EQ(*result, history) << c.name;
    } else {
      EXPECT_EQ(result->photos, 1u) << c.name;
      EXPECT_EQ(result->files, 2u) << c.name;
      std::optional<std::uint64_t> voices;  // the server's answer left them out
      if (c.outcome == "server+history voices") voices = 5;
      if (c.outcome == "server+local voices") voices = 4;
      if (c.name == "server with voices") voices = 6;
      EXPECT_EQ(result->voices, voices) << c.name;
    }
    if (c.community) {
      EXPECT_EQ(server->hits("GET", dm_path), dm_hits);
    }
  }
}

TEST_F(CountsTest, DesktopActivityGroup) {
  const std::string path = "/api/v1/social/desktop-activity";
  std::vector<Uuid> asked;
  for (int i = 1; i <= 64; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    asked.push_back(Uuid::parse(id).value());
  }
  const auto activity = [](const Uuid& id) {
    return R"({"account_id":")" + id.to_string() + R"(","name":"Game","is_game":true})";
  };
  const auto presence = [](const Uuid& id) { return R"({"account_id":")" + id.to_string() + R"(","online":true})"; };
  const std::string bad = k_bad_messaging_answer;
  struct Case {
    std::string name;
    std::string body;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"no presence", R"({"activities":[)" + activity(asked[0]) + "]}", "ok"},
      {"once in each list",
       R"({"activities":[)" + activity(asked[0]) + R"(],"presence":[)" + presence(asked[0]) + "],\"x\":1}", "ok"},
      {"no activities", R"({"presence":[]})", "invalid"},
      {"twice in activities", R"({"activities":[)" + activity(asked[1]) + "," + activity(asked[1]) + "]}", bad},
      {"twice in presence", R"({"activities":[],"presence":[)" + presence(asked[2]) + "," + presence(asked[2]) + "]}",
       bad},
      {"not asked", R"({"activities":[)" + activity(Uuid::parse("00000000-0000-4000-8000-000000000099").value()) + "]}",
       bad},
      {"at the limit", [&] {
         std::string body = R"({"activities":[]})";
         body.resize(655360, ' ');
         return body;
       }(), "ok"},
      {"over the limit", [&] {
         std::string body = R"({"activities":[]})";
         body.resize(655361, ' ');
         return body;
       }(), "Ответ превышает допустимый размер"},
  };
  for (const auto& c : cases) {
    server->route("POST", path, Response{.chunks = {c.body}});
    const auto result = run(fetch_desktop_activity(api, session(), asked, {"icon-1"}));
    std::string outcome = result ? "ok" : result.error().text();
    if (!result && result.error().kind() == ClientError::Kind::InvalidResponse) outcome = "invalid";
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
  const std::string sent = server->requests().back().body;
  EXPECT_TRUE(sent.starts_with(R"({"accounts":[")" + asked[0].to_string() + "\",")) << sent;
  EXPECT_TRUE(sent.ends_with(asked[63].to_string() + R"("],"cached_icons":["icon-1"]})")) << sent;

  server->route("POST", path, Response{.status = 204});
  EXPECT_EQ(run(fetch_desktop_activity(api, session(), {}, {})).error().kind(), ClientError::Kind::Status);
  server->route("POST", path, Response{.chunks = {R"({"activities":[)" + activity(asked[0]) + "]}"}});
  EXPECT_EQ(run(fetch_desktop_activity(api, session(), {}, {})).error().text(), bad);
  EXPECT_EQ(server->requests().back().body, R"({"accounts":[],"cached_icons":[]})");
}

}  // namespace message_actions_counts_activity_test
}  // namespace
}  // namespace veska::client_core
