// The capture chain: warm-up, muting, the echo hold, the limiter and level
// control, the tier controller on scripted loads, and real AEC3 on a
// synthetic echo path.

#include "veska/platform/audio/capture_processing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <vector>

namespace veska::platform::audio {
namespace {

using Frame = std::array<float, k_capture_frame>;

/// Every reading advances by `step`: each model call takes exactly that.
class StepClock final : public MonotonicClock {
 public:
  explicit StepClock(std::chrono::nanoseconds* step) : m_step(step) {}
  std::chrono::nanoseconds now() override {
    m_now += *m_step;
    return m_now;
  }

 private:
  std::chrono::nanoseconds* m_step;
  std::chrono::nanoseconds m_now{1'000'000'000};
};

std::unique_ptr<EchoCanceller> no_canceller() { return nullptr; }

/// A suppressor without models (every tier passes through) and without a
/// canceller unless a test installs one.
NoiseSuppressor bare_suppressor() {
  static std::chrono::nanoseconds step{0};
  NoiseSuppressor s(nullptr, nullptr, SuppressionTier::Bypass, 0, std::make_unique<StepClock>(&step));
  s.use_echo_canceller_factory(&no_canceller);
  return s;
}

std::optional<std::span<const float, k_capture_frame>> none() { return std::nullopt; }

TEST(SoftLimit, BendsAboveThreshold) {
  struct Case {
    float in;
    float out;
    float tolerance;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {{0.5F, 0.5F, 0}, {0.72F, 0.72F, 0}, {0.9F, 0.8659F, 1e-4F}, {-0.9F, -0.8659F, 1e-4F},
                                   {1.5F, 0.9298F, 1e-4F}, {inf, 0.93F, 1e-6F}, {-inf, -0.93F, 1e-6F}};
  for (const Case& c : cases) EXPECT_NEAR(soft_limit(c.in), c.out, c.tolerance) << c.in;
}

TEST(ProcessCaptureFrame, SilenceStaysSilentAndTheLevelCreepsUpAfterQuietHalves) {
  NoiseSuppressor s = bare_suppressor();
  Frame frame{};
  for (int f = 0; f < 15; ++f) {
    frame.fill(0.0F);
    process_capture_frame(s, frame, none(), false, 0);
    for (const float x : frame) ASSERT_EQ(x, 0.0F);
    EXPECT_FALSE(s.speaking());
  }
  EXPECT_EQ(s.chain().level_gain, 1.0F);  // 29 quiet halves after the warm-up one
  for (int f = 0; f < 5; ++f) process_capture_frame(s, frame, none(), false, 0);
  EXPECT_GT(s.chain().level_gain, 1.0F);
  EXPECT_LE(s.chain().level_gain, 1.5F);
}

TEST(ProcessCaptureFrame, FirstHalfAfterCreationIsSilenceAndNonNumbersNeverLeave) {
  NoiseSuppressor s = bare_suppressor();
  Frame frame;
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = 0.4F * std::sin(0.05F * static_cast<float>(i));
  frame[3] = std::numeric_limits<float>::quiet_NaN();
  frame[700] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(s.chain().warmed_up);
  process_capture_frame(s, frame, none(), false, 0);
  EXPECT_TRUE(s.chain().warmed_up);
  for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(frame[i], 0.0F) << i;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> loud(-4.0F, 4.0F);
  for (int f = 0; f < 20; ++f) {
    for (float& x : frame) x = loud(rng);
    frame[f] = std::numeric_limits<float>::quiet_NaN();
    process_capture_frame(s, frame, none(), false, 0);
    for (const float x : frame) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 0.93F) << x;
  }
}

int g_factory_calls = 0;
std::unique_ptr<EchoCanceller> counted_canceller() {
  ++g_factory_calls;
  return nullptr;
}

TEST(ProcessCaptureFrame, MutedStretchResetsOnceAndRestartsWithTheWarmUpHalf) {
  NoiseSuppressor s = bare_suppressor();
  s.use_echo_canceller_factory(&counted_canceller);
  g_factory_calls = 0;
  Frame frame;
  frame.fill(0.3F);
  for (int f = 0; f < 3; ++f) process_capture_frame(s, frame, none(), false, 0);
  for (int f = 0; f < 4; ++f) {
    frame.fill(0.3F);
    process_capture_frame(s, frame, none(), true, 0);
    for (const float x : frame) ASSERT_EQ(x, 0.0F);
    EXPECT_FALSE(s.speaking());
  }
  EXPECT_EQ(g_factory_calls, 1);  // one reset for the whole stretch
  EXPECT_FALSE(s.chain().warmed_up);
  frame.fill(0.3F);
  process_capture_frame(s, frame, none(), false, 0);
  for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(frame[i], 0.0F);
  EXPECT_EQ(g_factory_calls, 1);
}

/// Reports 4.0 dB once, on its first capture call with a far end; passes the
/// microphone through halved, so its share in the frame shows.
class ScriptedCanceller final : public EchoCanceller {
 public:
  bool analyze_render(std::span<const float, k_frame>) override { return true; }
  EchoCaptureResult process_capture(std::span<const float, k_frame> capture, std::span<float, k_frame> output) override {
    for (std::size_t i = 0; i < k_frame; ++i) output[i] = capture[i] * 0.5F;
    ++calls;
    return EchoCaptureResult::Produced;
  }
  std::optional<double> echo_return_loss_enhancement() override {
    if (calls == 1) return 4.0;
    return std::nullopt;
  }
  int calls = 0;
};

std::unique_ptr<EchoCanceller> scripted_canceller() { return std::make_unique<ScriptedCanceller>(); }

TEST(ProcessCaptureFrame, EchoMeasuredOnceHoldsTheCancellerForThirtySecondsThenFadesOut) {
  NoiseSuppressor s = bare_suppressor();
  s.use_echo_canceller_factory(&scripted_canceller);
  Frame reference;
  reference.fill(0.00502F);  // a far end just above its 0.005 RMS threshold
  Frame frame{};
  process_capture_frame(s, frame, std::span<const float, k_capture_frame>(reference), false, 0);
  EXPECT_EQ(s.chain().echo_mix, 1.0F);
  EXPECT_EQ(s.chain().echo_hold, 2998U);  // set to 3000 by the first half, then counted down by both
  // The hold counts down from the measuring half: full use through half
  // 2,998, then 0.1 less each half from half 2,999 on.
  for (int half = 2; half < 2998; half += 2) process_capture_frame(s, frame, none(), false, 0);
  EXPECT_EQ(s.chain().echo_mix, 1.0F);
  EXPECT_EQ(s.chain().echo_hold, 2U);
  std::vector<float> mixes;
  for (int f = 0; f < 6; ++f) {
    process_capture_frame(s, frame, none(), false, 0);
    mixes.push_back(s.chain().echo_mix);
  }
  const std::vector<float> expected = {0.9F, 0.7F, 0.5F, 0.3F, 0.1F, 0.0F};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(mixes[i], expected[i], 1e-5F) << i;
  EXPECT_EQ(mixes.back(), 0.0F);
}

// ---- the tier controller on fake tiers with scripted timings ----

/// A tier that passes its input through; only the clock says what it costs.
class PassTier final : public SuppressionModel {
 public:
  float process_frame(std::span<const float, k_hop> input, std::span<float, k_hop> output) override {
    std::copy(input.begin(), input.end(), output.begin());
    return 1.0F;
  }
  void reset() override {}
};

struct ControllerFixture {
  std::chrono::nanoseconds step{std::chrono::microseconds(1000)};
  std::optional<NoiseSuppressor> s;

  ControllerFixture(bool tier8, bool tier2, std::uint8_t mode) {
    noise_suppression_status().mode.store(mode);
    s.emplace(tier8 ? std::make_unique<PassTier>() : nullptr, tier2 ? std::make_unique<PassTier>() : nullptr,
              SuppressionTier::DpdfNet8Hr, mode, std::make_unique<StepClock>(&step));
    s->use_echo_canceller_factory(&no_canceller);
  }
  ~ControllerFixture() { noise_suppression_status().mode.store(0); }

  /// Runs `halves` halves (rounded up to frames) with the backlog.
  void run(int halves, std::uint32_t backlog = 0) {
    Frame frame{};
    for (int h = 0; h < halves; h += 2) {
      for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = 0.1F * std::sin(0.03F * static_cast<float>(i));
      process_capture_frame(*s, frame, none(), false, backlog);
    }
  }
};

struct Counters {
  std::uint64_t switches, downgrades, upgrades, emergencies;
  static Counters now() {
    const NoiseSuppressionStatus& st = noise_suppression_status();
    return {st.switches.load(), st.downgrades.load(), st.upgrades.load(), st.emergency_downgrades.load()};
  }
};

TEST(TierController, SteadyOverloadOnTheStrongTierTrialsTheLighterOneThenFades) {
  ControllerFixture f(true, true, 1);
  f.step = std::chrono::microseconds(8500);  // every model call takes 0.85 of a half
  const Counters before = Counters::now();
  int trial_at = -1;
  int fade_at = -1;
  for (int half = 0; half < 400 && fade_at < 0; half += 2) {
    f.run(2);
    if (trial_at < 0 && f.s->tiers().state == TierState::Trial) trial_at = half;
    if (f.s->tiers().state == TierState::Fade) fade_at = half;
  }
  ASSERT_GE(trial_at, 0);
  EXPECT_NEAR(trial_at, 174, 4);  // about 124 halves to pass 0.78, then 50 over it
  EXPECT_NEAR(fade_at - trial_at, 5, 2);
  const Counters after = Counters::now();
  EXPECT_EQ(after.switches - before.switches, 1U);
  EXPECT_EQ(after.downgrades - before.downgrades, 1U);
  f.run(6);
  EXPECT_EQ(f.s->active_slot(), 1);
  EXPECT_EQ(f.s->tiers().state, TierState::Steady);
}

TEST(TierController, TheLighterTierUnderTheSameLoadStays) {
  ControllerFixture f(true, true, 2);
  f.step = std::chrono::microseconds(8500);
  f.run(400);
  EXPECT_EQ(f.s->active_slot(), 1);
  EXPECT_EQ(f.s->tiers().state, TierState::Steady);
}

TEST(TierController, BacklogOutlastingTheGraceFallsBackToPassThrough) {
  ControllerFixture f(false, true, 2);
  const Counters before = Counters::now();
  f.run(100, 4);
  EXPECT_EQ(f.s->tiers().state, TierState::Steady);
  f.run(2, 4);
  EXPECT_EQ(f.s->tiers().state, TierState::Fade);
  EXPECT_EQ(f.s->tiers().fade.to, 2);
  EXPECT_EQ(f.s->tiers().fade.steps, 2U);
  EXPECT_EQ(Counters::now().emergencies - before.emergencies, 1U);
  f.run(2, 0);
  EXPECT_EQ(f.s->active_slot(), 2);
}

TEST(TierController, ThreeHeavyHalvesAfterTheGraceFallBackAtOnce) {
  ControllerFixture f(false, true, 2);
  f.run(110);
  f.step = std::chrono::microseconds(16000);
  f.run(2);
  EXPECT_EQ(f.s->tiers().state, TierState::Steady);
  f.run(2);
  EXPECT_EQ(f.s->tiers().state, TierState::Fade);
}

TEST(TierController, ChoosingOffFadesWithoutCountingAndUnknownModesAreAutomatic) {
  ControllerFixture f(false, true, 2);
  f.run(10);
  const Counters before = Counters::now();
  noise_suppression_status().mode.store(3);
  f.run(4);
  EXPECT_EQ(f.s->active_slot(), 2);
  EXPECT_EQ(f.s->requested_slot(), 2);
  EXPECT_EQ(Counters::now().switches, before.switches);
  noise_suppression_status().mode.store(7);  // as automatic: the recommendation with tier 8 absent is tier 2
  f.run(2);
  EXPECT_EQ(f.s->requested_slot(), 1);
  EXPECT_EQ(f.s->tiers().state, TierState::Trial);
  EXPECT_EQ(f.s->tiers().trial.kind, TrialKind::Requested);
  f.run(10);
  EXPECT_EQ(f.s->active_slot(), 1);
  EXPECT_EQ(Counters::now().switches - before.switches, 1U);
}

// ---- real AEC3 on a synthetic echo path ----

/// Speech-shaped noise: white noise through three low-passes at about
/// 800 Hz and a 100 Hz high-pass, in syllables of 150-300 ms with pauses.
class SpeechNoise {
 public:
  explicit SpeechNoise(unsigned seed) : m_rng(seed) {}
  float next() {
    std::normal_distribution<float> white(0.0F, 1.0F);
    const float w = white(m_rng);
    m_a += 0.1F * (w - m_a);
    m_b += 0.1F * (m_a - m_b);
    m_c += 0.1F * (m_b - m_c);
    m_hp += 0.013F * (m_c - m_hp);
    if (m_left-- <= 0) {
      m_on = !m_on;
      m_left = m_on ? std::uniform_int_distribution<int>(7200, 14400)(m_rng) : std::uniform_int_distribution<int>(2400, 9600)(m_rng);
      m_amplitude = std::uniform_real_distribution<float>(0.3F, 1.0F)(m_rng);
    }
    m_envelope += 0.002F * ((m_on ? m_amplitude : 0.0F) - m_envelope);
    return 1.2F * m_envelope * (m_c - m_hp);
  }

 private:
  std::mt19937 m_rng;
  float m_a = 0, m_b = 0, m_c = 0, m_hp = 0, m_envelope = 0, m_amplitude = 1;
  int m_left = 0;
  bool m_on = false;
};

// A desktop's own speakers come back within tens of milliseconds; a wireless
// headset's after a few hundred.
TEST(Aec3EchoPath, CancelsAnEchoFortyAndThreeHundredMillisecondsLateBy15Decibels) {
  for (const int delay_ms : {40, 300}) {
    SCOPED_TRACE(delay_ms);
    auto canceller = new_echo_canceller();
#if defined(_WIN32)
    // The Windows build has no AEC3 yet and says so: the chain bypasses it.
    EXPECT_FALSE(canceller);
    return;
#endif
    ASSERT_TRUE(canceller) << "a native build always cancels echo";
    SpeechNoise far(1);
    SpeechNoise near(2);
    std::deque<float> path(static_cast<std::size_t>(delay_ms) * 48, 0.0F);
    const float echo_gain = std::pow(10.0F, -6.0F / 20.0F);
    const float near_gain = std::pow(10.0F, -30.0F / 20.0F);
    double in_power = 0;
    double out_power = 0;
    std::vector<double> metrics;
    for (int frame = 0; frame < 1500; ++frame) {
      const bool far_only = (frame / 100) % 2 == 0;
      std::array<float, EchoCanceller::k_frame> render{}, capture{}, output{};
      for (std::size_t i = 0; i < render.size(); ++i) {
        render[i] = far.next();
        path.push_back(render[i]);
        const float echo = path.front();
        path.pop_front();
        capture[i] = echo_gain * echo + (far_only ? 0.0F : near_gain * near.next());
      }
      ASSERT_TRUE(canceller->analyze_render(render));
      ASSERT_EQ(canceller->process_capture(capture, output), EchoCaptureResult::Produced);
      if (frame >= 500 && far_only) {
        for (std::size_t i = 0; i < output.size(); ++i) {
          in_power += capture[i] * capture[i];
          out_power += output[i] * output[i];
        }
        if (const auto enhancement = canceller->echo_return_loss_enhancement()) metrics.push_back(*enhancement);
      }
    }
    EXPECT_GE(10.0 * std::log10(in_power / std::max(out_power, 1e-20)), 15.0);
    // The canceller's own figure dips in the far end's pauses; its median over
    // the far-end stretches tells the same.
    ASSERT_FALSE(metrics.empty());
    std::sort(metrics.begin(), metrics.end());
    EXPECT_GE(metrics[metrics.size() / 2], 15.0);
  }
}

}  // namespace
}  // namespace veska::platform::audio
