/*
 * Constructing a FakeDesktop starts a thread that connects to the session bus, registers its
 * objects, requests its names and only then lets the constructor return, so a client created
 * afterwards can call it at once. Incoming calls reach one handler, which logs a line of text and
 * then answers as the script says. Tests read that log from their own thread under a mutex. The
 * destructor stops the loop and joins the thread, which tears down what it created. A session bus
 * must be reachable beforehand.
 */
#pragma once

// Fake desktop services on the session bus for tests: the portal's settings
// (colour scheme) and OpenURI, and a file manager, served on a thread of
// their own.

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veska::linux_backend::test_support {

// run() picks these interfaces by position, 0 to 2, so their order here must match the indexes
// there.
inline constexpr const char* k_fake_desktop_introspection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.OpenURI">
    <method name="OpenFile"><arg type="s" direction="in"/><arg type="h" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

/// The portal's settings and OpenURI, and a file manager when asked for, on
/// a thread of their own.
class FakeDesktop {
 public:
  struct Script {
    /// What ReadOne answers for the colour scheme; nothing: an error.
    std::optional<std::uint32_t> color_scheme;
    // When false the bus name is not requested, so callers find no such service.
    bool file_manager = true;
    // When false the portal's name is still requested, but its object lacks the OpenURI interface,
    // so OpenFile fails while the settings keep working.
    bool open_uri = true;
  };

  // The wait keeps the local promise alive while the thread needs it, and makes the pointers set
  // by run() visible to this thread. The thread starts in the body, after every member is
  // initialised, including those declared below m_thread.
  explicit FakeDesktop(Script script) : m_script(script) {
    std::promise<void> ready;
    m_thread = std::thread([this, &ready] { run(ready); });
    ready.get_future().wait();
  }
  ~FakeDesktop() {
    // The quit is queued on the service thread's context rather than called here. A direct quit
    // could come before g_main_loop_run and be lost; a queued one waits until the loop runs.
    g_main_context_invoke(
        m_context, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
        m_loop);
    m_thread.join();
  }

  // Returns a copy, since the service thread may append while the caller is still reading.
  std::vector<std::string> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

  // Called from the test's thread. With no destination the signal goes to every subscriber, and
  // the flush sends it out before returning.
  void emit_color_scheme(std::uint32_t value) {
    g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(value)),
                                  nullptr);
    g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
  }

 private:
  // The call blocks until the bus replies, so run() does not report ready with a request still
  // under way.
  void own(const char* name) {
    GVariant* owned = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
  }

  void run(std::promise<void>& ready) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    // This also makes the thread the context's owner, so an invoke from another thread is queued
    // instead of run in place. Objects registered below have their calls delivered on this
    // context.
    g_main_context_push_thread_default(m_context);
    // A connection of its own, apart from the client's shared one.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The message bus flag makes GDBus register with the bus and get a unique name, without which
    // no other name can be requested.
    m_bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    m_info = g_dbus_node_info_new_for_xml(k_fake_desktop_introspection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeDesktop::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(m_bus, "/org/freedesktop/portal/desktop", m_info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    if (m_script.open_uri) {
      g_dbus_connection_register_object(m_bus, "/org/freedesktop/portal/desktop", m_info->interfaces[1], &vtable, this,
                                        nullptr, nullptr);
    }
    g_dbus_connection_register_object(m_bus, "/org/freedesktop/FileManager1", m_info->interfaces[2], &vtable, this,
                                      nullptr, nullptr);
    // Names come after the objects, so a client that sees a name finds its interfaces already in
    // place.
    own("org.freedesktop.portal.Desktop");
    if (m_script.file_manager) own("org.freedesktop.FileManager1");
    ready.set_value();
    g_main_loop_run(m_loop);
    // Closing gives up the names, so a later FakeDesktop can take them.
    g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
    g_object_unref(m_bus);
    g_dbus_node_info_unref(m_info);
    g_main_context_pop_thread_default(m_context);
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
  }

  // Runs on the service thread. The method name alone is enough to choose a branch, as the three
  // names differ, and GDBus passes on only calls that match the introspection data, so the last
  // branch is ShowItems.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeDesktop*>(data);
    const std::string_view name = method;
    // Recorded before the answer goes out: the client may look at the calls
    // as soon as it has its answer.
    const auto record = [self](std::string call) {
      std::lock_guard lock(self->m_mutex);
      self->m_calls.push_back(std::move(call));
    };
    std::string call;
    if (name == "ReadOne") {
      const gchar* space = nullptr;
      const gchar* key = nullptr;
      // The & forms borrow strings owned by parameters, so they are not freed.
      g_variant_get(parameters, "(&s&s)", &space, &key);
      record(std::string("ReadOne ") + space + " " + key);
      if (self->m_script.color_scheme) {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(v)", g_variant_new_uint32(*self->m_script.color_scheme)));
      } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such key");
      }
    } else if (name == "OpenFile") {
      gint32 index = -1;
      GVariant* options = nullptr;
      const gchar* parent = nullptr;
      // The h argument is an index into the message's descriptor list, not a descriptor. The @
      // form hands over a reference, which is released next.
      g_variant_get(parameters, "(&sh@a{sv})", &parent, &index, &options);
      g_variant_unref(options);
      GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
      // The list returns a duplicate that belongs to this function, hence the close below.
      const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, nullptr) : -1;
      std::error_code ec;
      // The link in /proc names the file the descriptor has open, so the log shows a path the test
      // can compare. Without a descriptor the read fails quietly and the path is empty.
      record("OpenFile " + std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string());
      if (fd >= 0) ::close(fd);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1_1/t"));
    } else {
      const gchar** uris = nullptr;
      const gchar* startup = nullptr;
      // This form allocates only the array and borrows the strings, so freeing the array alone is
      // right.
      g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
      call = "ShowItems";
      for (const gchar** u = uris; *u != nullptr; ++u) call += std::string(" ") + *u;
      g_free(uris);
      record(std::move(call));
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  Script m_script;
  std::thread m_thread;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_bus = nullptr;
  GDBusNodeInfo* m_info = nullptr;
  // Guards m_calls, the one member that changes on the service thread while tests read it.
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

}  // namespace veska::linux_backend::test_support
