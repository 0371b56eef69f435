// Runs inside platform/tests/with_private_keyring.sh: a private session bus
// with an unlocked gnome-keyring. The main window's root view, as the program
// builds it, signs in with a mailed code against the loopback service; the
// session goes into the real Secret Service, the next start resumes it, and
// sign-out removes it again.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/platform/secret_service_store.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/ui/init.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"

namespace veska::desktop::chat_preview {
namespace {

using desktop::testing::centre_of;
using testing::k_session_id;

// Never printed: a leak shows as its presence in the captured output.
constexpr std::string_view k_token = "kr-token-5e1f0c2b9a";
constexpr std::string_view k_second_session = "77777777-6666-4555-8444-333333333333";

std::string issued_json(std::string_view session_id) {
  return R"({"step":"authenticated","session":{"token":")" + std::string(k_token) + R"(","identity":)" +
         testing::identity_json(4102444800, session_id) + "}}";
}

/// The loopback service answering the steps of a mailed-code sign-in.
struct Service {
  std::unique_ptr<veska::testing::LoopbackServer> server =
      veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::Off).value();

  Service() {
    server->route("GET", "/api/v1/instance", {.chunks = {testing::instance_json("cloud")}});
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json(
                       {"messages.batch_details", "account.self_service", "account.guided_entry"})}});
    server->route("POST", "/api/v1/auth/entry",
                  {.headers = {{"Retry-After", "30"}}, .chunks = {R"({"step":"email_code","challenge":"c1"})"}});
    server->route("POST", "/api/v1/auth/entry/verify", {.chunks = {issued_json(k_session_id)}});
    server->route("GET", "/api/v1/session", {.chunks = {testing::identity_json(4102444800)}});
    // A signed-in start loads the conversation list. It stays loading here,
    // so every check sees the "Загружаем беседы…" state, never a list that
    // failed (and rightly shows its error) or one that already loaded.
    server->route("POST", "/api/v1/dm/conversations", {.chunks = {testing::own_conversation_json()}, .stall = true});
  }
  ~Service() { server->stop(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  [[nodiscard]] std::string origin() const { return server->base_url() + "/"; }
  [[nodiscard]] std::string last_body(std::string_view path) const {
    std::string body;
    for (const auto& request : server->requests()) {
      if (request.target == path) body = request.body;
    }
    return body;
  }
};

/// One start of the program: the root view the main window builds (the
/// program's arguments, the Secret Service on the view's own runtime) in a
/// headless window, with the resume begun.
struct Start {
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::Entity<ChatPreview>> view;
  std::optional<quirn::TestWindow> window;

  explicit Start(std::vector<std::string> arguments) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 800, 600}, [&](quirn::Window&, quirn::App& cx) {
      view = cx.new_entity<ChatPreview>([&](ViewContext& view_cx) {
        NewViewArgs args;
        args.online = true;
        args.arguments = std::move(arguments);
        args.online_setup.runtime_options.name = "veska-keyring-net";
        args.online_setup.runtime_options.clock = clock;
        args.online_setup.http_options.clock = clock;
        args.online_setup.http_options.system_roots = false;
        ChatPreview root = ChatPreview::new_view(std::move(args), view_cx);
        root.online->credentials = std::make_shared<platform::SecretServiceStore>(*root.online->runtime);
        return root;
      });
      cx.update_entity(*view, [](ChatPreview& root, ViewContext& view_cx) { online::begin_resume(root, view_cx); });
      return *view;
    }));
  }

  [[nodiscard]] const OnlineState& online() const { return *app->read(*view).online; }
  void run_until(const std::function<bool(const OnlineState&)>& done) {
    platform->run_until([&] { return done(online()); });
    window->run_until_idle();
  }
  /// Waits until the resume rests: a session, or the form with nothing running.
  void settle() {
    run_until([](const OnlineState& s) {
      return s.session != nullptr || (s.server_endpoint && !s.sign_in_in_flight && !s.binding_retry);
    });
  }
  template <typename F>
  void update(F&& fn) {
    app->update_entity(*view, std::forward<F>(fn));
    window->run_until_idle();
  }
  [[nodiscard]] bool shows(std::string_view text) const { return window->dump().find(text) != std::string::npos; }
  void click(std::string_view id) { window->click(centre_of(*window, id)); }

  /// The identifier, its mailed code, through the window.
  void sign_in(std::string_view identifier, std::string_view code) {
    click("login-identifier");
    window->type_text(identifier);
    click("login-submit");
    run_until([](const OnlineState& s) { return s.pending_step.has_value() && !s.sign_in_in_flight; });
    ASSERT_TRUE(shows("Проверьте почту")) << window->dump();
    EXPECT_TRUE(shows("Введите шестизначный код из письма на " + std::string(identifier) + "."));
    click("login-code");
    window->type_text(code);
    click("login-submit");
    run_until([](const OnlineState& s) { return s.session != nullptr; });
  }
};

/// The Secret Service as a later reader sees it.
struct Keyring {
  runtime::Runtime runtime{
      runtime::RuntimeOptions{.name = "keyring-reader", .workers = 1, .blocking_threads = 1, .clock = nullptr}};
  platform::SecretServiceStore store{runtime};

  [[nodiscard]] std::optional<client_core::session::StoredCredential> read(const std::string& target) {
    auto outcome = runtime.block_on(store.read_credentials(target));
    EXPECT_TRUE(outcome.has_value() && outcome->has_value());
    if (!outcome || !*outcome) return std::nullopt;
    return std::move(**outcome);
  }
};

TEST(SignInKeyring, AMailedCodeSignInIsSavedResumedAndSignedOut) {
  testing::LocalAppData folders;
  Service service;
  Keyring keyring;
  ::testing::internal::CaptureStderr();
  std::string target;
  {
    Start first({"--server", service.origin()});
    first.settle();
    ASSERT_EQ(first.online().session, nullptr);
    ASSERT_TRUE(first.shows("#login-identifier ")) << first.window->dump();

    first.sign_in("ivan@example.com", "123456");
    EXPECT_NE(service.last_body("/api/v1/auth/entry/verify").find("123456"), std::string::npos);
    EXPECT_EQ(first.online().sign_in_message, std::nullopt);
    // Signed in: the sign-in form is gone while the conversations load.
    EXPECT_TRUE(first.shows("Загружаем беседы…"));
    EXPECT_FALSE(first.shows("#login-identifier "));

    // The session is in the Secret Service, under the installation's name.
    target = first.online().bound_installation->session_target;
    const auto expected = client_core::session::SavedLogin::serialize(*first.online().session).value();
    const auto stored = keyring.read(target);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->user_name, k_session_id);
    EXPECT_TRUE(stored->secret.view() == expected.expose());
  }

  // The next start, with no server given, resumes the saved session from the
  // origin the first one recorded, without asking to sign in.
  Start next({});
  next.settle();
  ASSERT_NE(next.online().session, nullptr);
  EXPECT_EQ(next.online().session->identity().session_id.to_string(), k_session_id);
  EXPECT_EQ(service.server->hits("POST", "/api/v1/auth/entry"), 1U);
  EXPECT_TRUE(next.shows("Загружаем беседы…"));
  EXPECT_FALSE(next.shows("#login-identifier "));

  // Sign-out: its text at once, the saved sign-in removed before the server
  // is asked, then nothing once the server confirmed.
  service.server->route("DELETE", "/api/v1/session", {.status = 204, .stall = true});
  next.update([](ChatPreview& view, ViewContext& cx) { online::sign_out(view, cx); });
  EXPECT_TRUE(next.shows("Завершаем сеанс…")) << next.window->dump();
  while (service.server->hits("DELETE", "/api/v1/session") == 0) {
    next.platform->run_until_idle();
    std::this_thread::yield();
  }
  {
    auto outcome = keyring.runtime.block_on(keyring.store.read_credentials(target));
    ASSERT_TRUE(outcome.has_value() && outcome->has_value());
    EXPECT_FALSE(outcome->value().has_value());
  }
  service.server->release_stalls();
  next.run_until([](const OnlineState& s) { return !s.sign_in_in_flight; });
  EXPECT_EQ(next.online().sign_in_message, std::nullopt);
  EXPECT_FALSE(next.shows("Завершаем сеанс…"));
  EXPECT_TRUE(next.shows("#login-identifier ")) << next.window->dump();

  // Signed in again as another session; the server does not confirm this
  // sign-out, which says so, and the keyring is empty all the same.
  service.server->route("POST", "/api/v1/auth/entry/verify", {.chunks = {issued_json(k_second_session)}});
  service.server->route("DELETE", "/api/v1/session", {.status = 500});
  next.sign_in("ivan@example.com", "654321");
  ASSERT_NE(next.online().session, nullptr);
  const auto second = keyring.read(target);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->user_name, k_second_session);
  next.update([](ChatPreview& view, ViewContext& cx) { online::sign_out(view, cx); });
  next.run_until([](const OnlineState& s) { return !s.sign_in_in_flight; });
  EXPECT_TRUE(next.shows("Вы вышли на этом устройстве. Сервер не подтвердил выход.")) << next.window->dump();
  auto gone = keyring.runtime.block_on(keyring.store.read_credentials(target));
  ASSERT_TRUE(gone.has_value() && gone->has_value());
  EXPECT_FALSE(gone->value().has_value());

  // Neither the token nor the code reached a log.
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged.find(k_token), std::string::npos);
  EXPECT_EQ(logged.find("654321"), std::string::npos);
}

}  // namespace
}  // namespace veska::desktop::chat_preview

// ---- account files under the real keyring protection ----------------------

#include <algorithm>
#include <fstream>
#include <iterator>

#include "account_files_support.hpp"
#include "outbox_support.hpp"
#include "run_captured.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/platform/keyring_protection.hpp"

namespace veska::desktop {
namespace {

TEST(AccountFilesKeyring, TwoProcessesShareOneOutboxUnderTheRealKeyringProtection) {
  testing::TemporaryFolder temp;
  // The key lives in the private keyring; both processes find (or one makes)
  // the same one under the same creation lock.
  if (!platform::private_data_protection_installed()) {
    platform::install_private_data_protection(std::make_unique<platform::KeyringProtection>(temp.path()));
  }
  const AccountFilesScope scope{temp.path() / "accounts" / "key", testing::uuid(testing::k_a), testing::queued_key(7)};
  constexpr int k_each = 10;
  std::thread other([&] {
    const std::vector<launcher::NativeString> arguments = {
        scope.folder.string(), testing::k_a, scope.session_id.to_string(), std::to_string(k_each),
        std::to_string(k_each), "--keyring", temp.path().string()};
    auto run = launcher::testing::run_captured(VESKA_TEST_ACCOUNT_FILES_PROBE, arguments, temp.path());
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 0) << run->output;
  });
  for (int i = 0; i < k_each; ++i) {
    auto queued = Mailbox::enqueue(scope, testing::queued_entry(i));
    EXPECT_TRUE(queued.has_value()) << queued.error().message;
  }
  other.join();
  // Every message of both processes reads back through this process's key.
  const Mailbox box = AccountFiles::load_mailbox(scope).value();
  EXPECT_EQ(box.queue.size(), static_cast<std::size_t>(2 * k_each));
  for (int i = 0; i < 2 * k_each; ++i) {
    EXPECT_TRUE(std::ranges::any_of(box.queue, [&](const Queued& q) { return q.key == testing::queued_key(i); })) << i;
  }
  // On disk only protected bytes.
  std::ifstream file(AccountFiles::mailbox_path(scope), std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(raw.empty());
  EXPECT_EQ(raw.find("текст"), std::string::npos);
}

}  // namespace
}  // namespace veska::desktop
