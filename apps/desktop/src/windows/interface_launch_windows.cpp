// The interface's entry in the Windows build: the start has decided what
// this process is (and taken no lock, which Windows does not offer yet);
// without a Windows platform there is no window to open, so it says so in
// one line and the program ends with a failure status.

#include <cstdio>

#include "veska/desktop/interface_launch.hpp"

namespace veska::desktop::shell {

InterfaceEnd launch_desktop_app(std::optional<StartupState>, platform::SingleInstanceGuard*,
                                std::span<const launcher::NativeString>) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(k_no_windows_interface_text.size()),
               k_no_windows_interface_text.data());
  std::fflush(stderr);
  return InterfaceEnd::NoDisplay;
}

}  // namespace veska::desktop::shell
