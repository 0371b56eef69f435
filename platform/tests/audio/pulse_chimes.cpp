// Chimes on a real sound server: the private daemon of with_private_pulse.sh,
// its null sink read back from its monitor.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "../calls/sink_tone.hpp"
#include "veska/platform/audio/chimes.hpp"

namespace veska::platform::audio {
namespace {

using namespace std::chrono_literals;

TEST(PulseVoice, EveryChimeIsHeardOnTheSinkWithItsLengthAndPeak) {
  auto host = voice::make_pulse_audio_host();
  calls::test::SinkRecording heard(*host, "veska_sink");
  ASSERT_TRUE(heard.recording()) << "the sink's monitor cannot be recorded";
  const ChimePlayer player{host, nullptr, nullptr};
  for (std::uint8_t k = 0; k < k_chime_kinds; ++k) {
    const auto kind = static_cast<ChimeKind>(k);
    SCOPED_TRACE(static_cast<int>(k));
    // The monitor is mono: the chime's loudest (L + R) / 2.
    const auto rendered = render_chime(kind, 48000, 100);
    float mono_peak = 0;
    for (std::size_t i = 0; i + 1 < rendered.size(); i += 2) {
      mono_peak = std::max(mono_peak, std::abs((rendered[i] + rendered[i + 1]) * 0.5F));
    }
    std::this_thread::sleep_for(300ms);  // the previous chime's tail leaves the monitor
    const std::size_t before = heard.total();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(play_chime_now(kind, 100, player), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, chime_duration(kind)) << "it returned before the chime was heard";
    EXPECT_LT(took, chime_duration(kind) + 1500ms);
    std::this_thread::sleep_for(300ms);  // what the monitor still owes
    const auto samples = heard.from(before);
    float peak = 0;
    std::size_t first = samples.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      peak = std::max(peak, std::abs(samples[i]));
      if (std::abs(samples[i]) > 0.01F * mono_peak) {
        first = std::min(first, i);
        last = i;
      }
    }
    // The server mixes the channels down itself.
    EXPECT_NEAR(peak, mono_peak, 0.1 * mono_peak);
    ASSERT_LT(first, last) << "nothing heard";
    const auto span = std::chrono::milliseconds((last - first) * 1000 / 48000);
    EXPECT_GT(span, chime_duration(kind) / 2);
    EXPECT_LE(span, chime_duration(kind) + 40ms) << "one chime, not two";
  }
}

}  // namespace
}  // namespace veska::platform::audio
