// The probe window's audio checks against a real sound server (the private
// daemon of the platform's with_private_pulse.sh, whose default source is a
// 440 Hz sine and whose default sink a null sink): the microphone hears the
// sine, the quiet tone is written whole, and the system sound comes back
// through the null sink's monitor.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "diagnostics/probe/worker/stream_probes.hpp"
#include "veska/platform/voice/audio_host.hpp"

namespace veska::desktop::diagnostics::probe {
namespace {

using namespace std::chrono_literals;

TEST(ProbeStreamsPulse, TheMicrophoneHearsTheSineSource) {
  auto host = platform::voice::make_pulse_audio_host();
  const std::atomic<bool> cancel{false};
  const auto result = probe_microphone(*host, 1s, std::make_shared<StreamCounters>(), cancel);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->sample_rate, 48000u);
  EXPECT_GT(result->callbacks, 5u);
  EXPECT_GT(result->sample_frames, 30'000u);
  // The sine source plays at a tenth of full scale.
  EXPECT_GT(result->maximum_peak, 0.05F);
  EXPECT_LE(result->maximum_peak, 1.0F);
}

TEST(ProbeStreamsPulse, TheQuietToneIsWrittenWhole) {
  auto host = platform::voice::make_pulse_audio_host();
  const std::atomic<bool> cancel{false};
  const auto result = probe_quiet_tone(*host, std::make_shared<StreamCounters>(), cancel);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->direction, "output");
  EXPECT_GE(result->sample_frames, result->sample_rate);
  // The tone's own level, 0.04 at its loudest.
  EXPECT_NEAR(result->maximum_peak, 0.04F, 0.005F);
}

TEST(ProbeStreamsPulse, TheSystemSoundComesBackThroughTheMonitor) {
  auto host = platform::voice::make_pulse_audio_host();
  const std::atomic<bool> cancel{false};
  const auto result = probe_system_sound(*host, std::make_shared<StreamCounters>(), cancel);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->direction, "system-loopback");
  EXPECT_GT(result->maximum_peak, 0.01F);
  EXPECT_LE(result->maximum_peak, 0.05F);
}

}  // namespace
}  // namespace veska::desktop::diagnostics::probe
