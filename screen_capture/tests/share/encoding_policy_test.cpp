// The encoding policy: the quality ladder, the key-frame rule, how a new
// target reaches running encoders, and the hardware-first choice with its
// fall-back to OpenH264, against a scripted hardware encoder.

#include "veska/screen_capture/encoding_policy.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "veska/media/screen/h264_checks.hpp"

namespace veska::screen_capture {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Level 0 is the full target, and levels 1, 2 and 3 expect 65, 40 and 22 percent of its bit rate
// within limits. For 480/15, 40 percent would be 480,000 but 500,000 is expected; for 1080/30, 22
// percent would be 1,210,000 but 1,200,000 is expected. The frame rate drops from level 2, the
// height only at level 3.
TEST(EncodingPolicy, LadderTargetsOfEveryModeAndLevel) {
  struct Row {
    std::uint32_t height, fps;
    EncodingTarget levels[4];
  };
  const Row rows[] = {
      {480, 15, {{480, 15, 1'200'000}, {480, 15, 780'000}, {480, 15, 500'000}, {360, 15, 350'000}}},
      {480, 30, {{480, 30, 1'200'000}, {480, 30, 780'000}, {480, 20, 500'000}, {360, 15, 350'000}}},
      {480, 60, {{480, 60, 1'800'000}, {480, 60, 1'170'000}, {480, 30, 720'000}, {360, 15, 396'000}}},
      {720, 15, {{720, 15, 3'000'000}, {720, 15, 1'950'000}, {720, 15, 1'200'000}, {480, 15, 660'000}}},
      {720, 30, {{720, 30, 3'000'000}, {720, 30, 1'950'000}, {720, 20, 1'200'000}, {480, 15, 660'000}}},
      {720, 60, {{720, 60, 4'500'000}, {720, 60, 2'925'000}, {720, 30, 1'800'000}, {480, 15, 990'000}}},
      {1080, 15, {{1080, 15, 5'500'000}, {1080, 15, 3'575'000}, {1080, 15, 2'200'000}, {720, 15, 1'200'000}}},
      {1080, 30, {{1080, 30, 5'500'000}, {1080, 30, 3'575'000}, {1080, 20, 2'200'000}, {720, 15, 1'200'000}}},
      {1080, 60, {{1080, 60, 8'000'000}, {1080, 60, 5'200'000}, {1080, 30, 3'200'000}, {720, 15, 1'200'000}}},
  };
  for (const Row& row : rows) {
    for (std::uint8_t level = 0; level < 4; ++level) {
      EXPECT_EQ(ladder_target(row.height, row.fps, level), row.levels[level]) << row.height << "/" << row.fps << " " << int(level);
    }
    // A level past the last one gives the last one's target.
    EXPECT_EQ(ladder_target(row.height, row.fps, 200), row.levels[3]);
  }
}

TEST(EncodingPolicy, KeyFrameRule) {
  const auto start = Clock::now();
  // The state's clock begins at the same instant the cases count from, so each offset is the time
  // since the last key frame.
  EncoderState state({720, 30, 3'000'000}, start);
  EXPECT_TRUE(key_frame_due(state, false, start));  // the first unit
  state.first_frame_pending = false;
  struct Case {
    std::chrono::milliseconds since_key;
    bool requested, due;
  };
  // Both limits are inclusive: a request is held back until 250 ms have passed, and without a
  // request a key frame falls due at 4000 ms.
  for (const Case c : {Case{100ms, true, false}, Case{249ms, true, false}, Case{250ms, true, true},
                       Case{3999ms, false, false}, Case{4000ms, false, true}}) {
    EXPECT_EQ(key_frame_due(state, c.requested, start + c.since_key), c.due) << c.since_key.count();
  }
}

/// A hardware encoder that answers as told.
struct Script {
  // One entry is used up per encode call, from the front. Once the queue is empty, each call
  // succeeds with no bytes, which is not the same as an error.
  std::deque<std::expected<std::vector<std::uint8_t>, std::string>> outputs;
  bool rate_change_works = true;
  // How many encoders the factory in scripted() has built.
  int made = 0;
  // The key-frame flag of each encode call in order, running on across encoders that share the
  // script.
  std::vector<bool> forced;
};

// Holds its script by reference, so the script must outlive it; the tests declare the script
// before the state for that reason. The records stay readable after the policy has dropped the
// encoder.
class ScriptedEncoder final : public HardwareH264Encoder {
 public:
  ScriptedEncoder(Script& script, std::uint32_t w, std::uint32_t h, std::uint32_t fps)
      : m_script(script), m_w(w), m_h(h), m_fps(fps) {}
  std::uint32_t width() const override { return m_w; }
  std::uint32_t height() const override { return m_h; }
  std::uint32_t frame_rate() const override { return m_fps; }
  // The rate itself is ignored; only the script decides whether the change succeeds.
  std::expected<void, std::string> set_bit_rate(std::uint32_t) override {
    if (m_script.rate_change_works) return {};
    return std::unexpected(std::string("refused"));
  }
  std::expected<std::vector<std::uint8_t>, std::string> encode_rgba(std::span<const std::uint8_t>, bool force) override {
    m_script.forced.push_back(force);
    if (m_script.outputs.empty()) return std::vector<std::uint8_t>{};
    auto out = std::move(m_script.outputs.front());
    m_script.outputs.pop_front();
    return out;
  }

 private:
  Script& m_script;
  std::uint32_t m_w, m_h, m_fps;
};

// A state at level 0 of the 720/30 ladder whose hardware factory builds scripted encoders. Level 1
// then differs from it in bit rate alone, level 2 also in frame rate.
EncoderState scripted(Script& script) {
  EncoderState state({720, 30, 3'000'000}, Clock::now());
  state.new_hardware = [&script](std::uint32_t w, std::uint32_t h, std::uint32_t fps, std::uint32_t)
      -> std::expected<std::unique_ptr<HardwareH264Encoder>, std::string> {
    ++script.made;
    return std::make_unique<ScriptedEncoder>(script, w, h, fps);
  };
  return state;
}

// One 64 × 64 RGBA picture, 16,384 bytes, used for every frame.
const std::vector<std::uint8_t> k_grey(64 * 64 * 4, 128);

// False both for a unit the inspection rejects and for a valid unit that is no key frame.
bool is_key(const std::vector<std::uint8_t>& unit) {
  const auto inspected = media::screen::inspect_h264_access_unit(unit);
  return inspected && *inspected;
}

TEST(EncodingPolicy, ABitRateChangeKeepsAWorkingHardwareEncoder) {
  Script script;
  EncoderState state = scripted(script);
  std::atomic<bool> key{false};
  (void)encode_frame(state, true, 64, 64, k_grey, true);
  // The script has no outputs, so the frame came back empty, yet a single empty output must not
  // cost the encoder.
  ASSERT_NE(state.hardware_encoder, nullptr);
  apply_target(state, ladder_target(720, 30, 1), key);
  EXPECT_NE(state.hardware_encoder, nullptr);
  EXPECT_FALSE(key.load());
  // Level 2 lowers the frame rate too: both encoders go, with a key frame.
  apply_target(state, ladder_target(720, 30, 2), key);
  EXPECT_EQ(state.hardware_encoder, nullptr);
  EXPECT_TRUE(key.load());
  // Dropped is not disabled: the next frame may build a hardware encoder again.
  EXPECT_FALSE(state.hardware_disabled);
}

TEST(EncodingPolicy, ARefusedRateChangeDropsTheHardwareEncoderWithoutDisablingIt) {
  Script script;
  script.rate_change_works = false;
  EncoderState state = scripted(script);
  std::atomic<bool> key{false};
  (void)encode_frame(state, true, 64, 64, k_grey, true);
  apply_target(state, ladder_target(720, 30, 1), key);
  EXPECT_EQ(state.hardware_encoder, nullptr);
  EXPECT_TRUE(key.load());
  EXPECT_FALSE(state.hardware_disabled);
  (void)encode_frame(state, true, 64, 64, k_grey, false);
  // The second frame went back to the factory, as the refusal left hardware allowed.
  EXPECT_EQ(script.made, 2);
  EXPECT_TRUE(script.forced.back());  // a new encoder starts with a key frame
}

TEST(EncodingPolicy, TheTwelfthEmptyHardwareOutputMovesTheSameFrameToSoftware) {
  Script script;
  EncoderState state = scripted(script);
  // An encoder may take frames in before it gives any out, so eleven empty results in a row are
  // passed on as successes without bytes.
  for (int i = 0; i < 11; ++i) {
    const auto out = encode_frame(state, true, 64, 64, k_grey, false);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->empty());
  }
  EXPECT_FALSE(state.hardware_disabled);
  // The twelfth call itself returns the software encoder's unit, so this frame is not lost, and it
  // is a key frame although none was asked for.
  const auto out = encode_frame(state, true, 64, 64, k_grey, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(state.hardware_disabled);
  EXPECT_TRUE(state.software_encoder.has_value());
  EXPECT_TRUE(is_key(*out));
  // Software from now on, even with hardware allowed.
  (void)encode_frame(state, true, 64, 64, k_grey, false);
  // Still the first encoder only: once hardware is disabled, the factory is not called again.
  EXPECT_EQ(script.made, 1);
}

TEST(EncodingPolicy, BadHardwareOutputMovesToSoftware) {
  // One byte more than 2 MiB (2,097,152).
  const std::vector<std::uint8_t> too_big(2'097'153, 0);
  const std::vector<std::uint8_t> garbage{1, 2, 3, 4};
  for (const auto& bad : {std::expected<std::vector<std::uint8_t>, std::string>(too_big),
                          std::expected<std::vector<std::uint8_t>, std::string>(garbage),
                          std::expected<std::vector<std::uint8_t>, std::string>(std::unexpected(std::string("GPU")))}) {
    Script script;
    // A single bad result is enough to leave hardware, unlike empty ones, which are counted.
    script.outputs.push_back(bad);
    EncoderState state = scripted(script);
    const auto out = encode_frame(state, true, 64, 64, k_grey, false);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(state.hardware_disabled);
    EXPECT_TRUE(is_key(*out));
  }
}

TEST(EncodingPolicy, WithoutHardwareTheFirstFrameIsASoftwareKeyFrame) {
  // This system's own factory: no hardware encoder.
  EncoderState state({480, 15, 1'200'000}, Clock::now());
  const auto out = encode_frame(state, true, 64, 64, k_grey, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(state.hardware_disabled);
  EXPECT_TRUE(is_key(*out));
  // A size change of the scaled frame re-initialises the software encoder.
  std::atomic<bool> key{false};
  // Level 3 of 480/15 is 360 lines at 350,000 bit/s, so the height changes. The software encoder
  // is dropped at once and a key frame requested for whatever follows.
  apply_target(state, ladder_target(480, 15, 3), key);
  EXPECT_TRUE(key.load());
  EXPECT_FALSE(state.software_encoder.has_value());
}

}  // namespace
}  // namespace veska::screen_capture
