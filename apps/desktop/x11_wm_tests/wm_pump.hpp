#pragma once

/// Running the platform's loop under a window manager until a condition holds.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "veska/linux_backend/linux_platform.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"

namespace veska::desktop::chat_preview::x11_testing {

/// Runs the loop until `done` holds, within the manager's wait limit. The
/// loop sleeps until its own connection has news, and a window's mapping by
/// the manager may be news to the manager only, so a timer wakes it every
/// 20 ms to look.
inline bool pump_until(linux_backend::LinuxPlatform& platform, std::string_view what, const std::function<bool()>& done) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + linux_backend::testing::k_window_manager_wait_limit;
  while (!done()) {
    if (steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting for " << what;
      return false;
    }
    // Shared: the timer outlives a round that `done` ends first.
    auto woke = std::make_shared<bool>(false);
    platform.dispatcher().dispatch_after(milliseconds(20), quirn::Runnable::from_fn([woke] { *woke = true; }));
    platform.run_until([&] { return *woke || done(); });
  }
  return true;
}

}  // namespace veska::desktop::chat_preview::x11_testing
