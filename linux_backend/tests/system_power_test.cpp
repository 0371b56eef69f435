// The power services against a fake logind and power-profiles-daemon on a
// private bus (a dbus-daemon started for the suite by GTestDBus), so the
// machine's own services are never asked: the inhibitor's descriptor held
// and closed, PrepareForSleep as suspend and resume, "power-saver" as power
// saving, and the restart through the restart-helper role.

#include "veska/linux_backend/system_power.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/linux_backend/linux_platform.hpp"
#include "veska/linux_backend/testing/fake_portal.hpp"

namespace veska::linux_backend {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Serves a pretend login manager and power profile daemon on the suite's bus and checks what the
// platform makes of them. Each fake lives on its own thread with its own main loop and connection,
// while the test drives it from outside by emitting signals and reading what it recorded. A test
// builds the fake first and the platform second, so the services are there when the platform looks
// for them and outlast it. Pipes stand for inhibitor locks, which lets a test see when the last
// descriptor is closed.
constexpr const char* k_fake_power_introspection = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="h" direction="out"/></method>
    <signal name="PrepareForSleep"><arg type="b"/></signal>
  </interface>
  <interface name="net.hadess.PowerProfiles">
    <property name="ActiveProfile" type="s" access="read"/>
  </interface>
</node>)";

// logind's Manager and power-profiles-daemon, served on a thread of their own.
class FakePowerServices {
 public:
  // Returns only after the thread has connected, registered its objects and asked for its names,
  // so a test may call the services or emit signals at once. The promise is a local of this
  // constructor, so run must not touch it after set_value.
  explicit FakePowerServices(std::optional<std::string> profile) : m_profile(std::move(profile)) {
    std::promise<void> ready;
    m_thread = std::thread([this, &ready] { run(ready); });
    ready.get_future().wait();
  }
  ~FakePowerServices() {
    // The quit is queued on the fake's own context and so runs inside its loop. Called directly,
    // it could come before g_main_loop_run, which would then start the loop and leave join
    // waiting.
    g_main_context_invoke(
        m_context, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
        m_loop);
    m_thread.join();
    // Closed after the join, when on_call can add no more ends and the lock is not needed.
    for (const int fd : m_kept_ends) ::close(fd);
  }

  std::vector<std::string> inhibits() {
    std::lock_guard lock(m_mutex);
    return m_inhibits;
  }
  // The read end of the last inhibitor's pipe: it reads end-of-file once
  // every copy of the descriptor handed out is closed.
  int last_kept_end() {
    std::lock_guard lock(m_mutex);
    return m_kept_ends.back();
  }

  // Runs on the test's thread. The flush returns once the signal has been written out, and with no
  // destination named it goes to every subscriber.
  void emit_prepare_for_sleep(bool sleeping) {
    g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
    g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
  }
  // Announces a profile without changing m_profile: a property read still answers with the
  // constructor's value, so listeners must take the new one from the signal.
  void emit_profile(const char* profile) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&changed, "{sv}", "ActiveProfile", g_variant_new_string(profile));
    // The null for "as" makes an empty list of invalidated properties, and g_variant_new consumes
    // the builder, so there is nothing to clear.
    g_dbus_connection_emit_signal(m_bus, nullptr, "/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", "net.hadess.PowerProfiles", &changed, nullptr), nullptr);
    g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
  }

 private:
  void own(const char* name) {
    GVariant* owned = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
  }

  void run(std::promise<void>& ready) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    // GDBus delivers calls on a registered object to the context that is the thread's default at
    // registration, so this push must come before the objects are registered.
    g_main_context_push_thread_default(m_context);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection of its own, not the process's shared one: closing it makes the bus drop the
    // names, and the next fake can take them.
    m_bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    m_info = g_dbus_node_info_new_for_xml(k_fake_power_introspection, nullptr);
    // The setter is null because ActiveProfile is read-only. The indexes into interfaces follow
    // the order in the XML: 0 is the login manager, 1 the profiles.
    static const GDBusInterfaceVTable vtable = {&FakePowerServices::on_call, &FakePowerServices::on_get, nullptr, {}};
    // Registered before the name is requested, so a client that sees the name also finds the
    // object.
    g_dbus_connection_register_object(m_bus, "/org/freedesktop/login1", m_info->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    own("org.freedesktop.login1");
    // Without a profile neither the object nor the name appears, which is how a machine with no
    // daemon looks. It also means on_get runs only when m_profile holds a value.
    if (m_profile) {
      g_dbus_connection_register_object(m_bus, "/net/hadess/PowerProfiles", m_info->interfaces[1], &vtable, this,
                                        nullptr, nullptr);
      own("net.hadess.PowerProfiles");
    }
    ready.set_value();
    g_main_loop_run(m_loop);
    g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
    g_object_unref(m_bus);
    g_dbus_node_info_unref(m_info);
    g_main_context_pop_thread_default(m_context);
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePowerServices*>(data);
    const gchar* what = nullptr;
    const gchar* who = nullptr;
    const gchar* why = nullptr;
    const gchar* mode = nullptr;
    // The strings are borrowed from parameters, so they are copied into m_inhibits below.
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    // Nothing is ever written to the pipe: the kept read end stays silent while a write end is
    // open and reads end-of-file after the last one closes.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no pipe");
      return;
    }
    {
      // Recorded before the reply goes out, so a caller that has its answer finds the entry.
      std::lock_guard lock(self->m_mutex);
      self->m_inhibits.push_back(std::string(what) + " " + who + " " + why + " " + mode);
      self->m_kept_ends.push_back(ends[0]);
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
    // The 0 is the descriptor's index in the list, not a descriptor. The list owns the write end;
    // a copy kept here would hold the pipe open and hide the guard's release.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
    g_object_unref(fds);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                          gpointer data) {
    return g_variant_new_string(static_cast<FakePowerServices*>(data)->m_profile->c_str());
  }

  std::optional<std::string> m_profile;
  // Guards m_inhibits and m_kept_ends, which the service thread fills and the test's thread reads.
  std::mutex m_mutex;
  std::vector<std::string> m_inhibits;
  std::vector<int> m_kept_ends;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_bus = nullptr;
  GDBusNodeInfo* m_info = nullptr;
  std::thread m_thread;
};

// Whether the pipe's write end is closed everywhere, within two seconds.
bool reads_end_of_file(int fd) {
  pollfd watched{fd, POLLIN, 0};
  // A closed write end wakes poll with a hang-up, reported though only POLLIN is asked for. A
  // timeout (0) and an error (-1) both count as not closed.
  if (::poll(&watched, 1, 2000) <= 0) return false;
  char byte = 0;
  return ::read(fd, &byte, 1) == 0;
}

class SystemPowerTest : public testing::PrivateSessionBusTest {
 protected:
  // g_test_dbus_up points the session bus address at the private daemon, so this lookup finds that
  // one.
  PowerBus bus() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    PowerBus out{std::string(address)};
    g_free(address);
    return out;
  }

  // Only the restart test passes a spawner, which records the command instead of starting it.
  std::shared_ptr<LinuxPlatform> headless_platform(Spawner spawner = {}) {
    LinuxPlatformOptions options;
    options.display_name = ":no-such-display";
    options.text_system = std::make_shared<quirn::FixedAdvanceTextSystem>();
    options.power_bus_address = bus().address;
    options.spawner = std::move(spawner);
    return LinuxPlatform::create(std::move(options));
  }
};

TEST_F(SystemPowerTest, InhibitorIsHeldUntilTheGuardGoes) {
  FakePowerServices services(std::nullopt);
  auto platform = headless_platform();
  auto guard = platform->begin_power_request(quirn::PowerRequestKind::Sleep, "Идёт звонок");
  ASSERT_TRUE(guard.has_value()) << guard.error().message();
  EXPECT_THAT(services.inhibits(), ElementsAre("sleep Veska Идёт звонок block"));
  const int kept = services.last_kept_end();
  pollfd watched{kept, POLLIN, 0};
  EXPECT_EQ(::poll(&watched, 1, 0), 0) << "the descriptor is still held";
  // Released on another thread than the one that took it, and joined before the pipe is checked.
  std::thread([&] { guard->release(); }).join();
  EXPECT_TRUE(reads_end_of_file(kept)) << "releasing the guard closes the descriptor";
}

// No fake is alive here, so nobody owns the login manager's name. The message must carry a cause
// after the fixed text.
TEST_F(SystemPowerTest, WithoutLogindARequestFails) {
  const auto refused = inhibit_sleep(bus(), "Идёт звонок");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(), HasSubstr(std::string(k_inhibit_failed) + ": "));
}

TEST_F(SystemPowerTest, PowerSaverProfileReadsAsPowerSaving) {
  struct Case {
    std::optional<std::string> profile;
    quirn::PowerSavingState state;
  };
  const Case cases[] = {
      {"power-saver", quirn::PowerSavingState::On},
      {"balanced", quirn::PowerSavingState::Off},
      {"performance", quirn::PowerSavingState::Off},
      {std::nullopt, quirn::PowerSavingState::Off},  // no daemon
  };
  for (const Case& c : cases) {
    // Made anew for each case; the one before has given up its name by the end of its round.
    FakePowerServices services(c.profile);
    EXPECT_EQ(read_power_saving(bus()), c.state) << c.profile.value_or("none");
    EXPECT_EQ(headless_platform()->power_saving_state(), c.state) << c.profile.value_or("none");
  }
}

TEST_F(SystemPowerTest, SleepAndProfileSignalsReachTheInterfaceThread) {
  FakePowerServices services("balanced");
  auto platform = headless_platform();
  std::vector<std::string> heard;
  const auto on_interface_thread = [&] { return platform->dispatcher().is_main_thread(); };
  platform->on_system_suspend([&] { heard.push_back(on_interface_thread() ? "suspend" : "suspend elsewhere"); });
  platform->on_system_resume([&] { heard.push_back("resume"); });
  platform->on_power_saving_change([&] {
    // Asks for the state inside the callback, so the platform must have updated it before calling.
    heard.push_back(platform->power_saving_state() == quirn::PowerSavingState::On ? "saver on" : "saver off");
  });
  services.emit_prepare_for_sleep(true);
  services.emit_prepare_for_sleep(false);
  services.emit_profile("power-saver");
  services.emit_profile("power-saver");  // no change, no call
  services.emit_profile("balanced");
  const auto deadline = std::chrono::steady_clock::now() + testing::k_portal_wait_limit;
  // Five signals should make four calls. If the repeated "power-saver" were reported, the fourth
  // entry would be a second "saver on" and the comparison below would fail.
  platform->run_until([&] { return heard.size() >= 4 || std::chrono::steady_clock::now() > deadline; });
  EXPECT_THAT(heard, ElementsAre("suspend", "resume", "saver on", "saver off"));
}

TEST_F(SystemPowerTest, RestartStartsTheRestartHelperRoleAndQuits) {
  std::vector<std::vector<std::string>> spawned;
  bool refuse = false;
  const Spawner recording = [&](const std::vector<std::string>& argv) -> std::expected<void, quirn::Error> {
    // Recorded before the refusal, so a refused start counts too and spawned reaches 2 by the end.
    spawned.push_back(argv);
    if (refuse) return std::unexpected(quirn::Error("refused"));
    return {};
  };
  auto platform = headless_platform(recording);
  bool quit_callback = false;
  platform->on_quit([&] {
    quit_callback = true;
    return true;
  });
  // This run ends only through the restart's own quit. The argument "a b" must arrive as one
  // element, not split at the space.
  platform->run([&] { platform->restart("/opt/veska/veska-desktop", {"--autostart", "a b"}); });
  EXPECT_TRUE(quit_callback) << "the restart quits";
  EXPECT_THAT(spawned, ElementsAre(ElementsAre("/opt/veska/veska-desktop", "--veska-restart-after-exit",
                                               std::to_string(::getpid()), "--autostart", "a b")));

  // A refused start keeps the program running: only the later quit ends the loop.
  refuse = true;
  bool ran_after = false;
  platform = headless_platform(recording);
  platform->run([&] {
    platform->restart(std::nullopt, {});
    // Queued after the refused restart, so ran_after shows that the loop still served work.
    platform->foreground_executor().dispatcher()->dispatch_on_main_thread(quirn::Runnable::from_fn([&] {
      ran_after = true;
      platform->quit();
    }),
                                                                          quirn::TaskPriority::Low);
  });
  EXPECT_TRUE(ran_after);
  ASSERT_EQ(spawned.size(), 2u);
  // With no path given, the program's own path is started.
  EXPECT_EQ(spawned[1][0], platform->app_path().value());
}

}  // namespace
}  // namespace veska::linux_backend
