#pragma once

/// The audio front end of one voice session: the `veska-voice-devices`
/// worker that keeps the chosen (or default) microphone and speakers open,
/// follows changed and vanished devices and replaces failed or silent
/// streams, and the session side that applies the worker's device events
/// and moves 20 ms frames through the capture chain and to the speakers.
/// Also the device lists and lookups by the name the user chose.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "veska/media/session/bounded_queue.hpp"
#include "veska/media/session/voice_status.hpp"
#include "veska/platform/audio/sample_ring.hpp"
#include "veska/platform/audio/stream_callbacks.hpp"
#include "veska/platform/noise_suppressor.hpp"
#include "veska/platform/voice/audio_host.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::platform::audio {

using voice::AudioDevice;
using voice::AudioHost;

// ---- device lists and lookups ----

/// "Микрофон по умолчанию", then every input device's name in the host's
/// order, without blank names and repeats.
[[nodiscard]] std::vector<std::string> list_input_devices(AudioHost& host);
/// "Динамики по умолчанию", then every output device's name.
[[nodiscard]] std::vector<std::string> list_output_devices(AudioHost& host);
/// The name shown for a listed device: its description trimmed, control
/// characters as spaces; none when blank or over 1 KiB.
[[nodiscard]] std::optional<std::string> audio_device_name(const voice::AudioDeviceEntry& entry);
/// The first input device whose name equals `name` byte for byte; with no
/// name, no match or a failed enumeration, the system default; none when
/// there is no default input either.
[[nodiscard]] std::optional<AudioDevice> find_input_device(AudioHost& host, const std::optional<std::string>& name);
[[nodiscard]] std::optional<AudioDevice> find_output_device(AudioHost& host, const std::optional<std::string>& name);
/// The chosen speakers, else the default output.
[[nodiscard]] std::optional<AudioDevice> open_selected_output_device(AudioHost& host);
/// A Bluetooth hands-free endpoint, by its name.
[[nodiscard]] bool is_hands_free_device(std::string_view name);

// ---- device streams ----

inline constexpr std::chrono::milliseconds k_activation_limit{2000};

struct MicrophoneStream {
  std::unique_ptr<voice::AudioStream> stream;
  std::shared_ptr<CaptureRing> capture_ring;
};

struct SpeakerStream {
  std::unique_ptr<voice::AudioStream> stream;
  /// The session queues another frame while fewer pairs wait: 40 ms of
  /// device frames, at least 960.
  std::uint64_t fill_target = 0;
  std::shared_ptr<PlaybackRing> ring;
  MonoResampler left;
  MonoResampler right;
};

/// The speaker ring's capacity for a device rate: 80 ms, at least 1,920 pairs.
[[nodiscard]] std::size_t playback_ring_pairs(std::uint32_t rate);
/// 40 ms of device frames, at least 960.
[[nodiscard]] std::uint64_t playback_fill_target(std::uint32_t rate);

/// Opens and starts the session's microphone on `device` with its default
/// configuration. Texts: the layer's, "Неподдерживаемая конфигурация
/// аудиоустройства", "Неподдерживаемый формат аудиоустройства", "Не удалось
/// создать аудиопоток микрофона".
[[nodiscard]] std::expected<MicrophoneStream, std::string> open_microphone_stream(
    AudioHost& host, std::shared_ptr<media::session::VoiceStatus> audio_state, const AudioDevice& device,
    std::shared_ptr<StreamFailureFlag> failure_flag);
/// Opens and starts the session's speakers; the same checks, "Не удалось
/// создать аудиопоток вывода" when building fails.
[[nodiscard]] std::expected<SpeakerStream, std::string> open_speaker_stream(
    AudioHost& host, std::shared_ptr<media::session::VoiceStatus> audio_state, const AudioDevice& device,
    std::shared_ptr<StreamFailureFlag> failure_flag);

// ---- the worker's events ----

struct SpeakerLink {
  std::shared_ptr<StreamFailureFlag> failure_flag;
  std::uint64_t fill_target = 0;
  std::shared_ptr<PlaybackRing> ring;
  MonoResampler left;
  MonoResampler right;
};

struct MicrophoneLink {
  std::shared_ptr<CaptureRing> capture_ring;
  std::shared_ptr<StreamFailureFlag> failure_flag;
};

/// One message of the worker: `SpeakerChanged` (the speaker stream was
/// replaced; no link: it closed with no replacement) carries `speaker`,
/// `MicrophoneChanged` carries `microphone`.
struct DeviceEvent {
  enum class Kind : std::uint8_t { SpeakerChanged, MicrophoneChanged };
  Kind kind = Kind::SpeakerChanged;
  std::optional<SpeakerLink> speaker;
  std::optional<MicrophoneLink> microphone;
};

/// The worker's queue: bounded (at most two events a pass), so a session
/// that stopped applying them cannot make it grow; a full queue ends the
/// worker as a gone session does.
struct DeviceEventQueue {
  static constexpr std::size_t k_places = 64;
  media::session::BoundedQueue<DeviceEvent> events{k_places};
  /// Cleared when the session side is gone.
  std::atomic<bool> receiver_alive{true};
};

/// How a session's devices are reached; tests give a fake host and a test clock.
struct AudioDevicesOptions {
  std::shared_ptr<AudioHost> host;
  std::shared_ptr<runtime::Clock> clock;
};

/// How a session wakes its worker early to end it (defined with the worker).
struct DeviceWorkerWake;

class AudioDevices {
 public:
  static constexpr std::size_t k_frame = 960;
  static constexpr std::chrono::milliseconds k_pass{200};

  /// Starts the session's `veska-voice-devices` worker. Text: "Не удалось
  /// запустить обработку аудиоустройств".
  [[nodiscard]] static std::expected<AudioDevices, std::string> start(std::shared_ptr<media::session::VoiceStatus> audio_state,
                                                                      AudioDevicesOptions options = {});

  AudioDevices(AudioDevices&&) noexcept;
  AudioDevices& operator=(AudioDevices&&) noexcept;
  /// Tells the worker to end, cuts its wait for the next pass short and
  /// waits for it to close its streams: no worker outlives its session.
  ~AudioDevices();

  /// Applies every queued device event, oldest first, without waiting.
  void apply_device_updates();
  /// The next 20 ms microphone frame through the capture chain; false when
  /// no usable microphone is held or fewer than 960 samples wait.
  [[nodiscard]] bool take_processed_frame(NoiseSuppressor& suppressor, std::span<float, k_frame> frame);
  /// Queues one 20 ms frame of 960 interleaved stereo pairs for the speakers
  /// and the echo canceller's far end.
  void play_frame(std::span<const float, 2 * k_frame> pairs);

  [[nodiscard]] bool has_speaker() const { return m_speaker.has_value(); }
  /// Test seam: whether a microphone is held (the session reads frames only).
  [[nodiscard]] bool has_microphone() const { return m_microphone.has_value(); }
  /// The speaker link's fill target; 0 without one.
  [[nodiscard]] std::uint64_t fill_target() const { return m_speaker ? m_speaker->fill_target : 0; }
  /// Pairs waiting in the speaker ring (the session's pacing).
  [[nodiscard]] std::size_t queued_pairs() const { return m_speaker ? m_speaker->ring->size() : 0; }
  /// Test seam: samples waiting for the echo canceller's far end, which the
  /// tests hold `play_frame` against.
  [[nodiscard]] std::size_t reference_samples() const { return m_reference->size(); }
  /// Test seam: how many speaker changes were applied so far.
  [[nodiscard]] std::uint64_t speaker_changes() const { return m_speaker_changes; }

 private:
  AudioDevices() = default;

  /// Stops the worker and waits for its end.
  void finish_worker() noexcept;

  std::shared_ptr<media::session::VoiceStatus> m_voice;
  std::shared_ptr<DeviceEventQueue> m_queue;
  std::shared_ptr<std::atomic<bool>> m_stop;
  std::shared_ptr<DeviceWorkerWake> m_wake;
  std::thread m_worker;
  std::shared_ptr<SampleRing<float>> m_reference;
  std::optional<SpeakerLink> m_speaker;
  std::optional<MicrophoneLink> m_microphone;
  std::uint64_t m_speaker_changes = 0;
};

/// The body of the `veska-voice-devices` thread (started by
/// `AudioDevices::start`); declared here as a test seam: the tests run it on
/// their own thread with a scripted host and clock.
void audio_device_worker_main(std::shared_ptr<DeviceEventQueue> events,
                              std::shared_ptr<media::session::VoiceStatus> audio_state, std::shared_ptr<std::atomic<bool>> stop,
                              AudioDevicesOptions options);

}  // namespace veska::platform::audio
