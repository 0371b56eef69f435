#pragma once

/// What runs on the audio threads of a voice session's device streams: the
/// microphone callback (device samples to 48 kHz mono floats in the capture
/// ring, and the voice-message tap), the speaker callback (pairs from the
/// playback ring into the device buffer), the recording conversion both
/// recorders share, and the error callback that marks a stream failed. The
/// call paths never wait: flags are atomics, rings are lock-free and the tap
/// locks are only tried.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "veska/media/session/mono_resampler.hpp"
#include "veska/media/session/voice_status.hpp"
#include "veska/platform/audio/sample_format.hpp"
#include "veska/platform/audio/sample_ring.hpp"

namespace veska::platform::audio {

using media::session::MonoResampler;
using media::session::RecordingBuffer;
using media::session::VoiceStatus;

/// The rate of all voice audio inside the client.
inline constexpr std::uint32_t k_voice_rate = 48000;

/// Why a stream reported an error.
enum class StreamErrorKind : std::uint8_t {
  DeviceBusy,
  /// The stream was moved to another device by the system (not a failure).
  RouteChanged,
  /// The device was disconnected.
  DeviceNotAvailable,
  HostUnavailable,
  InvalidArgument,
  PermissionDenied,
  /// The audio thread did not get real-time scheduling (not a failure).
  RealtimeRefused,
  ResourceExhausted,
  /// The configuration is no longer valid; the stream must be rebuilt.
  StreamInvalidated,
  UnsupportedConfig,
  UnsupportedOperation,
  /// A buffer underrun or overrun (not a failure).
  Xrun,
  BackendOther,
  Unspecified,
};

/// Made afresh for every attempt to open a call stream; kept by the stream's
/// callbacks and by the session while the stream lives.
struct StreamFailureFlag {
  /// Non-empty speaker buffers so far (the microphone leaves it at 0).
  std::atomic<std::uint64_t> callbacks{0};
  /// Set by an error and by the speaker watchdog; never cleared.
  std::atomic<bool> failed{false};
};

/// Marks the stream failed for every kind but a reroute, a refused
/// real-time priority and an xrun.
void call_stream_error_callback(StreamFailureFlag& flag, StreamErrorKind kind);

/// The call microphone callback's state, fixed when its stream is built.
struct CaptureCallbackState {
  std::uint64_t channels = 1;
  std::uint32_t device_rate = 48000;
  std::shared_ptr<VoiceStatus> voice;
  std::shared_ptr<CaptureRing> ring;
  /// Device rate to 48 kHz.
  MonoResampler resampler;
};

/// One microphone buffer of `format` samples (trailing bytes of a partial
/// sample, and samples of a partial frame, are ignored).
void call_capture_callback(CaptureCallbackState& state, SampleFormat format, std::span<const std::byte> buffer);

/// Appends one buffer to a recording: mono mix, resampling to 48 kHz,
/// 16-bit rounding (halves away from zero), at most 8,640,000 samples (the
/// resampler still advances once the recording is full).
void append_recorded_samples(SampleFormat format, std::span<const std::byte> buffer, std::uint64_t channels,
                             MonoResampler& resampler, std::vector<std::int16_t>& recording);

/// The stand-alone voice-message recorder's callback state.
struct RecorderCallbackState {
  std::uint64_t channels = 1;
  std::shared_ptr<RecordingBuffer> buffer;
  MonoResampler resampler;
};

/// Waits for the recording's lock (the processing thread holds it briefly)
/// and appends the buffer.
void recorder_capture_callback(RecorderCallbackState& state, SampleFormat format, std::span<const std::byte> buffer);

/// The call speaker callback's state, fixed when its stream is built.
struct PlaybackCallbackState {
  std::shared_ptr<VoiceStatus> voice;
  std::shared_ptr<PlaybackRing> ring;
  /// The attempt's failure flag, whose `callbacks` the watchdog reads.
  std::shared_ptr<StreamFailureFlag> flag;
  std::uint64_t channels = 2;
};

/// Fills one speaker buffer of `format` samples: a pair a frame from the
/// ring (silence when it is empty), or silence for all while the session is
/// deafened or stopped, the ring still draining at the device rate.
void call_playback_callback(PlaybackCallbackState& state, SampleFormat format, std::span<std::byte> buffer);

}  // namespace veska::platform::audio
