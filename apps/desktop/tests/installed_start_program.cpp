// A test build of the messenger's process start whose update server and
// signing key come from the environment, so that a test can run an installed
// start against its own loopback server and key pair as a real process. The
// shipped program takes these from the build only; this one exists only in
// the test tree.
//
//   VESKA_TEST_UPDATE_ORIGIN     the loopback server's origin
//   VESKA_TEST_UPDATE_KEY        the public key text
//   VESKA_TEST_UPDATE_CA_FILE    the PEM file of the loopback server's CA

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "veska/desktop/startup.hpp"

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

// Windows gives the arguments whole only in UTF-16 (the program links with -municode).
#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  std::vector<veska::launcher::NativeString> arguments(argv, argv + argc);
  veska::desktop::DesktopProcess process;
  process.update_settings.origin = environment("VESKA_TEST_UPDATE_ORIGIN");
  process.update_settings.public_key_text = environment("VESKA_TEST_UPDATE_KEY");
  std::ifstream ca(environment("VESKA_TEST_UPDATE_CA_FILE"));
  process.update_settings.extra_root_pem.assign(std::istreambuf_iterator<char>(ca), std::istreambuf_iterator<char>());
  process.launch_desktop_app = [](std::optional<veska::desktop::StartupState> state,
                                  veska::platform::SingleInstanceGuard*) {
    std::printf("interface:%s\n", state ? (state->message ? std::string(*state->message).c_str() : "installed") : "plain");
  };
  process.run_hardware_probe = [] { std::printf("probe\n"); };
  veska::desktop::run_main(arguments, process);
  return 0;
}
