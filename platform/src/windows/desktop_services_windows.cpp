// The Windows build's desktop services: the system's animation setting from
// Windows' UISettings, and until the platform brings them the Run key and
// toasts with their Action Center groups, which answer as their Linux
// counterparts do when the desktop has no such service, so the settings show
// their switches off and the toasts stay the client's own banners.

#include <windows.h>

#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <filesystem>
#include <memory>
#include <iterator>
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

namespace {

// Windows.UI.ViewManagement.IUISettings, as far as AnimationsEnabled: the
// getters before it are declared only to keep the table's order.
struct UISettingsInterface : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_HandPreference(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CursorSize(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ScrollBarSize(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ScrollBarArrowSize(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ScrollBarThumbBoxSize(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MessageDuration(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AnimationsEnabled(boolean* value) = 0;
};
constexpr GUID k_ui_settings_id{0x85361600, 0x1C63, 0x4627, {0xBC, 0xB1, 0x3A, 0x89, 0xE0, 0xBC, 0x9C, 0x55}};
constexpr wchar_t k_ui_settings_class[] = L"Windows.UI.ViewManagement.UISettings";

/// Asks Windows afresh on every call.
class WindowsSystemAnimations final : public SystemAnimations {
 public:
  [[nodiscard]] bool enabled() const override { return ui_animations_enabled(); }
};

}  // namespace

bool ui_animations_enabled() {
  // Any thread may ask: one whose apartment is not set up gets one for the call.
  const HRESULT initialised = RoInitialize(RO_INIT_MULTITHREADED);
  bool enabled = false;
  HSTRING_HEADER header{};
  HSTRING name = nullptr;
  if (SUCCEEDED(WindowsCreateStringReference(k_ui_settings_class, static_cast<UINT32>(std::size(k_ui_settings_class) - 1),
                                             &header, &name))) {
    IInspectable* instance = nullptr;
    if (SUCCEEDED(RoActivateInstance(name, &instance)) && instance != nullptr) {
      UISettingsInterface* settings = nullptr;
      if (SUCCEEDED(instance->QueryInterface(k_ui_settings_id, reinterpret_cast<void**>(&settings))) &&
          settings != nullptr) {
        boolean value = 0;
        enabled = SUCCEEDED(settings->get_AnimationsEnabled(&value)) && value != 0;
        settings->Release();
      }
      instance->Release();
    }
  }
  if (SUCCEEDED(initialised)) RoUninitialize();
  return enabled;
}

// A setting that cannot be read (Wine registers no UISettings) answers
// "off", as the seam promises.
std::shared_ptr<const SystemAnimations> desktop_system_animations(std::optional<std::filesystem::path>) {
  return std::make_shared<WindowsSystemAnimations>();
}

}  // namespace veska::platform
