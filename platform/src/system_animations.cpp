#include "veska/platform/system_animations.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <memory>

#include "gio_deleters.hpp"

namespace veska::platform {

namespace {

constexpr const char* k_interface_schema = "org.gnome.desktop.interface";
constexpr const char* k_animations_key = "enable-animations";

using detail::UnrefObject;
using detail::UnrefSchema;
using detail::UnrefSchemaSource;

/// What the desktop's schema offers for the key.
enum class KeyState : std::uint8_t {
  /// No such schema: the desktop has no setting to follow.
  NoSchema,
  /// The schema exists but holds no boolean key of that name.
  Unreadable,
  Readable,
};

class DesktopSystemAnimations final : public SystemAnimations {
 public:
  explicit DesktopSystemAnimations(const std::optional<std::filesystem::path>& schema_dir) {
    std::unique_ptr<GSettingsSchemaSource, UnrefSchemaSource> owned_source;
    GSettingsSchemaSource* source = nullptr;
    if (schema_dir) {
      GError* error = nullptr;
      owned_source.reset(
          g_settings_schema_source_new_from_directory(schema_dir->c_str(), nullptr, FALSE, &error));
      if (error != nullptr) g_error_free(error);
      source = owned_source.get();
    } else {
      // Borrowed: GIO keeps the default source for the process.
      source = g_settings_schema_source_get_default();
    }
    if (source == nullptr) return;
    std::unique_ptr<GSettingsSchema, UnrefSchema> schema(
        g_settings_schema_source_lookup(source, k_interface_schema, TRUE));
    if (!schema) return;
    m_state = KeyState::Unreadable;
    if (g_settings_schema_has_key(schema.get(), k_animations_key) == FALSE) return;
    GSettingsSchemaKey* key = g_settings_schema_get_key(schema.get(), k_animations_key);
    const bool boolean = g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_BOOLEAN);
    g_settings_schema_key_unref(key);
    if (!boolean) return;
    m_settings.reset(g_settings_new_full(schema.get(), nullptr, nullptr));
    if (m_settings) m_state = KeyState::Readable;
  }

  [[nodiscard]] bool enabled() const override {
    switch (m_state) {
      case KeyState::NoSchema:
        return true;
      case KeyState::Unreadable:
        return false;
      case KeyState::Readable:
        // The backend answers its current value on every read.
        return g_settings_get_boolean(m_settings.get(), k_animations_key) != FALSE;
    }
    return false;
  }

 private:
  KeyState m_state = KeyState::NoSchema;
  std::unique_ptr<GSettings, UnrefObject> m_settings;
};

}  // namespace

std::shared_ptr<const SystemAnimations> desktop_system_animations(std::optional<std::filesystem::path> schema_dir) {
  if (schema_dir) return std::make_shared<DesktopSystemAnimations>(schema_dir);
  // The system's schemas do not change while the program runs: one reader
  // serves every view (GSettings reads are safe from any thread).
  static const std::shared_ptr<const SystemAnimations> k_desktop =
      std::make_shared<DesktopSystemAnimations>(std::nullopt);
  return k_desktop;
}

}  // namespace veska::platform
