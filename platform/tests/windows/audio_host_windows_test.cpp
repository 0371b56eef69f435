// What the Windows build answers until its devices and echo canceller come:
// the host has no devices (every question about one answers "none", and the
// process's host is that one unless a test installs another), and there is
// no echo canceller.

#include <gtest/gtest.h>

#include <chrono>

#include "veska/platform/audio/echo_canceller.hpp"
#include "veska/platform/voice/audio_host.hpp"

namespace veska::platform::voice {
namespace {

TEST(WindowsAudioHost, HasNoDeviceInEitherDirection) {
  install_audio_host(nullptr);
  const auto host = audio_host();
  ASSERT_NE(host, nullptr);
  for (const DeviceDirection direction : {DeviceDirection::Input, DeviceDirection::Output}) {
    const auto list = host->list_devices(direction);
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->empty());
    EXPECT_FALSE(host->default_device(direction).has_value());
    const AudioDevice system_default{};
    const auto id = host->device_id(system_default, direction);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().kind, audio::StreamErrorKind::DeviceNotAvailable);
    EXPECT_FALSE(host->default_config(system_default, direction).has_value());
    const auto stream = host->build_stream(system_default, direction, DeviceConfig{}, DeviceStreamCallbacks{},
                                           std::chrono::seconds(2));
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().kind, audio::StreamErrorKind::DeviceNotAvailable);
  }
  EXPECT_EQ(host->capture_format(std::nullopt).error(), AudioFailure::NoDevice);
  EXPECT_EQ(host->playback_format("Speakers").error(), AudioFailure::NoDevice);
  EXPECT_EQ(host->open_capture(std::nullopt, StreamFormat{}, StreamCallbacks{}).error(), AudioFailure::NoDevice);
  EXPECT_EQ(host->open_playback(std::nullopt, StreamFormat{}, StreamCallbacks{}).error(), AudioFailure::NoDevice);
}

TEST(WindowsAudioHost, CaptureChainHasNoEchoCanceller) { EXPECT_EQ(audio::new_echo_canceller(), nullptr); }

}  // namespace
}  // namespace veska::platform::voice
