// The shell's platform on Linux: X11 with the OpenGL renderer on the EGL
// adapters, the fonts built into the program, and the freedesktop
// notification service with GNOME's notification panel.

#if !defined(_WIN32)

#include "desktop_shell/system_platform.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "veska/desktop/desktop_shell.hpp"
#include "veska/linux_backend/builtin_fonts.hpp"
#include "veska/linux_backend/desktop_services.hpp"
#include "veska/linux_backend/ewmh_windows.hpp"
#include "veska/linux_backend/gpu_adapters.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/platform/activity/probes.hpp"
#include "veska/quirn/fatal.hpp"

namespace veska::desktop::shell {

std::vector<quirn::GpuAdapterInfo> system_gpu_adapters() { return linux_backend::list_gpu_adapters(); }

// The names under /dev/dri.
std::string system_adapter_mark() {
  namespace fs = std::filesystem;
  std::string names;
  std::error_code error;
  for (fs::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    names += it->path().filename().string();
    names += '\n';
  }
  return names;
}

std::expected<ui::BuiltinFonts, quirn::Error> system_builtin_fonts() {
  auto fonts = linux_backend::builtin_fonts();
  if (!fonts) return std::unexpected(fonts.error());
  // The "Golos Text" faces come first, then the emoji font.
  const std::size_t golos_count = linux_backend::golos_text_subsets().size();
  ui::BuiltinFonts builtin;
  for (std::size_t i = 0; i < fonts->size(); ++i) {
    (i < golos_count ? builtin.golos_text : builtin.emoji).push_back(std::move((*fonts)[i]));
  }
  return builtin;
}

// No icon: the desktop's own launcher and notifications bring the window back.
void install_notification_area_icon(quirn::Window&, bool) {}

// The freedesktop notification service on the session bus, GNOME's
// do-not-disturb switch, and GNOME's notification panel started as any
// other program is.
std::shared_ptr<platform::DesktopIntegration> system_desktop_integration() {
  return platform::desktop_notifications(
      std::nullopt, [spawner = linux_backend::process_spawner()](const std::vector<std::string>& argv) {
        return spawner(argv).has_value();
      });
}

std::expected<std::shared_ptr<quirn::Platform>, InterfaceEnd> open_system_platform(
    std::shared_ptr<quirn::GpuAdapterSelection> adapters) {
  linux_backend::LinuxPlatformOptions options;
  options.gpu_adapters = std::move(adapters);
  auto platform = linux_backend::LinuxPlatform::create(std::move(options));
  if (!platform) quirn::fatal("initialize Windows platform");
  if (platform->is_headless()) {
    const std::string line = std::string(k_no_display_text) + "\n";
    std::fputs(line.c_str(), stderr);
    return std::unexpected(InterfaceEnd::NoDisplay);
  }
  install_activity_window_source();
  return platform;
}

void install_activity_window_source() {
  // The activity detection learns the foreground program, the programs with
  // windows and their icons from the window manager, on a connection of its own.
  if (std::shared_ptr<linux_backend::EwmhWindows> windows = linux_backend::EwmhWindows::open()) {
    namespace pa = platform::activity;
    pa::set_system_window_source(pa::WindowSource{
        .list =
            [windows] {
              linux_backend::EwmhListing listing = windows->list();
              return pa::WindowListing{listing.active_pid, std::move(listing.window_pids)};
            },
        .icon = [windows](std::uint32_t pid) -> pa::IconBuffer {
          const auto icon = windows->icon(pid);
          if (!icon) return {};
          auto pixels = std::make_shared<pa::IconPixels>();
          std::ranges::copy(*icon, pixels->begin());
          return pixels;
        }});
  }
}

}  // namespace veska::desktop::shell

#endif
