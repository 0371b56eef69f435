/*
 * Calls the probe's stream callbacks directly, with no audio device. The tone callback fills
 * buffers from a ProbeToneState, whose `tone` part says whether to play and shows how far it has
 * come; the meter callback only reads buffers. Both record calls, samples and peaks in a
 * ProbeCounters block, and the error callbacks add to the same block, using its counts to note
 * when the first error came. The last test updates one block from several threads at once.
 */
#include "veska/platform/audio/probe_streams.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "veska/testing/busy_cores.hpp"

namespace veska::platform::audio {
namespace {

template <typename T>
std::span<std::byte> bytes_of(std::vector<T>& samples) {
  return std::as_writable_bytes(std::span<T>(samples));
}

// `total` is the tone's length in frames, so setting it to the rate gives one second. The tone
// does not play until a test sets `playing`.
ProbeToneState tone_state(std::uint64_t channels, std::uint32_t rate) {
  ProbeToneState state;
  state.tone = std::make_shared<ProbeTone>();
  state.counters = std::make_shared<ProbeCounters>();
  state.channels = channels;
  state.total = rate;
  return state;
}

TEST(ProbeTone, OneSecondOf440HzFadedInAndOutThenSilence) {
  ProbeToneState state = tone_state(2, 48000);
  state.tone->playing = true;
  std::vector<float> played;
  std::vector<float> buffer(2 * 480);
  for (int i = 0; i < 105; ++i) {  // 50,400 frames
    probe_tone_callback(state, SampleFormat::Float32, bytes_of(buffer));
    played.insert(played.end(), buffer.begin(), buffer.end());
  }
  EXPECT_EQ(state.tone->position.load(), 48'000U);
  EXPECT_EQ(state.counters->callbacks.load(), 105U);
  // Samples are counted per channel: each call brings 480 frames of two channels, 960 samples.
  EXPECT_EQ(state.counters->samples.load(), 105U * 960);
  const auto frame = [&](std::size_t f) { return played[2 * f]; };
  EXPECT_EQ(frame(0), 0.0F);
  for (std::size_t f = 0; f < 50'400; ++f) ASSERT_EQ(played[2 * f], played[2 * f + 1]) << f;
  // Full level from frame 960 (2 %) on: the sine itself.
  EXPECT_FLOAT_EQ(frame(960), std::sin(0.02F * 2764.6016F) * 0.04F);
  EXPECT_FLOAT_EQ(frame(1000), std::sin((1000.0F / 48000.0F) * 2764.6016F) * 0.04F);
  // Frame 480 is halfway through the 960-frame fade-in, so the sine is heard at half its full
  // level.
  EXPECT_NEAR(std::abs(frame(480)), 0.5F * 0.04F * std::abs(std::sin(0.01F * 2764.6016F)), 1e-6F);
  for (std::size_t f = 48'000; f < 50'400; ++f) ASSERT_EQ(frame(f), 0.0F) << f;
  // The last five buffers lie past the tone's end. They bring the latest peak down to 0, while the
  // maximum keeps the loudest moment.
  EXPECT_NEAR(state.counters->max_peak.load(), 0.04F, 1e-4F);
  EXPECT_EQ(state.counters->last_peak.load(), 0.0F);
}

TEST(ProbeTone, SilentWhileNotPlayingInEachFormat) {
  struct Case {
    SampleFormat format;
    std::size_t bytes;
    std::uint32_t silence;
  };
  for (const Case& c : {Case{SampleFormat::Int16, 2, 0}, Case{SampleFormat::Uint16, 2, 32768}, Case{SampleFormat::Int32, 4, 0},
                        Case{SampleFormat::Float64, 8, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.format));
    ProbeToneState state = tone_state(1, 100);
    state.tone->position = 7;  // the probe's own reading stays until the tone plays
    state.position = 0;
    // The 0x55 pattern is silence in none of these formats, so bytes left unwritten would be
    // noticed.
    std::vector<std::byte> buffer(4 * c.bytes, std::byte{0x55});
    probe_tone_callback(state, c.format, buffer);
    for (std::size_t i = 0; i < 4; ++i) {
      // Starts at zero because only the sample's own bytes are copied in. The comparison reads
      // them as the low bytes, which holds on little-endian machines.
      std::uint64_t value = 0;
      std::memcpy(&value, buffer.data() + i * c.bytes, c.bytes);
      EXPECT_EQ(value, c.silence);
    }
    EXPECT_EQ(state.tone->position.load(), 0U);
    EXPECT_EQ(state.counters->last_peak.load(), 0.0F);
    EXPECT_EQ(state.counters->callbacks.load(), 1U);
    EXPECT_EQ(state.counters->samples.load(), 4U);
    // Played, the 100-frame tone's frames 2.. sound at the format's scale.
    state.tone->playing = true;
    probe_tone_callback(state, c.format, buffer);
    // Silent calls do not use up the tone: it starts at frame 0 when played, and four mono frames
    // bring the position to 4.
    EXPECT_EQ(state.tone->position.load(), 4U);
    EXPECT_GT(state.counters->last_peak.load(), 0.0F);
  }
}

TEST(ProbeMeter, PeaksOfEachFormat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    SampleFormat format;
    std::vector<std::byte> buffer;
    float peak;
  };
  // Lays the values out as raw bytes in native order, as a device buffer would hold them. All
  // values of one call must have the same type, since they form one braced list.
  const auto of = [](auto... values) {
    std::vector<std::byte> out;
    for (const auto v : {values...}) {
      const auto* p = reinterpret_cast<const std::byte*>(&v);
      out.insert(out.end(), p, p + sizeof v);
    }
    return out;
  };
  // Integer samples are scaled by half their range: 32,768 / 32,768 is 1.0, 8,192 / 32,768 is 0.25
  // and 2^30 / 2^31 is 0.5. Float peaks stop at 1.0, and NaN or infinity must not count, as one
  // such sample would spoil the maximum for good.
  const std::vector<Case> cases = {
      {"int16 full negative", SampleFormat::Int16, of(std::int16_t{100}, std::int16_t{-32768}), 1.0F},
      {"uint16 middle is silence", SampleFormat::Uint16, of(std::uint16_t{32768}, std::uint16_t{32768 + 8192}), 0.25F},
      {"int32 half", SampleFormat::Int32, of(std::int32_t{-1073741824}), 0.5F},
      {"float32 beyond full scale", SampleFormat::Float32, of(0.1F, 3.5F), 1.0F},
      {"float32 only NaN", SampleFormat::Float32, of(nan, nan), 0.0F},
      {"float32 infinity ignored", SampleFormat::Float32, of(inf, -0.3F), 0.3F},
      {"float64 quarter", SampleFormat::Float64, of(-0.25), 0.25F},
      {"empty", SampleFormat::Float32, {}, 0.0F},
  };
  for (const Case& c : cases) {
    ProbeCounters counters;
    probe_meter_callback(counters, c.format, c.buffer);
    EXPECT_FLOAT_EQ(counters.last_peak.load(), c.peak) << c.name;
    // An empty buffer still counts as a call.
    EXPECT_EQ(counters.callbacks.load(), 1U) << c.name;
  }
}

TEST(ProbeErrors, BitsCountsTheFirstErrorsPlaceAndTheLoopbacksForgivenXrun) {
  struct Case {
    const char* name;
    StreamErrorKind kind;
    std::uint32_t bit;
  };
  // Each kind sets a bit of its own, except that busy and unspecified errors share 32.
  for (const Case& c : {Case{"xrun", StreamErrorKind::Xrun, 1}, Case{"route changed", StreamErrorKind::RouteChanged, 2},
                        Case{"invalidated", StreamErrorKind::StreamInvalidated, 4},
                        Case{"gone", StreamErrorKind::DeviceNotAvailable, 8},
                        Case{"refused", StreamErrorKind::PermissionDenied, 16},
                        Case{"busy", StreamErrorKind::DeviceBusy, 32}, Case{"other", StreamErrorKind::Unspecified, 32}}) {
    ProbeCounters counters;
    probe_output_error_callback(counters, c.kind);
    EXPECT_EQ(counters.error_bits.load(), c.bit) << c.name;
    EXPECT_EQ(counters.errors.load(), 1U) << c.name;
  }

  // The first counted error after 10 buffers of 480 keeps where it came.
  ProbeCounters tone;
  std::vector<float> buffer(480);
  for (int i = 0; i < 10; ++i) probe_meter_callback(tone, SampleFormat::Float32, bytes_of(buffer));
  probe_output_error_callback(tone, StreamErrorKind::RouteChanged);
  // This eleventh buffer moves the running counts on to 11 and 5,280, so the checks below would
  // show it if the second error overwrote the place of the first.
  probe_meter_callback(tone, SampleFormat::Float32, bytes_of(buffer));
  probe_output_error_callback(tone, StreamErrorKind::DeviceNotAvailable);
  EXPECT_EQ(tone.callbacks_at_first_error.load(), 10U);
  EXPECT_EQ(tone.samples_at_first_error.load(), 4800U);
  EXPECT_EQ(tone.errors.load(), 2U);
  EXPECT_EQ(tone.error_bits.load(), 2U | 8U);

  // The loopback forgives one xrun before its first buffer, no more.
  ProbeCounters loopback;
  probe_input_error_callback(loopback, true, StreamErrorKind::Xrun);
  EXPECT_EQ(loopback.errors.load(), 0U);
  EXPECT_EQ(loopback.xrun_forgiven.load(), 1U);
  probe_input_error_callback(loopback, true, StreamErrorKind::Xrun);
  EXPECT_EQ(loopback.errors.load(), 1U);
  EXPECT_EQ(loopback.error_bits.load(), 1U);
  // Here a buffer has already arrived, so even the very first xrun counts as an error.
  ProbeCounters flowing;
  probe_meter_callback(flowing, SampleFormat::Float32, bytes_of(buffer));
  probe_input_error_callback(flowing, true, StreamErrorKind::Xrun);
  EXPECT_EQ(flowing.errors.load(), 1U);
  EXPECT_EQ(flowing.xrun_forgiven.load(), 0U);
  // The microphone test forgives nothing.
  ProbeCounters microphone;
  probe_input_error_callback(microphone, false, StreamErrorKind::Xrun);
  EXPECT_EQ(microphone.errors.load(), 1U);
}

// Meters on several threads raise one block's maximum while its errors come
// from another: nothing counted is lost and the largest peak wins.
TEST(ProbeMeter, CountersFromSeveralAudioThreadsUnderLoad) {
  const ::veska::testing::BusyCores busy;
  ProbeCounters counters;
  constexpr int k_threads = 4;
  constexpr int k_buffers = 5'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&counters, t] {
      std::vector<float> buffer(48);
      for (int i = 0; i < k_buffers; ++i) {
        // The other samples stay 0, so this one is the buffer's peak. The values run from 0 to
        // 0.999, and only thread 3 reaches the top, first at i = 249 with 249 * 4 + 3 = 999. The
        // final maximum is therefore right only if no other thread's smaller peak replaces it.
        buffer[0] = static_cast<float>((i * k_threads + t) % 1000) / 1000.0F;
        probe_meter_callback(counters, SampleFormat::Float32, bytes_of(buffer));
      }
    });
  }
  threads.emplace_back([&counters] {
    // A changed route is never forgiven, unlike an early xrun, so all 5,000 errors must be counted
    // whichever thread runs first.
    for (int i = 0; i < k_buffers; ++i) probe_input_error_callback(counters, true, StreamErrorKind::RouteChanged);
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counters.callbacks.load(), static_cast<std::uint64_t>(k_threads * k_buffers));
  EXPECT_EQ(counters.samples.load(), static_cast<std::uint64_t>(k_threads * k_buffers * 48));
  EXPECT_EQ(counters.errors.load(), static_cast<std::uint64_t>(k_buffers));
  EXPECT_FLOAT_EQ(counters.max_peak.load(), 0.999F);
}

}  // namespace
}  // namespace veska::platform::audio
