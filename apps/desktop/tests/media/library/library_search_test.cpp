// Counting a scope's materials through the history search against a
// scripted loopback service: pages followed by their cursor, details asked
// only for hits with a matched file, and a cursor that does not move ending
// the count as an error instead of walking one page for ever.

#include "veska/desktop/chat_preview/media/library/library_search.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../../client_core/tests/support/loopback_fixture.hpp"

namespace veska::desktop::chat_preview::media::library {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace library_search_test {

using client_core::message_actions::thread_path;
using veska::testing::PendingAnswer;
using veska::testing::RecordedRequest;
using veska::testing::Response;

// The parse result is unwrapped during static initialisation, so a malformed literal ends the
// program before any test runs.
const protocol::Uuid k_room_a = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000a1").value();
const protocol::Uuid k_room_b = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000b2").value();

std::string message_id(int n) {
  // 36 characters of UUID text plus the terminating zero. The number fills the last group,
  // zero-padded to 12 digits, so ids have one fixed width and none can be a substring of another.
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

/// One search hit: id n at position n.
std::string hit(int n, std::string content, bool file) {
  // The content goes into the JSON unescaped, so callers must pass text without quotes or
  // backslashes. The position is written as a string, the creation time as a number.
  std::string out = R"({"id":")" + message_id(n) + R"(","author_id":")" + message_id(999) + R"(","content":")" +
                    content + R"(","position":")" + std::to_string(n) + R"(","created_at_ms":)" + std::to_string(n);
  if (file) out += R"(,"matched_file":"f")";
  return out + "}";
}

std::string page(std::vector<std::string> hits, std::optional<int> next_before) {
  std::string out = R"({"messages":[)";
  for (std::size_t i = 0; i < hits.size(); ++i) out += (i ? "," : "") + hits[i];
  out += "]";
  // Without a cursor the key is left out altogether, which is how a scripted page says it is the
  // last one.
  if (next_before) out += R"(,"next_before":")" + std::to_string(*next_before) + "\"";
  return out + "}";
}

std::string attachment(int n, std::string name, std::string media_type, bool thumbnail) {
  return R"({"id":")" + message_id(500 + n) + R"(","name":")" + name + R"(","size":10,"media_type":")" + media_type +
         R"(","sha256":")" + std::string(64, 'a') + R"(","thumbnail":)" + (thumbnail ? "true" : "false") + "}";
}

std::string details(int n, std::vector<std::string> attachments) {
  std::string out = R"({"id":")" + message_id(n) + R"(","position":")" + std::to_string(n) +
                    R"(","edited":false,"reactions":[],"attachments":[)";
  for (std::size_t i = 0; i < attachments.size(); ++i) out += (i ? "," : "") + attachments[i];
  return out + "]}";
}

/// Answers searches by thread and cursor, details by message id; anything
/// unscripted gets 404, and past 20 searches every search does.
struct ScriptedHistory {
  std::map<std::string, std::string> pages;    // "<thread path>|<before or empty>" → body
  std::map<std::string, std::string> entries;  // message id → details entry
  std::atomic<int> searches{0};
  std::atomic<int> details_requests{0};
  std::mutex mutex;
  std::vector<std::string> targets;

  // Only the target list is guarded by the mutex, and the counters are atomic. The pages and
  // entries are read without a lock, so a test must set them before a run or between runs, not
  // during one.
  void serve(const RecordedRequest& request, const PendingAnswer& answer) {
    const std::string& target = request.target;
    {
      std::lock_guard lock(mutex);
      targets.push_back(target);
    }
    const auto query = target.find("/search?");
    // The counter moves only for search targets, and also for a search that has no scripted page.
    // The limit makes a client that loops on a cursor end with a 404 instead of hanging the test.
    if (query != std::string::npos && searches++ < 20) {
      std::string before;
      if (const auto at = target.find("before="); at != std::string::npos) {
        // Skips the 7 characters of "before=" and stops at the next ampersand. When the cursor is
        // the last parameter, find gives npos and the oversized length is clamped by substr to the
        // end of the target.
        before = target.substr(at + 7, target.find('&', at) - at - 7);
      }
      // Keeps "/search" (7 characters) and drops the question mark, so a request with before=30
      // looks up "<thread path>/search|30".
      const auto found = pages.find(target.substr(0, query + 7) + "|" + before);
      if (found != pages.end()) {
        answer.answer(Response{.chunks = {found->second}});
        return;
      }
    }
    if (target.ends_with("/message-details")) {
      ++details_requests;
      std::string out = "[";
      for (const auto& [id, entry] : entries) {
        // Ids are looked for as plain text in the body, without parsing it. The size check adds a
        // comma only once something follows the opening bracket; with no match the answer is an
        // empty array.
        if (request.body.find(id) != std::string::npos) out += (out.size() > 1 ? "," : "") + entry;
      }
      answer.answer(Response{.chunks = {out + "]"}});
      return;
    }
    answer.answer(Response{.status = 404});
  }
};

// GoogleTest builds a new fixture for each test, so the script and its counters start empty;
// several runs inside one test share them.
class LibrarySearchCount : public client_core::test::LoopbackFixture {
 protected:
  LibrarySearchCount() {
    server->handle_unrouted([this](const RecordedRequest& request, PendingAnswer answer) {
      history.serve(request, std::move(answer));
    });
  }
  ScriptedHistory history;
  const ForwardThread room_a = ForwardThread::room(k_room_a);
  const ForwardThread room_b = ForwardThread::room(k_room_b);
};

TEST_F(LibrarySearchCount, FollowsEveryThreadsPagesAndCountsByKind) {
  const std::string a = thread_path(room_a) + "/search";
  const std::string b = thread_path(room_b) + "/search";
  history.pages[a + "|"] = page({hit(40, "две https://a.example https://b.example", true),
                                 hit(30, "(https://c.example).", false)},
                                30);
  // Messages 40 and 30 hold two links and one, so the expected total of 4 leaves one for this
  // text, despite its two glued addresses and the www one.
  history.pages[a + "|30"] = page({hit(20, "склеены https://a.examplehttps://b.example и www.x.example", true)}, {});
  history.pages[b + "|"] = page({hit(9, "без файлов", false)}, {});
  history.entries[message_id(40)] = details(40, {attachment(1, "voice.ogg", "audio/vnd.veska.voice", false),
                                                 attachment(2, "clip.mp4", "video/mp4", true),
                                                 attachment(3, "cat.jpg", "image/jpeg", true)});
  // Five attachments give six counts below: the voice message is the only audio one and counts
  // under both audio and voices, while the two video files split into one gif and one video.
  history.entries[message_id(20)] = details(20, {attachment(4, "report.pdf", "application/pdf", false),
                                                 attachment(5, "trip.mov", "video/quicktime", true)});

  const auto counted = run(count_materials_by_search(api, session(), {room_a, room_b}));
  // Has to be an assertion that stops the test, because the value is dereferenced below.
  ASSERT_TRUE(counted.has_value()) << counted.error().debug();
  Counts expected;
  expected.links = 4;
  expected.audio = 1;
  expected.voices = 1;
  expected.gifs = 1;
  expected.photos = 1;
  expected.files = 1;
  expected.videos = 1;
  EXPECT_EQ(*counted, expected);
  // Two pages for room A and one for room B.
  EXPECT_EQ(history.searches.load(), 3);
  // Room B's page has no matched file: no details request for it.
  EXPECT_EQ(history.details_requests.load(), 2);
  for (const std::string& target : history.targets) {
    if (target.find("/search?") != std::string::npos) {
      EXPECT_EQ(target.find("from_ms"), std::string::npos) << target;
    }
  }
}

TEST_F(LibrarySearchCount, AnyFailureOrStuckCursorFailsTheCount) {
  const std::string a = thread_path(room_a) + "/search";
  struct Case {
    std::string name;
    std::map<std::string, std::string> pages;
  };
  const std::vector<Case> cases = {
      // The second page names its own cursor again.
      {"repeated cursor",
       {{a + "|", page({hit(40, "x", false)}, 40)}, {a + "|40", page({hit(40, "x", false)}, 40)}}},
      {"failed second page", {{a + "|", page({hit(40, "x", false)}, 40)}}},
  };
  for (const Case& c : cases) {
    history.pages = c.pages;
    // The cases share one counter; left alone, it would carry the first case's searches into the
    // second and break the limit of two.
    history.searches = 0;
    const auto counted = run(count_materials_by_search(api, session(), {room_a}));
    EXPECT_FALSE(counted.has_value()) << c.name;
    // This check is what catches endless paging: a client stuck on cursor 40 would get a 404 on
    // its 21st search and so still return an error, passing the check above.
    EXPECT_LE(history.searches.load(), 2) << c.name;
  }
  // A failed details batch fails it too: the details route answers 404 for an unknown room.
  history.pages = {{a + "|", page({hit(40, "x", true)}, {})}};
  history.entries.clear();
  // The failure needs its own route, since the scripted handler would answer "[]" here. The single
  // page has no cursor and one matched file, so the search itself succeeds and the error can come
  // only from the details.
  server->route("POST", thread_path(room_a) + "/message-details", Response{.status = 500});
  EXPECT_FALSE(run(count_materials_by_search(api, session(), {room_a})).has_value());
}

}  // namespace library_search_test
}  // namespace
}  // namespace veska::desktop::chat_preview::media::library
