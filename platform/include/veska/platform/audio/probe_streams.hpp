#pragma once

/// The streams of the hardware self-test: a one-second 440 Hz test tone on
/// an output device, level meters on the microphone and on the output's
/// loopback capture, and their error callbacks, which sort stream errors
/// into bits. The callbacks run on the streams' audio threads and fill
/// blocks of atomic counters that the probe reads from its own thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "veska/platform/audio/sample_format.hpp"
#include "veska/platform/audio/stream_callbacks.hpp"

namespace veska::platform::audio {

/// One probe stream's counters, all zero at creation.
struct ProbeCounters {
  std::atomic<std::uint64_t> callbacks{0};
  /// Frames × channels of every buffer so far.
  std::atomic<std::uint64_t> samples{0};
  /// Counted errors (a forgiven one is not).
  std::atomic<std::uint64_t> errors{0};
  /// `callbacks` and `samples` when the first counted error came; meaningful
  /// once `errors` is non-zero.
  std::atomic<std::uint64_t> callbacks_at_first_error{0};
  std::atomic<std::uint64_t> samples_at_first_error{0};
  /// 1 once an early xrun of the loopback capture was forgiven.
  std::atomic<std::uint64_t> xrun_forgiven{0};
  std::atomic<float> last_peak{0.0F};
  std::atomic<float> max_peak{0.0F};
  /// The OR of `probe_error_bit` of every counted error.
  std::atomic<std::uint32_t> error_bits{0};
};

/// The test tone as the probe and the tone stream share it.
struct ProbeTone {
  /// Frames played so far, written back after every buffer.
  std::atomic<std::uint64_t> position{0};
  /// Set by the probe to start the tone; silence while clear.
  std::atomic<bool> playing{false};
};

/// The tone stream's callback state; `total` is the stream's rate, so the
/// tone lasts one second.
struct ProbeToneState {
  std::shared_ptr<ProbeTone> tone;
  std::shared_ptr<ProbeCounters> counters;
  std::uint64_t channels = 2;
  std::uint64_t position = 0;
  std::uint32_t total = 48000;
};

/// The formats probe streams are built for: int16, uint16, int32, float32
/// and float64.
[[nodiscard]] bool probe_stream_format(SampleFormat format);

/// Fills one output buffer: while `playing`, the tone (fade-in and fade-out
/// over 2 % each, amplitude 0.04) on every channel until its second is over,
/// then silence.
void probe_tone_callback(ProbeToneState& state, SampleFormat format, std::span<std::byte> buffer);
/// Measures one captured buffer: its peak of min(|x|, 1) over the finite
/// samples of every channel.
void probe_meter_callback(ProbeCounters& counters, SampleFormat format, std::span<const std::byte> buffer);

/// Xrun 1, route changed 2, stream invalidated 4, device not available 8,
/// permission denied 16, any other kind 32.
[[nodiscard]] std::uint32_t probe_error_bit(StreamErrorKind kind);
/// Counts the error and its bit; the first one also keeps where it came.
void probe_output_error_callback(ProbeCounters& counters, StreamErrorKind kind);
/// The same, except that with `forgive_first_xrun` (the loopback capture)
/// one xrun before the first buffer is dropped.
void probe_input_error_callback(ProbeCounters& counters, bool forgive_first_xrun, StreamErrorKind kind);

}  // namespace veska::platform::audio
