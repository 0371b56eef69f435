// The messenger `veska-desktop`. The process start (command line, restart
// helper, installed start with its silent update and single instance) is
// complete; the interface and the hardware probe window are not built yet,
// so where they would open the program says so and ends.

#include <cstdio>
#include <string>
#include <vector>

#include "veska/desktop/startup.hpp"
#include "veska/desktop/updates/release.hpp"

int main(int argc, char** argv) {
  std::vector<veska::launcher::NativeString> arguments(argv, argv + argc);
  veska::desktop::DesktopProcess process;
  process.launch_desktop_app = [](std::optional<veska::desktop::StartupState> state) {
    std::string line = "Veska " + std::string(veska::desktop::updates::k_builtin_version_text) + ": ";
    line += state ? "установленная копия запущена" : "запуск без установки";
    if (state && state->message) line += "; " + std::string(*state->message);
    line += ". Окно приложения пока не готово.\n";
    std::fputs(line.c_str(), stderr);
  };
  process.run_hardware_probe = [] { std::fputs("Veska: окно проверки оборудования пока не готово.\n", stderr); };
  veska::desktop::run_main(arguments, process);
  return 0;
}
