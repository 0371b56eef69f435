#pragma once

// What a sink of the sound server plays, read from its monitor, and the
// tone found in it: for the tests that hear a call's far side on a null sink.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "veska/platform/voice/audio_host.hpp"
#include "veska/testing/tone_check.hpp"

namespace veska::platform::calls::test {

/// What a sink plays, read from its monitor as 48 kHz mono.
class SinkRecording {
 public:
  explicit SinkRecording(voice::AudioHost& host, const std::string& sink) {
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
  /// How many samples have come so far.
  [[nodiscard]] std::size_t total() const {
    std::lock_guard lock(m_mutex);
    return m_samples.size();
  }
  /// Every sample from the `from`th on.
  [[nodiscard]] std::vector<float> from(std::size_t from) const {
    std::lock_guard lock(m_mutex);
    std::vector<float> out;
    for (std::size_t i = from; i < m_samples.size(); ++i) out.push_back(m_samples[i] / 32768.0F);
    return out;
  }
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

/// A microphone that plays a tone without a break: a null sink fed by a
/// writer stream of this process and remapped as a source named `name`
/// (the sound server's sine source hands out its tone in blocks seconds
/// apart, and a mute check could pass in the gaps).
class ToneMicrophone {
 public:
  ToneMicrophone(voice::AudioHost& host, const std::string& name, double frequency, float amplitude = 0.3F)
      : m_name(name) {
    const std::string feed = name + "_feed";
    m_loaded = load("module-null-sink sink_name=" + feed + " rate=48000 channels=1") &&
               load("module-remap-source master=" + feed + ".monitor source_name=" + name + " rate=48000 channels=1");
    if (!m_loaded) return;
    const double step = 2 * std::numbers::pi * frequency / 48000.0;
    auto stream = host.open_playback(feed, {48000, 1, audio::SampleFormat::Int16},
                                     {[this, step, amplitude](std::span<std::byte> bytes) {
                                        const std::size_t count = bytes.size() / sizeof(std::int16_t);
                                        for (std::size_t i = 0; i < count; ++i) {
                                          const auto value =
                                              static_cast<std::int16_t>(amplitude * 32767.0 * std::sin(m_phase));
                                          m_phase = std::fmod(m_phase + step, 2 * std::numbers::pi);
                                          std::memcpy(bytes.data() + i * sizeof value, &value, sizeof value);
                                        }
                                      },
                                      [] {}});
    if (stream && (*stream)->start()) m_stream = std::move(*stream);
  }
  ToneMicrophone(const ToneMicrophone&) = delete;
  ToneMicrophone& operator=(const ToneMicrophone&) = delete;
  [[nodiscard]] bool playing() const { return m_loaded && m_stream != nullptr; }
  [[nodiscard]] const std::string& source() const { return m_name; }

  /// Waits up to `limit` until the source gives sound. A source just made
  /// gives only silence for its first second or two (its feed's stream is
  /// still starting), which a recording started then would lose.
  [[nodiscard]] bool wait_until_heard(voice::AudioHost& host, std::chrono::milliseconds limit) const {
    auto heard = std::make_shared<std::atomic<bool>>(false);
    auto stream = host.open_capture(m_name, {48000, 1, audio::SampleFormat::Int16},
                                    {[heard](std::span<std::byte> bytes) {
                                       for (std::size_t at = 0; at + sizeof(std::int16_t) <= bytes.size();
                                            at += sizeof(std::int16_t)) {
                                         std::int16_t value = 0;
                                         std::memcpy(&value, bytes.data() + at, sizeof value);
                                         if (value > 1000 || value < -1000) heard->store(true);
                                       }
                                     },
                                     [] {}});
    if (!stream || !(*stream)->start()) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!heard->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return heard->load();
  }

 private:
  static bool load(const std::string& module) {
    return std::system(("pactl load-module " + module + " > /dev/null").c_str()) == 0;
  }
  std::string m_name;
  bool m_loaded = false;
  double m_phase = 0;
  std::unique_ptr<voice::AudioStream> m_stream;
};

/// Waits up to `limit` for the last second of `recording` to pass the tone
/// check for `tone`; the last check otherwise.
inline veska::testing::ToneCheck wait_for_clean_tone(const SinkRecording& recording, double tone,
                                                     std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  veska::testing::ToneCheck check;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto samples = recording.last_second();
    if (samples.size() == 48000) {
      check = veska::testing::check_tone(samples, tone);
      if (check.passed) return check;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return check;
}

/// Goertzel power of `frequency` in `samples` at 48 kHz.
inline double power_at(const std::vector<float>& samples, double frequency) {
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
inline Peak dominant(const std::vector<float>& samples) {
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
inline Peak wait_for_tone(const SinkRecording& recording, double tone, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Peak peak;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto samples = recording.last_second();
    if (samples.size() == 48000) {
      peak = dominant(samples);
      if (peak.clear && std::abs(peak.frequency - tone) <= 5) return peak;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return peak;
}

/// The root mean square of `samples` (0 for none).
inline double rms(const std::vector<float>& samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (const float sample : samples) sum += static_cast<double>(sample) * sample;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace veska::platform::calls::test
