/*
 * Reads and watches the desktop's light or dark preference, and opens or reveals files, through
 * blocking calls on the session bus. A one-off read and the watch decode values with the same
 * helper. The watch owns a thread whose private GLib context receives the change signals, so its
 * callback runs on that thread and not on the one that created the watch. Opening and revealing
 * try a bus service first and, when there is no bus or the call fails, hand the path to the
 * spawner-based opener. Each function that obtains the bus connection also drops its own reference
 * to it.
 */
#include "veska/linux_backend/desktop_portal.hpp"

#include "gio_error.hpp"
#include "portal_bus.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "veska/base/log.hpp"

namespace veska::linux_backend {

namespace {

constexpr log::Logger k_portal_log{"linux_backend::portal"};
using detail::k_portal_name;
using detail::k_portal_path;
constexpr const char* k_settings = "org.freedesktop.portal.Settings";
constexpr const char* k_open_uri = "org.freedesktop.portal.OpenURI";
constexpr const char* k_appearance = "org.freedesktop.appearance";
constexpr const char* k_color_scheme = "color-scheme";
// Milliseconds, counted for each call on its own. Reading the scheme makes up to two calls, so it
// can hold its caller for about ten seconds.
constexpr int k_call_timeout_ms = 5000;

using detail::ErrorText;

/// The session bus, or the reason there is none.
std::expected<GDBusConnection*, std::string> session_bus() {
  ErrorText e;
  // GIO hands out one shared connection per process. The caller gets a reference to it and must
  // unref it, which does not close the connection for other holders.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e.error);
  if (bus == nullptr) return std::unexpected(e.text());
  return bus;
}

// Takes ownership of `value` and releases it on every path, so callers must not unref it
// afterwards. With Read, one variant layer is still left here and the loop peels it off; with
// ReadOne the number arrives bare. Null, a type other than uint32 or a number above 2 gives no
// scheme.
std::optional<ColorScheme> scheme_of(GVariant* value) {
  // Settings.Read wraps the value once more than ReadOne.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (value == nullptr) return std::nullopt;
  std::optional<ColorScheme> scheme;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const guint32 v = g_variant_get_uint32(value);
    if (v <= 2) scheme = static_cast<ColorScheme>(v);
  }
  g_variant_unref(value);
  return scheme;
}

std::optional<ColorScheme> read_setting(GDBusConnection* bus, const char* method) {
  ErrorText e;
  GVariant* reply = g_dbus_connection_call_sync(bus, k_portal_name, k_portal_path, k_settings, method,
                                                g_variant_new("(ss)", k_appearance, k_color_scheme), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, &e.error);
  if (reply == nullptr) {
    k_portal_log.info("cannot read the colour scheme (", method, "): ", e.text());
    return std::nullopt;
  }
  GVariant* value = nullptr;
  // Unpacking "v" strips the reply's own variant layer and yields a new reference, so the reply
  // can be released before the value is used.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return scheme_of(value);
}

}  // namespace

// An absent scheme compares unequal to Dark, so a missing portal or an unknown value ends up as
// Light.
quirn::WindowAppearance appearance_of(std::optional<ColorScheme> scheme) {
  return scheme == ColorScheme::Dark ? quirn::WindowAppearance::Dark : quirn::WindowAppearance::Light;
}

std::optional<ColorScheme> read_color_scheme() {
  auto bus = session_bus();
  if (!bus) {
    k_portal_log.info("no session bus for the colour scheme: ", bus.error());
    return std::nullopt;
  }
  // Older portals know only Read.
  std::optional<ColorScheme> scheme = read_setting(*bus, "ReadOne");
  // Runs after any empty result, so a timeout or an unrecognised value in ReadOne also leads to
  // this second call.
  if (!scheme) scheme = read_setting(*bus, "Read");
  g_object_unref(*bus);
  return scheme;
}

// Everything the watcher thread touches. The creator fills in the callback and `read_first` before
// the thread starts and leaves them alone afterwards, so only `listening` has to be atomic.
struct ColorSchemeWatch::Thread {
  std::function<void(std::optional<ColorScheme>)> on_change;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::atomic<bool> listening{false};
  bool read_first = false;
  std::thread thread;

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The two strings are borrowed from `parameters`, while `value` is a new reference. Each
    // branch below must give it up: scheme_of consumes it, the other branch unrefs it.
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (std::string_view(name_space) == k_appearance && std::string_view(key) == k_color_scheme) {
      static_cast<Thread*>(data)->on_change(scheme_of(value));
    } else {
      g_variant_unref(value);
    }
  }

  void run(std::promise<void>& started) {
    pthread_setname_np(pthread_self(), "veska-portal-settings");
    // GDBus delivers a subscription's signals to the context that is the thread's default at the
    // time of subscribing, so this push has to come before the subscription. It also makes this
    // thread the owner of the context, which the destructor relies on.
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    if (auto b = session_bus()) {
      bus = *b;
      subscription = g_dbus_connection_signal_subscribe(bus, k_portal_name, k_settings, "SettingChanged", k_portal_path,
                                                        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Thread::on_signal, this,
                                                        nullptr);
      // The subscription's match rule goes to the bus without waiting; one
      // round trip makes sure the bus has it before any change is awaited.
      GVariant* id = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, nullptr);
      if (id != nullptr) g_variant_unref(id);
      listening = subscription != 0;
    } else {
      k_portal_log.info("no session bus for colour scheme changes: ", b.error());
    }
    // Releases the waiting constructor. `listening` is settled by now, but the first read may
    // still be under way when the constructor returns.
    started.set_value();
    // Subscribed before reading, so no change falls between the two.
    if (read_first) on_change(read_color_scheme());
    // Runs even without a bus, so that the destructor can stop the thread in the same way in both
    // cases.
    g_main_loop_run(loop);
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (bus != nullptr) g_object_unref(bus);
    // Dispatches what the unsubscription left queued, before the context goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }

  ~Thread() {
    // The quit is posted to the context instead of being called directly. The thread may still be
    // busy with its first read, and a quit made before g_main_loop_run would be lost because the
    // run marks the loop as running again; a posted one waits until the loop dispatches it. The
    // join means that a watch must not be destroyed from inside its own callback.
    g_main_context_invoke(
        context, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

ColorSchemeWatch::ColorSchemeWatch(std::function<void(std::optional<ColorScheme>)> on_change, Start start)
    : m_thread(std::make_unique<Thread>()) {
  m_thread->on_change = std::move(on_change);
  m_thread->read_first = start == Start::CurrentThenChanges;
  std::promise<void> started;
  Thread* t = m_thread.get();
  t->thread = std::thread([t, &started] { t->run(started); });
  started.get_future().wait();
}

// Defined here because destroying the unique_ptr needs the complete Thread type; this stops and
// joins the thread.
ColorSchemeWatch::~ColorSchemeWatch() = default;

// Set once before the constructor returns and not updated later, so it tells whether subscribing
// worked, not whether the bus is still there.
bool ColorSchemeWatch::is_listening() const { return m_thread->listening.load(); }

// Only looks for signs of a bus and does not connect. An address variable counts whatever it
// contains; otherwise a "bus" entry must exist in an absolute runtime directory. A file system
// error counts as absent.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime != nullptr && *runtime == '/' && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned, so that `c >> 4` stays within 0 to 15 for bytes from 0x80 up and can index the digit
  // table.
  for (unsigned char c : path.string()) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += k_hex[c >> 4];
      out += k_hex[c & 0xF];
    }
  }
  return out;
}

namespace {

/// OpenURI.OpenFile with a descriptor of `path`; the bus's error when it fails.
std::expected<void, std::string> portal_open_file(GDBusConnection* bus, const std::filesystem::path& path) {
  // O_PATH yields a handle to the file without opening its contents, so read permission on the
  // file is not needed.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string("cannot open the path"));
  GUnixFDList* fds = g_unix_fd_list_new();
  ErrorText e;
  // The list keeps its own duplicate, so the descriptor can be closed at once. The message carries
  // the returned index, not the descriptor number.
  const gint index = g_unix_fd_list_append(fds, fd, &e.error);
  ::close(fd);
  if (index < 0) {
    g_object_unref(fds);
    return std::unexpected(e.text());
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, k_portal_name, k_portal_path, k_open_uri, "OpenFile", g_variant_new("(sha{sv})", "", index, &options),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, fds, nullptr, nullptr, &e.error);
  g_object_unref(fds);
  // A reply carries only the handle of the request, so success means that the portal accepted it,
  // not that an application has shown the file.
  if (reply == nullptr) return std::unexpected(e.text());
  g_variant_unref(reply);
  return {};
}

std::expected<void, std::string> show_items(GDBusConnection* bus, const std::filesystem::path& path) {
  const std::string uri = file_uri(path);
  const gchar* uris[] = {uri.c_str(), nullptr};
  ErrorText e;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                k_call_timeout_ms, nullptr, &e.error);
  if (reply == nullptr) return std::unexpected(e.text());
  g_variant_unref(reply);
  return {};
}

}  // namespace

std::expected<void, quirn::Error> shell_open(const std::filesystem::path& path, const Spawner& spawner) {
  if (!path.is_absolute()) return std::unexpected(quirn::Error("not an absolute path: " + path.string()));
  if (auto bus = session_bus()) {
    std::expected<void, std::string> opened = portal_open_file(*bus, path);
    g_object_unref(*bus);
    if (opened) return {};
    k_portal_log.info("the portal did not open the path, trying xdg-open: ", opened.error());
  }
  return open_path(path, spawner);
}

// When the file manager call fails, the containing folder is opened without the file being
// selected: for "/data/a/b.pdf" that is "/data/a".
std::expected<void, quirn::Error> reveal_path(const std::filesystem::path& path, const Spawner& spawner) {
  if (!path.is_absolute()) return std::unexpected(quirn::Error("not an absolute path: " + path.string()));
  if (auto bus = session_bus()) {
    std::expected<void, std::string> shown = show_items(*bus, path);
    g_object_unref(*bus);
    if (shown) return {};
    k_portal_log.info("no file manager showed the file, opening its folder: ", shown.error());
  }
  return open_path(path.parent_path(), spawner);
}

}  // namespace veska::linux_backend
