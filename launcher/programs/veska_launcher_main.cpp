// The launcher `Veska`: starts the current installed version of the
// messenger with its own arguments and ends at once (0 started, 1 failed).

#include <vector>

#include "veska/launcher/launcher.hpp"

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  std::vector<veska::launcher::NativeString> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return veska::launcher::run_launcher(arguments);
}
