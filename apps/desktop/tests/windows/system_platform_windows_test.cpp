// The shell's Windows platform: the time-critical spawner the program
// installs for the audio streams holds the platform's dispatcher, so it goes
// with the platform, which releases the dispatcher last of its parts.

#include <gtest/gtest.h>

#include <memory>

#include "desktop_shell/system_platform.hpp"
#include "veska/quirn/gpu_adapter.hpp"

namespace veska::desktop::shell {
namespace {

TEST(WindowsSystemPlatform, TheDispatcherGoesWithThePlatform) {
  auto platform = open_system_platform(std::make_shared<quirn::GpuAdapterSelection>());
  ASSERT_TRUE(platform);
  const std::weak_ptr<quirn::PlatformDispatcher> dispatcher = (*platform)->foreground_executor().dispatcher();
  platform->reset();
  EXPECT_TRUE(dispatcher.expired()) << "the audio streams' spawner still holds the dispatcher";
}

}  // namespace
}  // namespace veska::desktop::shell
