// The batch fetch of thread activity against the loopback service: an empty
// batch, a failing thread left out, answers in completion order.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "online_support.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/message_tools/activity_batch.hpp"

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
  EXPECT_EQ((*answers)[0].entry.chat, 5U);
  EXPECT_EQ((*answers)[0].entry.revision, std::optional<std::uint64_t>(1));
  EXPECT_EQ((*answers)[1].entry.chat, 4U);
  EXPECT_EQ(fx.server->hits("GET", path(2)), 1U);
}

}  // namespace thread_activity_batch_test
}  // namespace
}  // namespace veska::desktop::chat_preview
