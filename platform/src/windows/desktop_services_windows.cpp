// The Windows build's desktop services until its platform brings them (the
// Run key, toasts with their Action Center groups, the system's animation
// setting): each answers as its Linux counterpart does when the desktop has
// no such service, so the settings show their switches off and the toasts
// stay the client's own banners.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "veska/platform/autostart.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/platform/system_animations.hpp"

namespace veska::platform {

namespace {

/// Never on, and a change fails with the settings page's one error text.
class NoAutostart final : public Autostart {
 public:
  [[nodiscard]] bool is_enabled() const override { return false; }
  [[nodiscard]] std::optional<std::string_view> set(const std::filesystem::path&, bool) override {
    return k_autostart_save_failed;
  }
};

/// No notification service: nothing is listed, and the setting is unknown.
class NoDesktopNotifications final : public DesktopIntegration {
 public:
  [[nodiscard]] bool toasts_enabled() override { return false; }
  bool show_toast(std::string_view, std::uint64_t, std::string_view, std::string_view) override { return false; }
  void remove_toast_group(std::string_view) override {}
  [[nodiscard]] std::expected<std::uint8_t, NotificationSettingError> notification_setting() override {
    return std::unexpected(NotificationSettingError::Unavailable);
  }
  [[nodiscard]] bool open_notification_settings() override { return false; }
};

}  // namespace

std::shared_ptr<Autostart> desktop_entry_autostart() { return std::make_shared<NoAutostart>(); }

std::shared_ptr<DesktopIntegration> desktop_notifications(std::optional<std::filesystem::path>, ProgramStarter) {
  return std::make_shared<NoDesktopNotifications>();
}

// A setting that cannot be read answers "off", as the seam promises.
std::shared_ptr<const SystemAnimations> desktop_system_animations(std::optional<std::filesystem::path>) {
  return std::make_shared<FixedSystemAnimations>(false);
}

}  // namespace veska::platform
