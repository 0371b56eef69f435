// Two direct-call engines on one private PulseAudio daemon, each with its own
// null sink as speakers and its own sine source as microphone: the tone of
// each side's microphone is heard on the other side's sink.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>

#include "call_events.hpp"
#include "veska/platform/calls/call_engine.hpp"
#include "veska/platform/voice/audio_host.hpp"

namespace veska::platform::calls {
namespace {

using namespace std::chrono_literals;
using voice::AudioDevice;
using voice::AudioHost;
using voice::DeviceDirection;

/// The system's host, with one side's sink and source as its defaults.
class SideHost final : public AudioHost {
 public:
  SideHost(std::shared_ptr<AudioHost> inner, std::string sink, std::string source)
      : m_inner(std::move(inner)), m_sink(std::move(sink)), m_source(std::move(source)) {}

  std::expected<std::vector<voice::AudioDeviceEntry>, voice::StreamError> list_devices(DeviceDirection direction) override {
    return m_inner->list_devices(direction);
  }
  std::optional<AudioDevice> default_device(DeviceDirection direction) override {
    return m_inner->named_device(direction, direction == DeviceDirection::Output ? m_sink : m_source);
  }
  AudioDevice named_device(DeviceDirection direction, const std::string& name) override {
    return m_inner->named_device(direction, name);
  }
  std::expected<std::string, voice::StreamError> device_id(const AudioDevice& device, DeviceDirection direction) override {
    return m_inner->device_id(device, direction);
  }
  std::expected<voice::DeviceConfig, voice::StreamError> default_config(const AudioDevice& device,
                                                                        DeviceDirection direction) override {
    return m_inner->default_config(device, direction);
  }
  std::expected<std::unique_ptr<voice::AudioStream>, voice::StreamError> build_stream(
      const AudioDevice& device, DeviceDirection direction, const voice::DeviceConfig& config,
      voice::DeviceStreamCallbacks callbacks, std::chrono::milliseconds activation_limit) override {
    return m_inner->build_stream(device, direction, config, std::move(callbacks), activation_limit);
  }
  std::expected<voice::StreamFormat, voice::AudioFailure> capture_format(const std::optional<std::string>& device) override {
    return m_inner->capture_format(device);
  }
  std::expected<voice::StreamFormat, voice::AudioFailure> playback_format(const std::optional<std::string>& device) override {
    return m_inner->playback_format(device);
  }
  std::expected<std::unique_ptr<voice::AudioStream>, voice::AudioFailure> open_capture(
      const std::optional<std::string>& device, const voice::StreamFormat& format, voice::StreamCallbacks callbacks) override {
    return m_inner->open_capture(device, format, std::move(callbacks));
  }
  std::expected<std::unique_ptr<voice::AudioStream>, voice::AudioFailure> open_playback(
      const std::optional<std::string>& device, const voice::StreamFormat& format, voice::StreamCallbacks callbacks) override {
    return m_inner->open_playback(device, format, std::move(callbacks));
  }

 private:
  std::shared_ptr<AudioHost> m_inner;
  std::string m_sink;
  std::string m_source;
};

using test::engine_on;
using test::next_event;

/// What a sink plays, read from its monitor as 48 kHz mono.
class SinkRecording {
 public:
  explicit SinkRecording(AudioHost& host, const std::string& sink) {
    auto stream = host.open_capture(sink + ".monitor", {48000, 1, audio::SampleFormat::Int16},
                                    {[this](std::span<std::byte> bytes) {
                                       std::lock_guard lock(m_mutex);
                                       const std::size_t count = bytes.size() / sizeof(std::int16_t);
                                       const std::size_t old = m_samples.size();
                                       m_samples.resize(old + count);
                                       std::memcpy(m_samples.data() + old, bytes.data(), count * sizeof(std::int16_t));
                                     },
                                     [] {}});
    if (stream && (*stream)->start()) m_stream = std::move(*stream);
  }
  [[nodiscard]] bool recording() const { return m_stream != nullptr; }
  /// The newest second, or less when less has come.
  [[nodiscard]] std::vector<float> last_second() const {
    std::lock_guard lock(m_mutex);
    const std::size_t count = std::min<std::size_t>(m_samples.size(), 48000);
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = m_samples[m_samples.size() - count + i] / 32768.0F;
    return out;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::int16_t> m_samples;
  std::unique_ptr<voice::AudioStream> m_stream;
};

/// Goertzel power of `frequency` in `samples` at 48 kHz.
double power_at(const std::vector<float>& samples, double frequency) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / 48000.0);
  double previous = 0;
  double before = 0;
  for (const float sample : samples) {
    const double current = sample + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  return previous * previous + before * before - coefficient * previous * before;
}

/// The strongest frequency between 200 and 1000 Hz, in 1 Hz steps, and
/// whether it stands well above the signal's mean power there.
struct Peak {
  double frequency = 0;
  bool clear = false;
};
Peak dominant(const std::vector<float>& samples) {
  Peak peak;
  double best = 0;
  double sum = 0;
  int count = 0;
  for (double f = 200; f <= 1000; f += 1) {
    const double power = power_at(samples, f);
    sum += power;
    ++count;
    if (power > best) {
      best = power;
      peak.frequency = f;
    }
  }
  peak.clear = best > 0 && best > 20 * (sum / count);
  return peak;
}

/// Waits up to `limit` for the last second of `recording` to carry `tone`
/// (±5 Hz); the last peak seen otherwise.
Peak wait_for_tone(const SinkRecording& recording, double tone, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Peak peak;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto samples = recording.last_second();
    if (samples.size() == 48000) {
      peak = dominant(samples);
      if (peak.clear && std::abs(peak.frequency - tone) <= 5) return peak;
    }
    std::this_thread::sleep_for(200ms);
  }
  return peak;
}

TEST(PulseCall, EachSidesToneIsHeardOnTheOtherSidesSpeakers) {
  // The second side's devices; the first side's microphone is the wrapper's 440 Hz source.
  for (const char* module : {"module-null-sink sink_name=veska_call_a rate=48000 channels=2",
                             "module-null-sink sink_name=veska_call_b rate=48000 channels=2",
                             "module-sine-source source_name=veska_call_tone_b rate=48000 frequency=660"}) {
    ASSERT_EQ(std::system((std::string("pactl load-module ") + module + " > /dev/null").c_str()), 0) << module;
  }
  auto system = voice::make_pulse_audio_host();
  auto side_a = std::make_shared<SideHost>(system, "veska_call_a", "veska_sine");
  auto side_b = std::make_shared<SideHost>(system, "veska_call_b", "veska_call_tone_b");
  SinkRecording heard_by_a(*system, "veska_call_a");
  SinkRecording heard_by_b(*system, "veska_call_b");
  ASSERT_TRUE(heard_by_a.recording() && heard_by_b.recording()) << "the sinks' monitors cannot be recorded";

  auto caller = VoiceCall::start(std::nullopt, "127.0.0.1:9", std::nullopt, std::nullopt, engine_on(side_a));
  ASSERT_TRUE(caller) << caller.error();
  auto offer = next_event(*caller);
  ASSERT_TRUE(offer && offer->kind == CallEvent::Kind::LocalOffer) << "no offer within 10 s";
  auto callee = VoiceCall::start(offer->text, "127.0.0.1:9", std::nullopt, std::nullopt, engine_on(side_b));
  ASSERT_TRUE(callee) << callee.error();
  auto answer = next_event(*callee);
  ASSERT_TRUE(answer && answer->kind == CallEvent::Kind::LocalAnswer) << "no answer within 10 s";
  ASSERT_TRUE(caller->apply_answer(answer->text));
  auto connected = next_event(*caller);
  ASSERT_TRUE(connected && connected->kind == CallEvent::Kind::Connected) << "the caller did not connect";

  const Peak at_b = wait_for_tone(heard_by_b, 440, 15s);
  EXPECT_TRUE(at_b.clear && std::abs(at_b.frequency - 440) <= 5)
      << "the callee's speakers did not play 440 Hz within 15 s; strongest " << at_b.frequency << " Hz";
  const Peak at_a = wait_for_tone(heard_by_a, 660, 15s);
  EXPECT_TRUE(at_a.clear && std::abs(at_a.frequency - 660) <= 5)
      << "the caller's speakers did not play 660 Hz within 15 s; strongest " << at_a.frequency << " Hz";
}

}  // namespace
}  // namespace veska::platform::calls
