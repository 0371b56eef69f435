// The desktop's notification list on Linux: `org.freedesktop.Notifications`
// on the session bus, asked only for entries that stay listed without a
// pop-up of their own (the client's banner is the pop-up), and GNOME's
// do-not-disturb switch and the program's own notification entry read
// through GSettings.

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gio_deleters.hpp"
#include "veska/platform/desktop_integration.hpp"

namespace veska::platform {

namespace {

constexpr const char* k_notifications_schema = "org.gnome.desktop.notifications";
constexpr const char* k_banners_key = "show-banners";
constexpr const char* k_children_key = "application-children";
constexpr const char* k_application_schema = "org.gnome.desktop.notifications.application";
constexpr const char* k_application_id = "veska-desktop";
constexpr const char* k_application_path = "/org/gnome/desktop/notifications/application/veska-desktop/";
constexpr const char* k_enable_key = "enable";
/// The most entries of GNOME's application list looked at.
constexpr std::size_t k_children_limit = 4096;
constexpr const char* k_service = "org.freedesktop.Notifications";
constexpr const char* k_path = "/org/freedesktop/Notifications";
constexpr const char* k_interface = "org.freedesktop.Notifications";
constexpr const char* k_app_name = "Veska";
/// How long one call to the service may take before it counts as failed.
constexpr int k_call_timeout_ms = 2000;
/// The most entries kept per group for their removal (the oldest are let go:
/// the service itself trims its list long before).
constexpr std::size_t k_group_ids_limit = 512;

using detail::UnrefObject;
using detail::UnrefSchema;
using detail::UnrefSchemaSource;
using detail::UnrefVariant;
using VariantPtr = std::unique_ptr<GVariant, UnrefVariant>;

enum class BannerSetting : std::uint8_t { NoSchema, Unreadable, Readable };

class DesktopNotifications final : public DesktopIntegration {
 public:
  DesktopNotifications(const std::optional<std::filesystem::path>& schema_dir, ProgramStarter start)
      : m_start(std::move(start)) {
    read_schema(schema_dir);
  }

  bool open_notification_settings() override {
    // A fixed command: nothing of it comes from outside the program.
    return m_start && m_start({"gnome-control-center", "notifications"});
  }

  bool toasts_enabled() override {
    switch (m_banners) {
      case BannerSetting::NoSchema:
        return true;
      case BannerSetting::Unreadable:
        return false;
      case BannerSetting::Readable:
        return g_settings_get_boolean(m_settings.get(), k_banners_key) != FALSE;
    }
    return false;
  }

  bool show_toast(std::string_view group, std::uint64_t /*tag*/, std::string_view title,
                  std::string_view body) override {
    std::lock_guard lock(m_mutex);
    GDBusConnection* bus = connection();
    if (bus == nullptr) return false;
    bool persistence = false;
    bool markup = false;
    if (!read_capabilities(bus, persistence, markup) || !persistence) return false;
    const std::string summary = clean_toast_text(title, false);
    const std::string text = clean_toast_text(body, markup);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Urgency 0 lists the entry without a banner; the client's own banner
    // has already chimed.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(0));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    const gchar* const no_actions[] = {nullptr};
    GVariant* arguments = g_variant_new("(susss^asa{sv}i)", k_app_name, 0U, "", summary.c_str(), text.c_str(),
                                        no_actions, &hints, -1);
    VariantPtr answer(call(bus, "Notify", arguments, G_VARIANT_TYPE("(u)")));
    if (!answer) return false;
    guint32 id = 0;
    g_variant_get(answer.get(), "(u)", &id);
    std::deque<std::uint32_t>& ids = m_groups[std::string(group)];
    ids.push_back(id);
    if (ids.size() > k_group_ids_limit) ids.pop_front();
    return true;
  }

  std::expected<std::uint8_t, NotificationSettingError> notification_setting() override {
    {
      // A service that is absent or does not answer within the call's bound
      // shows nothing, whatever the settings say.
      std::lock_guard lock(m_mutex);
      GDBusConnection* bus = connection();
      bool persistence = false;
      bool markup = false;
      if (bus == nullptr || !read_capabilities(bus, persistence, markup)) {
        return std::unexpected(NotificationSettingError::Unavailable);
      }
    }
    if (m_banners == BannerSetting::NoSchema) return 0;
    if (m_banners == BannerSetting::Unreadable) return std::unexpected(NotificationSettingError::Unavailable);
    if (m_children) {
      gchar** children = g_settings_get_strv(m_settings.get(), k_children_key);
      bool listed = false;
      for (std::size_t i = 0; children != nullptr && children[i] != nullptr && i < k_children_limit; ++i) {
        listed = listed || std::string_view(children[i]) == k_application_id;
      }
      g_strfreev(children);
      if (!listed) return std::unexpected(NotificationSettingError::NotRegistered);
    }
    if (m_application && g_settings_get_boolean(m_application.get(), k_enable_key) == FALSE) return 1;
    if (g_settings_get_boolean(m_settings.get(), k_banners_key) == FALSE) return 2;
    return 0;
  }

  void remove_toast_group(std::string_view group) override {
    std::lock_guard lock(m_mutex);
    const auto found = m_groups.find(std::string(group));
    if (found == m_groups.end()) return;
    const std::deque<std::uint32_t> ids = std::move(found->second);
    m_groups.erase(found);
    GDBusConnection* bus = connection();
    if (bus == nullptr) return;
    for (const std::uint32_t id : ids) {
      VariantPtr answer(call(bus, "CloseNotification", g_variant_new("(u)", id), nullptr));
    }
  }

 private:
  void read_schema(const std::optional<std::filesystem::path>& schema_dir) {
    std::unique_ptr<GSettingsSchemaSource, UnrefSchemaSource> owned_source;
    GSettingsSchemaSource* source = nullptr;
    if (schema_dir) {
      GError* error = nullptr;
      owned_source.reset(g_settings_schema_source_new_from_directory(schema_dir->c_str(), nullptr, FALSE, &error));
      if (error != nullptr) g_error_free(error);
      source = owned_source.get();
    } else {
      // Borrowed: GIO keeps the default source for the process.
      source = g_settings_schema_source_get_default();
    }
    if (source == nullptr) return;
    std::unique_ptr<GSettingsSchema, UnrefSchema> schema(
        g_settings_schema_source_lookup(source, k_notifications_schema, TRUE));
    if (!schema) return;
    m_banners = BannerSetting::Unreadable;
    if (!has_key_of_type(schema.get(), k_banners_key, G_VARIANT_TYPE_BOOLEAN)) return;
    m_settings.reset(g_settings_new_full(schema.get(), nullptr, nullptr));
    if (!m_settings) return;
    m_banners = BannerSetting::Readable;
    m_children = has_key_of_type(schema.get(), k_children_key, G_VARIANT_TYPE_STRING_ARRAY);
    // The program's own entry, where GNOME keeps one per application.
    std::unique_ptr<GSettingsSchema, UnrefSchema> application(
        g_settings_schema_source_lookup(source, k_application_schema, TRUE));
    if (application && has_key_of_type(application.get(), k_enable_key, G_VARIANT_TYPE_BOOLEAN)) {
      m_application.reset(g_settings_new_full(application.get(), nullptr, k_application_path));
    }
  }

  static bool has_key_of_type(GSettingsSchema* schema, const char* name, const GVariantType* type) {
    if (g_settings_schema_has_key(schema, name) == FALSE) return false;
    GSettingsSchemaKey* key = g_settings_schema_get_key(schema, name);
    const bool same = g_variant_type_equal(g_settings_schema_key_get_value_type(key), type) != FALSE;
    g_settings_schema_key_unref(key);
    return same;
  }

  /// The session bus, opened on first use and again after it closed; null
  /// without one.
  GDBusConnection* connection() {
    if (m_bus && g_dbus_connection_is_closed(m_bus.get()) == FALSE) return m_bus.get();
    m_bus.reset();
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
      if (error != nullptr) g_error_free(error);
      return nullptr;
    }
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) {
      if (error != nullptr) g_error_free(error);
      return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    m_bus.reset(bus);
    return bus;
  }

  /// One call to the service; null when it failed (no service included).
  static GVariant* call(GDBusConnection* bus, const char* method, GVariant* arguments, const GVariantType* reply) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus, k_service, k_path, k_interface, method, arguments, reply,
                                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, k_call_timeout_ms, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return answer;
  }

  static bool read_capabilities(GDBusConnection* bus, bool& persistence, bool& markup) {
    VariantPtr answer(call(bus, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)")));
    if (!answer) return false;
    GVariantIter* names = nullptr;
    g_variant_get(answer.get(), "(as)", &names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name)) {
      const std::string_view capability(name);
      if (capability == "persistence") persistence = true;
      if (capability == "body-markup") markup = true;
    }
    g_variant_iter_free(names);
    return true;
  }

  std::mutex m_mutex;
  BannerSetting m_banners = BannerSetting::NoSchema;
  std::unique_ptr<GSettings, UnrefObject> m_settings;
  /// GNOME's list of the applications it keeps an entry for is readable.
  bool m_children = false;
  /// The program's own entry; none without its schema.
  std::unique_ptr<GSettings, UnrefObject> m_application;
  std::unique_ptr<GDBusConnection, UnrefObject> m_bus;
  /// Group → the ids the service gave its entries, oldest first.
  std::map<std::string, std::deque<std::uint32_t>> m_groups;
  ProgramStarter m_start;
};

}  // namespace

std::shared_ptr<DesktopIntegration> desktop_notifications(std::optional<std::filesystem::path> schema_dir,
                                                          ProgramStarter start) {
  return std::make_shared<DesktopNotifications>(schema_dir, std::move(start));
}

}  // namespace veska::platform
