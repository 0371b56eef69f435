// The desktop notifications of the program as the shell starts it: its main
// window signed in against the loopback service, the real freedesktop
// client on a private session bus with a fake notification service, and
// the desktop's do-not-disturb switch. A message from a peer while the
// window is in the background lists one entry, none while do-not-disturb is
// on; the account's synchronised notification switches decide whether a
// message notifies at all.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "online_support.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/linux_backend/testing/fake_portal.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/platform/testing/fake_notifications.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::desktop_notifications_test {  // Named: unity batches.
namespace {

using namespace std::chrono_literals;
using platform::testing::DoNotDisturbSwitch;
using platform::testing::FakeNotifications;
using platform::testing::PrivateSessionBus;
using testing::person_id;

/// GSettings picks its backend once per process, when anything first reads
/// a setting: this program's tests share a process when run together, so
/// the memory backend is chosen before any test runs (no test touches the
/// user's settings either way).
[[maybe_unused]] const bool k_settings_in_memory = ::setenv("GSETTINGS_BACKEND", "memory", 1) == 0;

/// Run together with the rest of the program, these tests would bring up the
/// program's first private bus after other tests have started threads, and
/// GLib forks its bus watcher then; so the watcher starts before the first
/// test. A run of one test (as CTest runs them) has nothing to fear and does
/// not pay for an extra bus.
class BusWatcherFirst : public ::testing::Environment {
 public:
  void SetUp() override {
    if (::testing::UnitTest::GetInstance()->test_to_run_count() > 1) {
      linux_backend::testing::start_private_bus_watcher();
    }
  }
};
[[maybe_unused]] ::testing::Environment* const k_bus_watcher_first =
    ::testing::AddGlobalTestEnvironment(new BusWatcherFirst);

/// Made before the program and gone after it: the settings backend is
/// chosen before anything reads a setting, and the bus outlives every
/// connection the program made to it.
struct Desktop {
  DoNotDisturbSwitch do_not_disturb;
  PrivateSessionBus bus;
};

/// The program's main window from the launch step, signed in (a saved
/// sign-in resumed) against the loopback service, whose chat service lists
/// "Избранное" and Анна. The service answers no chat version, so each chat
/// wait cycle polls the events after 2 s of the test clock.
struct ShellChain : Desktop, testing::ChainFixture {
  FakeNotifications notifications{{"body", "persistence"}};
  veska::testing::FakeChatService chats{*server, std::string(testing::k_account)};
  shell::ShellSeams seams;
  std::string anna;

  ShellChain() : ChainFixture(testing::DirectRoutes::FromTest) {
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json({"messages.batch_details"})}});
    chats.fail(veska::testing::ChatRoute::Wait, veska::testing::ChatFault{.status = 404, .times = 1000});
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
    anna = chats.add_conversation({.id = person_id(1), .username = "anna", .display_name = "Анна"});
    chats.deliver(anna, person_id(1), "привет");

    quirn::PlatformDisplay display;
    display.id = 1;
    display.bounds = quirn::Bounds{{0, 0}, {1920, 1080}};
    display.visible_bounds = display.bounds;
    platform->set_displays({display});
    seams.init_widgets = [](quirn::App& cx) { return ui::ui_init(cx, ui::BuiltinFonts{}); };
    seams.font_registered = [](quirn::App&) { return true; };
    seams.read_saved_bounds = [] { return std::optional<std::string>(); };
    seams.save_window_bounds = [](const SavedWindowState&) {};
    seams.online_setup = [this] {
      OnlineSetup options = setup();
      options.http_options.system_roots = false;
      options.credentials = store;
      return options;
    };
    // The program's own integration, reading the switch the test turns.
    seams.desktop_integration = [this] { return platform::desktop_notifications(do_not_disturb.schema_dir()); };
  }

  /// The account's preferences on the service: the nine notification switches.
  void serve_notification_switches(const std::array<bool, 9>& enabled) {
    std::string list;
    for (const bool on : enabled) list += std::string(list.empty() ? "" : ",") + (on ? "true" : "false");
    server->route(
        "GET", "/api/v1/account/preferences",
        {.chunks = {R"({"updated_at_ms":1767000000000,"preferences":{"notifications_enabled":[)" + list + "]}}"}});
  }

  /// Saves the sign-in, launches the program and waits for its first chat
  /// wait cycle with the account's files applied; then the main window
  /// goes to the background.
  void sign_in_and_leave_the_window() {
    ASSERT_TRUE(do_not_disturb.ready());
    ASSERT_TRUE(notifications.ready());
    write_last_origin_file(origin());
    save_sign_in_before_the_start();
    shell::LaunchCaptures captures;
    app->update([&](quirn::App& cx) { shell::on_app_launched(cx, std::move(captures), seams); });
    platform->run_until_idle();
    auto root = app->global<shell::MainWindowShell>().root.upgrade();
    ASSERT_TRUE(root.has_value());
    view = *root;
    ASSERT_NE(read().desktop_integration, nullptr) << "the launch step installs the desktop's notifications";
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    wait_view([](const ChatPreview& v) { return v.toast_sender.has_value() && v.main_window.has_value(); },
              "the account's files and the first frame");
    run_until([](const OnlineState& s) { return s.chat_wait->chat_version || s.chat_wait->chat_wait_retry_at; });
    quirn::TestPlatformWindow* window = platform->window(app->window_ids().front());
    ASSERT_NE(window, nullptr);
    window->simulate_active(false);
    platform->run_until_idle();
    ASSERT_FALSE(read().banners_suppressed);
  }

  void save_sign_in_before_the_start() {
    client_core::session::IssuedSession issued;
    issued.token = veska::Secret("saved-token");
    const client_core::Connection conn = connection();
    issued.identity = client_core::session::Identity{protocol::Uuid::parse(testing::k_account).value(),
                                                     conn.info.installation_id, conn.info.installation_id,
                                                     protocol::Uuid::parse(testing::k_session_id).value(), 100};
    const auto session = client_core::session::attach_session(conn, std::move(issued)).value();
    const auto record = client_core::session::SavedLogin::serialize(session).value();
    const std::string target =
        std::string(k_session_target_prefix) + session_key(folders.installations(), conn).value();
    runtime::RuntimeOptions options;
    options.name = "veska-test-store";
    runtime::Runtime store_runtime(options);
    auto written = store_runtime.block_on(store->write_credentials(target, std::string(testing::k_session_id),
                                                                   client_core::SecretText::copy_of(record.expose())));
    ASSERT_TRUE(written.has_value() && written->has_value());
  }

  /// Anna writes `text`; the next chat wait cycle takes it in.
  void anna_writes(std::string text) {
    chats.deliver(anna, person_id(1), std::move(text));
    const std::uint64_t armed = online().chat_wait->chat_wait_generation;
    clock->advance(2s);
    run_until([armed](const OnlineState& s) { return s.chat_wait->chat_wait_generation > armed; });
    platform->run_until_idle();
  }

  void wait_listed(std::size_t count) {
    testing::wait_real(
        [&] {
          platform->run_until_idle();
          return notifications.listed().size() >= count;
        },
        std::to_string(count) + " desktop notifications");
  }

  [[nodiscard]] std::vector<notification_banner::InAppNotification> banners() const {
    if (!read().banner_queue) return {};
    const auto& items = app->read(*read().banner_queue).items.items();
    return {items.begin(), items.end()};
  }

  [[nodiscard]] const DirectChat& anna_chat() const {
    for (const ChatEntry& entry : read().chats) {
      if (entry.title == "Анна" && entry.direct) return *entry.direct;
    }
    throw testing::WaitGaveUp("no chat titled Анна");
  }
};

TEST(ProgramDesktopNotifications, APeersMessageListsOneEntryAndNoneUnderDoNotDisturb) {
  ShellChain chain;
  ASSERT_NO_FATAL_FAILURE(chain.sign_in_and_leave_the_window());
  ASSERT_TRUE(chain.notifications.listed().empty());

  chain.anna_writes("Как дела?");
  chain.wait_listed(1);
  ASSERT_EQ(chain.notifications.listed().size(), 1U);
  const FakeNotifications::Listed first = chain.notifications.listed()[0];
  EXPECT_EQ(first.app, "Veska");
  // The entry carries the banner's texts.
  EXPECT_EQ(first.summary, "Анна");
  EXPECT_EQ(first.body, "Как дела?");
  // Listed without a pop-up of its own: the banner is the program's.
  EXPECT_EQ(first.urgency, 0);
  EXPECT_TRUE(first.suppress_sound);
  ASSERT_EQ(chain.banners().size(), 1U);

  // Do-not-disturb holds back the entry and the banner; the message itself
  // arrives.
  chain.do_not_disturb.set(true);
  chain.anna_writes("Ты здесь?");
  EXPECT_EQ(chain.anna_chat().preview.text, "Ты здесь?");
  ASSERT_EQ(chain.banners().size(), 1U);
  EXPECT_EQ(chain.banners()[0].body, "Как дела?");

  // Off again, the next message lists the next entry: entries are shown in
  // order, so the held-back message never produced one.
  chain.do_not_disturb.set(false);
  chain.anna_writes("Напиши, как сможешь");
  chain.wait_listed(2);
  const auto listed = chain.notifications.listed();
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[1].body, "Напиши, как сможешь");
}

TEST(ProgramDesktopNotifications, TheAccountsSynchronisedSwitchesDecideWhetherAMessageNotifies) {
  constexpr std::array<bool, 9> k_defaults{true, true, true, true, true, true, false, true, true};
  struct Case {
    const char* name;
    std::size_t switch_off;
    bool notified;
  };
  const Case cases[] = {
      {"notifications off", 0, false},
      {"new messages off", 2, false},
      // The chat wait's banners come without a chime anyway.
      {"sounds off", 1, true},
      {"mentions off", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellChain chain;
    std::array<bool, 9> enabled = k_defaults;
    enabled[c.switch_off] = false;
    chain.serve_notification_switches(enabled);
    ASSERT_NO_FATAL_FAILURE(chain.sign_in_and_leave_the_window());
    // The service's copy is in force once it has been taken over.
    chain.wait_view([&](const ChatPreview& v) { return chat_rules::notification_settings(v).enabled == enabled; },
                    "the service's notification switches");

    chain.anna_writes("Новости есть?");
    EXPECT_EQ(chain.anna_chat().preview.text, "Новости есть?");
    if (c.notified) {
      chain.wait_listed(1);
      EXPECT_EQ(chain.notifications.listed().size(), 1U);
      EXPECT_EQ(chain.banners().size(), 1U);
    } else {
      // The cycle's step decided on the interface thread: nothing was handed on.
      EXPECT_TRUE(chain.banners().empty());
      EXPECT_TRUE(chain.notifications.listed().empty());
    }
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::desktop_notifications_test
