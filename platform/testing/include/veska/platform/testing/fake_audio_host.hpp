#pragma once

/// A fake audio host for tests: every step of opening a stream can be made
/// to fail, and the test drives the streams itself — it delivers microphone
/// buffers, pulls rendered frames and reports stream errors, from any thread.

#include <chrono>
#include <map>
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
  Plan playback = Plan{voice::StreamFormat{48000, 2, audio::SampleFormat::Float32}, std::nullopt, false};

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

  // --- Devices of voice sessions ---

  /// One scripted endpoint: its identifier, the name users see, its default
  /// configuration (any format, those PulseAudio lacks included) and how
  /// opening it goes.
  struct Device {
    std::string name;
    std::string description;
    voice::DeviceDirection direction = voice::DeviceDirection::Output;
    voice::DeviceConfig config;
    /// The configuration cannot be read.
    bool config_fails = false;
    /// Activating the device takes this long; past the stream's limit the
    /// build fails as timed out (nobody waits for it).
    std::chrono::milliseconds activation{0};
    bool build_fails = false;
    bool start_fails = false;
  };

  /// Replaces the endpoint table (a device gone from it is unplugged; its
  /// running streams keep running until failed).
  void set_devices(std::vector<Device> devices);
  /// Makes `name` the default of its direction; none: no default.
  void set_default(voice::DeviceDirection direction, std::optional<std::string> name);
  /// Enumeration fails from now on (or works again).
  void set_enumeration_fails(bool fails);
  /// The identifier of a device can no longer be read (or can again).
  void set_device_id_fails(bool fails);

  /// The device streams built so far that still live, oldest first, with
  /// the endpoint they were built on ("" for one that follows the default).
  [[nodiscard]] std::vector<std::string> live_device_streams(voice::DeviceDirection direction) const;
  /// Runs the newest live started stream's data callback with `bytes`
  /// (capture: delivered; playback: filled). False when none lives.
  bool run_device_stream(voice::DeviceDirection direction, std::span<std::byte> bytes);
  /// The same for an output stream, with the buffer's timing (for a stream
  /// that takes it; any other gets the buffer alone).
  bool run_output_stream(std::span<std::byte> bytes, const voice::OutputTiming& timing);
  /// Whether a started stream of `direction` lives.
  [[nodiscard]] bool has_started_stream(voice::DeviceDirection direction) const;
  /// For each device stream built so far, how many of its direction were
  /// live at that moment (a replacement opens before the old one closes).
  [[nodiscard]] std::vector<std::size_t> live_at_builds() const;
  /// Reports an error on the newest live stream of `direction`.
  void fail_device_stream(voice::DeviceDirection direction, audio::StreamErrorKind kind);

  std::expected<std::vector<voice::AudioDeviceEntry>, voice::StreamError> list_devices(voice::DeviceDirection direction) override;
  std::optional<voice::AudioDevice> default_device(voice::DeviceDirection direction) override;
  std::expected<std::string, voice::StreamError> device_id(const voice::AudioDevice& device,
                                                           voice::DeviceDirection direction) override;
  std::expected<voice::DeviceConfig, voice::StreamError> default_config(const voice::AudioDevice& device,
                                                                       voice::DeviceDirection direction) override;
  std::expected<std::unique_ptr<voice::AudioStream>, voice::StreamError> build_stream(
      const voice::AudioDevice& device, voice::DeviceDirection direction, const voice::DeviceConfig& config,
      voice::DeviceStreamCallbacks callbacks, std::chrono::milliseconds activation_limit) override;

  struct DeviceCore;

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

  /// The endpoint a device handle stands for now (the default resolved).
  std::optional<Device> resolve(const voice::AudioDevice& device, voice::DeviceDirection direction) const;

  mutable std::mutex m_mutex;
  std::vector<Device> m_devices;
  std::map<voice::DeviceDirection, std::string> m_defaults;
  bool m_enumeration_fails = false;
  bool m_device_id_fails = false;
  std::vector<std::weak_ptr<DeviceCore>> m_device_streams;
  std::vector<std::size_t> m_live_at_builds;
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
