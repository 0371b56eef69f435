// The device streams' callbacks, one instantiation per sample format: the
// format is switched once per buffer, and each loop reads or writes the
// native type directly.

#include "veska/platform/audio/stream_callbacks.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace veska::platform::audio {
namespace {

/// Samples gathered on the stack before one push into a ring.
constexpr std::size_t k_batch = 512;

/// The mono mix of frame `frame`: the mean of its channels, a non-finite
/// result as 0, else clamped to [-1, 1].
template <SampleFormat F>
float mono_mix(const std::byte* data, std::size_t frame, std::uint64_t channels) {
  // The channels are summed before any clamping, so 1.5 and -0.5 in one stereo frame give 0.5.
  float sum = 0.0F;
  const std::size_t first = frame * channels;
  for (std::uint64_t c = 0; c < channels; ++c) sum += Sample<F>::to_float(read_sample<F>(data, first + c));
  const float mean = sum / static_cast<float>(channels);
  // One NaN or infinite channel spoils the sum, so the whole frame becomes 0. This must precede
  // the clamp, which would not turn a NaN into a number.
  if (!std::isfinite(mean)) return 0.0F;
  return std::clamp(mean, -1.0F, 1.0F);
}

// Scales by 32767, so 1 becomes 32767, -1 becomes -32767 and 0.5 becomes 16384 (from 16383.5). The
// clamp comes before the cast because converting an out-of-range float to an integer is undefined.
std::int16_t quantise(float y) {
  const float scaled = std::round(y * 32767.0F);  // halves away from zero
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
}

template <SampleFormat F>
void append_recorded(std::span<const std::byte> buffer, std::uint64_t channels, MonoResampler& resampler,
                     std::vector<std::int16_t>& recording) {
  // The zero check also protects the division by `channels` in the next step.
  if (recording.size() >= RecordingBuffer::k_limit || channels == 0) return;
  const std::size_t frames = buffer.size() / sizeof(typename Sample<F>::Type) / channels;
  float out[MonoResampler::k_max_outputs];
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t emitted = resampler.step(mono_mix<F>(buffer.data(), f, channels), out);
    for (std::size_t k = 0; k < emitted; ++k) {
      // Tested per sample, because one frame may yield several outputs and the limit can be
      // reached between them. What exceeds it is dropped.
      if (recording.size() < RecordingBuffer::k_limit) recording.push_back(quantise(out[k]));
    }
  }
}

/// The voice-message tap: only tried, never waited for; misses the buffer
/// when either lock is busy.
template <SampleFormat F>
void feed_tap(CaptureCallbackState& state, std::span<const std::byte> buffer) {
  VoiceStatus& voice = *state.voice;
  const std::unique_lock tap_lock(voice.tap_mutex, std::try_to_lock);
  // The tap pointer is read only while its mutex is held, and the lock stays held to the end of
  // the function, so the tap cannot be swapped by a holder of that mutex during the copy.
  if (!tap_lock.owns_lock() || !voice.tap) return;
  media::session::CallMicTap& tap = *voice.tap;
  // Stamped before the buffer is looked at, so the time advances even when there is no buffer or
  // its lock is busy.
  tap.last_data = std::chrono::steady_clock::now();
  if (!tap.buffer) return;
  const std::unique_lock buffer_lock(tap.buffer->mutex, std::try_to_lock);
  if (!buffer_lock.owns_lock()) return;
  if (!tap.resampler || tap.device_rate != state.device_rate) {
    // The worker reopened the microphone at another rate mid-recording.
    tap.device_rate = state.device_rate;
    tap.resampler = MonoResampler::make(state.device_rate, k_voice_rate, media::session::antialias_alpha(state.device_rate));
  }
  append_recorded<F>(buffer, state.channels, *tap.resampler, tap.buffer->samples);
}

template <SampleFormat F>
void capture(CaptureCallbackState& state, std::span<const std::byte> buffer) {
  if (state.channels == 0) return;
  // Runs before the mute check and reads the device buffer itself, so the tap receives the
  // microphone even while the call is muted.
  feed_tap<F>(state, buffer);
  VoiceStatus& voice = *state.voice;
  // Muted or ending: zeros keep the ring fed at the normal rate.
  const bool silenced = voice.muted.load(std::memory_order_relaxed) || voice.stopped.load(std::memory_order_relaxed);
  const std::size_t frames = buffer.size() / sizeof(typename Sample<F>::Type) / state.channels;
  float batch[k_batch];
  std::size_t filled = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const float value = silenced ? 0.0F : mono_mix<F>(buffer.data(), f, state.channels);
    // One step may write up to k_max_outputs samples, so the batch is pushed as soon as fewer
    // places than that remain. Without this the step below could write past the array.
    if (filled + MonoResampler::k_max_outputs > k_batch) {
      state.ring->push(batch, filled);
      filled = 0;
    }
    // Zeros go through the resampler too, so its output rate and its running state carry on
    // unbroken through a mute.
    filled += state.resampler.step(value, batch + filled);
  }
  // The rest of the last batch; samples left here would be lost, since `batch` does not outlive
  // the call.
  state.ring->push(batch, filled);
  // Counts device frames, not resampled samples, and includes muted ones.
  voice.captured_frames.fetch_add(frames, std::memory_order_relaxed);
}

// `from` is an index in samples, not frames, so callers multiply by the channel count.
template <SampleFormat F>
void fill_silence(std::span<std::byte> buffer, std::size_t from) {
  const std::size_t samples = buffer.size() / sizeof(typename Sample<F>::Type);
  for (std::size_t i = from; i < samples; ++i) write_sample<F>(buffer.data(), i, Sample<F>::silence);
}

template <SampleFormat F>
void playback(PlaybackCallbackState& state, std::span<std::byte> buffer) {
  const std::uint64_t channels = state.channels;
  if (channels == 0) return;
  const std::size_t frames = buffer.size() / sizeof(typename Sample<F>::Type) / channels;
  // A partial frame at the end is never played.
  fill_silence<F>(buffer, frames * channels);
  if (frames == 0) return;
  VoiceStatus& voice = *state.voice;
  const bool silenced = voice.deafened.load(std::memory_order_relaxed) || voice.stopped.load(std::memory_order_relaxed);
  std::size_t played = 0;
  if (silenced) {
    fill_silence<F>(buffer, 0);
    // As many pairs are dropped as would have been played, so the ring keeps draining at the
    // normal pace and sound resumes with current audio, not with a backlog.
    state.ring->discard(frames);
  } else {
    StereoPair pairs[k_batch];
    std::size_t frame = 0;
    while (frame < frames) {
      // Pairs are taken in batches that fit the stack array: 1200 frames ask for 512, 512 and then
      // 176.
      const std::size_t wanted = std::min(k_batch, frames - frame);
      const std::size_t got = state.ring->pop(pairs, wanted);
      for (std::size_t i = 0; i < got; ++i, ++frame) {
        const std::size_t first = frame * channels;
        // A mono device gets the mean of both sides. Otherwise left and right go to the first two
        // channels, and further ones are silent.
        if (channels == 1) {
          write_sample<F>(buffer.data(), first, Sample<F>::from_float((pairs[i].left + pairs[i].right) * 0.5F));
          continue;
        }
        write_sample<F>(buffer.data(), first, Sample<F>::from_float(pairs[i].left));
        write_sample<F>(buffer.data(), first + 1, Sample<F>::from_float(pairs[i].right));
        for (std::uint64_t c = 2; c < channels; ++c) write_sample<F>(buffer.data(), first + c, Sample<F>::silence);
      }
      played += got;
      if (got < wanted) break;  // the ring ran dry: the rest is silence
    }
    // Starts after the last frame written. With 300 of 480 stereo frames filled, silence begins at
    // sample 600.
    fill_silence<F>(buffer, frame * channels);
  }
  // Only pairs taken from the ring count as played, so silenced or dry stretches add nothing. The
  // callback count below rises for every buffer with a whole frame, silenced or not, and so shows
  // that the device is still asking for sound.
  voice.played_frames.fetch_add(played, std::memory_order_relaxed);
  state.flag->callbacks.fetch_add(1, std::memory_order_relaxed);
}

/// Runs `Body<F>::run(args...)` for the format of the buffer; formats no
/// call stream is built for are left alone.
template <template <SampleFormat> class Body, typename... Args>
void dispatch(SampleFormat format, Args&&... args) {
  // There is no default label, so a compiler that checks enum switches can point out a format
  // added later.
  switch (format) {
    case SampleFormat::Int8: Body<SampleFormat::Int8>::run(args...); return;
    case SampleFormat::Uint8: Body<SampleFormat::Uint8>::run(args...); return;
    case SampleFormat::Int16: Body<SampleFormat::Int16>::run(args...); return;
    case SampleFormat::Uint16: Body<SampleFormat::Uint16>::run(args...); return;
    case SampleFormat::Int24: Body<SampleFormat::Int24>::run(args...); return;
    case SampleFormat::Int32: Body<SampleFormat::Int32>::run(args...); return;
    case SampleFormat::Uint32: Body<SampleFormat::Uint32>::run(args...); return;
    case SampleFormat::Float32: Body<SampleFormat::Float32>::run(args...); return;
    case SampleFormat::Float64: Body<SampleFormat::Float64>::run(args...); return;
    case SampleFormat::Int64:
    case SampleFormat::Int24Packed:
    case SampleFormat::Other: return;
  }
}

// A function template cannot be passed as a template template argument, so each loop is wrapped in
// a class template for dispatch.
template <SampleFormat F>
struct CaptureBody {
  static void run(CaptureCallbackState& state, std::span<const std::byte> buffer) { capture<F>(state, buffer); }
};
template <SampleFormat F>
struct PlaybackBody {
  static void run(PlaybackCallbackState& state, std::span<std::byte> buffer) { playback<F>(state, buffer); }
};
template <SampleFormat F>
struct RecordBody {
  static void run(std::span<const std::byte> buffer, std::uint64_t channels, MonoResampler& resampler,
                  std::vector<std::int16_t>& recording) {
    append_recorded<F>(buffer, channels, resampler, recording);
  }
};

}  // namespace

void call_stream_error_callback(StreamFailureFlag& flag, StreamErrorKind kind) {
  // These three kinds do not mark the stream as failed. Any other kind does, and nothing here
  // clears the flag again.
  if (kind == StreamErrorKind::RouteChanged || kind == StreamErrorKind::RealtimeRefused || kind == StreamErrorKind::Xrun) {
    return;
  }
  flag.failed.store(true, std::memory_order_relaxed);
}

void call_capture_callback(CaptureCallbackState& state, SampleFormat format, std::span<const std::byte> buffer) {
  dispatch<CaptureBody>(format, state, buffer);
}

void append_recorded_samples(SampleFormat format, std::span<const std::byte> buffer, std::uint64_t channels,
                             MonoResampler& resampler, std::vector<std::int16_t>& recording) {
  dispatch<RecordBody>(format, buffer, channels, resampler, recording);
}

void recorder_capture_callback(RecorderCallbackState& state, SampleFormat format, std::span<const std::byte> buffer) {
  // Waits for the lock, where feed_tap gives up, so no buffer is skipped while another thread
  // holds it. Other holders must be brief, because the stream's callback stands still meanwhile.
  const std::lock_guard lock(state.buffer->mutex);
  append_recorded_samples(format, buffer, state.channels, state.resampler, state.buffer->samples);
}

void call_playback_callback(PlaybackCallbackState& state, SampleFormat format, std::span<std::byte> buffer) {
  dispatch<PlaybackBody>(format, state, buffer);
}

}  // namespace veska::platform::audio
