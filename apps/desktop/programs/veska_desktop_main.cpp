// The messenger `veska-desktop`: the process start decides what this process
// is; the interface opens the main window, or with `--hardware` the hardware
// probe's window instead.

#include <chrono>
#include <span>
#include <vector>

#include "veska/desktop/interface_launch.hpp"
#include "veska/desktop/startup.hpp"

// Windows gives the arguments whole only in UTF-16 (the program links with -municode).
#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
  veska::desktop::attach_starters_console();
#else
int main(int argc, char** argv) {
#endif
  std::vector<veska::launcher::NativeString> arguments(argv, argv + argc);
  veska::desktop::DesktopProcess process;
  // A start that could open no window ends with a failure status, so the
  // launcher and scripts see that nothing is running.
  int status = 0;
  process.launch_desktop_app = [&arguments, &status](std::optional<veska::desktop::StartupState> state,
                                                     veska::platform::SingleInstanceGuard* single_instance) {
    const auto end = veska::desktop::shell::launch_desktop_app(
        std::move(state), single_instance, std::span<const veska::launcher::NativeString>(arguments).subspan(1));
    status = veska::desktop::shell::exit_status_of(end);
  };
  process.run_hardware_probe = [&status] {
    // The probe's times count from the moment the switch was seen.
    const auto started = std::chrono::steady_clock::now();
    status = veska::desktop::shell::exit_status_of(veska::desktop::shell::launch_hardware_probe(started));
  };
  veska::desktop::run_main(arguments, process);
  return status;
}
