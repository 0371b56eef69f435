// The shell's platform in the Windows build, until the Windows platform
// comes: no adapters are listed, no fonts are bundled, the notification list
// is the one that lists nothing, and the factory ends the start (after the
// role decision, taking no window) with its one line and a failure status.

#include <cstdio>

#include "desktop_shell/system_platform.hpp"

namespace veska::desktop::shell {

std::vector<quirn::GpuAdapterInfo> system_gpu_adapters() { return {}; }

std::string system_adapter_mark() { return {}; }

std::expected<ui::BuiltinFonts, quirn::Error> system_builtin_fonts() {
  return std::unexpected(quirn::Error("the Windows build bundles no fonts yet"));
}

std::shared_ptr<platform::DesktopIntegration> system_desktop_integration() { return platform::desktop_notifications(); }

std::expected<std::shared_ptr<quirn::Platform>, InterfaceEnd> open_system_platform(
    std::shared_ptr<quirn::GpuAdapterSelection>) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(k_no_windows_interface_text.size()),
               k_no_windows_interface_text.data());
  std::fflush(stderr);
  return std::unexpected(InterfaceEnd::NoDisplay);
}

}  // namespace veska::desktop::shell
