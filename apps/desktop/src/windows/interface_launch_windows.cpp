// The interface's entry in the Windows build: the start has decided what
// this process is (and taken no lock, which Windows does not offer yet).
// The shell itself is not cross-built yet, so the entry goes straight to the
// platform factory, which without a Windows platform ends the start with its
// one line; the program then ends with a failure status.

#include "desktop_shell/system_platform.hpp"
#include "veska/desktop/interface_launch.hpp"

namespace veska::desktop::shell {

InterfaceEnd launch_desktop_app(std::optional<StartupState>, platform::SingleInstanceGuard*,
                                std::span<const launcher::NativeString>) {
  auto platform = open_system_platform(nullptr);
  return platform ? InterfaceEnd::NoDisplay : platform.error();
}

}  // namespace veska::desktop::shell
