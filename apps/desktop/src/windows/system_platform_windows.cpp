// The shell's platform in the Windows build: the Windows platform object, its
// interface thread serving the queue (and its time-critical threads the
// audio streams run on), Direct3D 11's adapters and the fonts built into the
// program for DirectWrite, the main window's icon in the notification area,
// and the notification list of Windows' toasts.

#include <utility>

#include "desktop_shell/system_platform.hpp"
#include "veska/platform/voice/audio_host.hpp"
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
  // The sound of calls, rooms and voice messages must not wait behind other
  // work: every WASAPI stream's thread is the dispatcher's time-critical one.
  platform::voice::RealtimeSpawner spawner =
      [dispatcher = (*platform)->foreground_executor().dispatcher()](std::move_only_function<void()> work) {
        dispatcher->spawn_realtime(std::move(work));
      };
  platform::voice::install_realtime_spawner(std::move(spawner));
  // The spawner holds the dispatcher, which the platform releases last of
  // its parts: it is uninstalled as the platform goes, before it.
  struct WithSpawner {
    std::shared_ptr<windows_backend::WindowsPlatform> made;
    ~WithSpawner() { platform::voice::install_realtime_spawner({}); }
  };
  auto held = std::make_shared<WithSpawner>(std::move(*platform));
  return std::shared_ptr<quirn::Platform>(held, held->made.get());
}

}  // namespace veska::desktop::shell
