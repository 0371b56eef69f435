// The self-test's tone and meter on a real sound server: the tone played on
// the private daemon's null sink and measured on its monitor.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "veska/platform/audio/probe_streams.hpp"
#include "veska/platform/voice/audio_host.hpp"

namespace veska::platform::audio {
namespace {

using namespace std::chrono_literals;

template <typename F>
bool within(std::chrono::milliseconds limit, F done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(PulseVoice, TheProbeToneIsMeasuredOnTheSinksMonitor) {
  auto host = voice::make_pulse_audio_host();
  auto heard = std::make_shared<ProbeCounters>();
  auto meter = host->open_capture("veska_sink.monitor", {48000, 1, SampleFormat::Float32},
                                  {[heard](std::span<std::byte> bytes) { probe_meter_callback(*heard, SampleFormat::Float32, bytes); },
                                   [heard] { probe_input_error_callback(*heard, true, StreamErrorKind::Unspecified); }});
  ASSERT_TRUE(meter && (*meter)->start()) << "the sink's monitor cannot be recorded";
  ProbeToneState tone{std::make_shared<ProbeTone>(), std::make_shared<ProbeCounters>(), 2, 0, 48000};
  auto counters = tone.counters;
  auto shared_tone = tone.tone;
  auto output = host->open_playback(std::nullopt, {48000, 2, SampleFormat::Float32},
                                    {[tone](std::span<std::byte> bytes) mutable { probe_tone_callback(tone, SampleFormat::Float32, bytes); },
                                     [counters] { probe_output_error_callback(*counters, StreamErrorKind::Unspecified); }});
  ASSERT_TRUE(output && (*output)->start()) << "the tone's stream did not start";
  // As the probe does: the tone starts once the capture delivered two buffers.
  ASSERT_TRUE(within(5000ms, [&] { return heard->callbacks.load() >= 2; })) << "the monitor delivered nothing";
  EXPECT_LT(heard->max_peak.load(), 0.001F) << "the sink was not silent before the tone";
  shared_tone->playing = true;
  ASSERT_TRUE(within(10'000ms, [&] { return shared_tone->position.load() == 48'000; }))
      << "the tone played " << shared_tone->position.load() << " frames in 10 s";
  // What the monitor still owes of the tone's end.
  const std::uint64_t buffers = heard->callbacks.load();
  ASSERT_TRUE(within(5000ms, [&] { return heard->callbacks.load() >= buffers + 20; }));
  EXPECT_NEAR(heard->max_peak.load(), 0.04F, 0.004F);
  EXPECT_NEAR(counters->max_peak.load(), 0.04F, 1e-4F);
  EXPECT_EQ(counters->errors.load(), 0U);
  EXPECT_EQ(heard->errors.load(), 0U);
}

// A stream from the device-stream builder on the default output plays in
// real time from its start: the self-test allows 1 s for its first two
// blocks and 2 s more for the one-second tone.
TEST(PulseVoice, TheBuildersPlaybackStreamPlaysItsFramesFromTheStart) {
  auto host = voice::make_pulse_audio_host();
  const auto device = host->default_device(voice::DeviceDirection::Output);
  ASSERT_TRUE(device) << "no default output";
  const auto config = host->default_config(*device, voice::DeviceDirection::Output);
  ASSERT_TRUE(config && probe_stream_format(config->format)) << "no configuration the self-test plays";
  ProbeToneState tone{std::make_shared<ProbeTone>(), std::make_shared<ProbeCounters>(), config->channels, 0, config->rate};
  auto counters = tone.counters;
  auto shared_tone = tone.tone;
  voice::DeviceStreamCallbacks callbacks;
  callbacks.data = [tone, format = config->format](std::span<std::byte> bytes) mutable { probe_tone_callback(tone, format, bytes); };
  callbacks.error = [counters](StreamErrorKind kind) { probe_output_error_callback(*counters, kind); };
  auto stream = host->build_stream(*device, voice::DeviceDirection::Output, *config, std::move(callbacks), 5000ms);
  ASSERT_TRUE(stream) << stream.error().text();
  ASSERT_TRUE((*stream)->start());
  EXPECT_TRUE(within(1000ms, [&] { return counters->callbacks.load() >= 2; }))
      << "blocks after 1 s: " << counters->callbacks.load();
  shared_tone->playing = true;
  EXPECT_TRUE(within(2000ms, [&] { return shared_tone->position.load() >= config->rate; }))
      << "the tone played " << shared_tone->position.load() << " of " << config->rate << " frames in 2 s";
  stream->reset();
  EXPECT_EQ(counters->errors.load(), 0U);
}

}  // namespace
}  // namespace veska::platform::audio
