// The direct-message operations against the loopback service: the exact
// request each one sends and the answers it accepts or refuses.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/endpoint_fixture.hpp"
#include "veska/client_core/dm/dm_operations.hpp"

namespace veska::client_core {
namespace {

using namespace test;  // NOLINT: the fixture's identifiers and helpers
using DmOperations = EndpointTest;

TEST_F(DmOperations, OpenConversationRequestAndChecks) {
  const std::string path = "/api/v1/dm/conversations";
  auto op = [&] { return dm::open_conversation(api, session(), dm::ConversationTarget::username(" Bob ")); };
  EXPECT_EQ(answer("POST", path, conversation_json("bob"), op()), "ok");
  const RecordedRequest request = last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, path);
  EXPECT_EQ(request.body, R"({"username":" Bob "})");
  EXPECT_EQ(header(request, "authorization"), "Bearer test-token");
  EXPECT_EQ(header(request, "content-type"), "application/json");

  EXPECT_EQ(answer("POST", path, conversation_json("bob2"), op()), dm::k_bad_history_answer);
  EXPECT_EQ(answer("POST", path, padded(conversation_json("bob"), 2048), op()), "ok");
  EXPECT_EQ(answer("POST", path, padded(conversation_json("bob"), 2049), op()), "Ответ превышает допустимый размер");
  EXPECT_EQ(answer("POST", path, conversation_json("bob", k_other),
                   dm::open_conversation(api, session(), dm::ConversationTarget::id(k_peer))),
            dm::k_bad_history_answer);
}

TEST_F(DmOperations, ListConversationsQuery) {
  const std::string path = "/api/v1/dm/conversations";
  EXPECT_EQ(answer("GET", path, R"({"conversations":[]})", dm::list_conversations(api, session(), std::nullopt)), "ok");
  EXPECT_EQ(last().target, path);
  const std::string row = R"({"conversation":)" + conversation_json("bob") +
                          R"(,"last_position":"51","last_message_id":")" + k_msg.to_string() +
                          R"(","preview":"hi","updated_at_ms":0})";
  EXPECT_EQ(answer("GET", path, R"({"conversations":[)" + row + "]}", dm::list_conversations(api, session(), pos(52))),
            "ok");
  EXPECT_EQ(last().target, path + "?before=52");
  EXPECT_EQ(answer("GET", path, R"({"conversations":[)" + row + "]}", dm::list_conversations(api, session(), pos(51))),
            dm::k_bad_history_answer);
  EXPECT_EQ(answer("GET", path, R"({"conversations":[)" + row + R"(],"next_before":"51"})",
                   dm::list_conversations(api, session(), std::nullopt)),
            dm::k_bad_history_answer);
}

TEST_F(DmOperations, SendMessageCarriesTheSameIdempotencyKey) {
  const std::string path = "/api/v1/dm/conversations/" + k_key.to_string() + "/messages";
  auto prepared = dm::prepare_message(session(), k_key, k_msg, "hi", std::nullopt, {});
  ASSERT_TRUE(prepared);
  // A first attempt lost in transit and a repeat: both carry the client message id.
  server->route("POST", path, Response{.status = 500});
  EXPECT_EQ(outcome(run(dm::send_message(api, session(), *prepared))), "Сервер вернул HTTP 500 Internal Server Error");
  EXPECT_EQ(answer("POST", path, direct_message_json(7, "hi"), dm::send_message(api, session(), *prepared)), "ok");
  const auto requests = api_requests();
  ASSERT_EQ(requests.size(), 2U);
  for (const auto& request : requests) {
    EXPECT_EQ(header(request, "x-idempotency-key"), k_msg.to_string());
    EXPECT_EQ(request.body, R"({"content":"hi"})");
  }
  EXPECT_EQ(answer("POST", path, direct_message_json(7, "hi", k_peer), dm::send_message(api, session(), *prepared)),
            dm::k_bad_history_answer);
  EXPECT_EQ(answer("POST", path, direct_message_json(0, "hi"), dm::send_message(api, session(), *prepared)),
            dm::k_bad_history_answer);

  // Prepared under another account: refused before anything is sent.
  session::IssuedSession issued;
  issued.token = Secret(std::string("other-token"));
  issued.identity.account_id = k_peer;
  issued.identity.authority_id = connection().info.installation_id;
  issued.identity.installation_id = connection().info.installation_id;
  issued.identity.session_id = k_other;
  const session::Session other = session::attach_session(connection(), std::move(issued)).value();
  const std::size_t before = api_requests().size();
  EXPECT_EQ(outcome(run(dm::send_message(api, other, *prepared))),
            "По этому адресу изменились установка или источник аккаунтов");
  EXPECT_EQ(api_requests().size(), before);

  EXPECT_EQ(outcome(dm::prepare_message(session(), DmKey::create(k_peer, k_other).value(), k_msg, "hi", {}, {})),
            dm::k_bad_dialog_or_text);
}

TEST_F(DmOperations, HistoryRequestAndForeignDialog) {
  const std::string path = "/api/v1/dm/conversations/" + k_key.to_string() + "/messages";
  EXPECT_EQ(answer("GET", path, R"({"messages":[)" + direct_message_json(9, "a", k_peer) + "]}",
                   dm::fetch_history(api, session(), k_key, pos(10), dm::Peek::Yes)),
            "ok");
  EXPECT_EQ(last().target, path + "?peek=true&before=10");
  EXPECT_EQ(answer("GET", path, R"({"messages":[)" + direct_message_json(10, "a") + "]}",
                   dm::fetch_history(api, session(), k_key, pos(10), dm::Peek::No)),
            dm::k_bad_history_answer);
  const std::size_t before = api_requests().size();
  EXPECT_EQ(outcome(run(dm::fetch_history(api, session(), DmKey::create(k_peer, k_other).value(), std::nullopt,
                                          dm::Peek::No))),
            dm::k_foreign_dialog);
  EXPECT_EQ(api_requests().size(), before);
}

}  // namespace
}  // namespace veska::client_core
