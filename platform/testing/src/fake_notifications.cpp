/*
 * Gives tests a desktop notification service, a private session bus to run it on and a
 * do-not-disturb setting held in memory. The bus has to be up before the fake service is built,
 * because the service looks up the session bus address as it starts. The service then runs on its
 * own thread, records what clients send, and shares those records with the test thread under one
 * mutex. Its constructor blocks until the bus name is owned or the attempt has failed, so a test
 * can ask for readiness straight after it.
 */
#include "veska/platform/testing/fake_notifications.hpp"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace veska::platform::testing {
namespace {

// GDBus checks incoming calls against this description and rejects unknown methods or wrong
// argument types itself. That is why on_call unpacks its parameters without checking them.
constexpr const char* k_introspection = R"(<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

constexpr const char* k_notifications_schema = R"(<schemalist>
<schema id="org.gnome.desktop.notifications" path="/org/gnome/desktop/notifications/">
<key name="show-banners" type="b"><default>true</default></key>
</schema></schemalist>)";

/// The process's settings backend is the memory one.
bool settings_in_memory() {
  // GIO picks the default backend once per process. If something used settings before
  // GSETTINGS_BACKEND was set, the variable comes too late, and this check is what notices.
  GSettingsBackend* backend = g_settings_backend_get_default();
  const bool memory = std::string_view(G_OBJECT_TYPE_NAME(backend)) == "GMemorySettingsBackend";
  g_object_unref(backend);
  return memory;
}

}  // namespace

// The process id and the object's address keep the folders of two live switches apart, within one
// process and between processes.
DoNotDisturbSwitch::DoNotDisturbSwitch()
    : m_folder(std::filesystem::temp_directory_path() / ("veska-do-not-disturb-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  std::error_code error;
  std::filesystem::create_directories(m_folder, error);
  if (error) return;
  // The unnamed stream closes at the end of this statement, so the file is complete on disk before
  // the schema compiler reads it.
  std::ofstream(m_folder / "notifications.gschema.xml") << k_notifications_schema;
  // The argument array points into this string, so it must outlive the spawn call.
  const std::string folder = m_folder.string();
  gchar* arguments[] = {const_cast<gchar*>("glib-compile-schemas"), const_cast<gchar*>(folder.c_str()), nullptr};
  gint status = -1;
  const gboolean ran = g_spawn_sync(
      nullptr, arguments, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
      nullptr, nullptr, nullptr, &status, nullptr);
  // The order matters: the exit status means something only if the tool ran, and the backend is
  // looked at last. Without the memory check, set() could write to the settings of the user
  // running the tests.
  m_ready = ran != FALSE && g_spawn_check_wait_status(status, nullptr) != FALSE && settings_in_memory();
}

DoNotDisturbSwitch::~DoNotDisturbSwitch() {
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(m_folder, ignored);
}

// Turns do-not-disturb on by turning banners off, so set(true) writes false to show-banners.
// Without a successful setup it does nothing.
void DoNotDisturbSwitch::set(bool on) {
  if (!m_ready) return;
  // With no parent source, the lookup below sees the schema compiled into this folder and none
  // installed on the machine.
  GSettingsSchemaSource* source =
      g_settings_schema_source_new_from_directory(m_folder.c_str(), nullptr, FALSE, nullptr);
  if (source == nullptr) return;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.notifications", FALSE);
  if (schema != nullptr) {
    // The default backend keeps the value for every reader in the process.
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_set_boolean(settings, "show-banners", on ? FALSE : TRUE);
    // Waits for pending writes to reach the backend, so a reader that runs after set() sees the
    // new value.
    g_settings_sync();
    g_object_unref(settings);
    g_settings_schema_unref(schema);
  }
  g_settings_schema_source_unref(source);
}

// Starting the test bus also points DBUS_SESSION_BUS_ADDRESS at it, so session bus lookups made
// afterwards find this bus and not the user's.
PrivateSessionBus::PrivateSessionBus() {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  m_bus = bus;
}

PrivateSessionBus::~PrivateSessionBus() {
  auto* bus = static_cast<GTestDBus*>(m_bus);
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

/// The service, dispatched on its own thread's main context.
struct FakeNotifications::Service {
  Service(std::vector<std::string> names, bool answering) : capabilities(std::move(names)), answers(answering) {
    // Started in the body, not in the initialiser list: serve() uses the loop pointer, the mutex
    // and the flags, which are declared after the thread and would not be initialised yet.
    thread = std::thread([this] { serve(); });
    std::unique_lock lock(mutex);
    // The predicate also covers a result that arrives before the wait begins.
    ready_changed.wait(lock, [this] { return owned || failed; });
  }
  ~Service() {
    g_main_loop_quit(loop);
    // serve() still uses the members while it cleans up, so they may be destroyed only after the
    // join.
    thread.join();
  }
  // The thread and the bus callbacks hold this object's address, so it can't be copied.
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void serve() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers callbacks to the context that is the thread's default when an object is
    // registered or a name requested, so this comes before both.
    g_main_context_push_thread_default(context);
    loop = g_main_loop_new(context, FALSE);
    // A connection of its own, not the process's shared one: when the bus
    // stops it waits up to 30 s for the shared connection to go, and that
    // connection's last references would sit in callbacks queued on this
    // context after its loop has ended.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The message bus flag makes the connection introduce itself to the bus and get a unique name,
    // which it needs before it can own another.
    GDBusConnection* bus = address == nullptr
                               ? nullptr
                               : g_dbus_connection_new_for_address_sync(
                                     address,
                                     static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                     nullptr, nullptr, nullptr);
    g_free(address);
    if (bus == nullptr) {
      {
        // The inner scope frees the mutex before the loop runs. Held any longer, it would block
        // the waiting constructor and ready().
        std::lock_guard lock(mutex);
        failed = true;
        ready_changed.notify_all();
      }
      g_main_loop_run(loop);
      g_main_loop_unref(loop);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
    static const GDBusInterfaceVTable k_vtable{&Service::on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name appear
    // can call it at once.
    const guint registration = g_dbus_connection_register_object(
        bus, "/org/freedesktop/Notifications", node->interfaces[0], &k_vtable, this, nullptr, nullptr);
    // Both callbacks run inside the loop below, so the constructor wakes only once the loop is
    // running. If another owner holds the name, the second callback reports it.
    const guint owner = g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto* service = static_cast<Service*>(self);
          std::lock_guard lock(service->mutex);
          service->owned = true;
          service->ready_changed.notify_all();
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto* service = static_cast<Service*>(self);
          std::lock_guard lock(service->mutex);
          service->failed = true;
          service->ready_changed.notify_all();
        },
        this, nullptr);
    g_main_loop_run(loop);
    // Answering gives up the reference to the invocation, so each one is answered once and the
    // list is then cleared.
    for (GDBusMethodInvocation* invocation : waiting) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "the fake is going");
    }
    waiting.clear();
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(bus, registration);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    // The name's and the object's references to the connection go in
    // callbacks queued on this context.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_object_unref(bus);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<Service*>(self);
    const std::string name(method);
    // In this mode the caller gets no reply while the service lives, which lets a test see how a
    // client copes with a silent one.
    if (!service->answers) {
      // Only this thread touches the list: it is answered when the loop ends.
      service->waiting.push_back(invocation);
      return;
    }
    // No lock is needed here, since the capabilities don't change after construction.
    if (name == "GetCapabilities") {
      GVariantBuilder names;
      // Naming the type up front keeps an empty capability list a valid reply.
      g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
      for (const auto& capability : service->capabilities) g_variant_builder_add(&names, "s", capability.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &names));
      return;
    }
    std::lock_guard lock(service->mutex);
    if (name == "Notify") {
      const gchar* app = nullptr;
      guint32 replaces = 0;
      const gchar* icon = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      // The strings are borrowed from the parameters, while the action iterator and the hints are
      // owned here and released below.
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      // An urgency of -1 means that no byte-typed urgency hint was sent.
      Listed listed{app, summary, body, -1, false, false, timeout};
      guchar urgency = 0;
      if (g_variant_lookup(hints, "urgency", "y", &urgency)) listed.urgency = urgency;
      gboolean flag = FALSE;
      if (g_variant_lookup(hints, "suppress-sound", "b", &flag)) listed.suppress_sound = flag != FALSE;
      // Any type is accepted, and the hint's presence is recorded rather than its value.
      GVariant* transient = g_variant_lookup_value(hints, "transient", nullptr);
      listed.transient = transient != nullptr;
      if (transient != nullptr) g_variant_unref(transient);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      // Recorded before the reply goes out, so a client that has its id can already find the entry
      // in listed().
      service->listed.push_back(std::move(listed));
      // The first notification gets id 1 and the second 2. Clients pass 0 to say that they replace
      // nothing.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++service->next_id));
      return;
    }
    // CloseNotification is the one declared method left at this point. The id is recorded even if
    // it was never handed out.
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    service->closed.push_back(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::vector<std::string> capabilities;
  bool answers = true;
  std::vector<GDBusMethodInvocation*> waiting;
  std::thread thread;
  GMainLoop* loop = nullptr;
  // Guards owned, failed, listed, closed and next_id.
  mutable std::mutex mutex;
  std::condition_variable ready_changed;
  bool owned = false;
  bool failed = false;
  std::vector<Listed> listed;
  std::vector<std::uint32_t> closed;
  std::uint32_t next_id = 0;
};

FakeNotifications::FakeNotifications(std::vector<std::string> capabilities, bool answers)
    : m_service(std::make_unique<Service>(std::move(capabilities), answers)) {}

// Defaulted here because Service must be a complete type where it is destroyed.
FakeNotifications::~FakeNotifications() = default;

bool FakeNotifications::ready() const {
  std::lock_guard lock(m_service->mutex);
  return m_service->owned;
}

// Returns a copy, since the service thread may append to the list as soon as the lock is released.
std::vector<FakeNotifications::Listed> FakeNotifications::listed() const {
  std::lock_guard lock(m_service->mutex);
  return m_service->listed;
}

std::vector<std::uint32_t> FakeNotifications::closed() const {
  std::lock_guard lock(m_service->mutex);
  return m_service->closed;
}

}  // namespace veska::platform::testing
