// The messenger `veska-desktop`: the process start decides what this process
// is; the interface opens the main window, and the hardware probe window is
// not built yet, so there the program says so and ends.

#include <cstdio>
#include <span>
#include <vector>

#include "veska/desktop/desktop_shell.hpp"
#include "veska/desktop/startup.hpp"

int main(int argc, char** argv) {
  std::vector<veska::launcher::NativeString> arguments(argv, argv + argc);
  veska::desktop::DesktopProcess process;
  process.launch_desktop_app = [&arguments](std::optional<veska::desktop::StartupState> state) {
    veska::desktop::shell::launch_desktop_app(std::move(state),
                                              std::span<const veska::launcher::NativeString>(arguments).subspan(1));
  };
  process.run_hardware_probe = [] { std::fputs("Veska: окно проверки оборудования пока не готово.\n", stderr); };
  veska::desktop::run_main(arguments, process);
  return 0;
}
