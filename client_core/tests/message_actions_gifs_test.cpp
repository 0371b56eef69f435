// The GIF catalog and GIF actions against the loopback service.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/testing/clock_wait.hpp"

namespace veska::client_core {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace message_actions_gifs_test {

using namespace message_actions;
using namespace std::chrono_literals;
using veska::testing::Response;

const Uuid k_gif = Uuid::parse("00000000-0000-4000-8000-0000000000c1").value();
const Uuid k_room = Uuid::parse("00000000-0000-4000-8000-0000000000aa").value();

// Builds one catalog entry as JSON text. `attribution` is raw JSON: an empty string leaves the key
// out, while "null" writes an explicit null, so the two cases stay distinct.
std::string entry(int n, std::string media_type = "video/mp4", std::string attribution = {}) {
  // The fixed prefix has 24 characters and `%012d` adds 12, so 37 bytes hold the 36-character id
  // and its terminator. entry(1) gives an id ending in 000000000001.
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return R"({"file":{"id":")" + std::string(id) + R"(","name":"g.mp4","size":10,"media_type":")" + media_type +
         R"(","sha256":")" + std::string(64, 'a') + R"(","thumbnail":true},"public":true,"saved":false)" +
         (attribution.empty() ? "" : R"(,"attribution":)" + attribution) + "}";
}

// Joins `count` copies of the same text, so the entries of a page share one id. The "sixty" case
// therefore also shows that repeated ids are accepted.
std::string page(std::size_t count, const std::string& one = entry(1)) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + one;
  return out + "]";
}

// Both addresses are pasted in unescaped, so arguments must not contain quotes or backslashes.
std::string credits(std::string source, std::string license) {
  return R"({"title":"t","author":"a","source_url":")" + source + R"(","license_url":")" + license + "\"}";
}

/// A one-entry page padded with blanks to exactly `size` bytes.
std::string padded_page(std::size_t size) {
  std::string out = page(1);
  // Blanks after the closing bracket are legal JSON whitespace, so the body grows without changing
  // its meaning. A `size` below the length of page(1) would cut the JSON short instead.
  out.resize(size, ' ');
  return out;
}

class GifTest : public test::LoopbackFixture {
 protected:
  // Folds success and failure into one string, "ok " plus the entry count or the error text, so
  // that a table can state either outcome in a single column.
  std::string list(std::string q = "cat", std::string view = "", std::uint32_t offset = 0) {
    auto result = run(list_gifs(api, session(), std::move(q), std::move(view), offset));
    return result ? "ok " + std::to_string(result->size()) : result.error().text();
  }
};

TEST_F(GifTest, PageChecks) {
  const std::string bad = k_bad_messaging_answer;
  struct Case {
    std::string name;
    std::string body;
    std::string outcome;
  };
  // Each refused body sits next to an accepted neighbour: 60 entries pass and 61 fail, 131072
  // bytes (128 * 1024) pass and one more fails. The oversized body has its own error text, while
  // the content faults share `bad`. One faulty entry refuses the whole page.
  const std::vector<Case> cases = {
      {"empty", "[]", "ok 0"},
      {"sixty", page(60), "ok 60"},
      {"sixty-one", page(61), bad},
      {"media type in capitals", page(1, entry(1, "Video/MP4")), bad},
      {"image", page(1, entry(1, "image/gif")), bad},
      {"http license", page(1, entry(1, "video/mp4", credits("https://a.example/", "http://l.example/"))), bad},
      {"IPv4 host", page(1, entry(1, "video/mp4", credits("https://10.0.0.1/x", "https://l.example/"))), "ok 1"},
      {"relative source", page(1, entry(1, "video/mp4", credits("/x", "https://l.example/"))), bad},
      {"null credits", page(1, entry(1, "video/mp4", "null")), "ok 1"},
      {"exactly the limit", padded_page(131072), "ok 1"},
      {"one byte over", padded_page(131073), "Ответ превышает допустимый размер"},
  };
  for (const auto& c : cases) {
    // Registering the same route again replaces the previous answer, so each case is served its
    // own body.
    server->route("GET", "/api/v1/gifs", Response{.chunks = {c.body}});
    EXPECT_EQ(list(), c.outcome) << c.name;
  }
  // An empty view and a zero offset are still sent as parameters rather than dropped from the
  // query.
  EXPECT_EQ(server->requests().back().target, "/api/v1/gifs?q=cat&view=&offset=0");
  server->route("GET", "/api/v1/gifs", Response{.chunks = {"[]"}});
  EXPECT_EQ(list("", "saved", 40), "ok 0");
  EXPECT_EQ(server->requests().back().target, "/api/v1/gifs?q=&view=saved&offset=40");
}

TEST_F(GifTest, SearchPausesOnTheRuntimeClock) {
  server->route("GET", "/api/v1/gifs", Response{.chunks = {"[]"}});
  auto handle = rt.spawn(load_gif_catalog(clock, api, session(), "c", "", 0, Debounce::Yes));
  // Waits until the spawned task has set its 220 ms timer. Advancing earlier would move the clock
  // before the timer exists, and the deadline would land later than the steps below assume.
  veska::testing::require(clock->wait_for_next_in(220ms));
  // 219 ms leaves the search one millisecond short, so no request may have gone out; the next 1 ms
  // reaches 220 and releases it.
  clock->advance(219ms);
  EXPECT_EQ(server->hits("GET", "/api/v1/gifs"), 0u);
  clock->advance(1ms);
  auto result = runtime::wait_blocking(handle);
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_EQ(server->hits("GET", "/api/v1/gifs"), 1u);
  // Nothing advances the clock during this call, so it can finish only if Debounce::No skips the
  // pause.
  EXPECT_TRUE(run(load_gif_catalog(clock, api, session(), "c", "", 60, Debounce::No)).has_value());
  EXPECT_EQ(server->hits("GET", "/api/v1/gifs"), 2u);
}

TEST_F(GifTest, Actions) {
  const std::string path = "/api/v1/gifs/" + k_gif.to_string();
  // A 200 counts as a failure here although it is a success status; the later calls, answered with
  // 204, succeed.
  server->route("PUT", path, Response{.status = 200});
  EXPECT_EQ(run(save_gif(api, session(), k_gif, true)).error().text(), "Сервер вернул HTTP 200 OK");
  EXPECT_EQ(server->requests().back().body, R"({"saved":true})");
  server->route("POST", path + "/report", Response{.status = 204});
  EXPECT_TRUE(run(report_gif(api, session(), k_gif, GifReportReason::Other, "")).has_value());
  EXPECT_EQ(server->requests().back().body, R"({"reason":"other","comment":""})");

  server->route("POST", path, Response{.status = 204});
  // Counting from here proves that a direct send makes exactly one request, and that the id it
  // returns is the one in the body.
  const auto before = server->requests().size();
  const auto direct = run(send_gif(api, session(), k_gif, GifTarget{GifTarget::Direct{}}));
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(server->requests().size(), before + 1);
  EXPECT_EQ(server->requests().back().body, R"({"id":")" + direct->to_string() + "\"}");
  // The high four bits of byte 6 hold the UUID version; 4 marks a random id.
  EXPECT_EQ(direct->bytes()[6] >> 4, 4);

  const std::string room_path = "/api/v1/rooms/" + k_room.to_string() + "/messages";
  // The GIF route still answers 204, so the 503 can come only from the second step, posting the
  // room message.
  server->route("POST", room_path, Response{.status = 503});
  const auto room = run(send_gif(api, session(), k_gif, GifTarget{GifTarget::Room{k_room}}));
  ASSERT_FALSE(room.has_value());
  EXPECT_EQ(room.error().text(), "Сервер вернул HTTP 503 Service Unavailable");
  const auto requests = server->requests();
  // The size is unsigned, so `size() - 2` would wrap to a huge index if fewer than two requests
  // were recorded.
  ASSERT_GE(requests.size(), 2u);
  const auto& attach = requests[requests.size() - 2];
  const auto& post = requests.back();
  EXPECT_EQ(attach.target, path);
  EXPECT_EQ(post.target, room_path);
  // The body opens with `{"id":"`, which is 7 characters, and a UUID in text is 36.
  const std::string attached = attach.body.substr(7, 36);
  EXPECT_NE(post.body.find(R"("attachments":[")" + attached + "\"]"), std::string::npos) << post.body;
  // The message must carry an id of its own; reusing the id of the attached copy would make this
  // search succeed.
  EXPECT_EQ(post.body.find(R"("id":")" + attached), std::string::npos) << post.body;
}

}  // namespace message_actions_gifs_test
}  // namespace
}  // namespace veska::client_core
