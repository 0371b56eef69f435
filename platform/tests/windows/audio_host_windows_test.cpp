// The Windows audio host on WASAPI. Without a sound server (Wine's mmdevapi
// runs over PulseAudio) it lists no endpoint and every question about one
// answers "none"; against the private daemon of with_private_pulse.sh it
// lists the daemon's endpoints with their defaults and mix formats. Opening
// a stream still answers "no device", and there is no echo canceller.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "veska/platform/audio/echo_canceller.hpp"
#include "veska/platform/voice/audio_host.hpp"

namespace veska::platform::voice {
namespace {

bool private_pulse() {
  const char* server = std::getenv("PULSE_SERVER");
  return server && *server;
}

TEST(WindowsAudioHost, HasNoDeviceInEitherDirection) {
  if (private_pulse()) GTEST_SKIP() << "a sound server is set (PULSE_SERVER)";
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

// The daemon's defaults: the null sink (48 kHz stereo) and the sine source
// (48 kHz mono), both offered as 32-bit float by the shared-mode engine.
TEST(WindowsAudioHostPulse, ListsTheDaemonsEndpointsWithTheirDefaults) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  install_audio_host(nullptr);
  const auto host = audio_host();
  struct Case {
    DeviceDirection direction;
    DeviceDirection other;
    std::uint16_t channels;
  };
  for (const Case& c : {Case{DeviceDirection::Output, DeviceDirection::Input, 2},
                        Case{DeviceDirection::Input, DeviceDirection::Output, 1}}) {
    SCOPED_TRACE(c.direction == DeviceDirection::Output ? "output" : "input");
    const auto list = host->list_devices(c.direction);
    ASSERT_TRUE(list.has_value()) << list.error().text();
    ASSERT_FALSE(list->empty());
    const auto system_default = host->default_device(c.direction);
    ASSERT_TRUE(system_default.has_value());
    EXPECT_FALSE(system_default->name.has_value());
    const auto id = host->device_id(*system_default, c.direction);
    ASSERT_TRUE(id.has_value()) << id.error().text();
    const auto listed = std::ranges::find(*list, *id, &AudioDeviceEntry::name);
    ASSERT_NE(listed, list->end()) << *id;
    EXPECT_FALSE(listed->description.empty());

    const auto config = host->default_config(*system_default, c.direction);
    ASSERT_TRUE(config.has_value()) << config.error().text();
    EXPECT_EQ(config->rate, 48000u);
    EXPECT_EQ(config->channels, c.channels);
    EXPECT_EQ(config->format, audio::SampleFormat::Float32);
    // The same endpoint by its identifier gives the same configuration.
    const auto by_name = host->default_config(host->named_device(c.direction, *id), c.direction);
    ASSERT_TRUE(by_name.has_value()) << by_name.error().text();
    EXPECT_EQ(by_name->channels, c.channels);

    // Its identifier is no device of the other direction, and a made-up one none at all.
    for (const std::string& name : {*id, std::string("{0.0.0.00000000}.{no-such-endpoint}"), std::string()}) {
      const DeviceDirection direction = name == *id ? c.other : c.direction;
      const auto refused = host->default_config(host->named_device(direction, name), direction);
      ASSERT_FALSE(refused.has_value()) << name;
      EXPECT_EQ(refused.error().kind, audio::StreamErrorKind::DeviceNotAvailable) << name;
    }
  }
}

TEST(WindowsAudioHost, CaptureChainHasNoEchoCanceller) { EXPECT_EQ(audio::new_echo_canceller(), nullptr); }

}  // namespace
}  // namespace veska::platform::voice
