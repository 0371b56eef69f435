/*
 * Runs a scripted file chooser service on the session bus for tests. The FakePortal constructor
 * starts a thread that registers the chooser, claims the portal's bus name and then serves calls
 * from its own GLib main loop. Each call is recorded in the shared State under its mutex, which
 * wakes the waiting test. Dialogs are answered by a Response signal, sent at once from the loop's
 * thread or later from the test's thread through answer_pending. The destructor stops the loop and
 * joins the thread.
 */
#include "veska/linux_backend/testing/fake_portal.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace veska::linux_backend::testing {

namespace {

// The order of the interfaces matters: run registers interfaces[0] as the chooser, and on_call
// registers interfaces[1] for each request.
constexpr const char* k_introspection = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SaveFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
</node>)";

// Set only between SetUpTestSuite and TearDownTestSuite.
GTestDBus* s_bus = nullptr;

/// A dialog that was shown and not answered yet.
struct PendingDialog {
  std::string sender;
  std::string request;
};

// Sends the signal to the dialog's caller alone, from the request's path. Only response 0 carries
// "uris"; the others send an empty dictionary. g_variant_new consumes the builder, so nothing is
// left to clear here.
void emit_response(GDBusConnection* bus, const PendingDialog& dialog, unsigned response,
                   const std::vector<std::string>& uris) {
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (response == 0) {
    std::vector<const gchar*> list;
    for (const std::string& uri : uris) list.push_back(uri.c_str());
    // The length -1 below makes GLib look for this null at the end.
    list.push_back(nullptr);
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(list.data(), -1));
  }
  g_dbus_connection_emit_signal(bus, dialog.sender.c_str(), dialog.request.c_str(), "org.freedesktop.portal.Request",
                                "Response", g_variant_new("(ua{sv})", response, &results), nullptr);
}

}  // namespace

void start_private_bus_watcher() {
  // Copies the value, since the pointer from getenv may not outlast later changes to the
  // environment. An unset variable is kept as nullopt, so that restore unsets it again and does
  // not leave it empty.
  const auto kept = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto restore = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  const std::optional<std::string> display = kept("DISPLAY");
  const std::optional<std::string> address = kept("DBUS_SESSION_BUS_ADDRESS");
  // A bus brought up and down once: the watcher stays for the program's life.
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  g_test_dbus_down(bus);
  g_object_unref(bus);
  restore("DISPLAY", display);
  restore("DBUS_SESSION_BUS_ADDRESS", address);
}

void PrivateSessionBusTest::SetUpTestSuite() {
  s_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  // Points DBUS_SESSION_BUS_ADDRESS at the new daemon, which is how the G_BUS_TYPE_SESSION lookup
  // in run reaches it.
  g_test_dbus_up(s_bus);
}

// GLib expects the shared session connection to be released by the time the bus goes down, so
// portals have to be destroyed before this.
void PrivateSessionBusTest::TearDownTestSuite() {
  g_test_dbus_down(s_bus);
  g_object_unref(s_bus);
  s_bus = nullptr;
}

// Shared by the test's thread and the portal's. The mutex guards calls, pending and closes. Script
// and uris are set before the thread starts and only read afterwards; the GLib pointers are filled
// in by run before it reports ready.
struct FakePortal::State {
  Script script = Script::Paths;
  std::vector<std::string> uris;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::deque<PendingDialog> pending;
  int closes = 0;

  // `done` is evaluated with the mutex held, so it reads the fields directly and must not lock
  // again. The result is false when the limit passes with the condition still unmet.
  template <class Done>
  bool wait(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, k_portal_wait_limit, done);
  }

  void run(std::promise<void>& ready);
  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
};

void FakePortal::State::run(std::promise<void>& ready) {
  context = g_main_context_new();
  loop = g_main_loop_new(context, FALSE);
  // GDBus delivers calls to the context that is the thread's default when an object is registered,
  // so this comes before the registration; otherwise the calls would go to a context this loop
  // does not run.
  g_main_context_push_thread_default(context);
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  info = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
  static const GDBusInterfaceVTable vtable = {&State::on_call, nullptr, nullptr, {}};
  if (bus != nullptr) {
    // Registered before the name is requested, so a client that finds the name also finds the
    // object.
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
  }
  // Set even when there is no bus, as the constructor would otherwise wait for ever. The loop runs
  // in that case too, and the destructor ends it in the same way.
  ready.set_value();
  g_main_loop_run(loop);
  if (bus != nullptr) {
    // The session connection is shared within the process and may outlive this reference, so the
    // name is given up explicitly. The call waits for its reply, which lets a following portal
    // claim the name.
    GVariant* released = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "ReleaseName",
                                                     g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr,
                                                     G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (released != nullptr) g_variant_unref(released);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_dbus_node_info_unref(info);
  g_main_context_pop_thread_default(context);
  g_main_loop_unref(loop);
  g_main_context_unref(context);
}

// Serves both the chooser and the request objects, told apart by the method name. It runs on the
// portal's thread, inside the loop.
void FakePortal::State::on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar*,
                                const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                gpointer data) {
  auto* self = static_cast<State*>(data);
  if (std::string_view(method) == "Close") {
    // Recorded before the answer goes out, as every call here.
    {
      std::lock_guard lock(self->mutex);
      ++self->closes;
      self->calls.push_back(std::string("Close ") + path);
      // A closed dialog must not be picked up by answer_pending any more.
      std::erase_if(self->pending, [&](const PendingDialog& dialog) { return dialog.request == path; });
      self->changed.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  const gchar* parent = nullptr;
  const gchar* title = nullptr;
  GVariant* options = nullptr;
  // The two strings are borrowed from `parameters`; `options` is a new reference, released below.
  g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
  const gchar* token = "";
  g_variant_lookup(options, "handle_token", "&s", &token);
  // Builds the request path from the caller's unique name without its colon and with dots
  // replaced: ":1.42" with token "t1" ends in "request/1_42/t1".
  std::string sender_part = sender + 1;
  for (char& c : sender_part) {
    if (c == '.') c = '_';
  }
  const PendingDialog dialog{sender, "/org/freedesktop/portal/desktop/request/" + sender_part + "/" + token};
  gchar* printed = g_variant_print(options, FALSE);
  {
    std::lock_guard lock(self->mutex);
    self->calls.push_back(std::string(method) + " parent=" + parent + " title=" + title + " " + printed);
    // Queued under the same lock as the call record, so a test woken by wait_for_calls already
    // finds the dialog pending.
    if (self->script == Script::Never) self->pending.push_back(dialog);
    self->changed.notify_all();
  }
  g_free(printed);
  g_variant_unref(options);
  static const GDBusInterfaceVTable request_vtable = {&State::on_call, nullptr, nullptr, {}};
  // The request object exists before its path is returned, so a Close sent straight after the
  // reply finds it.
  g_dbus_connection_register_object(bus, dialog.request.c_str(), self->info->interfaces[1], &request_vtable, self,
                                    nullptr, nullptr);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", dialog.request.c_str()));
  // A scripted answer is emitted only after the method's reply, so the client has the request path
  // before the Response.
  if (self->script == Script::Never) return;
  const unsigned response = self->script == Script::Paths ? 0 : self->script == Script::Cancel ? 1 : 2;
  emit_response(bus, dialog, response, self->uris);
}

std::vector<std::string> FakePortal::default_uris() {
  return {"file:///home/u/%D0%A4%D0%BE%D1%82%D0%BE/a%20b.png", "file:///tmp/c.txt"};
}

std::string FakePortal::file_uri(const std::string& path) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path) {
    // Where char is signed, a byte above 0x7F would be negative and index k_hex out of range. As
    // unsigned, 0xD0 splits into 13 and 0 and gives "%D0". The slash stays plain because it
    // separates the path's parts.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '/' || byte == '-' || byte == '_' || byte == '.' || byte == '~';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += k_hex[byte >> 4];
      uri += k_hex[byte & 0xF];
    }
  }
  return uri;
}

FakePortal::FakePortal(Script script, std::vector<std::string> uris) : m_state(std::make_shared<State>()) {
  m_state->script = script;
  m_state->uris = std::move(uris);
  std::promise<void> ready;
  m_thread = std::thread([state = m_state, &ready] { state->run(ready); });
  // Returns once run has tried to claim the name, so a test can call the portal straight away.
  // `ready` is borrowed by the thread and has to live until then.
  ready.get_future().wait();
}

FakePortal::~FakePortal() {
  // The quit is queued on the loop's context and runs on its thread. Called directly, it could
  // come before g_main_loop_run and be lost, and the join would never return.
  g_main_context_invoke(
      m_state->context,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      m_state->loop);
  m_thread.join();
}

std::vector<std::string> FakePortal::calls() {
  std::lock_guard lock(m_state->mutex);
  return m_state->calls;
}

int FakePortal::closes() {
  std::lock_guard lock(m_state->mutex);
  return m_state->closes;
}

bool FakePortal::wait_for_calls(std::size_t n) {
  return m_state->wait([&] { return m_state->calls.size() >= n; });
}

bool FakePortal::wait_for_closes(int n) {
  return m_state->wait([&] { return m_state->closes >= n; });
}

bool FakePortal::wait_for_title(const std::string& title) {
  return m_state->wait([&] {
    // The space after the title keeps "Save" from matching a dialog titled "Saved".
    return std::any_of(m_state->calls.begin(), m_state->calls.end(),
                       [&](const std::string& c) { return c.find(" title=" + title + " ") != std::string::npos; });
  });
}

int FakePortal::wait_until_all_closed() {
  // `calls` holds dialogs and closes together, so all are closed when closes make up half: two
  // dialogs and two closes are 4 entries, 2 * 2. With no calls at all it holds at once and the
  // result is 0.
  if (!m_state->wait([&] { return static_cast<int>(m_state->calls.size()) == 2 * m_state->closes; })) return -1;
  std::lock_guard lock(m_state->mutex);
  return m_state->closes;
}

// Only Script::Never fills the queue, so under another script this waits out the limit and returns
// false.
bool FakePortal::answer_pending(unsigned response, std::vector<std::string> uris) {
  PendingDialog dialog;
  {
    std::unique_lock lock(m_state->mutex);
    // Waits on the condition directly, not through State::wait, because the dialog has to be taken
    // under the same lock that saw it; a Close in between could empty the queue.
    if (!m_state->changed.wait_for(lock, k_portal_wait_limit, [&] { return !m_state->pending.empty(); })) return false;
    dialog = std::move(m_state->pending.front());
    m_state->pending.pop_front();
  }
  // GDBus connections take signals from any thread.
  emit_response(m_state->bus, dialog, response, uris);
  return true;
}

}  // namespace veska::linux_backend::testing
