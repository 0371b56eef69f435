// Attachment uploads against the loopback service: the request, the checks
// of the stored record, the waits after HTTP 429 on the test clock, and the
// streamed body that must match its announced length.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/dm/attachment.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/client_core/message_actions/upload.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/testing/clock_wait.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::client_core {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace message_actions_upload_test {

namespace fs = std::filesystem;
using namespace message_actions;
using namespace std::chrono_literals;
using veska::testing::RecordedRequest;
using veska::testing::Response;

// The last path segment of k_path is this same id, so the two constants must change together or
// the uploads miss the route.
const Uuid k_id = Uuid::parse("00000000-0000-4000-8000-0000000000e1").value();
const std::string k_path = "/api/v1/files/00000000-0000-4000-8000-0000000000e1";
// Sixty-four hex digits, the length of a SHA-256 digest in text. The same value is answered for
// every body, so the tests tie nothing to the digest of the content.
const std::string k_sha = std::string(64, 'a');

// Returns the first header whose name matches without regard to case, as HTTP names compare. The
// sizes are compared first because this form of std::equal reads as many characters of name as key
// has. An absent header gives nullopt, which stays distinct from an empty value.
std::optional<std::string> header(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          // tolower is undefined for negative values other than EOF, hence the casts from char.
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

// Builds the record that the service answers with after a good upload. Fields not set here keep
// their defaults, and tests bend single fields from this starting point.
dm::Attachment stored(std::string name, std::int64_t size, std::string media_type = "text/plain") {
  dm::Attachment record;
  record.id = k_id;
  record.name = std::move(name);
  record.size = size;
  record.media_type = std::move(media_type);
  record.sha256 = k_sha;
  return record;
}

// Gives each test a folder of its own and a permit pool. Jobs made by upload() read the one file
// written by file_with(), so a test steers an upload by rewriting that file, the route or the
// pool.
class UploadTest : public test::LoopbackFixture {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_folder = veska::testing::make_temp_folder(std::string("veska-upload-") + info->name() + "-");
    m_permits = runtime::Semaphore::create(3);
  }
  // Removes the folder with whatever the test left in it, including a named pipe.
  void TearDown() override { fs::remove_all(m_folder); }

  // Replaces the content at the path that upload() uses. The temporary stream is closed at the end
  // of its statement, so the bytes are on file before the caller goes on, and a later attempt of a
  // running upload sees them.
  fs::path file_with(std::string_view content) {
    const fs::path path = m_folder / "local.bin";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The job holds the path and not the content, so nothing is measured or read here. The name sent
  // to the service is independent of the local name local.bin. The job takes the pool that
  // m_permits points to at this moment, so a test must swap or close the pool first.
  AttachmentUpload upload(std::string name, UploadKind kind, bool inline_image = false,
                          std::optional<runtime::Unbounded<UploadEvent>::Sender> events = std::nullopt) {
    return AttachmentUpload{session(), k_id, std::move(events), m_permits, m_folder / "local.bin", std::move(name),
                            kind, inline_image};
  }

  // Folds success and failure into one string so that case tables can compare both. It runs the
  // job to its end, so a test that has to move the clock in between spawns the upload instead.
  std::string outcome(AttachmentUpload job) {
    auto result = run(upload_attachment(rt, api, std::move(job)));
    return result ? "ok" : result.error().text();
  }

  fs::path m_folder;
  std::shared_ptr<runtime::Semaphore> m_permits;
};

TEST(UploadNameTest, AnimationsAreAnnouncedAsMp4) {
  struct Case {
    std::string name;
    UploadKind kind;
    std::string announced;
  };
  // Only the last suffix is replaced, in either case of letters: "a.b.GIF" becomes "a.b.mp4". A
  // name without a suffix gets one appended, and ".gif" counts as such a name, giving ".gif.mp4".
  // Other kinds keep the name untouched.
  const Case cases[] = {
      {"cat.gif", UploadKind::Animation, "cat.mp4"},  {"cat", UploadKind::Animation, "cat.mp4"},
      {".gif", UploadKind::Animation, ".gif.mp4"},    {"a.b.GIF", UploadKind::Animation, "a.b.mp4"},
      {"cat.gif", UploadKind::File, "cat.gif"},       {"голос.ogg", UploadKind::Voice, "голос.ogg"},
  };
  for (const auto& c : cases) EXPECT_EQ(announced_upload_name(c.name, c.kind), c.announced) << c.name;
}

TEST_F(UploadTest, SendsTheFileAsAStreamedBodyAndReportsItsEnd) {
  const std::string content(10000, 'q');
  file_with(content);
  // The answered size has to equal the 10000 bytes of the file, or the record check would fail the
  // upload.
  server->route("PUT", k_path, Response{.chunks = {protocol::json::serialize(stored("отчёт 1.txt", 10000))}});
  auto [events, received] = runtime::Unbounded<UploadEvent>::channel();
  EXPECT_EQ(outcome(upload("отчёт 1.txt", UploadKind::File, false, events)), "ok");
  const RecordedRequest request = server->requests().back();
  // The five Cyrillic letters take two UTF-8 bytes each and so become ten percent escapes, while
  // the space turns into a plus sign.
  EXPECT_EQ(request.target, k_path + "?name=%D0%BE%D1%82%D1%87%D1%91%D1%82+1.txt&inline_image=false");
  EXPECT_EQ(header(request, "content-length"), "10000");
  EXPECT_EQ(header(request, "content-type"), std::nullopt);
  EXPECT_EQ(header(request, "authorization"), "Bearer test-token");
  EXPECT_EQ(request.body, content);
  // try_recv does not wait. The upload has already ended, so both events are queued by now, in the
  // order in which they were sent.
  const auto started = received.try_recv();
  const auto finished = received.try_recv();
  ASSERT_TRUE(started && finished);
  EXPECT_EQ(started->state, UploadEvent::State::Started);
  EXPECT_EQ(finished->state, UploadEvent::State::Finished);
  EXPECT_EQ(finished->finished_at, clock->now());
  EXPECT_EQ(m_permits->try_acquire().has_value(), true);

  // An empty file is still a valid upload: it announces length 0 and sends no bytes. The new route
  // answer replaces the earlier one, whose name and size would no longer match.
  file_with("");
  server->route("PUT", k_path, Response{.chunks = {protocol::json::serialize(stored("empty", 0))}});
  EXPECT_EQ(outcome(upload("empty", UploadKind::File)), "ok");
  EXPECT_EQ(header(server->requests().back(), "content-length"), "0");
  EXPECT_EQ(server->requests().back().body, "");
}

TEST_F(UploadTest, StoredRecordMustEchoTheUpload) {
  file_with("12345");
  const std::string bad = k_bad_messaging_answer;
  // The size 999 differs from the five local bytes on purpose: an animation's record is accepted
  // with a size of its own, while a plain file's must match.
  dm::Attachment animation = stored("cat.mp4", 999, "video/mp4");
  animation.thumbnail = true;
  struct Case {
    std::string name;
    UploadKind kind;
    bool inline_image;
    std::function<void(dm::Attachment&)> change;
    std::string outcome;
  };
  // Each change spoils or adapts one good answer, named "a.txt" with size 5. For inline images the
  // two flags must agree: both left alone or both true pass, while inline without a thumbnail, or
  // a thumbnail with inline refused, fails.
  const std::vector<Case> cases = {
      {"file", UploadKind::File, false, [](dm::Attachment&) {}, "ok"},
      {"other id", UploadKind::File, false, [](dm::Attachment& a) { a.id = Uuid::parse("00000000-0000-4000-8000-000000000001").value(); }, bad},
      {"name in other case", UploadKind::File, false, [](dm::Attachment& a) { a.name = "A.TXT"; }, bad},
      {"other size", UploadKind::File, false, [](dm::Attachment& a) { a.size = 6; }, bad},
      {"voice", UploadKind::Voice, false, [](dm::Attachment& a) { a.media_type = "audio/vnd.veska.voice"; }, "ok"},
      {"voice of another type", UploadKind::Voice, false, [](dm::Attachment&) {}, bad},
      {"animation of its own size", UploadKind::Animation, false, [&](dm::Attachment& a) { a = animation; }, "ok"},
      {"animation as gif", UploadKind::Animation, false, [&](dm::Attachment& a) { a = animation; a.media_type = "image/gif"; }, bad},
      {"animation without thumbnail", UploadKind::Animation, false, [&](dm::Attachment& a) { a = animation; a.thumbnail = false; }, bad},
      {"inline left out", UploadKind::File, true, [](dm::Attachment&) {}, "ok"},
      {"inline without thumbnail", UploadKind::File, true, [](dm::Attachment& a) { a.inline_image = true; }, bad},
      {"inline refused", UploadKind::File, true, [](dm::Attachment& a) { a.thumbnail = true; a.inline_image = false; }, bad},
      {"inline granted", UploadKind::File, true, [](dm::Attachment& a) { a.thumbnail = true; a.inline_image = true; }, "ok"},
  };
  for (const auto& c : cases) {
    dm::Attachment answer = stored("a.txt", 5);
    c.change(answer);
    server->route("PUT", k_path, Response{.chunks = {protocol::json::serialize(answer)}});
    // The animation record is named "cat.mp4", which is what "cat.gif" is announced as; with
    // "a.txt" the name check would fail before the rule under test.
    const std::string name = c.kind == UploadKind::Animation ? "cat.gif" : "a.txt";
    EXPECT_EQ(outcome(upload(name, c.kind, c.inline_image)), c.outcome) << c.name;
  }
  // Reads the request of the table's last case, so that case has to remain one with inline_image
  // set.
  EXPECT_EQ(server->requests().back().target, k_path + "?name=a.txt&inline_image=true");

  // Status 422 has a message of its own for animations only; the voice upload below gets the
  // general HTTP text for the same answer.
  server->route("PUT", k_path, Response{.status = 422});
  EXPECT_EQ(outcome(upload("cat.gif", UploadKind::Animation)), k_bad_gif_upload);
  EXPECT_EQ(server->requests().back().target, k_path + "?name=cat.mp4&inline_image=false&animation=true");
  EXPECT_EQ(outcome(upload("v.ogg", UploadKind::Voice)), "Сервер вернул HTTP 422 Unprocessable Entity");
  EXPECT_EQ(server->requests().back().target, k_path + "?name=v.ogg&inline_image=false&voice=true");
}

TEST_F(UploadTest, TooManyRequestsWaitsThenGivesUp) {
  file_with("abc");
  server->route("PUT", k_path, Response{.status = 429});
  // Spawned rather than run, because the upload sleeps on the test clock and only this thread
  // advances it.
  auto handle = rt.spawn(upload_attachment(rt, api, upload("a.txt", UploadKind::File)));
  // Three waits mean four attempts in all. The fourth 429 is not followed by another wait but
  // returned as the error.
  const std::chrono::milliseconds waits[] = {250ms, 600ms, 1200ms};
  for (std::size_t i = 0; i < 3; ++i) {
    wait_for_hits("PUT", k_path, i + 1);
    // The retry's timer is the earliest one: the request deadlines are 600 s away.
    veska::testing::require(clock->wait_for_next_in(waits[i]));
    // Stops 1 ms short of the timer, at 249 ms in the first round, to show that no attempt is made
    // early. The last millisecond is added after the check.
    clock->advance(waits[i] - 1ms);
    EXPECT_EQ(server->hits("PUT", k_path), i + 1);
    if (i == 1) {
      // The next attempt measures the file again.
      file_with("abcdef");
    }
    clock->advance(1ms);
  }
  // The outer result tells whether the task itself finished, the inner one how the upload went.
  auto result = runtime::wait_blocking(handle);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error().text(), "Сервер вернул HTTP 429 Too Many Requests");
  EXPECT_EQ(server->hits("PUT", k_path), 4u);
  EXPECT_EQ(header(server->requests().back(), "content-length"), "6");
}

TEST_F(UploadTest, TooManyRequestsThenStored) {
  file_with("abc");
  server->route("PUT", k_path, Response{.status = 429});
  auto handle = rt.spawn(upload_attachment(rt, api, upload("a.txt", UploadKind::File)));
  wait_for_hits("PUT", k_path, 1);
  veska::testing::require(clock->wait_for_next_in(250ms));
  // The file and the route change while the upload sleeps, before the clock moves. The record of
  // size 4 passes only if the retry measures the file again, as the first attempt saw 3 bytes.
  file_with("abcd");
  server->route("PUT", k_path, Response{.chunks = {protocol::json::serialize(stored("a.txt", 4))}});
  clock->advance(250ms);
  auto result = runtime::wait_blocking(handle);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
  EXPECT_EQ(server->requests().back().body, "abcd");
}

TEST_F(UploadTest, ClosedPoolSendsNothing) {
  file_with("abc");
  m_permits->close();
  auto [events, received] = runtime::Unbounded<UploadEvent>::channel();
  // The permit comes before everything else: with the pool closed there is neither a Started event
  // nor a request.
  EXPECT_EQ(outcome(upload("a.txt", UploadKind::File, false, events)), k_upload_interrupted);
  EXPECT_FALSE(received.try_recv().has_value());
  EXPECT_EQ(server->hits("PUT", k_path), 0u);

  // A missing file is FileIo, with the failure reported.
  fs::remove(m_folder / "local.bin");
  // The first pool stays closed, so a new one is needed to get as far as opening the file.
  m_permits = runtime::Semaphore::create(1);
  auto [events2, received2] = runtime::Unbounded<UploadEvent>::channel();
  auto result = run(upload_attachment(rt, api, upload("a.txt", UploadKind::File, false, events2)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ClientError::Kind::FileIo);
  EXPECT_EQ(received2.try_recv()->state, UploadEvent::State::Started);
  EXPECT_EQ(received2.try_recv()->state, UploadEvent::State::Failed);
}

#if !defined(_WIN32)  // Windows has no named pipes among files
// A file that grows while it is sent (a pipe measures 0 bytes and then
// delivers some) fails the attempt as Transport instead of sending a body
// other than the one announced.
TEST_F(UploadTest, AFileThatGrowsWhileSentFailsTheAttempt) {
  const fs::path pipe = m_folder / "local.bin";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for writing blocks until a reader opens it, so the writer needs its own thread
  // while the upload reads here.
  std::thread writer([pipe] {
    std::ofstream out(pipe, std::ios::binary);
    out << "late bytes";
  });
  // Size 0 agrees with the measured length, so the record check would accept this answer and the
  // failure must come from the extra bytes.
  server->route("PUT", k_path, Response{.chunks = {protocol::json::serialize(stored("a.txt", 0))}});
  auto result = run(upload_attachment(rt, api, upload("a.txt", UploadKind::File)));
  // Joined before the assertions: a failed ASSERT returns at once, and destroying a joinable
  // thread ends the program.
  writer.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ClientError::Kind::Transport);
}
#endif

// A source that ends before its announced length, or still has bytes after
// it, fails the request and never completes a body that disagrees with the
// head; the connection is dropped.
runtime::Async<std::expected<std::size_t, std::string>> serve(std::shared_ptr<std::string> source, std::string* out,
                                                              std::size_t max) {
  // Hands out at most max bytes, and 0 once the source is used up, which marks its end. The
  // coroutine keeps the source alive through its shared pointer, but out is a bare pointer that
  // the caller must keep valid until the read finishes.
  const std::size_t take = std::min(max, source->size());
  out->append(*source, 0, take);
  source->erase(0, take);
  co_return take;
}

TEST_F(UploadTest, StreamedBodyMustMatchItsLength) {
  server->route("PUT", "/stream", Response{.status = 204});
  struct Case {
    std::string name;
    std::uint64_t length;
    std::string source;
    bool ok;
  };
  // The failing sources miss the announced 70000 bytes by a single byte in either direction.
  const std::vector<Case> cases = {
      {"exact", 70000, std::string(70000, 'x'), true},
      {"shrunk", 70000, std::string(69999, 'x'), false},
      {"grown", 70000, std::string(70001, 'x'), false},
      {"empty", 0, "", true},
  };
  for (const auto& c : cases) {
    const auto before = server->hits("PUT", "/stream");
    // A copy, since serve() erases what it has handed out.
    auto source = std::make_shared<std::string>(c.source);
    PreparedRequest request(api.http, HttpMethod::Put, server->base_url() + "/stream");
    request.streamed_body(StreamedBody{.length = c.length, .read = [source](std::string& out, std::size_t max) {
                                         return serve(source, &out, max);
                                       }});
    auto result = run(session::send_no_content(std::move(request)));
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(result.error().kind(), ClientError::Kind::Transport) << c.name;
      // The short body never completed a request; the grown one was cut off
      // before its answer was read, on a connection that is now closed.
      if (c.name == "shrunk") {
        EXPECT_EQ(server->hits("PUT", "/stream"), before) << c.name;
      }
    }
  }
}

}  // namespace message_actions_upload_test
}  // namespace
}  // namespace veska::client_core
