#pragma once

// The root view on the headless test platform, its network runtime on the
// same test clock.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "account_files_support.hpp"
#include "dump_support.hpp"
#include "veska/client_core/testing/fake_voice_call.hpp"
#include "veska/desktop/chat_preview/installation.hpp"

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
// The surfaces' state records the tests read and set through the root view
// (its header names them only).
#include "veska/desktop/chat_preview/account_preview/form.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_requests.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/search_sidebar.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::testing {

/// How long, in real time, a wait of these tests gives the code under test.
inline constexpr std::chrono::seconds k_real_wait_limit{15};

/// Thrown when a wait gave up: GoogleTest reports the text as the test's
/// failure, and what would have followed the wait cannot hang.
class WaitGaveUp : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Spins until `done` holds; gives up after a few real seconds naming `what`.
inline void wait_real(const std::function<bool()>& done, std::string_view what) {
  const auto deadline = std::chrono::steady_clock::now() + k_real_wait_limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) throw WaitGaveUp("gave up waiting for " + std::string(what));
    std::this_thread::yield();
  }
}

struct OnlineFixture {
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<client_core::test::FakeVoiceCallEngine> call_engine =
      std::make_shared<client_core::test::FakeVoiceCallEngine>();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::Entity<ChatPreview>> view;

  [[nodiscard]] OnlineSetup setup() const {
    OnlineSetup options;
    options.runtime_options.name = "veska-test-net";
    options.runtime_options.clock = clock;
    options.http_options.clock = clock;
    // No test opens the sound devices: the direct calls run on the fake engine.
    options.call_engine = call_engine;
    return options;
  }
  void open(ChatPreview preview) {
    // A view made without `new_view` gets the operations it would have set.
    ChatPreview::install_operations(preview);
    view = app->new_entity<ChatPreview>([&](ViewContext&) { return std::move(preview); });
  }
  template <typename F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(*view, std::forward<F>(fn));
  }
  [[nodiscard]] const ChatPreview& read() const { return app->read(*view); }
  [[nodiscard]] const OnlineState& online() const { return *read().online; }
  /// Runs the platform until `done` holds for the view, then lets `window`
  /// (when given) draw; gives up after a few real seconds naming `what`.
  void wait_view(const std::function<bool(const ChatPreview&)>& done, std::string_view what,
                 quirn::TestWindow* window = nullptr) {
    wait_real(
        [&] {
          platform->run_until_idle();
          return done(read());
        },
        what);
    if (window != nullptr) window->run_until_idle();
  }
};

/// Mutes `peer` in the view's shared preferences (made when absent).
inline void mute_peer(ChatPreview& view, const protocol::Uuid& peer, PeerMute mute = PeerMute::indefinite()) {
  if (!view.shared_preferences) view.shared_preferences.emplace(runtime::Watch<Preferences>::channel({}).first);
  view.shared_preferences->modify([&](Preferences& preferences) { preferences.muted_peers[peer] = mute; });
}

/// Chat `chat`'s scheduled queue page as open (no list asked for), with an
/// edit of one of its messages when `edit` is set; the edit's input.
inline quirn::Entity<ui::TextInput> show_scheduled_queue(ChatPreview& view, std::size_t chat, ViewContext& cx,
                                                         bool edit = false, bool saving = false) {
  view.message_tools->scheduled_queue.emplace(
      ScheduledQueue{.messages = {}, .focus = cx.app().focus_handle(), .chat = chat, .error = std::nullopt,
                     .busy = false, .loading = false, .loaded = false});
  if (!edit) return {};
  auto input = cx.new_entity<ui::TextInput>([](quirn::Context<ui::TextInput>&) {
    return ui::TextInput::new_message_input("scheduled-edit-test", "Текст сообщения");
  });
  view.message_tools->conversation(chat).scheduled_edit.emplace(
      ScheduledEdit{.when = client_core::message_actions::ScheduleTime::when_online(), .id = {}, .input = input,
                    .subscription = std::nullopt, .saving = saving});
  return input;
}

/// The id of test person `n`: a version-4 UUID whose last group is `n` in
/// decimal digits.
inline std::string person_id(std::size_t n) {
  char text[64];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zu", n);
  return text;
}

}  // namespace veska::desktop::chat_preview::testing

// --- The chain against the loopback service ---

#include <cstdlib>

#include "veska/client_core/testing/fake_credential_store.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/testing/loopback.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::desktop::chat_preview::testing {

inline constexpr std::string_view k_installation = "11111111-2222-4333-8444-555555555555";
inline constexpr std::string_view k_account = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
inline constexpr std::string_view k_session_id = "99999999-8888-4777-8666-555555555555";

inline std::string instance_json(std::string_view mode = "private", std::uint16_t api_version = 1) {
  return R"({"api_version":)" + std::to_string(api_version) + R"(,"installation_id":")" +
         std::string(k_installation) + R"(","mode":")" + std::string(mode) + "\"}";
}

inline std::string capabilities_json(const std::vector<std::string>& names, std::uint16_t api_version = 1,
                                     std::uint16_t version = 1) {
  std::string features;
  for (const auto& name : names) {
    features += (features.empty() ? "\"" : ",\"") + name + "\":" + std::to_string(version);
  }
  return R"({"api_version":)" + std::to_string(api_version) + R"(,"installation_id":")" +
         std::string(k_installation) + R"(","features":{)" + features + "}}";
}

inline std::string identity_json(std::int64_t expires_at, std::string_view session_id = k_session_id,
                                 std::string_view account = k_account) {
  return R"({"account_id":")" + std::string(account) + R"(","authority_id":")" + std::string(k_installation) +
         R"(","installation_id":")" + std::string(k_installation) + R"(","session_id":")" +
         std::string(session_id) + R"(","expires_at":)" + std::to_string(expires_at) + "}";
}

/// A signed-in session of the test installation, at an address nothing
/// answers.
inline std::shared_ptr<const client_core::session::Session> test_session(std::string origin = "http://127.0.0.1:9/") {
  const client_core::Connection connection{client_core::InstanceInfo::deserialize(instance_json()).value(),
                                           std::move(origin)};
  client_core::session::IssuedSession issued;
  issued.token = veska::Secret("token");
  issued.identity = client_core::session::Identity{protocol::Uuid::parse(k_account).value(),
                                                   connection.info.installation_id, connection.info.installation_id,
                                                   protocol::Uuid::parse(k_session_id).value(), 100};
  return std::make_shared<const client_core::session::Session>(
      client_core::session::attach_session(connection, std::move(issued)).value());
}

/// LOCALAPPDATA pointed at a fresh temporary folder for the test's life.
class LocalAppData {
 public:
  LocalAppData() {
    m_root = veska::testing::make_temp_folder("veska-online-");
    if (const char* old = std::getenv("LOCALAPPDATA")) m_old = old;
    ::setenv("LOCALAPPDATA", m_root.c_str(), 1);
  }
  ~LocalAppData() {
    if (m_old) {
      ::setenv("LOCALAPPDATA", m_old->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  LocalAppData(const LocalAppData&) = delete;
  LocalAppData& operator=(const LocalAppData&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return m_root; }
  [[nodiscard]] std::filesystem::path installations() const { return m_root / "Veska" / "installations"; }

 private:
  std::filesystem::path m_root;
  std::optional<std::string> m_old;
};

/// The conversation with oneself of the test account, as the service opens it.
inline std::string own_conversation_json() {
  return R"({"id":")" + std::string(k_account) + ":" + std::string(k_account) + R"(","peer_id":")" +
         std::string(k_account) + R"(","peer_username":"alexey","contact":"ready"})";
}

/// Whether the chain's service answers the first conversation load itself
/// (the own conversation and an empty list) or leaves the direct-chat routes
/// to the test (a fake chat service, say).
enum class DirectRoutes : std::uint8_t { Plain, FromTest };

/// The root view, a loopback service and a fake credential store.
struct ChainFixture : OnlineFixture {
  LocalAppData folders;
  std::unique_ptr<veska::testing::LoopbackServer> server =
      veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::Off).value();
  std::shared_ptr<client_core::FakeCredentialStore> store = std::make_shared<client_core::FakeCredentialStore>();

  /// With `tls` on the service speaks HTTPS with the kit's test CA, which
  /// `setup()` then trusts.
  explicit ChainFixture(DirectRoutes direct = DirectRoutes::Plain,
                        veska::testing::LoopbackServer::Tls tls = veska::testing::LoopbackServer::Tls::Off)
      : server(veska::testing::LoopbackServer::start(tls).value()) {
    // A signed-in session writes the account's protected files (its outbox,
    // its cached pages), which need the process's protection in place.
    (void)veska::desktop::testing::scramble_protection();
    server->route("GET", "/api/v1/instance", {.chunks = {instance_json()}});
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {capabilities_json({"messages.batch_details", "chat.ui_watch"})}});
    server->route("GET", "/api/v1/session", {.chunks = {identity_json(101)}});
    if (direct == DirectRoutes::Plain) {
      // A signed-in start ends with the conversation list: "Избранное" only.
      server->route("POST", "/api/v1/dm/conversations", {.chunks = {own_conversation_json()}});
      server->route("GET", "/api/v1/dm/conversations", {.chunks = {R"({"conversations":[]})"}});
      // The chat wait that follows waits for a version that never comes, so
      // the list load stays the start's last result; no event either.
      server->route("GET", "/api/v1/chat/wait", {.stall = true});
      server->route("GET", "/api/v1/dm/events", {.chunks = {R"({"events":[],"has_more":false})"}});
    }
  }
  ~ChainFixture() { server->stop(); }
  ChainFixture(const ChainFixture&) = delete;
  ChainFixture& operator=(const ChainFixture&) = delete;

  [[nodiscard]] std::string origin() const { return server->base_url() + "/"; }

  /// The online part's setup, trusting the service's test CA when it speaks HTTPS.
  [[nodiscard]] OnlineSetup setup() const {
    OnlineSetup options = OnlineFixture::setup();
    options.http_options.extra_root_pem = server->ca_pem();
    return options;
  }

  /// The program's signed-in window: the online root view against the
  /// service in a headless 1280×800 window, the fonts loaded and the last
  /// origin written. `arguments` adjusts the view's arguments, `prepare`
  /// the new view.
  quirn::TestWindow open_online_window(const std::function<void(NewViewArgs&)>& arguments = {},
                                       const std::function<void(ChatPreview&)>& prepare = {}) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    write_last_origin_file(origin());
    return quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.online = true;
        args.online_setup = setup();
        args.online_setup.http_options.system_roots = false;
        args.online_setup.credentials = store;
        if (arguments) arguments(args);
        ChatPreview preview = ChatPreview::new_view(std::move(args), cx);
        if (prepare) prepare(preview);
        return preview;
      });
      return *view;
    });
  }

  void open_online() {
    OnlineSetup options = setup();
    options.http_options.system_roots = false;
    options.credentials = store;
    open(ChatPreview::create_online(std::move(options)));
  }

  /// `last-origin` names `text`.
  void write_last_origin_file(const std::string& text) const {
    std::filesystem::create_directories(folders.installations());
    std::FILE* file = std::fopen((folders.installations() / "last-origin").c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write last-origin in " + folders.installations().string());
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }

  /// The connection the service's installation gives.
  [[nodiscard]] client_core::Connection connection() const {
    return client_core::Connection{client_core::InstanceInfo::deserialize(instance_json()).value(), origin()};
  }

  /// Saves a sign-in (expiring at 100) under the installation's credential name.
  void save_sign_in(const std::string& session_target) {
    client_core::session::IssuedSession issued;
    issued.token = veska::Secret("saved-token");
    const auto conn = connection();
    issued.identity = client_core::session::Identity{protocol::Uuid::parse(k_account).value(), conn.info.installation_id,
                                            conn.info.installation_id, protocol::Uuid::parse(k_session_id).value(),
                                            100};
    const auto session = client_core::session::attach_session(conn, std::move(issued)).value();
    const auto record = client_core::session::SavedLogin::serialize(session).value();
    auto written = online().runtime->block_on(store->write_credentials(
        session_target, std::string(k_session_id), client_core::SecretText::copy_of(record.expose())));
    EXPECT_TRUE(written.has_value() && written->has_value());
  }

  void begin() {
    update([](ChatPreview& view, ViewContext& cx) { online::begin_resume(view, cx); });
  }
  /// Runs until the chain rests: nothing in flight and no binding running.
  /// Gives up after a few real seconds: a state the chain passed through
  /// (or never reaches) fails the test instead of hanging it.
  void run_until(const std::function<bool(const OnlineState&)>& done) {
    wait_real(
        [&] {
          platform->run_until_idle();
          return done(online());
        },
        "the online state the test waits for");
  }
};

}  // namespace veska::desktop::chat_preview::testing
