// A whole synchronisation run of the root view against the loopback service
// announcing the interface watch and the chat socket.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>
#include <thread>

#include "online_support.hpp"

namespace veska::desktop::chat_preview {
namespace {

using testing::ChainFixture;
using Step = veska::testing::WebSocketStep::Kind;
using Frame = veska::testing::Frame;

constexpr std::string_view k_ui_wait = "/api/v1/chat/ui/wait";
const std::string k_digest(64, 'a');

/// An interface version that passes the snapshot check, marked by `changes`.
std::string ui_update_json(int changes) {
  return R"({"version":{"changes":)" + std::to_string(changes) +
         R"(,"drafts":0,"reactions":0,"reading":0,"scheduled":0,"room_pin":null,"calls":")" + k_digest +
         R"(","voice_blocked":null,"activity":")" + k_digest + R"(","profiles":")" + k_digest +
         R"(","avatars":")" + k_digest + R"("},"activity":[]})";
}

std::string socket_update_json(int serial, int changes) {
  return R"({"serial":)" + std::to_string(serial) + R"(,"chat":{"direct":")" + k_digest + R"(","guilds":")" +
         k_digest + R"("},"ui":)" + ui_update_json(changes) + "}";
}

std::string session_target_of(const ChainFixture& fx) {
  return std::string(k_session_target_prefix) + session_key(fx.folders.installations(), fx.connection()).value();
}

std::optional<std::int64_t> applied_changes(const OnlineState& online) {
  const ChatSyncRun* run = online.chat_sync.run();
  if (run == nullptr || !run->last_snapshot) return std::nullopt;
  return run->last_snapshot->changes;
}

TEST(ChatSyncOnline, TheSocketDeliversWhileTheLongPollStepsAsideAndTheRunEndsWithItsInterest) {
  ChainFixture fx;
  fx.server->route("GET", "/api/v1/capabilities",
                   {.chunks = {testing::capabilities_json({"messages.batch_details", "chat.ui_watch", "chat.websocket"})}});
  // The socket delivers one update, then drops once the interest changed.
  fx.server->route_websocket("/api/v1/chat/socket",
                             {.steps = {{.kind = Step::AwaitMessage, .count = 1},
                                        {.frame = {Frame::Kind::Text, socket_update_json(1, 1)}},
                                        {.kind = Step::AwaitMessage, .count = 2},
                                        {.kind = Step::Drop}}});
  fx.server->route("POST", std::string(k_ui_wait), {.chunks = {ui_update_json(9)}, .stall = true});
  fx.write_last_origin_file(fx.origin());
  fx.open_online();
  fx.save_sign_in(session_target_of(fx));
  fx.begin();

  // The socket's checked update reaches the view; the long poll stays aside.
  fx.run_until([](const OnlineState& s) { return applied_changes(s) == 1; });
  EXPECT_EQ(fx.server->hits("POST", k_ui_wait), 0U);
  EXPECT_EQ(fx.server->websocket_connections(), 1U);

  // An interest change makes the socket resubscribe, and the kit drops it:
  // the long poll comes back, and its checked answer reaches the view.
  // The view's own interest changes (a person found by the people search),
  // so the upkeep that a dropped socket wakes publishes the same one.
  fx.update([](ChatPreview& view, ViewContext& cx) {
    client_core::dm::PersonMatch person;
    person.account_id = protocol::Uuid::parse("00000000-0000-0000-0000-0000000004d2").value();
    view.people_search_answers.people.emplace().push_back(std::move(person));
    view.publish_watch_interest(cx);
  });
  testing::wait_real([&] { return fx.server->hits("POST", k_ui_wait) > 0; }, "the long poll after the socket");
  fx.server->release_stalls();
  fx.run_until([](const OnlineState& s) { return applied_changes(s) == 9; });
  EXPECT_EQ(fx.server->websocket_messages(0).size(), 2U);

  // Without its interest sender the run's transports and its supervisor end,
  // and with them the interface loop.
  fx.update([](ChatPreview& view, ViewContext&) { view.online->chat_sync.run()->interest.reset(); });
  fx.run_until([](const OnlineState& s) { return s.chat_sync.run()->receive_loop.is_finished(); });
  testing::wait_real([&] { return fx.online().chat_sync.run()->supervisor.is_finished(); }, "the run's supervisor");
}

TEST(ChatSyncOnline, ASessionTheServerRevokedEndsWithItsTextAndItsSavedSignIn) {
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "the socket closes with 1008" : "the long poll answers 401");
    ChainFixture fx;
    std::vector<std::string> features = {"messages.batch_details", "chat.ui_watch"};
    if (socket) {
      features.emplace_back("chat.websocket");
      // The socket is refused at once, before it delivered anything; the
      // long poll, which follows it, never answers.
      fx.server->route_websocket("/api/v1/chat/socket",
                                 {.steps = {{.kind = Step::Close, .frame = {Frame::Kind::Close, "", 1008}}}});
      fx.server->route("POST", std::string(k_ui_wait), {.stall = true});
    } else {
      fx.server->route("POST", std::string(k_ui_wait), {.status = 401});
    }
    fx.server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
    fx.write_last_origin_file(fx.origin());
    fx.open_online();
    fx.save_sign_in(session_target_of(fx));
    fx.begin();

    // The refusal can end the session before the test sees it running: the
    // wait is for its end, and the server's hits show the running session
    // was refused. Bounded in real time: a refusal the view ignores leaves
    // nothing to wait on.
    fx.run_until([&](const OnlineState& s) {
      return s.session == nullptr && !s.sign_in_in_flight &&
             fx.store->calls(client_core::FakeCredentialStore::Operation::Remove) == 1U;
    });
    if (socket) {
      EXPECT_GE(fx.server->websocket_connections(), 1U);
    } else {
      EXPECT_GE(fx.server->hits("POST", k_ui_wait), 1U);
    }
    EXPECT_EQ(fx.online().sign_in_message, std::optional<std::string>("Сеанс завершён. Войдите снова."));
    EXPECT_FALSE(fx.online().chat_sync.running());
    auto read = fx.online().runtime->block_on(fx.store->read_credentials(session_target_of(fx)));
    ASSERT_TRUE(read && read->has_value());
    EXPECT_FALSE(read->value().has_value());
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview
