// Stress with every core kept busy: a whole session whose streams call back
// while its media thread takes and queues frames and its worker swaps the
// devices under it (run under the sanitizers this also finds any use of a
// released ring or link). The rings alone: sample_ring_stress_test.cpp.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "veska/platform/audio/audio_devices.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::platform::audio {
namespace {

using namespace std::chrono_literals;
using voice::DeviceDirection;

TEST(AudioStress, SessionSwapsDevicesUnderItsCallbacksAndMediaThread) {
  const veska::testing::BusyCores busy;
  voice::set_selected_input_device(std::nullopt);
  voice::set_selected_output_device(std::nullopt);
  auto host = std::make_shared<testing::FakeAudioHost>();
  auto make = [](std::string name, DeviceDirection direction, std::uint32_t rate) {
    testing::FakeAudioHost::Device d;
    d.name = std::move(name);
    d.description = d.name;
    d.direction = direction;
    d.config = voice::DeviceConfig{rate, 2, SampleFormat::Int16};
    return d;
  };
  host->set_devices({make("sinkA", DeviceDirection::Output, 48000), make("sinkB", DeviceDirection::Output, 44100),
                     make("micA", DeviceDirection::Input, 48000), make("micB", DeviceDirection::Input, 96000)});
  host->set_default(DeviceDirection::Output, "sinkA");
  host->set_default(DeviceDirection::Input, "micA");
  auto clock = runtime::TestClock::create();
  const auto voice = media::session::new_voice_audio_state();
  auto started = AudioDevices::start(voice, AudioDevicesOptions{host, clock});
  ASSERT_TRUE(started.has_value());
  std::optional<AudioDevices> devices(std::move(*started));

  std::atomic<bool> done{false};
  // The streams' threads: microphone buffers in, speaker buffers out.
  std::thread streams([&] {
    std::vector<std::int16_t> capture(960, 1000);
    std::vector<std::int16_t> playback(960);
    while (!done.load()) {
      host->run_device_stream(DeviceDirection::Input, std::as_writable_bytes(std::span<std::int16_t>(capture)));
      host->run_device_stream(DeviceDirection::Output, std::as_writable_bytes(std::span<std::int16_t>(playback)));
      if (voice->captured_frames.load() % 7 == 0) host->fail_device_stream(DeviceDirection::Output, StreamErrorKind::Xrun);
    }
  });
  // The worker's passes, with the defaults flipping under it.
  std::thread passes([&] {
    int flip = 0;
    while (!done.load()) {
      if (clock->wait_for_timer_in(200ms, 50ms).has_value()) {
        ++flip;
        host->set_default(DeviceDirection::Output, flip % 2 ? "sinkB" : "sinkA");
        if (flip % 3 == 0) host->set_default(DeviceDirection::Input, flip % 2 ? "micB" : "micA");
        if (flip % 5 == 0) host->fail_device_stream(DeviceDirection::Input, StreamErrorKind::DeviceNotAvailable);
        clock->advance(200ms);
        // Passes a few milliseconds apart, so the microphones live long
        // enough to fill a frame between swaps.
        std::this_thread::sleep_for(3ms);
      }
    }
  });
  // The media thread.
  NoiseSuppressor suppressor(nullptr, nullptr, SuppressionTier::Bypass, 3, steady_monotonic_clock());
  std::array<float, AudioDevices::k_frame> frame{};
  std::array<float, 2 * AudioDevices::k_frame> pairs{};
  pairs.fill(0.25F);
  std::uint64_t frames = 0;
  std::uint64_t not_numbers = 0;
  const auto end = std::chrono::steady_clock::now() + 7s;
  while (std::chrono::steady_clock::now() < end) {
    devices->apply_device_updates();
    while (devices->take_processed_frame(suppressor, frame)) ++frames;
    if (devices->queued_pairs() < devices->fill_target()) devices->play_frame(pairs);
    for (const float x : frame) not_numbers += std::isfinite(x) ? 0 : 1;
  }
  devices.reset();  // the session goes while its streams still call back
  std::this_thread::sleep_for(20ms);
  done = true;
  streams.join();
  passes.join();
  // The worker ends at its next pass and closes what it held.
  for (int i = 0; i < 50 && !(host->live_device_streams(DeviceDirection::Output).empty() &&
                              host->live_device_streams(DeviceDirection::Input).empty());
       ++i) {
    (void)clock->wait_for_timer_in(200ms, 100ms);
    clock->advance(200ms);
  }
  EXPECT_TRUE(host->live_device_streams(DeviceDirection::Output).empty());
  EXPECT_TRUE(host->live_device_streams(DeviceDirection::Input).empty());
  EXPECT_GT(frames, 0U);
  EXPECT_EQ(not_numbers, 0U);
}

}  // namespace
}  // namespace veska::platform::audio
