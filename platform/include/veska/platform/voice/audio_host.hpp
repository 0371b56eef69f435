#pragma once

/// The audio device seam of voice messages: capture and playback streams
/// with a data and an error callback, opened on a device by name or on the
/// system default. On Linux the host is PulseAudio; tests install a fake.
/// The chosen microphone and speakers are process-wide.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/platform/audio/sample_format.hpp"
#include "veska/platform/audio/stream_callbacks.hpp"

namespace veska::platform::voice {

/// A device's default stream layout.
struct StreamFormat {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 1;
  /// The voice-message streams handle Int16 and Float32.
  audio::SampleFormat type = audio::SampleFormat::Int16;
};

/// Why a device could not be used, in the order the steps run.
enum class AudioFailure : std::uint8_t {
  /// Neither the chosen nor a default device (or no sound server).
  NoDevice = 0,
  /// Not a device of that direction, or its layout cannot be read.
  Format = 1,
  /// The stream could not be built.
  Open = 2,
  /// The stream was built but did not start.
  Start = 3,
};

/// A running (or built, not yet started) stream. Destroying it ends it: no
/// callback runs once the destructor has returned.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  /// Starts the callbacks; false when the device refused.
  [[nodiscard]] virtual bool start() = 0;
};

/// The callbacks of a stream, run on the stream's own thread: `data` with each
/// buffer of interleaved samples of the stream's type (capture hands them
/// over, playback fills them), `error` on any stream failure.
struct StreamCallbacks {
  std::function<void(std::span<std::byte>)> data;
  std::function<void()> error;
};

// --- Devices of a voice session (the device-level part of the seam) ---

enum class DeviceDirection : std::uint8_t { Input, Output };

/// An endpoint to open: a named one, or the system default, which a stream
/// follows when the default changes.
struct AudioDevice {
  /// The host's identifier of the endpoint; none for the system default.
  std::optional<std::string> name;
  /// Which kinds of endpoint it is.
  bool input = false;
  bool output = false;
  /// A capture of what the output endpoint `name` (none: the default
  /// output) plays, where the host captures an output itself (WASAPI's
  /// loopback); PulseAudio's monitor sources are ordinary inputs instead.
  bool loopback = false;
};

/// One endpoint as the host lists it.
struct AudioDeviceEntry {
  /// The host's identifier (PulseAudio's name).
  std::string name;
  /// What the user sees (PulseAudio's description), untrimmed; may be empty.
  std::string description;
};

/// A device's default stream configuration.
struct DeviceConfig {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  audio::SampleFormat format = audio::SampleFormat::Float32;
};

/// A failure of the stream layer: its kind and an optional message.
struct StreamError {
  audio::StreamErrorKind kind = audio::StreamErrorKind::Unspecified;
  std::optional<std::string> message;
  /// The message when there is one, else the kind's fixed description.
  [[nodiscard]] std::string text() const;
};

/// An instant on a stream's clock.
struct StreamInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

/// When an output buffer is asked for, and when its first frame will be heard.
struct OutputTiming {
  StreamInstant callback;
  StreamInstant playback;
};

/// The callbacks of a device stream, run on its own thread: `data` with
/// each buffer of interleaved samples in the configuration's format, `error`
/// with each stream error. An output stream given `timed_output` calls it
/// instead of `data`, with the buffer's timing.
struct DeviceStreamCallbacks {
  std::function<void(std::span<std::byte>)> data;
  std::function<void(audio::StreamErrorKind)> error;
  std::function<void(std::span<std::byte>, const OutputTiming&)> timed_output;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  /// The endpoints of one direction in the host's order. The default answer
  /// (a host without devices) is an empty list.
  [[nodiscard]] virtual std::expected<std::vector<AudioDeviceEntry>, StreamError> list_devices(DeviceDirection direction);
  /// The system default endpoint of `direction`, or none when there is none.
  [[nodiscard]] virtual std::optional<AudioDevice> default_device(DeviceDirection direction);
  /// A named endpoint of `direction` as a device handle.
  [[nodiscard]] virtual AudioDevice named_device(DeviceDirection direction, const std::string& name);
  /// The capture device that hears what `output` plays: by default the
  /// output's monitor source ("<sink>.monitor", PulseAudio's naming).
  [[nodiscard]] virtual AudioDevice loopback_device(const AudioDevice& output);
  /// The endpoint identifier of `device`: its name, or for the system
  /// default the identifier of the endpoint that is the default now.
  [[nodiscard]] virtual std::expected<std::string, StreamError> device_id(const AudioDevice& device, DeviceDirection direction);
  /// The default configuration of `device` for `direction`.
  [[nodiscard]] virtual std::expected<DeviceConfig, StreamError> default_config(const AudioDevice& device,
                                                                               DeviceDirection direction);
  /// Builds a stream on `device` with `config` (unstarted); `activation_limit`
  /// bounds the wait for the device.
  [[nodiscard]] virtual std::expected<std::unique_ptr<AudioStream>, StreamError> build_stream(
      const AudioDevice& device, DeviceDirection direction, const DeviceConfig& config, DeviceStreamCallbacks callbacks,
      std::chrono::milliseconds activation_limit);

  // --- Voice messages ---

  /// The layout of the capture device named `device` (else the default one).
  [[nodiscard]] virtual std::expected<StreamFormat, AudioFailure> capture_format(const std::optional<std::string>& device) = 0;
  /// The layout of the playback device named `device` (else the default one).
  [[nodiscard]] virtual std::expected<StreamFormat, AudioFailure> playback_format(const std::optional<std::string>& device) = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<AudioStream>, AudioFailure> open_capture(
      const std::optional<std::string>& device, const StreamFormat& format, StreamCallbacks callbacks) = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<AudioStream>, AudioFailure> open_playback(
      const std::optional<std::string>& device, const StreamFormat& format, StreamCallbacks callbacks) = 0;
};

/// The host every recorder and player of the process uses (the system's
/// unless one was installed).
[[nodiscard]] std::shared_ptr<AudioHost> audio_host();
/// Replaces the process's host; none goes back to the system's.
void install_audio_host(std::shared_ptr<AudioHost> host);
/// The operating system's host: PulseAudio on Linux, WASAPI's shared-mode
/// endpoints on Windows.
[[nodiscard]] std::shared_ptr<AudioHost> make_system_audio_host();
#if defined(_WIN32)
/// Starts a thread for work that must not wait behind other work, detached
/// (the platform dispatcher's `spawn_realtime`: time-critical priority).
using RealtimeSpawner = std::function<void(std::move_only_function<void()> work)>;
/// The spawner the WASAPI host starts each stream's thread with from now on
/// (the Windows program installs its dispatcher's); none, or before any is
/// installed: a plain thread at the normal priority.
void install_realtime_spawner(RealtimeSpawner spawner);
#endif
/// A PulseAudio host (threaded main loop, one connection per stream; capture
/// as 16-bit mono 48 kHz, playback as 32-bit float in the sink's own layout).
[[nodiscard]] std::shared_ptr<AudioHost> make_pulse_audio_host();

/// The labels that stand for the system defaults.
inline constexpr std::string_view k_default_input_label = "Микрофон по умолчанию";
inline constexpr std::string_view k_default_output_label = "Динамики по умолчанию";

/// Makes `name`, trimmed of surrounding white space, the chosen microphone;
/// none, blank or "Микрофон по умолчанию" mean the system default.
void set_selected_input_device(std::optional<std::string> name);
/// Makes `name`, trimmed, the chosen speakers; none, blank or "Динамики по
/// умолчанию" mean the system default.
void set_selected_output_device(std::optional<std::string> name);
/// The chosen microphone's name, or "Микрофон по умолчанию".
[[nodiscard]] std::string selected_input_device_name();
/// The chosen speakers' name, or "Динамики по умолчанию".
[[nodiscard]] std::string selected_output_device_name();
[[nodiscard]] std::optional<std::string> selected_input_device();
[[nodiscard]] std::optional<std::string> selected_output_device();

}  // namespace veska::platform::voice
