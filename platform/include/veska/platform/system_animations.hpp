#pragma once

/// The system's own "animations enabled" setting, which the interface reads
/// before it animates anything. The Linux implementation reads the desktop's
/// GSettings key `org.gnome.desktop.interface` `enable-animations`; no GIO
/// type appears here.

#include <filesystem>
#include <memory>
#include <optional>

namespace veska::platform {

/// Reads the system's animations setting afresh on every call.
class SystemAnimations {
 public:
  virtual ~SystemAnimations() = default;
  /// Whether the system lets interfaces animate; a failed read answers false.
  [[nodiscard]] virtual bool enabled() const = 0;
};

/// The desktop's setting: on when the desktop does not know the schema
/// `org.gnome.desktop.interface` (no desktop setting to follow); off when the
/// schema lacks a boolean `enable-animations` key. `schema_dir` replaces the
/// system's schema folders (tests give a folder with their own compiled
/// schema); GSettings' own backend keeps the values. Without `schema_dir`
/// every call answers the same process-wide reader.
[[nodiscard]] std::shared_ptr<const SystemAnimations> desktop_system_animations(
    std::optional<std::filesystem::path> schema_dir = std::nullopt);

#if defined(_WIN32)
/// Windows' own animation setting (UISettings' AnimationsEnabled), asked
/// afresh on every call from any thread; false when it cannot be read.
[[nodiscard]] bool ui_animations_enabled();
#endif

/// A setting fixed by its holder, for tests and for hosts without one.
class FixedSystemAnimations final : public SystemAnimations {
 public:
  explicit FixedSystemAnimations(bool enabled) : m_enabled(enabled) {}
  [[nodiscard]] bool enabled() const override { return m_enabled; }
  /// Test seam: tests flip the setting between frames.
  void set_enabled(bool enabled) { m_enabled = enabled; }

 private:
  bool m_enabled;
};

}  // namespace veska::platform
