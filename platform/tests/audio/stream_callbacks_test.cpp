// The sample conversions, the rings and the call streams' callbacks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "veska/platform/audio/sample_format.hpp"
#include "veska/platform/audio/sample_ring.hpp"
#include "veska/platform/audio/stream_callbacks.hpp"

namespace veska::platform::audio {
namespace {

using media::session::new_voice_audio_state;

// Gives a callback the raw bytes a device would deliver. The copy goes through memcpy, so T must
// be trivially copyable, and the samples keep the machine's own byte order. The result holds whole
// samples only; a test that needs a cut-off sample builds its byte vector itself.
template <typename T>
std::vector<std::byte> bytes_of(const std::vector<T>& values) {
  std::vector<std::byte> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Reads a filled device buffer back as samples. The division drops a trailing partial sample.
template <typename T>
std::vector<T> values_of(const std::vector<std::byte>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  // The copy length comes from out, not from bytes: with leftover bytes at the end, bytes.size()
  // would write past the vector.
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// Empties the ring and returns its samples oldest first. The vector is sized for what is queued,
// then cut to what pop really handed over, so it never ends in samples that were not in the ring.
std::vector<float> drain(CaptureRing& ring) {
  std::vector<float> out(ring.size());
  out.resize(ring.pop(out.data(), out.size()));
  return out;
}

// ---- conversions ----

TEST(SampleFormat, ToFloatPerFormat) {
  struct Case {
    const char* name;
    float got;
    float want;
  };
  using F = SampleFormat;
  // Signed formats divide by half their range; unsigned ones first subtract the midpoint, so u8 0
  // gives (0 - 128) / 128 = -1. For i24 only the low 24 bits count: 0x7F400000 leaves 0x400000 =
  // 4194304, and 4194304 / 8388608 = 0.5.
  const std::vector<Case> cases = {
      {"i8 min", Sample<F::Int8>::to_float(-128), -1.0F},
      {"i8 max", Sample<F::Int8>::to_float(127), 127.0F / 128.0F},
      {"u8 mid", Sample<F::Uint8>::to_float(128), 0.0F},
      {"u8 min", Sample<F::Uint8>::to_float(0), -1.0F},
      {"i16 min", Sample<F::Int16>::to_float(-32768), -1.0F},
      {"i16 half", Sample<F::Int16>::to_float(16384), 0.5F},
      {"u16 mid", Sample<F::Uint16>::to_float(32768), 0.0F},
      {"u16 max", Sample<F::Uint16>::to_float(65535), 32767.0F / 32768.0F},
      {"i24 min", Sample<F::Int24>::to_float(-8388608), -1.0F},
      {"i24 top byte ignored", Sample<F::Int24>::to_float(0x7F400000), 0.5F},
      {"i32 min", Sample<F::Int32>::to_float(std::numeric_limits<std::int32_t>::min()), -1.0F},
      {"u32 mid", Sample<F::Uint32>::to_float(2147483648U), 0.0F},
      {"u32 min", Sample<F::Uint32>::to_float(0), -1.0F},
      {"f32", Sample<F::Float32>::to_float(-0.25F), -0.25F},
      {"f64 narrowed", Sample<F::Float64>::to_float(0.1), 0.1F},
  };
  // Exact comparison works here because the integer scales are powers of two, so the quotients in
  // the table are exact floats.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(SampleFormat, FromFloatPerFormat) {
  struct Case {
    const char* name;
    double got;
    double want;
  };
  using F = SampleFormat;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Results are widened to double, which holds all 32-bit integers exactly; the largest 64-bit
  // value rounds to 2^63 on both sides of the comparison. +1 scales to one past the integer
  // maximum and must saturate, as in i8: 128 becomes 127. Truncation shows in -0.999 * 128 =
  // -127.872, which gives -127 where rounding would give -128. NaN becomes the format's silence: 0
  // when signed, the midpoint when unsigned.
  const std::vector<Case> cases = {
      {"i8 +1 saturates", double(Sample<F::Int8>::from_float(1.0F)), 127},
      {"i8 -1", double(Sample<F::Int8>::from_float(-1.0F)), -128},
      {"i8 truncates toward zero", double(Sample<F::Int8>::from_float(-0.999F)), -127},
      {"u8 silence for NaN", double(Sample<F::Uint8>::from_float(nan)), 128},
      {"u8 -1", double(Sample<F::Uint8>::from_float(-1.0F)), 0},
      {"i16 +1", double(Sample<F::Int16>::from_float(1.0F)), 32767},
      {"i16 -1", double(Sample<F::Int16>::from_float(-1.0F)), -32768},
      {"i16 NaN", double(Sample<F::Int16>::from_float(nan)), 0},
      {"u16 0", double(Sample<F::Uint16>::from_float(0.0F)), 32768},
      {"u16 +1", double(Sample<F::Uint16>::from_float(1.0F)), 65535},
      {"i24 +1 stays in 24 bits", double(Sample<F::Int24>::from_float(1.0F)), 8388607},
      {"i24 -2 saturates", double(Sample<F::Int24>::from_float(-2.0F)), -8388608},
      {"i24 half", double(Sample<F::Int24>::from_float(0.5F)), 4194304},
      {"i32 +1", double(Sample<F::Int32>::from_float(1.0F)), 2147483647.0},
      {"i32 -1", double(Sample<F::Int32>::from_float(-1.0F)), -2147483648.0},
      {"i32 +inf", double(Sample<F::Int32>::from_float(std::numeric_limits<float>::infinity())), 2147483647.0},
      {"u32 0", double(Sample<F::Uint32>::from_float(0.0F)), 2147483648.0},
      {"u32 -1", double(Sample<F::Uint32>::from_float(-1.0F)), 0.0},
      {"u32 NaN", double(Sample<F::Uint32>::from_float(nan)), 2147483648.0},
      {"i64 +1", double(Sample<F::Int64>::from_float(1.0F)), 9223372036854775807.0},
      {"i64 -1", double(Sample<F::Int64>::from_float(-1.0F)), -9223372036854775808.0},
      {"f32", double(Sample<F::Float32>::from_float(0.75F)), 0.75},
      {"f64 widened", Sample<F::Float64>::from_float(0.1F), double(0.1F)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// ---- rings ----

TEST(SampleRing, FullRingLosesItsOldestSamples) {
  SampleRing<float> ring(4);
  const float first[] = {1, 2, 3};
  ring.push(first, 3);
  const float more[] = {4, 5, 6};
  // Six samples into four places: 1 and 2 are dropped, 3 to 6 stay in order.
  ring.push(more, 3);
  EXPECT_EQ(ring.size(), 4U);
  float out[8];
  ASSERT_EQ(ring.pop(out, 8), 4U);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{3, 4, 5, 6}));
  const float batch[] = {1, 2, 3, 4, 5, 6, 7};  // larger than the ring: its end is kept
  ring.push(batch, 7);
  ASSERT_EQ(ring.pop(out, 8), 4U);
  EXPECT_EQ(out[0], 4.0F);
  // An empty ring answers 0 at once instead of waiting.
  EXPECT_EQ(ring.pop(out, 8), 0U);
}

// ---- capture ----

CaptureCallbackState capture_state(std::uint32_t rate, std::uint64_t channels) {
  // Each state gets its own voice state and ring, so tests share nothing unless they assign one
  // state's voice to another. The resampler turns the device rate into 48 kHz; at 48000 one frame
  // in gives one sample out, which the tests' exact counts rely on.
  CaptureCallbackState state;
  state.channels = channels;
  state.device_rate = rate;
  state.voice = new_voice_audio_state();
  state.ring = std::make_shared<CaptureRing>(k_capture_ring_samples);
  state.resampler = MonoResampler::make(rate, 48000, media::session::antialias_alpha(rate));
  return state;
}

TEST(CallCaptureCallback, StereoInt16AtFortyEightKilohertzIsTheMeanOfEachFrame) {
  CaptureCallbackState state = capture_state(48000, 2);
  // Frame by frame: (16384 + 0) / 2 = 8192, which is 0.25; two minima stay at -1; (100 + 300) / 2
  // = 200.
  const auto buffer = bytes_of<std::int16_t>({16384, 0, -32768, -32768, 100, 300, 7});
  call_capture_callback(state, SampleFormat::Int16, buffer);
  EXPECT_EQ(drain(*state.ring), (std::vector<float>{0.25F, -1.0F, 200.0F / 32768.0F}));
  EXPECT_EQ(state.voice->captured_frames.load(), 3U);  // the seventh sample is no frame
}

TEST(CallCaptureCallback, HostileBuffersAreCutToWholeFrames) {
  struct Case {
    SampleFormat format;
    std::size_t bytes;
    std::uint64_t channels;
    std::size_t frames;
  };
  // Frames are bytes / (sample size * channels), rounded down. Int24 takes four bytes a sample: 20
  // bytes at three channels is 20 / 12 = 1 frame, where packed three-byte samples would give 2.
  // Uint8 at 64 channels: 129 / 64 = 2.
  const std::vector<Case> cases = {
      {SampleFormat::Int16, 0, 2, 0},   {SampleFormat::Int16, 1, 1, 0},   {SampleFormat::Int16, 5, 1, 2},
      {SampleFormat::Float64, 15, 1, 1}, {SampleFormat::Int24, 20, 3, 1}, {SampleFormat::Uint8, 129, 64, 2},
  };
  for (const Case& c : cases) {
    CaptureCallbackState state = capture_state(48000, c.channels);
    const std::vector<std::byte> buffer(c.bytes, std::byte{0x40});
    call_capture_callback(state, c.format, buffer);
    EXPECT_EQ(state.voice->captured_frames.load(), c.frames) << static_cast<int>(c.format) << " " << c.bytes;
    EXPECT_EQ(state.ring->size(), c.frames);
  }
}

TEST(CallCaptureCallback, NonFiniteSamplesGiveZeroNotFullScale) {
  const float inf = std::numeric_limits<float>::infinity();
  CaptureCallbackState floats = capture_state(48000, 1);
  // Infinity becomes 0 like NaN, while a finite value out of range is clamped, so 2.0 gives 1.
  call_capture_callback(floats, SampleFormat::Float32, bytes_of<float>({std::nanf(""), inf, -inf, 2.0F}));
  EXPECT_EQ(drain(*floats.ring), (std::vector<float>{0, 0, 0, 1}));
  CaptureCallbackState doubles = capture_state(48000, 1);
  // -1e300 is finite as a double but beyond the range of float, so it counts as non-finite and
  // gives 0, not -1.
  call_capture_callback(doubles, SampleFormat::Float64, bytes_of<double>({std::nan(""), -1e300}));
  EXPECT_EQ(drain(*doubles.ring), (std::vector<float>{0, 0}));
}

TEST(CallCaptureCallback, MutedCallSendsZerosWhileTheTapRecordsTheVoice) {
  CaptureCallbackState state = capture_state(48000, 1);
  state.voice->muted = true;
  auto recording = std::make_shared<RecordingBuffer>();
  state.voice->tap.emplace();
  state.voice->tap->buffer = recording;
  call_capture_callback(state, SampleFormat::Float32, bytes_of<float>({0.5F, -0.5F, 1.0F, -1.0F}));
  // Muting replaces the samples but not their number: the ring still gets one per frame.
  EXPECT_EQ(drain(*state.ring), (std::vector<float>{0, 0, 0, 0}));
  // The tap takes the samples before muting. Its range is symmetric: -1 is stored as -32767,
  // unlike Sample<Int16>::from_float, which gives -32768.
  EXPECT_EQ(recording->samples, (std::vector<std::int16_t>{16384, -16384, 32767, -32767}));
  EXPECT_EQ(state.voice->tap->device_rate, 48000U);
  EXPECT_NE(state.voice->tap->last_data, std::chrono::steady_clock::time_point{});
}

TEST(CallCaptureCallback, BusyTapLockSkipsTheTapButNeverTheCall) {
  CaptureCallbackState state = capture_state(48000, 1);
  auto recording = std::make_shared<RecordingBuffer>();
  state.voice->tap.emplace();
  state.voice->tap->buffer = recording;
  {
    // The callback runs on the very thread that holds this lock, so it can return only by giving
    // up on the tap rather than waiting. Those two samples are lost to the recording, yet both
    // reach the call's ring.
    const std::lock_guard busy(recording->mutex);
    call_capture_callback(state, SampleFormat::Float32, bytes_of<float>({0.5F, 0.5F}));
  }
  EXPECT_TRUE(recording->samples.empty());
  EXPECT_EQ(state.ring->size(), 2U);
}

TEST(CallCaptureCallback, TapResamplerFollowsAReopenedDeviceRate) {
  CaptureCallbackState first = capture_state(48000, 1);
  auto recording = std::make_shared<RecordingBuffer>();
  first.voice->tap.emplace();
  first.voice->tap->buffer = recording;
  call_capture_callback(first, SampleFormat::Int16, bytes_of<std::int16_t>({1000, 1000}));
  CaptureCallbackState second = capture_state(96000, 1);
  // The tap lives in the voice state, so sharing it imitates a device reopened at another rate in
  // mid-recording: the new stream has its own ring and resampler but continues the same tap.
  second.voice = first.voice;
  call_capture_callback(second, SampleFormat::Int16, bytes_of<std::int16_t>({1000, 1000, 1000}));
  EXPECT_EQ(first.voice->tap->device_rate, 96000U);
  ASSERT_TRUE(first.voice->tap->resampler.has_value());
  EXPECT_EQ(first.voice->tap->resampler->rate_in, 96000U);
  EXPECT_EQ(recording->samples.size(), 2U + 2U);  // 96 kHz: the first, then every second input
}

TEST(AppendRecordedSamples, StopsAtExactlyTheLimitWhileTheResamplerAdvances) {
  // One place is left. 480 samples at 96 kHz make about 240 at 48 kHz, so the first call must stop
  // after one, and the second finds the recording full.
  std::vector<std::int16_t> recording(RecordingBuffer::k_limit - 1, 0);
  MonoResampler resampler = MonoResampler::make(96000, 48000, media::session::antialias_alpha(96000));
  const auto buffer = bytes_of<float>(std::vector<float>(480, 0.25F));
  append_recorded_samples(SampleFormat::Float32, buffer, 1, resampler, recording);
  EXPECT_EQ(recording.size(), RecordingBuffer::k_limit);
  EXPECT_TRUE(resampler.started);
  append_recorded_samples(SampleFormat::Float32, buffer, 1, resampler, recording);
  EXPECT_EQ(recording.size(), RecordingBuffer::k_limit);
}

// ---- playback ----

PlaybackCallbackState playback_state(std::uint64_t channels) {
  // The failure flag is fresh too, so its callback count starts at zero in each test.
  PlaybackCallbackState state;
  state.voice = new_voice_audio_state();
  state.ring = std::make_shared<PlaybackRing>(3840);
  state.flag = std::make_shared<StreamFailureFlag>();
  state.channels = channels;
  return state;
}

void queue_pairs(PlaybackRing& ring, std::size_t count) {
  // The left ramp shows which pair landed in which frame; the constant right value exposes swapped
  // channels.
  for (std::size_t i = 0; i < count; ++i) ring.push(StereoPair{0.001F * static_cast<float>(i), -0.5F});
}

TEST(CallPlaybackCallback, PlaysWhatIsQueuedThenSilence) {
  PlaybackCallbackState state = playback_state(2);
  queue_pairs(*state.ring, 100);
  // Filled with a non-zero pattern so that any sample the callback leaves unwritten fails the
  // silence check.
  std::vector<std::byte> buffer(480 * 2 * sizeof(float), std::byte{0x7F});
  call_playback_callback(state, SampleFormat::Float32, buffer);
  const auto out = values_of<float>(buffer);
  for (std::size_t f = 0; f < 480; ++f) {
    EXPECT_EQ(out[2 * f], f < 100 ? 0.001F * static_cast<float>(f) : 0.0F) << f;
    EXPECT_EQ(out[2 * f + 1], f < 100 ? -0.5F : 0.0F) << f;
  }
  // Only frames taken from the ring count as played, not the 380 silent ones, while the callback
  // itself is counted once.
  EXPECT_EQ(state.voice->played_frames.load(), 100U);
  EXPECT_EQ(state.flag->callbacks.load(), 1U);
}

TEST(CallPlaybackCallback, DeafenedDrainsTheRingInSilence) {
  PlaybackCallbackState state = playback_state(2);
  state.voice->deafened = true;
  queue_pairs(*state.ring, 200);
  std::vector<std::byte> buffer(480 * 2 * sizeof(std::int16_t), std::byte{0x11});
  call_playback_callback(state, SampleFormat::Int16, buffer);
  for (const std::int16_t v : values_of<std::int16_t>(buffer)) ASSERT_EQ(v, 0);
  // Deafening still consumes the queue, so old sound is not left waiting for the moment hearing
  // returns.
  EXPECT_EQ(state.ring->size(), 0U);
  EXPECT_EQ(state.voice->played_frames.load(), 0U);
  EXPECT_EQ(state.flag->callbacks.load(), 1U);
}

TEST(CallPlaybackCallback, ChannelsBeyondTwoHoldTheSilenceValue) {
  PlaybackCallbackState floats = playback_state(6);
  queue_pairs(*floats.ring, 4);
  std::vector<std::byte> buffer(4 * 6 * sizeof(float), std::byte{0x7F});
  call_playback_callback(floats, SampleFormat::Float32, buffer);
  const auto f = values_of<float>(buffer);
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t c = 2; c < 6; ++c) EXPECT_EQ(f[i * 6 + c], 0.0F);
  }
  PlaybackCallbackState unsigned16 = playback_state(6);
  queue_pairs(*unsigned16.ring, 4);
  // Zero bytes are the most negative value in Uint16, not silence, so untouched channels would
  // show. On the right channel -0.5 becomes (-0.5 + 1) * 32768 = 16384.
  std::vector<std::byte> u16(4 * 6 * 2, std::byte{0});
  call_playback_callback(unsigned16, SampleFormat::Uint16, u16);
  const auto u = values_of<std::uint16_t>(u16);
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t c = 2; c < 6; ++c) EXPECT_EQ(u[i * 6 + c], 32768);
    EXPECT_EQ(u[i * 6 + 1], 16384);  // -0.5
  }
}

TEST(CallPlaybackCallback, MonoDeviceGetsTheMeanAndUint8SilenceIs128) {
  PlaybackCallbackState mono = playback_state(1);
  mono.ring->push(StereoPair{0.5F, -0.5F});
  // Two frames for one queued pair: the first 0 is the mean of 0.5 and -0.5, the second is the
  // silence of an empty ring.
  std::vector<std::byte> buffer(2 * sizeof(std::int16_t), std::byte{0x11});
  call_playback_callback(mono, SampleFormat::Int16, buffer);
  EXPECT_EQ(values_of<std::int16_t>(buffer), (std::vector<std::int16_t>{0, 0}));
  PlaybackCallbackState bytes = playback_state(2);
  std::vector<std::byte> empty(5, std::byte{0});  // two frames and a partial one, nothing queued
  call_playback_callback(bytes, SampleFormat::Uint8, empty);
  // The fifth byte belongs to no whole frame and must be silenced as well.
  for (const std::byte b : empty) EXPECT_EQ(std::to_integer<int>(b), 128);
}

TEST(CallStreamErrorCallback, OnlyReroutesRefusedPriorityAndXrunsAreNoFailure) {
  // The loop relies on the kinds being numbered from 0 without gaps and Unspecified being the
  // last. A kind added before it is expected to count as a failure until it joins the exemptions
  // below.
  for (int k = 0; k <= static_cast<int>(StreamErrorKind::Unspecified); ++k) {
    const auto kind = static_cast<StreamErrorKind>(k);
    // A new flag for each kind, so an earlier failure cannot hide an exempt one.
    StreamFailureFlag flag;
    call_stream_error_callback(flag, kind);
    const bool exempt = kind == StreamErrorKind::RouteChanged || kind == StreamErrorKind::RealtimeRefused ||
                        kind == StreamErrorKind::Xrun;
    EXPECT_EQ(flag.failed.load(), !exempt) << k;
  }
}

}  // namespace
}  // namespace veska::platform::audio
