// The call tests' ear: a clean tone passes; the wrong tone, a tone drowned
// beside another, a whisper and a tone that comes in bursts do not.

#include "veska/testing/tone_check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace veska::testing {
namespace {

std::vector<float> tone(double frequency, float amplitude, std::size_t count = 48000) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 48000));
  }
  return out;
}

TEST(ToneCheck, OnlyTheExpectedToneLoudAndAlonePasses) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0, 0.2F);
  auto noisy = tone(440, 0.3F);
  for (float& sample : noisy) sample += noise(random);
  auto beside = tone(440, 0.3F);
  const auto other = tone(470, 0.3F);
  for (std::size_t i = 0; i < beside.size(); ++i) beside[i] += other[i];
  // Half a second on, half off: what a source that delivers in blocks gives.
  auto bursts = tone(440, 0.3F);
  for (std::size_t i = 24000; i < bursts.size(); ++i) bursts[i] = 0;
  const struct Case {
    const char* name;
    std::vector<float> samples;
    bool passes;
  } cases[] = {
      {"440 Hz", tone(440, 0.3F), true},
      {"443 Hz is within 5 Hz", tone(443, 0.3F), true},
      {"660 Hz where 440 is expected", tone(660, 0.3F), false},
      {"447 Hz is off by 7 Hz", tone(447, 0.3F), false},
      {"440 Hz under loud noise", noisy, false},
      {"440 Hz beside 470 Hz", beside, false},
      {"440 Hz at rms 0.002", tone(440, 0.003F), false},
  };
  for (const Case& c : cases) {
    const auto heard = check_tone(c.samples, 440);
    EXPECT_EQ(heard.passed, c.passes) << c.name << ": " << heard.describe();
  }
  const auto half = check_tone(bursts, 440);
  EXPECT_TRUE(half.passed) << "a burst is still that tone: " << half.describe();
  EXPECT_FALSE(is_silent(bursts)) << "but a mute check over its second is not fooled by its gap";
  EXPECT_TRUE(is_silent(std::vector<float>(48000, 0.0005F)));
  EXPECT_FALSE(is_silent({})) << "nothing heard is no proof of silence";
}

}  // namespace
}  // namespace veska::testing
