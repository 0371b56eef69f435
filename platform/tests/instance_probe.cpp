// A second copy for the single-instance tests: tries to become the first
// copy and prints "first" or "running"; with "--autostart" it does not ask
// the running copy to show itself, as a logon start would not.

#include <cstdio>
#include <cstring>

#include "veska/platform/single_instance.hpp"

int main(int argc, char** argv) {
  const bool autostart = argc > 1 && std::strcmp(argv[1], "--autostart") == 0;
  const auto result = veska::platform::acquire_single_instance(
      veska::platform::k_single_instance_name,
      autostart ? veska::platform::SignalRunning::No : veska::platform::SignalRunning::Yes);
  if (!result) {
    std::printf("error\n");
    return 1;
  }
  std::printf(result->has_value() ? "first\n" : "running\n");
  return 0;
}
