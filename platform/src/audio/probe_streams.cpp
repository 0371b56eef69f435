// The hardware self-test's stream callbacks: one instantiation per sample
// format, switched once per buffer. Everything they share with the probe is
// an atomic; no lock is taken on the audio threads.

#include "veska/platform/audio/probe_streams.hpp"

#include <algorithm>
#include <cmath>

namespace veska::platform::audio {
namespace {

/// 2π × 440: the tone's phase per second of the tone.
constexpr float k_probe_tone_phase = 2764.6016F;
// The tone's peak as a fraction of full scale, about -28 dB.
constexpr float k_probe_tone_level = 0.04F;
/// The fade-in and fade-out, each 2 % of the tone.
constexpr float k_probe_fade = 0.02F;

// Raises the target to the value if that is larger. A failed exchange reloads `seen`, so the loop
// ends as soon as another thread has stored something at least as large; a NaN value compares
// false and changes nothing.
void raise_to(std::atomic<float>& target, float value) {
  float seen = target.load(std::memory_order_relaxed);
  while (value > seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// Called once per buffer by both bodies. The updates are relaxed and separate, so a reader may see
// the new callback count before the new sample count.
void count_buffer(ProbeCounters& counters, std::size_t samples, float peak) {
  counters.callbacks.fetch_add(1, std::memory_order_relaxed);
  counters.samples.fetch_add(samples, std::memory_order_relaxed);
  counters.last_peak.store(peak, std::memory_order_relaxed);
  raise_to(counters.max_peak, peak);
}

void count_error(ProbeCounters& counters, StreamErrorKind kind) {
  counters.error_bits.fetch_or(probe_error_bit(kind), std::memory_order_relaxed);
  // fetch_add returns the count before the addition, so only the first error sees 0 and records
  // how far the stream had come. Later errors add to the count and the bits but leave that record
  // alone.
  if (counters.errors.fetch_add(1, std::memory_order_relaxed) == 0) {
    counters.callbacks_at_first_error.store(counters.callbacks.load(std::memory_order_relaxed), std::memory_order_relaxed);
    counters.samples_at_first_error.store(counters.samples.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
}

// The division drops a partial sample at the end of the buffer.
template <SampleFormat F>
std::size_t sample_count(std::span<const std::byte> buffer) {
  return buffer.size() / sizeof(typename Sample<F>::Type);
}

template <SampleFormat F>
struct ToneBody {
  static void run(ProbeToneState& state, std::span<std::byte> buffer) {
    using S = Sample<F>;
    const std::size_t samples = sample_count<F>(buffer);
    // The whole buffer is made silent first, so a stopped tone, a channel count of 0 or a partial
    // last frame needs no handling of its own.
    for (std::size_t i = 0; i < samples; ++i) write_sample<F>(buffer.data(), i, S::silence);
    float peak = 0.0F;
    if (state.tone->playing.load(std::memory_order_relaxed) && state.channels > 0) {
      const std::size_t frames = samples / state.channels;
      for (std::size_t f = 0; f < frames; ++f) {
        float v = 0.0F;
        if (state.position < state.total) {
          // `d` is the share of the tone already played, from 0 towards 1. The phase follows from
          // it alone, so 440 cycles are spread over `total` frames and the pitch is 440 Hz when
          // `total` is one second of frames.
          const float d = static_cast<float>(state.position) / static_cast<float>(state.total);
          // The nearer end decides the gain. With a total of 48000, position 480 gives d = 0.01
          // and a gain of 0.5; position 960 reaches 1, and the fall begins at 47040.
          const float e = std::clamp(std::min(d / k_probe_fade, (1.0F - d) / k_probe_fade), 0.0F, 1.0F);
          v = std::sin(d * k_probe_tone_phase) * k_probe_tone_level * e;
          ++state.position;
        }
        // Past the end of the tone `v` stays 0 and the position stays at `total`, so the stream
        // goes on with silence.
        const typename S::Type sample = S::from_float(v);
        for (std::uint64_t c = 0; c < state.channels; ++c) write_sample<F>(buffer.data(), f * state.channels + c, sample);
        if (!std::isnan(v)) peak = std::max(peak, std::abs(v));
      }
    }
    state.tone->position.store(state.position, std::memory_order_relaxed);
    count_buffer(*state.counters, samples, peak);
  }
};

template <SampleFormat F>
struct MeterBody {
  static void run(ProbeCounters& counters, std::span<const std::byte> buffer) {
    const std::size_t samples = sample_count<F>(buffer);
    float peak = 0.0F;
    for (std::size_t i = 0; i < samples; ++i) {
      const float x = Sample<F>::to_float(read_sample<F>(buffer.data(), i));
      // Non-finite samples are left out of the peak, and a float sample beyond full scale counts
      // as 1.
      if (std::isfinite(x)) peak = std::max(peak, std::min(std::abs(x), 1.0F));
    }
    count_buffer(counters, samples, peak);
  }
};

template <template <SampleFormat> class Body, typename... Args>
void dispatch_probe(SampleFormat format, Args&&... args) {
  switch (format) {
    case SampleFormat::Int16: Body<SampleFormat::Int16>::run(args...); return;
    case SampleFormat::Uint16: Body<SampleFormat::Uint16>::run(args...); return;
    case SampleFormat::Int32: Body<SampleFormat::Int32>::run(args...); return;
    case SampleFormat::Float32: Body<SampleFormat::Float32>::run(args...); return;
    case SampleFormat::Float64: Body<SampleFormat::Float64>::run(args...); return;
    default: return;  // the probe builds no stream of another format
  }
}

}  // namespace

// Must name the same formats as dispatch_probe: one accepted here without a case there would have
// its buffers ignored and never counted.
bool probe_stream_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::Int16:
    case SampleFormat::Uint16:
    case SampleFormat::Int32:
    case SampleFormat::Float32:
    case SampleFormat::Float64: return true;
    default: return false;
  }
}

void probe_tone_callback(ProbeToneState& state, SampleFormat format, std::span<std::byte> buffer) {
  dispatch_probe<ToneBody>(format, state, buffer);
}

void probe_meter_callback(ProbeCounters& counters, SampleFormat format, std::span<const std::byte> buffer) {
  dispatch_probe<MeterBody>(format, counters, buffer);
}

// One bit per kind, so the kinds seen can be gathered with OR: an Xrun and a DeviceNotAvailable
// give 1 | 8 = 9. Kinds without a case share 32.
std::uint32_t probe_error_bit(StreamErrorKind kind) {
  switch (kind) {
    case StreamErrorKind::Xrun: return 1;
    case StreamErrorKind::RouteChanged: return 2;
    case StreamErrorKind::StreamInvalidated: return 4;
    case StreamErrorKind::DeviceNotAvailable: return 8;
    case StreamErrorKind::PermissionDenied: return 16;
    default: return 32;
  }
}

void probe_output_error_callback(ProbeCounters& counters, StreamErrorKind kind) { count_error(counters, kind); }

void probe_input_error_callback(ProbeCounters& counters, bool forgive_first_xrun, StreamErrorKind kind) {
  // Only an Xrun that comes before the first counted buffer can be forgiven, and the exchange from
  // 0 to 1 lets that happen once. A second early Xrun is counted like any other error.
  if (forgive_first_xrun && kind == StreamErrorKind::Xrun && counters.callbacks.load(std::memory_order_relaxed) == 0) {
    std::uint64_t never = 0;
    if (counters.xrun_forgiven.compare_exchange_strong(never, 1, std::memory_order_relaxed)) return;
  }
  count_error(counters, kind);
}

}  // namespace veska::platform::audio
