// The shell's platform in the Windows build: the Windows platform object, its
// interface thread serving the queue, Direct3D 11's adapters and the fonts
// built into the program for DirectWrite, and the main window's icon in the
// notification area. Until the toasts come, the notification list is the one
// that lists nothing.

#include <utility>

#include "desktop_shell/system_platform.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/quirn/window.hpp"
#include "veska/windows_backend/directwrite_text_system.hpp"
#include "veska/windows_backend/gpu_adapters.hpp"
#include "veska/windows_backend/tray_icon.hpp"
#include "veska/windows_backend/windows_platform.hpp"

namespace veska::desktop::shell {

std::vector<quirn::GpuAdapterInfo> system_gpu_adapters() { return windows_backend::system_gpu_adapters(); }

std::string system_adapter_mark() { return windows_backend::system_adapter_mark(); }

std::expected<ui::BuiltinFonts, quirn::Error> system_builtin_fonts() {
  // The "Golos Text" faces come first, the emoji font last.
  std::vector<quirn::FontData> fonts = windows_backend::builtin_fonts();
  ui::BuiltinFonts builtin;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    (i + 1 < fonts.size() ? builtin.golos_text : builtin.emoji).push_back(std::move(fonts[i]));
  }
  return builtin;
}

void install_notification_area_icon(quirn::Window& window, bool restore_maximized) {
  windows_backend::install_tray_icon(window.platform_window().native_handle(), restore_maximized);
}

std::shared_ptr<platform::DesktopIntegration> system_desktop_integration() { return platform::desktop_notifications(); }

std::expected<std::shared_ptr<quirn::Platform>, InterfaceEnd> open_system_platform(
    std::shared_ptr<quirn::GpuAdapterSelection> adapters) {
  windows_backend::WindowsPlatformOptions options;
  options.gpu_adapters = std::move(adapters);
  auto platform = windows_backend::WindowsPlatform::create(std::move(options));
  if (!platform) quirn::fatal("failed to initialize Windows platform: ", platform.error().message);
  return std::shared_ptr<quirn::Platform>(std::move(*platform));
}

}  // namespace veska::desktop::shell
