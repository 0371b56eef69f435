// The batch fetch of thread activity against the loopback service: an empty
// batch, a failing thread left out, answers in completion order; a batch
// dropped mid-flight under busy cores takes every sub-task down with it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "online_support.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/message_tools/activity_batch.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace thread_activity_batch_test {

using namespace std::chrono_literals;
using client_core::message_actions::ForwardThread;
using testing::ChainFixture;

const protocol::Uuid k_peers[] = {protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000001").value(),
                                  protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000002").value(),
                                  protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000003").value()};

std::shared_ptr<const client_core::session::Session> session_at(const client_core::Connection& connection) {
  client_core::session::IssuedSession issued;
  issued.token = veska::Secret("token");
  issued.identity = client_core::session::Identity{protocol::Uuid::parse(testing::k_account).value(),
                                                   connection.info.installation_id, connection.info.installation_id,
                                                   protocol::Uuid::parse(testing::k_session_id).value(), 100};
  return std::make_shared<const client_core::session::Session>(
      client_core::session::attach_session(connection, std::move(issued)).value());
}

TEST(ActivityBatch, FailedThreadsAreLeftOutAndAnswersComeInCompletionOrder) {
  ChainFixture fx;
  fx.open_online();
  const auto session = session_at(fx.connection());
  const protocol::Uuid own = session->account_id();
  std::vector<ActivityBatchThread> threads;
  for (std::size_t i = 0; i < 3; ++i) {
    const ForwardThread thread = ForwardThread::dm(protocol::DmKey::create(own, k_peers[i]).value());
    threads.push_back({thread, i + 4, i, ChatServerContext{fx.online().http_client, session, ChatTarget{own, k_peers[i]}}});
  }
  const auto path = [&](std::size_t i) {
    return client_core::message_actions::thread_path(threads[i].thread) + "/activity";
  };
  const std::string page = R"({"peers":[]})";
  // The first thread answers late, the second at once, the third fails.
  fx.server->route("GET", path(0), {.chunks = {page}, .delay = 300ms});
  fx.server->route("GET", path(1), {.chunks = {page}});
  fx.server->route("GET", path(2), {.status = 404});

  auto& rt = *fx.online().runtime;
  EXPECT_TRUE(rt.block_on(fetch_thread_activities({})).value().empty());
  const auto answers = rt.block_on(fetch_thread_activities(threads));
  ASSERT_TRUE(answers.has_value());
  ASSERT_EQ(answers->size(), 2U);
  EXPECT_EQ((*answers)[0].chat, 5U);
  EXPECT_EQ((*answers)[0].revision, std::optional<std::uint64_t>(1));
  EXPECT_EQ((*answers)[1].chat, 4U);
  EXPECT_EQ(fx.server->hits("GET", path(2)), 1U);
}

TEST(ActivityBatch, StressABatchDroppedMidFlightLeavesNoSubTaskRunning) {
  ChainFixture fx;
  fx.open_online();
  const auto session = session_at(fx.connection());
  const protocol::Uuid own = session->account_id();
  // Eight threads: the even ones are held by the service until the end, the
  // odd ones answer at once.
  std::vector<ActivityBatchThread> threads;
  std::vector<std::string> held_paths;
  for (std::uint8_t i = 0; i < 8; ++i) {
    std::string text = "cccccccc-dddd-4eee-8fff-00000000010" + std::to_string(i);
    const protocol::Uuid peer = protocol::Uuid::parse(text).value();
    const ForwardThread thread = ForwardThread::dm(protocol::DmKey::create(own, peer).value());
    threads.push_back({thread, i, i, ChatServerContext{fx.online().http_client, session, ChatTarget{own, peer}}});
    const std::string path = client_core::message_actions::thread_path(thread) + "/activity";
    if (i % 2 == 0) {
      fx.server->route("GET", path, {.chunks = {R"({"peers":[]})"}, .stall = true});
      held_paths.push_back(path);
    } else {
      fx.server->route("GET", path, {.chunks = {R"({"peers":[]})"}});
    }
  }
  const auto held_requests = [&] {
    std::size_t count = 0;
    for (const std::string& path : held_paths) count += fx.server->hits("GET", path);
    return count;
  };
  // Our list holds the session once per thread, and so does each batch's
  // copy until every sub-task holding an entry is gone.
  const long at_rest = session.use_count();
  auto& rt = *fx.online().runtime;
  veska::testing::BusyCores busy;
  for (std::size_t round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = held_requests();
    auto batch = rt.spawn(fetch_thread_activities(threads));
    // Dropped at once, or once one to four held requests are in flight.
    if (round % 5 != 0) {
      const std::size_t in_flight = round % 4 + 1;
      testing::wait_real([&] { return held_requests() >= before + in_flight; }, "held requests in flight");
    }
    batch.abort();
    testing::wait_real([&] { return batch.is_finished(); }, "the dropped batch's end");
    testing::wait_real([&] { return session.use_count() == at_rest; }, "every sub-task gone");
  }
  EXPECT_EQ(session.use_count(), at_rest);
}

}  // namespace thread_activity_batch_test
}  // namespace
}  // namespace veska::desktop::chat_preview
