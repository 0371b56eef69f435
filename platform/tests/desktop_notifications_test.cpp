// The desktop's notification list against a fake `org.freedesktop.Notifications`
// on a private session bus: what a toast is listed with, when nothing is
// listed, and the removal of a group; the do-not-disturb switch by schema.

#include "veska/platform/desktop_integration.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../linux_backend/tests/private_bus.hpp"
#include "schema_folder.hpp"

namespace veska::platform {
namespace desktop_notifications_test {  // Named: the test program is built in unity batches.

constexpr const char* k_introspection = R"(<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

/// One Notify call as the fake took it.
struct Listed {
  std::string app;
  std::string summary;
  std::string body;
  int urgency = -1;
  bool suppress_sound = false;
  bool transient = false;
  int timeout = 0;
};

/// The fake service, dispatched on its own thread's main context.
class FakeNotifications {
 public:
  explicit FakeNotifications(std::vector<std::string> capabilities) : m_capabilities(std::move(capabilities)) {
    m_thread = std::thread([this] { serve(); });
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_owned || m_failed; });
  }
  ~FakeNotifications() {
    g_main_loop_quit(m_loop);
    m_thread.join();
  }
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  [[nodiscard]] bool ready() const { return m_owned; }
  [[nodiscard]] std::vector<Listed> listed() {
    std::lock_guard lock(m_mutex);
    return m_listed;
  }
  [[nodiscard]] std::vector<std::uint32_t> closed() {
    std::lock_guard lock(m_mutex);
    return m_closed;
  }

 private:
  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    m_loop = g_main_loop_new(context, FALSE);
    // A connection of its own, not the process's shared one: when the suite's
    // bus stops it waits up to 30 s for the shared connection to go, and that
    // connection's last references would sit in callbacks queued on this
    // context after its loop has ended.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = address == nullptr ? nullptr
                                              : g_dbus_connection_new_for_address_sync(
                                                    address,
                                                    static_cast<GDBusConnectionFlags>(
                                                        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                    nullptr, nullptr, nullptr);
    g_free(address);
    if (bus == nullptr) {
      std::lock_guard lock(m_mutex);
      m_failed = true;
      m_ready.notify_all();
      g_main_loop_run(m_loop);
      g_main_loop_unref(m_loop);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
    static const GDBusInterfaceVTable k_vtable{&FakeNotifications::on_call, nullptr, nullptr, {}};
    const guint registration = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                                                 node->interfaces[0], &k_vtable, this, nullptr, nullptr);
    const guint owner = g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto* fake = static_cast<FakeNotifications*>(self);
          std::lock_guard lock(fake->m_mutex);
          fake->m_owned = true;
          fake->m_ready.notify_all();
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto* fake = static_cast<FakeNotifications*>(self);
          std::lock_guard lock(fake->m_mutex);
          fake->m_failed = true;
          fake->m_ready.notify_all();
        },
        this, nullptr);
    g_main_loop_run(m_loop);
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(bus, registration);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    // The name's and the object's references to the connection go in
    // callbacks queued on this context.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_object_unref(bus);
    g_main_loop_unref(m_loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* fake = static_cast<FakeNotifications*>(self);
    const std::string name(method);
    if (name == "GetCapabilities") {
      GVariantBuilder names;
      g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
      for (const auto& capability : fake->m_capabilities) g_variant_builder_add(&names, "s", capability.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &names));
      return;
    }
    std::lock_guard lock(fake->m_mutex);
    if (name == "Notify") {
      const gchar* app = nullptr;
      guint32 replaces = 0;
      const gchar* icon = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      Listed listed{app, summary, body, -1, false, false, timeout};
      guchar urgency = 0;
      if (g_variant_lookup(hints, "urgency", "y", &urgency)) listed.urgency = urgency;
      gboolean flag = FALSE;
      if (g_variant_lookup(hints, "suppress-sound", "b", &flag)) listed.suppress_sound = flag != FALSE;
      listed.transient = g_variant_lookup_value(hints, "transient", nullptr) != nullptr;
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      fake->m_listed.push_back(std::move(listed));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++fake->m_next_id));
      return;
    }
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    fake->m_closed.push_back(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::vector<std::string> m_capabilities;
  std::thread m_thread;
  GMainLoop* m_loop = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  bool m_owned = false;
  bool m_failed = false;
  std::vector<Listed> m_listed;
  std::vector<std::uint32_t> m_closed;
  std::uint32_t m_next_id = 0;
};

class DesktopNotificationsBus : public linux_backend::test_support::PrivateSessionBusTest {};

TEST_F(DesktopNotificationsBus, AToastIsListedSilentlyAndStaysListed) {
  FakeNotifications fake({"body", "persistence", "body-markup"});
  ASSERT_TRUE(fake.ready());
  const auto desktop = desktop_notifications();
  EXPECT_TRUE(desktop->show_toast("account", 1, "Анна <a>", "a<b> & c\nдальше"));
  const auto listed = fake.listed();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].app, "Veska");
  // The title is never markup; the body's markup characters show as given.
  EXPECT_EQ(listed[0].summary, "Анна <a>");
  EXPECT_EQ(listed[0].body, "a&lt;b&gt; &amp; c дальше");
  EXPECT_EQ(listed[0].urgency, 0);
  EXPECT_TRUE(listed[0].suppress_sound);
  EXPECT_FALSE(listed[0].transient);
  EXPECT_EQ(listed[0].timeout, -1);
}

TEST_F(DesktopNotificationsBus, WithoutBodyMarkupTheTextGoesAsItIsCutTo160Characters) {
  FakeNotifications fake({"persistence"});
  ASSERT_TRUE(fake.ready());
  const auto desktop = desktop_notifications();
  std::string long_body;
  for (int i = 0; i < 161; ++i) long_body += "ж";
  EXPECT_TRUE(desktop->show_toast("account", 1, "t", "a<b>"));
  EXPECT_TRUE(desktop->show_toast("account", 2, "t", long_body));
  const auto listed = fake.listed();
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].body, "a<b>");
  EXPECT_EQ(listed[1].body, long_body.substr(0, 160 * 2));
}

TEST_F(DesktopNotificationsBus, AServiceWithoutPersistenceListsNothing) {
  FakeNotifications fake({"body", "body-markup"});
  ASSERT_TRUE(fake.ready());
  EXPECT_FALSE(desktop_notifications()->show_toast("account", 1, "t", "b"));
  EXPECT_TRUE(fake.listed().empty());
}

TEST_F(DesktopNotificationsBus, RemovingAGroupClosesEachOfItsEntriesOnly) {
  FakeNotifications fake({"persistence"});
  ASSERT_TRUE(fake.ready());
  const auto desktop = desktop_notifications();
  EXPECT_TRUE(desktop->show_toast("first", 1, "t", "1"));
  EXPECT_TRUE(desktop->show_toast("second", 2, "t", "2"));
  EXPECT_TRUE(desktop->show_toast("first", 3, "t", "3"));
  desktop->remove_toast_group("first");
  desktop->remove_toast_group("first");
  desktop->remove_toast_group("none");
  EXPECT_EQ(fake.closed(), (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(DesktopNotificationsBus, WithoutAServiceNothingIsShown) {
  const auto desktop = desktop_notifications();
  EXPECT_FALSE(desktop->show_toast("account", 1, "t", "b"));
  desktop->remove_toast_group("account");
}

TEST(ToastText, ControlCharactersGoBeforeTheCut) {
  struct Case {
    const char* text;
    bool markup;
    const char* expected;
  };
  const Case cases[] = {
      {"a\x01\x7F" "b\tc", false, "ab c"},
      {"\xC2\x85x", false, "x"},   // C1 control U+0085
      {"\xFFok", false, "\xEF\xBF\xBDok"},  // a stray byte becomes U+FFFD
      {"<&>", true, "&lt;&amp;&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clean_toast_text(c.text, c.markup), c.expected);
  }
  EXPECT_EQ(clean_toast_text(std::string(200, '\x02') + std::string(170, 'a'), false), std::string(160, 'a'));
}

TEST(ToastSwitch, DoNotDisturbBySchema) {
  using testing_support::schema;
  using testing_support::SchemaFolder;
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  struct Case {
    const char* name;
    std::string xml;
    bool expected;
  };
  const Case cases[] = {
      {"banners on", schema("org.gnome.desktop.notifications", R"(<key name="show-banners" type="b"><default>true</default></key>)"), true},
      {"do not disturb", schema("org.gnome.desktop.notifications", R"(<key name="show-banners" type="b"><default>false</default></key>)"), false},
      {"no schema", schema("org.example.other", R"(<key name="show-banners" type="b"><default>false</default></key>)"), true},
      {"key of another type", schema("org.gnome.desktop.notifications", R"(<key name="show-banners" type="s"><default>'x'</default></key>)"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchemaFolder folder(c.xml);
    ASSERT_TRUE(folder.compiled());
    EXPECT_EQ(desktop_notifications(folder.path())->toasts_enabled(), c.expected);
  }
}

}  // namespace desktop_notifications_test
}  // namespace veska::platform
