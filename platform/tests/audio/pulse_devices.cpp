// A voice session's devices on a real sound server: the private daemon of
// with_private_pulse.sh (null sink "veska_sink", 440 Hz source "veska_sine")
// with a second null sink loaded here, or no server at all.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "veska/platform/audio/audio_devices.hpp"
#include "veska/platform/noise_suppressor.hpp"

namespace veska::platform::audio {
namespace {

using namespace std::chrono_literals;
using voice::DeviceDirection;

/// What a sink's monitor hears: the energy and count of the samples since
/// the last reset.
struct Monitor {
  std::atomic<double> energy{0};
  std::atomic<std::uint64_t> samples{0};
  void reset() {
    energy = 0;
    samples = 0;
  }
  [[nodiscard]] double rms() const {
    const auto n = samples.load();
    return n == 0 ? 0.0 : std::sqrt(energy.load() / static_cast<double>(n));
  }
};

std::unique_ptr<voice::AudioStream> listen(voice::AudioHost& host, const std::string& monitor_name, Monitor& monitor) {
  voice::DeviceStreamCallbacks callbacks;
  callbacks.data = [&monitor](std::span<std::byte> bytes) {
    const std::size_t n = bytes.size() / sizeof(float);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      float v = 0;
      std::memcpy(&v, bytes.data() + i * sizeof(float), sizeof(float));
      sum += static_cast<double>(v) * v;
    }
    monitor.energy = monitor.energy.load() + sum;
    monitor.samples += n;
  };
  auto stream = host.build_stream(host.named_device(DeviceDirection::Input, monitor_name), DeviceDirection::Input,
                                  voice::DeviceConfig{48000, 2, SampleFormat::Float32}, std::move(callbacks), 2000ms);
  if (!stream || !(*stream)->start()) return nullptr;
  return std::move(*stream);
}

/// The session's media loop for `duration`: events applied, processed
/// microphone frames taken, a 1 kHz tone kept queued for the speakers.
struct MediaLoop {
  AudioDevices& devices;
  NoiseSuppressor& suppressor;
  std::vector<std::array<float, AudioDevices::k_frame>> frames;
  double phase = 0;

  /// Runs until `done` holds (checked every 100 ms), at most `limit`.
  template <typename F>
  bool run_until(F done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      run(100ms);
    }
    return done();
  }

  void run(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      devices.apply_device_updates();
      std::array<float, AudioDevices::k_frame> frame{};
      while (devices.take_processed_frame(suppressor, frame)) frames.push_back(frame);
      for (int guard = 0; guard < 8 && devices.has_speaker() && devices.queued_pairs() < devices.fill_target(); ++guard) {
        std::array<float, 2 * AudioDevices::k_frame> pairs{};
        for (std::size_t i = 0; i < AudioDevices::k_frame; ++i) {
          const auto v = static_cast<float>(0.5 * std::sin(phase));
          phase += 2.0 * M_PI * 1000.0 / 48000.0;
          pairs[2 * i] = v;
          pairs[2 * i + 1] = v;
        }
        devices.play_frame(pairs);
      }
      std::this_thread::sleep_for(5ms);
    }
  }
};

int run_pactl(const std::string& arguments) { return std::system(("pactl " + arguments + " >/dev/null 2>&1").c_str()); }

TEST(PulseVoice, SessionPlaysIntoTheDefaultSinkFollowsItAndHearsTheSineProcessed) {
  ASSERT_EQ(run_pactl("load-module module-null-sink sink_name=veska_sink_b rate=48000 channels=2"), 0);
  // The daemon's sine source hands its samples over in blocks of seconds; a
  // 440 Hz sine played into a third null sink reaches its monitor in the
  // small buffers a microphone gives, so that monitor is the microphone.
  ASSERT_EQ(run_pactl("load-module module-null-sink sink_name=veska_mic rate=48000 channels=1"), 0);
  ASSERT_EQ(run_pactl("load-module module-sine sink=veska_mic frequency=440"), 0);
  ASSERT_EQ(run_pactl("set-default-source veska_mic.monitor"), 0);
  noise_suppression_status().mode.store(3);  // pass-through: a pure tone is no speech to a suppressor
  NoiseSuppressor suppressor = NoiseSuppressor::create();
  const auto host = voice::make_pulse_audio_host();
  Monitor a;
  Monitor b;
  const auto listen_a = listen(*host, "veska_sink.monitor", a);
  const auto listen_b = listen(*host, "veska_sink_b.monitor", b);
  ASSERT_TRUE(listen_a && listen_b);

  const auto voice = media::session::new_voice_audio_state();
  auto started = AudioDevices::start(voice, AudioDevicesOptions{host, nullptr});
  ASSERT_TRUE(started.has_value()) << started.error();
  MediaLoop loop{*started, suppressor, {}, 0};
  // A null sink's monitor starts handing over data a second or two late.
  ASSERT_TRUE(loop.run_until([&] { return loop.frames.size() >= 60 && a.rms() > 0.1; }, 10000ms))
      << "frames " << loop.frames.size() << ", sink A " << a.rms();
  ASSERT_TRUE(started->has_speaker());
  ASSERT_TRUE(started->has_microphone());
  EXPECT_EQ(started->speaker_changes(), 1U);
  EXPECT_LT(b.rms(), 0.01);

  // The processed microphone frames carry the 440 Hz sine: about 17.6 zero
  // crossings a 20 ms frame once the chain's 50 ms delay has passed.
  std::size_t crossings = 0;
  double energy = 0;
  std::size_t counted = 0;
  for (std::size_t f = loop.frames.size() - 40; f < loop.frames.size(); ++f) {
    const auto& frame = loop.frames[f];
    for (std::size_t i = 1; i < frame.size(); ++i) {
      if ((frame[i - 1] < 0) != (frame[i] < 0)) ++crossings;
      energy += frame[i] * frame[i];
    }
    counted += frame.size();
  }
  const double per_frame = static_cast<double>(crossings) * AudioDevices::k_frame / static_cast<double>(counted);
  EXPECT_NEAR(per_frame, 17.6, 2.0);
  EXPECT_GT(std::sqrt(energy / static_cast<double>(counted)), 0.05);

  // A new default: the playback moves there within two passes, one change.
  ASSERT_EQ(run_pactl("set-default-sink veska_sink_b"), 0);
  loop.run(700ms);  // two passes and the new stream's start
  EXPECT_EQ(started->speaker_changes(), 2U);
  a.reset();
  b.reset();
  EXPECT_TRUE(loop.run_until([&] { return b.rms() > 0.1; }, 5000ms)) << "the tone did not move to sink B";
  EXPECT_LT(a.rms(), 0.01);
  EXPECT_EQ(started->speaker_changes(), 2U);

  // Sink B goes away: the server's default falls back and the session follows.
  ASSERT_EQ(std::system("pactl list short modules | awk '/sink_name=veska_sink_b/ {print $1}' | xargs -r -n1 pactl unload-module"),
            0);
  loop.run(700ms);
  a.reset();
  EXPECT_TRUE(loop.run_until([&] { return a.rms() > 0.1; }, 5000ms)) << "the tone did not come back to sink A";
  EXPECT_TRUE(started->has_speaker());
  noise_suppression_status().mode.store(0);
}

TEST(PulseVoiceWithoutServer, NoDeviceEventsWithoutASoundServer) {
  const auto host = voice::make_pulse_audio_host();
  EXPECT_FALSE(host->default_device(DeviceDirection::Output).has_value());
  EXPECT_EQ(list_output_devices(*host), (std::vector<std::string>{"Динамики по умолчанию"}));
  auto started = AudioDevices::start(media::session::new_voice_audio_state(), AudioDevicesOptions{host, nullptr});
  ASSERT_TRUE(started.has_value());
  std::this_thread::sleep_for(500ms);
  started->apply_device_updates();
  EXPECT_FALSE(started->has_speaker());
  EXPECT_FALSE(started->has_microphone());
}

}  // namespace
}  // namespace veska::platform::audio
