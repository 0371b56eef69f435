// The online start chain against the loopback service: from the last origin
// to chat synchronisation, and every way the resume can end.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::FakeCredentialStore;
using testing::ChainFixture;

constexpr std::string_view k_session = "/api/v1/session";
constexpr std::string_view k_instance = "/api/v1/instance";

/// The credential name the binding will compute for the fixture's service.
std::string session_target_of(const ChainFixture& fx) {
  return std::string(k_session_target_prefix) +
         session_key(fx.folders.installations(), fx.connection()).value();
}

TEST(OnlineChain, SavedSignInIsRestoredAndChatSyncStarts) {
  // Without batch details the features answer records nothing and starts
  // nothing; the desktop activity exchange's own feature snapshot still
  // starts chat synchronisation, with the socket it lists.
  const struct {
    const char* name;
    std::vector<std::string> features;
    bool batch;
    ChatSocket socket;
  } cases[] = {
      {"no socket", {"messages.batch_details", "chat.ui_watch"}, true, ChatSocket::Off},
      {"socket", {"messages.batch_details", "chat.ui_watch", "chat.websocket"}, true, ChatSocket::On},
      {"no batch details", {"chat.ui_watch", "chat.websocket"}, false, ChatSocket::On},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainFixture fx;
    fx.server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(c.features)}});
    fx.write_last_origin_file(fx.origin());
    fx.open_online();
    fx.save_sign_in(session_target_of(fx));
    fx.begin();
    // The last origin, the binding, the restore, the session's files, the
    // account preferences, the conversation list, the features, the blocked
    // accounts and the drafts list; other session-start answers may come in
    // between, so where the features start chat synchronisation the wait
    // also waits for that.
    // The upkeep's first desktop activity exchange may start chat
    // synchronisation before the features answer, or after it: the wait is
    // for the exchange's result and, with batch details, the features too.
    fx.run_until([&](const OnlineState& s) {
      return s.session != nullptr && s.results_handled >= 9 && fx.read().activity.results_applied >= 1 &&
             s.chat_sync.running() &&
             (!c.batch || fx.read().message_tools->capability_sets.batch_details.size() != 0);
    });
    const OnlineState& online = fx.online();
    EXPECT_EQ(online.session_epoch, 1U);
    EXPECT_EQ(online.sign_in_message, std::nullopt);
    EXPECT_FALSE(online.sign_in_in_flight);
    EXPECT_FALSE(online.binding_retry);
    EXPECT_EQ(online.server_origin, fx.origin());
    EXPECT_EQ(fx.store->calls(FakeCredentialStore::Operation::Read), 1U);
    EXPECT_EQ(fx.server->hits("GET", k_session), 1U);
    const ChatSyncRun* run = online.chat_sync.run();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->socket, c.socket == ChatSocket::On);
    EXPECT_TRUE(run->interest.has_value());
    EXPECT_TRUE(run->supervisor.valid());
    EXPECT_EQ(fx.read().message_tools->capability_sets.batch_details.size(), c.batch ? 1U : 0U);
  }
}

TEST(OnlineChain, ChatSyncRestartsOnlyToAddTheSocket) {
  const struct {
    const char* name;
    ChatSocket running;
    ChatSocket asked;
    bool replaced;
  } cases[] = {
      {"socket added", ChatSocket::Off, ChatSocket::On, true},
      {"socketless run stays", ChatSocket::Off, ChatSocket::Off, false},
      {"socket run never restarts", ChatSocket::On, ChatSocket::On, false},
      {"socket never removed", ChatSocket::On, ChatSocket::Off, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainFixture fx;
    std::vector<std::string> features = {"messages.batch_details", "chat.ui_watch"};
    if (c.running == ChatSocket::On) features.emplace_back("chat.websocket");
    fx.server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
    fx.write_last_origin_file(fx.origin());
    fx.open_online();
    fx.save_sign_in(session_target_of(fx));
    fx.begin();
    fx.run_until([](const OnlineState& s) { return s.chat_sync.running(); });
    // A mark tells the runs apart: a new run starts with an empty stale set.
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      online::mark_sync_area_stale(view, cx, SyncArea::Drafts);
      online::start_chat_sync(view, cx, c.asked);
    });
    const ChatSyncRun* after = fx.online().chat_sync.run();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->stale_areas.empty(), c.replaced);
    EXPECT_EQ(after->stale_areas_due.has_value(), !c.replaced);
    EXPECT_EQ(after->socket, c.replaced || c.running == ChatSocket::On);
  }
}

TEST(OnlineChain, NothingSavedShowsTheSignInScreen) {
  ChainFixture fx;
  fx.write_last_origin_file(fx.origin());
  fx.open_online();
  fx.begin();
  fx.run_until([](const OnlineState& s) { return s.session_epoch == 1; });
  const OnlineState& online = fx.online();
  EXPECT_EQ(online.sign_in_message, std::nullopt);
  EXPECT_FALSE(online.sign_in_in_flight);
  EXPECT_FALSE(online.binding_retry);
  EXPECT_TRUE(online.bound_installation.has_value());
  EXPECT_EQ(fx.server->hits("GET", k_session), 0U);
  EXPECT_FALSE(online.chat_sync.running());
}

TEST(OnlineChain, TheCommandLinesServerComesBeforeTheLastOrigin) {
  ChainFixture fx;
  // Nothing listens on the discard port: binding the recorded origin fails.
  fx.write_last_origin_file("http://127.0.0.1:9/");
  fx.open_online();
  fx.update([&](ChatPreview& view, ViewContext&) { view.online->server_override = fx.origin(); });
  fx.begin();
  fx.run_until([](const OnlineState& s) { return s.session_epoch == 1; });
  EXPECT_EQ(fx.online().server_origin, fx.origin());
  EXPECT_TRUE(fx.online().bound_installation.has_value());
}

TEST(OnlineChain, RefusedSessionEndsOrRetries) {
  const struct {
    const char* name;
    veska::testing::Response answer;
    std::optional<std::string_view> message;  // none: the reconnect notice
    std::size_t removals;
    bool removal_fails = false;
  } cases[] = {
      {"400", {.status = 400}, std::nullopt, 0},
      {"401", {.status = 401}, "Сеанс завершён. Войдите снова.", 1},
      {"another session", {.chunks = {testing::identity_json(101, "99999999-8888-4777-8666-000000000001")}},
       "По этому адресу изменилась установка.", 1},
#if defined(_WIN32)
      {"401, removal fails", {.status = 401}, "Сеанс завершён. Не удалось удалить сохранённый вход из Windows.", 1,
       true},
#else
      {"401, removal fails", {.status = 401}, "Сеанс завершён. Не удалось удалить сохранённый вход из связки ключей.",
       1, true},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainFixture fx;
    fx.server->route("GET", "/api/v1/session", c.answer);
    fx.write_last_origin_file(fx.origin());
    fx.open_online();
    fx.save_sign_in(session_target_of(fx));
    if (c.removal_fails) fx.store->set_fault(FakeCredentialStore::Operation::Remove, "locked");
    fx.begin();
    if (c.message) {
      // The removal's result comes back after the return to sign-in.
      fx.run_until([](const OnlineState& s) { return s.session_epoch == 1 && !s.sign_in_in_flight; });
      EXPECT_EQ(fx.online().sign_in_message, std::optional<std::string>(*c.message));
    } else {
      fx.run_until([](const OnlineState& s) { return s.sign_in_message.has_value(); });
      EXPECT_EQ(fx.online().sign_in_message, std::optional<std::string>(k_reconnect_notice));
      EXPECT_TRUE(fx.online().binding_retry);
      EXPECT_EQ(fx.online().session_epoch, 0U);
    }
    EXPECT_EQ(fx.online().session, nullptr);
    EXPECT_EQ(fx.store->calls(FakeCredentialStore::Operation::Remove), c.removals);
  }
}

TEST(OnlineChain, UnreachableServerWithARecordRebindsEveryFiveSeconds) {
  ChainFixture fx;
  fx.write_last_origin_file(fx.origin());
  // A record makes the binding a reconnect; the server then answers 503.
  std::filesystem::create_directories(fx.folders.installations());
  ASSERT_TRUE(save_installation_record(installation_file_path(fx.folders.installations(), fx.origin()), fx.origin(),
                                       fx.connection())
                  .has_value());
  fx.server->route("GET", "/api/v1/instance", {.status = 503});
  fx.open_online();
  fx.begin();
  auto failed_bindings = [&](std::size_t count) {
    fx.run_until([&](const OnlineState& s) {
      return fx.server->hits("GET", k_instance) == count && !s.sign_in_in_flight && s.sign_in_message.has_value();
    });
    EXPECT_EQ(fx.online().sign_in_message, std::optional<std::string>(k_reconnect_notice));
    EXPECT_TRUE(fx.online().binding_retry);
  };
  failed_bindings(1);
  fx.platform->advance_clock(std::chrono::seconds(3));
  EXPECT_FALSE(fx.online().sign_in_in_flight);
  // The user submits: a binding at once, and the pending retry is cancelled.
  fx.update([](ChatPreview& view, ViewContext& cx) { online::start_installation_binding(view, cx, true); });
  failed_bindings(2);
  fx.platform->advance_clock(std::chrono::seconds(2));
  EXPECT_FALSE(fx.online().sign_in_in_flight);
  EXPECT_EQ(fx.server->hits("GET", k_instance), 2U);
  // The retry binds once, 5 s after the user's binding failed (its result
  // may already be back when the clock has moved).
  fx.platform->advance_clock(std::chrono::seconds(3));
  failed_bindings(3);
  // The server comes back: the next retry binds and finds nothing saved.
  fx.server->route("GET", "/api/v1/instance", {.chunks = {testing::instance_json()}});
  fx.platform->advance_clock(std::chrono::seconds(5));
  fx.run_until([](const OnlineState& s) { return s.session_epoch == 1; });
  EXPECT_EQ(fx.online().sign_in_message, std::nullopt);
  EXPECT_FALSE(fx.online().binding_retry);
}

TEST(OnlineChain, ASavedSignInOfASessionSignedOutIsSettledAndNeverInstalled) {
  // The program ended right after a sign-out had marked the session ended
  // but before its credential was removed; the server still knows it.
  ChainFixture fx;
  fx.write_last_origin_file(fx.origin());
  fx.open_online();
  fx.save_sign_in(session_target_of(fx));
  const auto account_folder =
      fx.folders.installations() / "accounts" / session_key(fx.folders.installations(), fx.connection()).value();
  std::filesystem::create_directories(account_folder);
  std::ofstream(account_folder / std::string(testing::k_session_id)) << '\0';
  fx.begin();
  fx.run_until([](const OnlineState& s) { return s.session_epoch == 1 && !s.sign_in_in_flight; });
  EXPECT_EQ(fx.online().session, nullptr);
  EXPECT_EQ(fx.online().sign_in_message, std::nullopt);
  EXPECT_EQ(fx.store->calls(FakeCredentialStore::Operation::Remove), 1U);
  auto read = fx.online().runtime->block_on(fx.store->read_credentials(session_target_of(fx)));
  ASSERT_TRUE(read && read->has_value());
  EXPECT_FALSE(read->value().has_value());
}

TEST(OnlineChain, ARefusedServerShowsOnlyTheRussianText) {
  ChainFixture fx;
  // Nothing listens on the discard port.
  fx.write_last_origin_file("http://127.0.0.1:9/");
  fx.open_online();
  fx.begin();
  fx.run_until([](const OnlineState& s) { return s.sign_in_message.has_value() && !s.sign_in_in_flight; });
  EXPECT_EQ(fx.online().sign_in_message, std::optional<std::string>("Ошибка подключения к Veska"));
}

TEST(OnlineChain, FirstStartUnreachableShowsTheErrorWithoutRetry) {
  ChainFixture fx;
  fx.write_last_origin_file(fx.origin());
  fx.server->route("GET", "/api/v1/instance", {.status = 503});
  fx.open_online();
  fx.begin();
  fx.run_until([](const OnlineState& s) { return s.sign_in_message.has_value() && !s.sign_in_in_flight; });
  const OnlineState& online = fx.online();
  EXPECT_NE(online.sign_in_message, std::optional<std::string>(k_reconnect_notice));
  EXPECT_EQ(online.sign_in_message, client_core::ClientError::status(503).text());
  EXPECT_FALSE(online.binding_retry);
  EXPECT_FALSE(online.bound_installation.has_value());
  EXPECT_FALSE(online.sign_in_task.is_spawned());
}

TEST(OnlineChain, LateRestoreAfterAFailedBindingIsDropped) {
  ChainFixture fx;
  fx.server->route("GET", "/api/v1/session", {.stall = true});
  fx.write_last_origin_file(fx.origin());
  fx.open_online();
  fx.save_sign_in(session_target_of(fx));
  fx.begin();
  // The restore's request reaches the server and waits there; the interface
  // has nothing to do meanwhile.
  fx.run_until([](const OnlineState& s) { return s.bound_installation.has_value(); });
  testing::wait_real([&] { return fx.server->hits("GET", k_session) > 0; }, "the restore at the server");
  // A new binding of an address that does not parse fails at once and
  // clears the bound installation; the restore is still waiting.
  fx.update([](ChatPreview& view, ViewContext& cx) {
    view.online->server_origin = "not an address";
    online::start_installation_binding(view, cx, false);
  });
  fx.run_until([](const OnlineState& s) { return !s.bound_installation && !s.sign_in_in_flight; });
  const std::uint64_t handled = fx.online().results_handled;
  fx.server->release_stalls();
  fx.run_until([&](const OnlineState& s) { return s.results_handled > handled; });
  const OnlineState& online = fx.online();
  EXPECT_EQ(online.session, nullptr);
  EXPECT_EQ(online.session_epoch, 0U);
  EXPECT_EQ(online.sign_in_message, client_core::ClientError::origin().text());
}

TEST(OnlineChain, ReturnToSignInEndsTheSessionsChannels) {
  ChainFixture fx;
  fx.server->route("GET", "/api/v1/capabilities",
                   {.chunks = {testing::capabilities_json({"messages.batch_details", "chat.ui_watch", "chat.websocket"})}});
  fx.write_last_origin_file(fx.origin());
  fx.open_online();
  fx.save_sign_in(session_target_of(fx));
  fx.begin();
  fx.run_until([](const OnlineState& s) { return s.chat_sync.running(); });
  auto session_rx = fx.online().session_cancel->subscribe();
  auto socket_sender = *fx.online().socket_chat_version;
  socket_sender.send(client_core::chat_sync::SocketChatVersion::pending());
  fx.update([](ChatPreview& view, ViewContext& cx) { online::return_to_sign_in(view, cx, std::string("Выход")); });
  const OnlineState& online = fx.online();
  EXPECT_FALSE(online.chat_sync.running());
  EXPECT_EQ(online.socket_chat_version->get(), client_core::chat_sync::SocketChatVersion::none());
  EXPECT_EQ(online.session, nullptr);
  EXPECT_EQ(online.window_title, "Veska — вход");
  EXPECT_EQ(fx.read().message_tools->capability_sets.batch_details.size(), 0U);
  // The old session's channel is closed: a waiting task learns it ended.
  auto changed = session_rx.changed();
  EXPECT_EQ(changed.poll(runtime::Waker()), std::optional<bool>(false));
}

}  // namespace
}  // namespace veska::desktop::chat_preview
