/*
 * Talks to the login manager and the power profiles service over D-Bus: it holds off sleep, reads
 * whether the power-saver profile is active, and reports suspend, resume and profile changes. The
 * two one-shot functions open a bus reference, make one blocking call and drop the reference
 * again. The watch keeps its connection on a thread of its own, which runs a GLib main loop and
 * calls the handlers from there. Its constructor returns once the subscriptions are settled, and
 * its destructor stops the loop and joins the thread.
 */
#include "veska/linux_backend/system_power.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "gio_error.hpp"
#include "veska/base/log.hpp"

namespace veska::linux_backend {
namespace {

constexpr log::Logger k_power_log{"linux_backend::power"};
using detail::ErrorText;

constexpr const char* k_login_name = "org.freedesktop.login1";
constexpr const char* k_login_path = "/org/freedesktop/login1";
constexpr const char* k_login_manager = "org.freedesktop.login1.Manager";
constexpr const char* k_profiles_name = "net.hadess.PowerProfiles";
constexpr const char* k_profiles_path = "/net/hadess/PowerProfiles";
constexpr const char* k_properties = "org.freedesktop.DBus.Properties";
// The services answer at once or not at all.
constexpr int k_power_call_timeout_ms = 5000;

/// A reference to the bus, or why there is none.
std::expected<GDBusConnection*, std::string> open_bus(const PowerBus& bus) {
  ErrorText e;
  GDBusConnection* connection = nullptr;
  // An explicit address gives a private connection, which has to authenticate as a client and
  // register with the message bus itself. Without one, GLib's shared system bus connection is
  // used. Either way the caller owns one reference and must unref it.
  if (bus.address) {
    connection = g_dbus_connection_new_for_address_sync(
        bus.address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e.error);
  } else {
    connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &e.error);
  }
  if (connection == nullptr) return std::unexpected(e.text());
  return connection;
}

// A null name and any other profile, such as "balanced", count as Off.
quirn::PowerSavingState saving_of_profile(const gchar* profile) {
  return profile != nullptr && std::string_view(profile) == "power-saver" ? quirn::PowerSavingState::On
                                                                          : quirn::PowerSavingState::Off;
}

}  // namespace

// The inhibitor lasts as long as its file descriptor stays open, so the returned guard is the lock
// itself: when it runs, the descriptor is closed and this hold on sleep ends. The lock does not
// depend on the bus connection, which is dropped right after the call.
std::expected<quirn::Guard, quirn::Error> inhibit_sleep(const PowerBus& bus, std::string_view reason) {
  auto connection = open_bus(bus);
  if (!connection) return std::unexpected(quirn::Error(std::string(k_inhibit_failed) + ": " + connection.error()));
  // D-Bus strings are UTF-8; anything else is mended, not refused.
  gchar* why = g_utf8_make_valid(reason.data(), static_cast<gssize>(reason.size()));
  ErrorText e;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      *connection, k_login_name, k_login_path, k_login_manager, "Inhibit",
      g_variant_new("(ssss)", "sleep", "Veska", why, "block"), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
      k_power_call_timeout_ms, nullptr, &fds, nullptr, &e.error);
  g_free(why);
  g_object_unref(*connection);
  if (reply == nullptr) return std::unexpected(quirn::Error(std::string(k_inhibit_failed) + ": " + e.text()));
  // The answer's body holds an index into the descriptor list that came with it, not a descriptor.
  // GLib hands out a duplicate, so the list can be released while fd stays open and is ours to
  // close.
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &e.error) : -1;
  if (fds != nullptr) g_object_unref(fds);
  if (fd < 0) return std::unexpected(quirn::Error(std::string(k_inhibit_failed) + ": no descriptor in the answer"));
  return quirn::Guard([fd] { ::close(fd); });
}

// No bus, no answer and a value that is not a string all read as Off, so a caller cannot tell them
// from a profile that does not save power.
quirn::PowerSavingState read_power_saving(const PowerBus& bus) {
  auto connection = open_bus(bus);
  if (!connection) return quirn::PowerSavingState::Off;
  ErrorText e;
  GVariant* reply = g_dbus_connection_call_sync(*connection, k_profiles_name, k_profiles_path, k_properties, "Get",
                                                g_variant_new("(ss)", k_profiles_name, "ActiveProfile"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, k_power_call_timeout_ms,
                                                nullptr, &e.error);
  g_object_unref(*connection);
  if (reply == nullptr) {
    k_power_log.debug("no power profile: ", e.text());
    return quirn::PowerSavingState::Off;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  // The string belongs to value, so it is judged before value is released.
  const quirn::PowerSavingState state = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                                            ? saving_of_profile(g_variant_get_string(value, nullptr))
                                            : quirn::PowerSavingState::Off;
  g_variant_unref(value);
  return state;
}

// State shared by the watch's owner and its thread. The bus and handlers are set before the thread
// starts and then left alone, so they need no lock; listening is atomic because other threads read
// it. The context must be declared before the loop, whose initialiser uses it.
struct PowerWatch::Thread {
  PowerBus bus;
  Handlers handlers;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::atomic<bool> listening{false};
  std::thread thread;

  static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer data) {
    // g_variant_get needs a body of exactly this type, so a signal of another shape is dropped.
    // The flag is true ahead of a suspend and false after the resume.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean sleeping = FALSE;
    g_variant_get(parameters, "(b)", &sleeping);
    auto* self = static_cast<Thread*>(data);
    if (self->handlers.prepare_for_sleep) self->handlers.prepare_for_sleep(sleeping != FALSE);
  }

  static void on_properties_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                    GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    const gchar* profile = nullptr;
    // The "&s" format borrows the text from changed, which is why changed is released after the
    // handler has run. A change that does not carry the profile as a string calls no handler.
    const bool has_profile = g_variant_lookup(changed, "ActiveProfile", "&s", &profile);
    auto* self = static_cast<Thread*>(data);
    if (has_profile && self->handlers.power_saving) self->handlers.power_saving(saving_of_profile(profile));
    g_variant_unref(changed);
  }

  void run(std::promise<void>& started) {
    pthread_setname_np(pthread_self(), "veska-power");
    // GDBus delivers a signal on the context that was the thread's default at the time of
    // subscribing. Pushed any later, the callbacks would go to the global context and not to this
    // loop.
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = nullptr;
    guint sleep_subscription = 0;
    guint profile_subscription = 0;
    if (auto opened = open_bus(bus)) {
      connection = *opened;
      sleep_subscription =
          g_dbus_connection_signal_subscribe(connection, k_login_name, k_login_manager, "PrepareForSleep", k_login_path,
                                             nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Thread::on_prepare_for_sleep, this,
                                             nullptr);
      profile_subscription = g_dbus_connection_signal_subscribe(
          connection, k_profiles_name, k_properties, "PropertiesChanged", k_profiles_path, k_profiles_name,
          G_DBUS_SIGNAL_FLAGS_NONE, &Thread::on_properties_changed, this, nullptr);
      // The match rules go to the bus without waiting; one round trip makes
      // sure the bus has them before a signal is awaited.
      GVariant* id = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, k_power_call_timeout_ms, nullptr, nullptr);
      if (id != nullptr) g_variant_unref(id);
      // Subscribing does not need the service to be running, so this says that the subscriptions
      // exist, not that anyone will send a signal.
      listening = sleep_subscription != 0 && profile_subscription != 0;
    } else {
      k_power_log.info("no system bus for suspend, resume and power profile changes: ", opened.error());
    }
    // Both branches must get here, or the constructor would wait forever. The promise lives on the
    // constructor's stack, so it must not be touched after this. The loop runs even without a bus,
    // so that the destructor can stop it in the same way.
    started.set_value();
    g_main_loop_run(loop);
    if (sleep_subscription != 0) g_dbus_connection_signal_unsubscribe(connection, sleep_subscription);
    if (profile_subscription != 0) g_dbus_connection_signal_unsubscribe(connection, profile_subscription);
    if (connection != nullptr) g_object_unref(connection);
    // Dispatches what the unsubscriptions left queued, before the context goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }

  // The quit is queued on the context instead of called directly: if the thread has not entered
  // its loop yet, the request waits there, whereas a direct quit would be lost when the loop
  // starts. A handler must not destroy the watch, since the join would then wait for its own
  // thread.
  ~Thread() {
    g_main_context_invoke(
        context, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

PowerWatch::PowerWatch(PowerBus bus, Handlers handlers) : m_thread(std::make_unique<Thread>()) {
  m_thread->bus = std::move(bus);
  m_thread->handlers = std::move(handlers);
  std::promise<void> started;
  Thread* t = m_thread.get();
  t->thread = std::thread([t, &started] { t->run(started); });
  // After this wait is_listening gives its final answer, and handlers may already be running on
  // the other thread.
  started.get_future().wait();
}

PowerWatch::~PowerWatch() = default;

bool PowerWatch::is_listening() const { return m_thread->listening.load(); }

}  // namespace veska::linux_backend
