#pragma once

/// The audio device seam of voice messages: capture and playback streams
/// with a data and an error callback, opened on a device by name or on the
/// system default. On Linux the host is PulseAudio; tests install a fake.
/// The chosen microphone and speakers are process-wide.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace veska::platform::voice {

/// The sample types a stream may carry; the converters handle the first two.
enum class SampleType : std::uint8_t { Int16 = 0, Float32 = 1, Unsigned8 = 2 };

/// A device's default stream layout.
struct StreamFormat {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 1;
  SampleType type = SampleType::Int16;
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

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  /// The layout of the capture device named `device` (else the default one).
  [[nodiscard]] virtual std::expected<StreamFormat, AudioFailure> capture_format(const std::optional<std::string>& device) = 0;
  /// The layout of the playback device named `device` (else the default one).
  [[nodiscard]] virtual std::expected<StreamFormat, AudioFailure> playback_format(const std::optional<std::string>& device) = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<AudioStream>, AudioFailure> open_capture(
      const std::optional<std::string>& device, const StreamFormat& format, StreamCallbacks callbacks) = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<AudioStream>, AudioFailure> open_playback(
      const std::optional<std::string>& device, const StreamFormat& format, StreamCallbacks callbacks) = 0;
};

/// The host every recorder and player of the process uses (PulseAudio unless
/// one was installed).
[[nodiscard]] std::shared_ptr<AudioHost> audio_host();
/// Replaces the process's host; none goes back to PulseAudio.
void install_audio_host(std::shared_ptr<AudioHost> host);
/// A PulseAudio host (threaded main loop, one connection per stream; capture
/// as 16-bit mono 48 kHz, playback as 32-bit float in the sink's own layout).
[[nodiscard]] std::shared_ptr<AudioHost> make_pulse_audio_host();

/// Makes `name` the chosen microphone; none, empty or "Микрофон по
/// умолчанию" mean the system default.
void set_selected_input_device(std::optional<std::string> name);
/// Makes `name` the chosen speakers; none, empty or "Динамики по умолчанию"
/// mean the system default.
void set_selected_output_device(std::optional<std::string> name);
[[nodiscard]] std::optional<std::string> selected_input_device();
[[nodiscard]] std::optional<std::string> selected_output_device();

}  // namespace veska::platform::voice
