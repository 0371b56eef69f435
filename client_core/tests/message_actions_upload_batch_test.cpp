// Batches of attachment uploads against the kit's file route: at most three
// uploads in flight, every job awaited after a failure, the first failure
// reported, a cancelled job reported as a failed upload, and the progress
// channel closed once the last job has sent its final report.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/message_actions/upload.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::client_core::test {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace message_actions_upload_batch_test {

namespace fs = std::filesystem;
using namespace message_actions;
using namespace std::chrono_literals;
using veska::testing::ChatFault;
using veska::testing::FakeChatService;

using Events = runtime::Unbounded<UploadEvent>;

std::string file_id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

/// Every report waiting on `receiver`; `closed` tells whether the channel
/// has ended (every sender gone and nothing left).
std::vector<UploadEvent> drain(Events::Receiver& receiver, bool& closed) {
  std::vector<UploadEvent> out;
  for (;;) {
    auto next = receiver.recv().poll(runtime::Waker{});
    if (!next) {
      closed = false;
      return out;
    }
    if (!*next) {
      closed = true;
      return out;
    }
    out.push_back(**next);
  }
}

/// The most uploads between a Started and its final report at any point of
/// the reports' order. The reports go out while the job holds its permit,
/// so this never exceeds the permits held at once.
std::size_t most_in_flight(const std::vector<UploadEvent>& events) {
  std::size_t now = 0;
  std::size_t most = 0;
  for (const auto& event : events) {
    if (event.state == UploadEvent::State::Started) {
      most = std::max(most, ++now);
    } else if (now > 0) {
      --now;
    }
  }
  return most;
}

class UploadBatchTest : public LoopbackFixture {
 protected:
  UploadBatchTest() : chats(*server, std::string(k_account)) {}

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_folder = veska::testing::make_temp_folder(std::string("veska-upload-batch-") + info->name() + "-");
  }
  void TearDown() override { fs::remove_all(m_folder); }

  /// Jobs for files `first`…`first + count - 1`; file n holds
  /// (n % 100) * 1000 + 1 bytes of its own.
  std::vector<UploadJob> jobs(int count, int first = 1) {
    std::vector<UploadJob> out;
    for (int n = first; n < first + count; ++n) {
      const std::string content = contents(n);
      const fs::path path = m_folder / ("file-" + std::to_string(n));
      std::ofstream(path, std::ios::binary) << content;
      out.push_back(UploadJob{.attachment_id = Uuid::parse(file_id(n)).value(),
                              .local_path = path,
                              .upload_name = "файл " + std::to_string(n) + ".txt"});
    }
    return out;
  }

  static std::string contents(int n) {
    std::string out(static_cast<std::size_t>(n % 100) * 1000 + 1, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(n)) % 26);
    return out;
  }

  /// Waits until exactly `count` uploads are held by the kit.
  void wait_for_held(std::size_t count) {
    veska::testing::require(clock->wait_until([&] { return chats.held_uploads().size() == count; }));
  }

  runtime::JoinHandle<std::expected<void, ClientError>> start(std::vector<UploadJob> batch, Events::Sender events) {
    return rt.spawn(upload_attachments(rt, api, session(), std::move(batch), std::move(events)));
  }

  /// The batch's result, waited for a few real seconds at most.
  std::expected<void, ClientError> result_of(runtime::JoinHandle<std::expected<void, ClientError>>& handle) {
    veska::testing::require(clock->wait_until([&] { return handle.is_finished(); }));
    auto outcome = runtime::wait_blocking(handle);
    if (!outcome) throw veska::testing::WaitGaveUp("the batch task did not finish");
    return std::move(*outcome);
  }

  FakeChatService chats;
  fs::path m_folder;
};

TEST_F(UploadBatchTest, TenFilesNeverMoreThanThreeInFlight) {
  chats.hold_uploads(true);
  auto [sender, receiver] = Events::channel();
  auto handle = start(jobs(10), std::move(sender));
  // Release one held upload at a time, alternating the oldest and the
  // newest, so that jobs end in an order of their own.
  for (std::size_t released = 0; released < 10; ++released) {
    wait_for_held(std::min<std::size_t>(3, 10 - released));
    const auto held = chats.held_uploads();
    ASSERT_TRUE(chats.release_upload(released % 2 == 0 ? held.front() : held.back()));
  }
  ASSERT_TRUE(result_of(handle).has_value());
  EXPECT_EQ(chats.most_uploads_held(), 3u);

  const auto stored = chats.uploads();
  ASSERT_EQ(stored.size(), 10u);
  std::map<std::string, std::string> bodies;
  for (const auto& upload : stored) bodies[upload.id] = upload.body;
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(bodies[file_id(n)], contents(n)) << n;
  std::map<std::string, std::string> names;
  for (const auto& upload : stored) names[upload.id] = upload.name;
  EXPECT_EQ(names[file_id(10)], "файл 10.txt");

  bool closed = false;
  const auto events = drain(receiver, closed);
  EXPECT_TRUE(closed) << "the batch's copy of the sender outlived it";
  ASSERT_EQ(events.size(), 20u);
  EXPECT_EQ(most_in_flight(events), 3u);
  std::map<std::string, std::vector<UploadEvent::State>> per_file;
  for (const auto& event : events) per_file[event.attachment_id.to_string()].push_back(event.state);
  for (const auto& [id, states] : per_file) {
    EXPECT_EQ(states, (std::vector{UploadEvent::State::Started, UploadEvent::State::Finished})) << id;
  }
}

// The second of three fails while the others are in flight: the batch still
// awaits the third (whose final report then reaches the channel) and reports
// the second's failure, not the third's later one.
TEST_F(UploadBatchTest, FirstFailureWinsAfterEveryJobIsAwaited) {
  chats.hold_uploads(true);
  auto [sender, receiver] = Events::channel();
  auto handle = start(jobs(3), std::move(sender));
  wait_for_held(3);
  ASSERT_TRUE(chats.release_upload(file_id(2), 413));
  ASSERT_TRUE(chats.release_upload(file_id(1)));
  // The first two have ended (their final reports are out) before the
  // third's later failure is answered.
  std::vector<UploadEvent> events;
  bool closed = false;
  veska::testing::require(clock->wait_until([&] {
    for (auto& event : drain(receiver, closed)) events.push_back(event);
    return std::count_if(events.begin(), events.end(),
                         [](const auto& e) { return e.state != UploadEvent::State::Started; }) == 2;
  }));
  EXPECT_FALSE(handle.is_finished());
  ASSERT_TRUE(chats.release_upload(file_id(3), 500));

  const auto result = result_of(handle);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ClientError::Kind::Status);
  EXPECT_EQ(result.error().status_code(), 413);
  for (auto& event : drain(receiver, closed)) events.push_back(event);
  EXPECT_TRUE(closed);
  std::map<std::string, UploadEvent::State> last;
  for (const auto& event : events) last[event.attachment_id.to_string()] = event.state;
  EXPECT_EQ(last[file_id(1)], UploadEvent::State::Finished);
  EXPECT_EQ(last[file_id(2)], UploadEvent::State::Failed);
  EXPECT_EQ(last[file_id(3)], UploadEvent::State::Failed);
  ASSERT_EQ(chats.uploads().size(), 1u);
  EXPECT_EQ(chats.uploads().front().id, file_id(1));
}

TEST_F(UploadBatchTest, EmptyListSucceedsAtOnceAndClosesTheChannel) {
  auto [sender, receiver] = Events::channel();
  EXPECT_TRUE(run(upload_attachments(rt, api, session(), {}, std::move(sender))).has_value());
  bool closed = false;
  EXPECT_TRUE(drain(receiver, closed).empty());
  EXPECT_TRUE(closed);
  EXPECT_EQ(chats.upload_requests(), 0u);
}

// Jobs that end without an outcome of their own (here: dropped by their
// runtime while their uploads are in flight) count as a failed upload; the
// channel closes with them.
TEST_F(UploadBatchTest, CancelledJobIsAFailedUpload) {
  chats.hold_uploads(true);
  std::optional<runtime::Runtime> jobs_runtime(
      std::in_place, runtime::RuntimeOptions{.name = "test-jobs", .workers = 2, .blocking_threads = 2, .clock = clock});
  auto [sender, receiver] = Events::channel();
  auto handle = rt.spawn(upload_attachments(*jobs_runtime, api, session(), jobs(4), std::move(sender)));
  wait_for_held(3);
  jobs_runtime.reset();

  const auto result = result_of(handle);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ClientError::Kind::Incompatible);
  EXPECT_EQ(result.error().text(), k_upload_job_failed);
  veska::testing::require(clock->wait_until([&] {
    bool closed = false;
    (void)drain(receiver, closed);
    return closed;
  }));
}

runtime::Async<std::expected<void, ClientError>> job_that_throws() {
  co_await runtime::yield_now();
  throw std::runtime_error("сбой задачи");
}

/// Succeeds once the test sends on `gate`, and says so in `done`.
runtime::Async<std::expected<void, ClientError>> job_held_by(std::shared_ptr<Events::Receiver> gate,
                                                             std::shared_ptr<std::atomic<bool>> done) {
  (void)co_await runtime::wait(gate->recv());
  done->store(true);
  co_return std::expected<void, ClientError>{};
}

// A job that throws is a failed upload; the job still running is awaited
// (the batch does not end before it) and the thrown one's failure wins.
TEST_F(UploadBatchTest, ThrowingJobIsAFailedUploadAndTheOthersStillEnd) {
  auto [gate_sender, gate] = Events::channel();
  auto held = std::make_shared<Events::Receiver>(std::move(gate));
  auto done = std::make_shared<std::atomic<bool>>(false);
  runtime::JoinSet<std::expected<void, ClientError>> set(rt);
  set.spawn(job_that_throws());
  set.spawn(job_held_by(held, done));
  auto handle = rt.spawn(await_upload_jobs(std::move(set)));
  EXPECT_FALSE(handle.is_finished());
  ASSERT_TRUE(gate_sender.send(UploadEvent{}).has_value());
  const auto result = result_of(handle);
  EXPECT_TRUE(done->load());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ClientError::Kind::Incompatible);
  EXPECT_EQ(result.error().text(), k_upload_job_failed);
}

// The kit's scripted "wait" (HTTP 429) is waited out on the runtime's clock
// and the file stored by the next attempt.
TEST_F(UploadBatchTest, ServiceAskingToWaitIsRetried) {
  chats.fail_uploads(ChatFault{.kind = ChatFault::Kind::Status, .status = 429, .times = 2});
  auto [sender, receiver] = Events::channel();
  auto handle = start(jobs(1), std::move(sender));
  veska::testing::require(clock->wait_until([&] { return chats.upload_requests() == 1; }));
  veska::testing::require(clock->wait_for_next_in(250ms));
  clock->advance(250ms);
  veska::testing::require(clock->wait_for_next_in(600ms));
  clock->advance(600ms);
  ASSERT_TRUE(result_of(handle).has_value());
  EXPECT_EQ(chats.upload_requests(), 3u);
  ASSERT_EQ(chats.uploads().size(), 1u);
  EXPECT_EQ(chats.uploads().front().body, contents(1));
}

// Batches whose uploads end one by one at random (some refused) while the
// progress receiver is dropped at a random report, with every core busy:
// never more than three uploads in flight, every batch ends with the first
// failure or success, and a receiver kept to the end sees every report and
// then the channel closed.
class UploadBatchStress : public UploadBatchTest {};

TEST_F(UploadBatchStress, ReceiverDroppedAtRandomReports) {
  veska::testing::BusyCores busy;
  std::mt19937 random(53);
  chats.hold_uploads(true);
  constexpr int k_rounds = 100;
  for (int round = 0; round < k_rounds; ++round) {
    SCOPED_TRACE(round);
    const int count = 2 + round % 7;
    auto [sender, receiver] = Events::channel();
    std::optional<Events::Receiver> reports(std::move(receiver));
    // Past the last report in some rounds: the receiver is kept to the end.
    const std::size_t drop_at = random() % (2 * static_cast<std::size_t>(count) + 3);
    std::vector<UploadEvent> seen;
    const auto read_reports = [&] {
      if (!reports) return;
      bool closed = false;
      for (auto& event : drain(*reports, closed)) seen.push_back(event);
      if (seen.size() >= drop_at) reports.reset();
    };
    if (drop_at == 0) reports.reset();
    auto handle = start(jobs(count, round * 100 + 1), std::move(sender));
    bool refused = false;
    for (int released = 0; released < count; ++released) {
      veska::testing::require(clock->wait_until([&] { return !chats.held_uploads().empty(); }));
      const auto held = chats.held_uploads();
      ASSERT_LE(held.size(), 3u);
      const bool refuse = random() % 5 == 0;
      refused = refused || refuse;
      ASSERT_TRUE(chats.release_upload(held[random() % held.size()], refuse ? std::optional(500) : std::nullopt));
      read_reports();
    }
    const auto result = result_of(handle);
    EXPECT_EQ(result.has_value(), !refused);
    if (!result) {
      EXPECT_EQ(result.error().status_code(), 500);
    }
    if (reports) {
      veska::testing::require(clock->wait_until([&] {
        bool closed = false;
        for (auto& event : drain(*reports, closed)) seen.push_back(event);
        return closed;
      }));
      EXPECT_EQ(seen.size(), 2 * static_cast<std::size_t>(count));
    }
    EXPECT_LE(most_in_flight(seen), 3u);
  }
  EXPECT_LE(chats.most_uploads_held(), 3u);
}

}  // namespace message_actions_upload_batch_test
}  // namespace
}  // namespace veska::client_core::test
