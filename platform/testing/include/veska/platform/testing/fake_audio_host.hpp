#pragma once

/// A fake audio host for tests: every step of opening a stream can be made
/// to fail, and the test drives the streams itself — it delivers microphone
/// buffers, pulls rendered frames and reports stream errors, from any thread.

#include <memory>
#include <mutex>
#include <vector>

#include "veska/platform/voice/audio_host.hpp"

namespace veska::platform::testing {

class FakeAudioHost final : public voice::AudioHost {
 public:
  /// How one direction answers: its device layout (or the failure looking it
  /// up), a failure building the stream, and whether starting it fails.
  struct Plan {
    std::expected<voice::StreamFormat, voice::AudioFailure> format = voice::StreamFormat{};
    std::optional<voice::AudioFailure> open_failure;
    bool start_fails = false;
  };

  Plan capture;
  Plan playback = Plan{voice::StreamFormat{48000, 2, voice::SampleType::Float32}, std::nullopt, false};

  /// Hands `bytes` to the newest started capture stream; false when none lives.
  bool deliver_bytes(std::span<const std::byte> bytes);
  /// `deliver_bytes` of 16-bit samples.
  bool deliver(std::span<const std::int16_t> samples);
  /// Pulls `frames` frames of 32-bit floats from the newest started playback
  /// stream (empty when none lives).
  std::vector<float> render(std::size_t frames);
  /// Reports a stream error on the newest live stream of that direction.
  void fail_capture();
  void fail_playback();
  [[nodiscard]] std::size_t live_captures() const;
  [[nodiscard]] std::size_t live_playbacks() const;
  /// The device names the last streams were opened with.
  [[nodiscard]] std::optional<std::string> last_capture_device() const;
  [[nodiscard]] std::optional<std::string> last_playback_device() const;

  std::expected<voice::StreamFormat, voice::AudioFailure> capture_format(const std::optional<std::string>& device) override;
  std::expected<voice::StreamFormat, voice::AudioFailure> playback_format(const std::optional<std::string>& device) override;
  std::expected<std::unique_ptr<voice::AudioStream>, voice::AudioFailure> open_capture(
      const std::optional<std::string>& device, const voice::StreamFormat& format, voice::StreamCallbacks callbacks) override;
  std::expected<std::unique_ptr<voice::AudioStream>, voice::AudioFailure> open_playback(
      const std::optional<std::string>& device, const voice::StreamFormat& format, voice::StreamCallbacks callbacks) override;

  struct Core;

 private:
  std::expected<std::unique_ptr<voice::AudioStream>, voice::AudioFailure> open(bool capture_side, const std::optional<std::string>& device,
                                                                             const voice::StreamFormat& format,
                                                                             voice::StreamCallbacks callbacks);
  std::shared_ptr<Core> newest(bool capture_side) const;

  mutable std::mutex m_mutex;
  std::vector<std::weak_ptr<Core>> m_captures;
  std::vector<std::weak_ptr<Core>> m_playbacks;
  std::optional<std::string> m_capture_device;
  std::optional<std::string> m_playback_device;
};

/// Installs a fresh fake host for the process while it lives, with the default devices.
class ScopedFakeAudioHost {
 public:
  ScopedFakeAudioHost();
  ~ScopedFakeAudioHost();
  ScopedFakeAudioHost(const ScopedFakeAudioHost&) = delete;
  ScopedFakeAudioHost& operator=(const ScopedFakeAudioHost&) = delete;
  FakeAudioHost& operator*() const { return *m_host; }
  FakeAudioHost* operator->() const { return m_host.get(); }

 private:
  std::shared_ptr<FakeAudioHost> m_host;
};

}  // namespace veska::platform::testing
