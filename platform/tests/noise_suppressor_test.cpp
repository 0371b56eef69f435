/*
 * Checks how a noise suppression tier is measured, recommended, stored and run. Timing samples
 * become statistics, the statistics pick a tier, the result is kept as a JSON report for later
 * runs, and the suppressor combines the recommendation with the user's mode and the models
 * present. A clock with a fixed step replaces real time where exact figures are expected. The
 * status object is shared by the whole process and the default build runs its benchmark once per
 * process, so the last test needs a process of its own.
 */
#include "veska/platform/noise_suppressor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include "veska/noise_suppression/testing/generated_weights.hpp"
#include "veska/platform/dpdfnet_tier.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::platform {
namespace {

namespace ns = noise_suppression;
using ns::testing::TestEngine;

// Each reading advances by a fixed step: every timed hop takes exactly `step`.
class StepClock final : public MonotonicClock {
 public:
  // Timing a hop takes two readings, one before and one after, so the measured time equals the
  // step on any machine.
  explicit StepClock(std::chrono::nanoseconds step) : m_step(step) {}
  std::chrono::nanoseconds now() override {
    ++calls;
    m_now += m_step;
    return m_now;
  }
  // Half of this count is the number of hops timed; zero proves that a stored report was used.
  int calls = 0;

 private:
  std::chrono::nanoseconds m_step;
  std::chrono::nanoseconds m_now{1'000'000'000};
};

class TempDir {
 public:
  TempDir() : m_path(veska::testing::make_temp_folder("veska-ns-")) {}
  ~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Sets a variable where the data folders read it: Windows keeps the
// environment they read in UTF-16.
void set_environment(const char* name, const std::filesystem::path& value) {
#if defined(_WIN32)
  // Widens one character at a time, which is right only for ASCII names.
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  ASSERT_EQ(::_wputenv_s(wide_name.c_str(), value.c_str()), 0) << name;
#else
  // The 1 replaces a value that is already set. A failed assertion leaves only this helper; the
  // caller goes on.
  ASSERT_EQ(::setenv(name, value.c_str(), 1), 0) << name;
#endif
}

TEST(ModelBenchmarkStatsTest, FromSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> samples;
    ModelBenchmarkStats expected;
  };
  // The expected order is mean, p50, p95, p99, max. Negative and non-finite samples are dropped
  // first, so the first row works on 1, 2, 3. If nothing is left, the figures are all zero.
  const Case cases[] = {
      {{3, -1, nan, 1, 2}, {2, 2, 3, 3, 3}},
      {{4.25f}, {4.25f, 4.25f, 4.25f, 4.25f, 4.25f}},
      {{}, {}},
      {{nan, std::numeric_limits<float>::infinity()}, {}},
      {{-0.0f, 0.0f}, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ModelBenchmarkStats::from_samples(c.samples), c.expected);
  // A percentile is the sorted sample at index round(q * (n - 1)). The values here are index + 1,
  // so index 50 reads 51.
  std::vector<float> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(static_cast<float>(i));
  const auto s = ModelBenchmarkStats::from_samples(hundred);
  EXPECT_EQ(s.p50_ms, 51.0f);  // round(49.5) = 50 away from zero
  EXPECT_EQ(s.p95_ms, 95.0f);  // round(94.05)
  EXPECT_EQ(s.p99_ms, 99.0f);  // round(98.01)
  EXPECT_EQ(s.mean_ms, 50.5f);
}

TEST(RecommendTierTest, Thresholds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    ModelBenchmarkStats t8, t2;
    SuppressionTier expected;
  };
  // Mean, p95 and p99 each have a limit that still passes when met exactly. A p99 of 7.01 rules
  // out tier 8 and the choice moves to tier 2, where a mean of 5.6 leaves only the bypass.
  // All-zero figures mean the tier was not measured, not that it was fast.
  const Case cases[] = {
      {{4.5f, 0, 5.5f, 7.0f, 0}, {}, SuppressionTier::DpdfNet8Hr},
      {{4.5f, 0, 5.5f, 7.01f, 0}, {5.5f, 0, 6.5f, 8.0f, 0}, SuppressionTier::DpdfNet2Hr},
      {{4.5f, 0, 5.5f, 7.01f, 0}, {5.6f, 0, 6.5f, 8.0f, 0}, SuppressionTier::Bypass},
      {{nan, 0, 1, 1, 0}, {1, 0, 1, 1, 0}, SuppressionTier::DpdfNet2Hr},
      {{}, {}, SuppressionTier::Bypass},
  };
  for (const Case& c : cases) EXPECT_EQ(recommend_tier(c.t8, c.t2), c.expected);
}

CpuBenchmarkReport sample_report() {
  return {1, 8, {3.25f, 3.0f, 4.5f, 5.0f, 6.125f}, {2.1f, 2.0f, 2.5f, 3.0f, 4.0f}, SuppressionTier::DpdfNet8Hr};
}

TEST(BenchmarkReportTest, WritesPrettyAndReadsLeniently) {
  const std::string text = write_benchmark_report(sample_report());
  // The exact text pins key order, indentation and the missing final newline. Floats are written
  // in their shortest form, 2.1 and not the digits of its double value. The tier's name
  // "dpdf_net8_hr" is spelled differently from the key "dpdfnet8_hr".
  EXPECT_EQ(text,
            "{\n  \"schema_version\": 1,\n  \"logical_cores\": 8,\n  \"dpdfnet8_hr\": {\n    \"mean_ms\": 3.25,\n"
            "    \"p50_ms\": 3,\n    \"p95_ms\": 4.5,\n    \"p99_ms\": 5,\n    \"max_ms\": 6.125\n  },\n"
            "  \"dpdfnet2_hr\": {\n    \"mean_ms\": 2.1,\n    \"p50_ms\": 2,\n    \"p95_ms\": 2.5,\n"
            "    \"p99_ms\": 3,\n    \"max_ms\": 4\n  },\n  \"recommended_tier\": \"dpdf_net8_hr\"\n}");
  EXPECT_EQ(read_benchmark_report(text), sample_report());
  // Keys may come in any order, unknown ones are skipped, and figures may be an object or an array
  // of five numbers in the order mean to max.
  const std::string lenient =
      R"({"recommended_tier":"bypass","extra":{"a":[1,2]},"dpdfnet2_hr":[1,2,3,4,5],)"
      R"( "logical_cores":4,"dpdfnet8_hr":{"max_ms":5,"p99_ms":4,"p95_ms":3,"p50_ms":2,"mean_ms":1},"schema_version":1} )";
  const auto read = read_benchmark_report(lenient);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->recommended_tier, SuppressionTier::Bypass);
  EXPECT_EQ(read->dpdfnet2_hr, (ModelBenchmarkStats{1, 2, 3, 4, 5}));
  EXPECT_EQ(read->dpdfnet8_hr, (ModelBenchmarkStats{1, 2, 3, 4, 5}));
  // In turn: a missing key, a repeated key, text after the end, an array of four, and an unknown
  // tier name.
  for (const std::string& bad : std::vector<std::string>{
           R"({"schema_version":1,"logical_cores":4,"dpdfnet8_hr":[1,2,3,4,5],"recommended_tier":"bypass"})",
           R"({"schema_version":1,"schema_version":1,"logical_cores":4,"dpdfnet8_hr":[1,2,3,4,5],"dpdfnet2_hr":[1,2,3,4,5],"recommended_tier":"bypass"})",
           text + "x",
           R"({"schema_version":1,"logical_cores":4,"dpdfnet8_hr":[1,2,3,4],"dpdfnet2_hr":[1,2,3,4,5],"recommended_tier":"bypass"})",
           R"({"schema_version":1,"logical_cores":4,"dpdfnet8_hr":[1,2,3,4,5],"dpdfnet2_hr":[1,2,3,4,5],"recommended_tier":"fast"})",
       }) {
    EXPECT_FALSE(read_benchmark_report(bad).has_value()) << bad;
  }
}

#if !defined(_WIN32)
// The XDG and HOME fall-backs are the Linux build's.
TEST(BenchmarkReportTest, PathFollowsTheEnvironment) {
  struct Case {
    const char* local;
    const char* xdg;
    const char* home;
    const char* temp;
    std::optional<std::string> expected;
  };
  // An empty LOCALAPPDATA is passed over, but an empty TEMP is used and gives a relative path.
  // Only with all four unset is there no path.
  const Case cases[] = {
      {"/l", "/x", "/h", "/t", "/l/Veska/dpdfnet-benchmark-v1.json"},
      {"", "/x", "/h", "/t", "/x/Veska/dpdfnet-benchmark-v1.json"},
      {nullptr, nullptr, nullptr, "/t", "/t/Veska/dpdfnet-benchmark-v1.json"},
      {nullptr, nullptr, nullptr, "", "Veska/dpdfnet-benchmark-v1.json"},
      {nullptr, nullptr, nullptr, nullptr, std::nullopt},
  };
  // Null removes the variable and "" sets it to empty; the table needs both, because the lookup
  // tells them apart.
  auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  for (const Case& c : cases) {
    set("LOCALAPPDATA", c.local);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    set("TEMP", c.temp);
    const auto path = benchmark_report_path();
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.expected);
  }
}

#endif

TEST(NoiseBenchmarkTest, TimesPresentTiersWritesTheReportAndReusesAMatchingOne) {
  TempDir dir;
  // The "Veska" folder does not exist yet, so the run has to create it.
  const auto path = dir.path() / "Veska" / "dpdfnet-benchmark-v1.json";
  const auto tier8 = dpdfnet_tier(ns::testing::test_engine_model(TestEngine::Copy));
  const auto tier2 = dpdfnet_tier(ns::testing::test_engine_model(TestEngine::Copy));
  // The benchmark gets plain pointers, so the owners above must outlive the calls.
  SuppressionModel* const t8 = tier8.get();
  SuppressionModel* const t2 = tier2.get();
  StepClock clock(std::chrono::microseconds(3500));
  const CpuBenchmarkReport first = run_noise_benchmark(t8, t2, {&clock, 6, path});
  // Two readings for each of 90 hops, for two tiers: 360.
  EXPECT_EQ(clock.calls, 2 * 90 * 2);
  EXPECT_EQ(first.dpdfnet8_hr, (ModelBenchmarkStats{3.5f, 3.5f, 3.5f, 3.5f, 3.5f}));
  EXPECT_EQ(first.recommended_tier, SuppressionTier::DpdfNet8Hr);
  EXPECT_EQ(first.logical_cores, 6u);
  // Code 0 is tier 8, 1 is tier 2 and 2 is the bypass.
  EXPECT_EQ(noise_suppression_status().recommended_tier.load(), 0);
  // A hop lasts 10 ms, so 3.5 ms of work is a load of 35 percent.
  EXPECT_EQ(noise_suppression_status().load_percent.load(), 35.0f);
  ASSERT_TRUE(std::filesystem::exists(path));
  // The temporary file beside the report must not be left behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Veska" / "dpdfnet-benchmark-v1.json.tmp"));

  // A matching report is used without timing anything.
  StepClock unused(std::chrono::milliseconds(9));
  // Had the 9 ms clock been used, both tiers would have been too slow and the report would differ
  // from the first.
  EXPECT_EQ(run_noise_benchmark(t8, t2, {&unused, 6, path}), first);
  EXPECT_EQ(unused.calls, 0);

  // Another processor count, another schema, a zero mean or a missing key: a new run, written over the file.
  struct Case {
    std::string text;
    std::uint64_t cores;
  };
  CpuBenchmarkReport schema2 = first;
  schema2.schema_version = 2;
  CpuBenchmarkReport zero_mean = first;
  zero_mean.dpdfnet2_hr.mean_ms = 0;
  // The first row's text is a good report for 6 cores, refused only because the run asks for 12.
  const Case cases[] = {{write_benchmark_report(first), 12},
                        {write_benchmark_report(schema2), 6},
                        {write_benchmark_report(zero_mean), 6},
                        {R"({"schema_version":1,"logical_cores":6,"dpdfnet8_hr":[1,1,1,1,1]})", 6}};
  for (const Case& c : cases) {
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // benchmark reads it.
    std::ofstream(path, std::ios::trunc) << c.text;
    StepClock slow(std::chrono::milliseconds(5));
    const auto report = run_noise_benchmark(t8, t2, {&slow, c.cores, path});
    EXPECT_GT(slow.calls, 0);
    EXPECT_EQ(report.recommended_tier, SuppressionTier::DpdfNet2Hr);  // 5 ms: too slow for tier 8
    std::ifstream in(path);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read_benchmark_report(written), report);
  }

  // Only tier 2 present: tier 8's figures stay zero; without a path nothing is written.
  StepClock clock2(std::chrono::milliseconds(1));
  const auto only2 = run_noise_benchmark(nullptr, t2, {&clock2, 6, std::nullopt});
  EXPECT_EQ(only2.dpdfnet8_hr, ModelBenchmarkStats{});
  EXPECT_EQ(only2.recommended_tier, SuppressionTier::DpdfNet2Hr);
  // One tier of 90 hops; the absent tier must not read the clock.
  EXPECT_EQ(clock2.calls, 2 * 90);
}

std::vector<float> tone(std::size_t hops, float amplitude) {
  std::vector<float> x(hops * 480);
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = amplitude * std::sin(0.05f * static_cast<float>(n));
  return x;
}

// Borrows from the vector without a bounds check: it must outlive the span, and h must be below
// its number of hops.
std::span<const float, 480> hop_of(const std::vector<float>& x, std::size_t h) {
  return std::span<const float, 480>(x.data() + h * 480, 480);
}

TEST(NoiseSuppressorTest, TierChoiceByModeRecommendationAndPresentSlots) {
  struct Case {
    bool t8, t2;
    SuppressionTier recommended;
    std::uint8_t mode;
    std::uint8_t automatic, active;
    std::uint8_t running;  ///< what the status reports: the bypass (2) when the active slot is empty
  };
  // Modes 1, 2 and 3 force tier 8, tier 2 and the bypass; 0, and an unknown code such as 7, follow
  // the automatic choice. That choice may step down, from an absent tier 8 to tier 2, but never
  // up: with tier 2 recommended and only tier 8 present it is the bypass.
  const Case cases[] = {
      {true, true, SuppressionTier::DpdfNet8Hr, 3, 0, 2, 2},  {false, true, SuppressionTier::DpdfNet8Hr, 0, 1, 1, 1},
      {false, false, SuppressionTier::DpdfNet8Hr, 0, 2, 2, 2}, {true, true, SuppressionTier::Bypass, 0, 2, 2, 2},
      {true, false, SuppressionTier::DpdfNet2Hr, 0, 2, 2, 2},  {true, true, SuppressionTier::DpdfNet2Hr, 1, 1, 0, 0},
      {true, true, SuppressionTier::DpdfNet8Hr, 2, 0, 1, 1},   {true, true, SuppressionTier::DpdfNet8Hr, 7, 0, 0, 0},
      // A mode that asks for an absent tier runs the bypass.
      {false, true, SuppressionTier::DpdfNet2Hr, 1, 1, 0, 2},  {true, false, SuppressionTier::DpdfNet8Hr, 2, 0, 1, 2},
  };
  for (const Case& c : cases) {
    std::optional<ns::DpdfnetModel> m8, m2;
    if (c.t8) m8 = ns::testing::test_engine_model(TestEngine::Copy);
    if (c.t2) m2 = ns::testing::test_engine_model(TestEngine::Copy);
    NoiseSuppressor s(dpdfnet_tier(std::move(m8)), dpdfnet_tier(std::move(m2)), c.recommended, c.mode, steady_monotonic_clock());
    EXPECT_EQ(s.automatic_tier(), c.automatic);
    EXPECT_EQ(s.active_slot(), c.active);
    EXPECT_EQ(noise_suppression_status().active_tier.load(), c.running) << int(c.mode) << c.t8 << c.t2;
    // The interval follows the active slot even when that slot is empty, as in the row with mode 1
    // and no tier 8.
    EXPECT_EQ(s.current_retry_interval(), c.active == 0 ? 2000u : 500u);
    EXPECT_EQ(s.countdown(), 100u);
  }
}

TEST(NoiseSuppressorTest, BypassReturnsTheInputOf2400SamplesEarlierAndItsGain) {
  // Samples alternate in sign at one size, so a hop's level equals the amplitude. The limit for a
  // non-zero gain lies between the two values.
  for (const float amplitude : {0.02f, 0.01f}) {
    NoiseSuppressor s(nullptr, nullptr, SuppressionTier::DpdfNet8Hr, 0, steady_monotonic_clock());
    std::vector<float> in(10 * 480);
    for (std::size_t n = 0; n < in.size(); ++n) in[n] = (n % 2 == 0 ? amplitude : -amplitude);
    // The bypass has to play from the delay line; if it used its input argument, 9.0 would appear
    // in the output.
    const std::vector<float> junk(480, 9.0f);
    std::vector<float> out(in.size());
    for (std::size_t h = 0; h < 10; ++h) {
      s.push_delay_line(hop_of(in, h));
      const auto r = s.process(2, std::span<const float, 480>(junk.data(), 480),
                               std::span<float, 480>(out.data() + h * 480, 480));
      EXPECT_EQ(r.load, 0.0f);
      // The delay is five hops of 480 samples, so hops 0 to 4 play silence and report no gain.
      EXPECT_EQ(r.gain, h < 5 ? 0.0f : (amplitude == 0.02f ? 0.85f : 0.0f)) << h;
    }
    for (std::size_t n = 0; n < out.size(); ++n) ASSERT_EQ(out[n], n < 2400 ? 0.0f : in[n - 2400]) << n;
    // An empty slot and an unknown code take the same path.
    std::vector<float> a(480), b(480);
    (void)s.process(0, hop_of(in, 0), std::span<float, 480>(a));
    (void)s.process(9, hop_of(in, 0), std::span<float, 480>(b));
    // No hop was pushed between the two calls, so both read the same place in the delay line and
    // must agree.
    EXPECT_EQ(a, b);
    // After a reset, one pushed hop must still give silence; older audio left in the line would
    // show up in the output.
    s.reset();
    s.push_delay_line(hop_of(in, 0));
    (void)s.process(2, hop_of(in, 0), std::span<float, 480>(a));
    EXPECT_EQ(a, std::vector<float>(480, 0.0f));
  }
}

TEST(NoiseSuppressorTest, IdentityNetworkThroughTheLoaderLagsBy2400SamplesAndReportsLoad) {
  const auto packed = ns::testing::pack_dpw7_container(2, ns::testing::identity_dpdfnet_weights(2));
  // Going through packing, compression and the loader tests the path of a stored model, not just a
  // model built in memory.
  auto model = ns::load_dpdfnet_model_from_stream(false, ns::testing::deflate_raw(packed.container));
  ASSERT_TRUE(model.has_value()) << model.error();
  NoiseSuppressor s(nullptr, dpdfnet_tier(std::move(*model)), SuppressionTier::DpdfNet2Hr, 0,
                    std::make_unique<StepClock>(std::chrono::microseconds(2500)));
  ASSERT_EQ(s.active_slot(), 1);
  const auto in = tone(12, 0.3f);
  std::vector<float> out(in.size());
  for (std::size_t h = 0; h < 12; ++h) {
    s.push_delay_line(hop_of(in, h));
    const auto r = s.process(1, hop_of(in, h), std::span<float, 480>(out.data() + h * 480, 480));
    // 2.5 ms of work in a 10 ms hop.
    EXPECT_EQ(r.load, 0.25f);
    if (h >= 6) {
      EXPECT_NEAR(r.gain, 1.0f, 1e-3f);
    }
  }
  // The network path must lag by the same 2400 samples as the bypass. Values are compared within a
  // tolerance because they pass through floating-point processing.
  for (std::size_t n = 2400; n < out.size(); ++n) ASSERT_NEAR(out[n], in[n - 2400], 1e-5f) << n;
}

// The checks below watch the process's first constructions, which run its
// one benchmark: any earlier construction (a call's or a room's engine) would
// have run it already.
void first_constructions_of_a_default_build() {
  TempDir dir;
  // Points the report at an empty folder, so a report already on this machine cannot stand in for
  // the benchmark. It has to be set before the first construction.
  set_environment("LOCALAPPDATA", dir.path());
  noise_suppression_status().mode.store(0);
  // Constructions on several threads at once, with every core kept busy: one runs the benchmark, the
  // others wait for it and all see its result.
  std::vector<std::thread> threads;
  std::atomic<int> bypassed{0};
  {
    const veska::testing::BusyCores busy;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
          NoiseSuppressor s = NoiseSuppressor::create();
          // A default build has no models, so both slots are empty and the bypass is active.
          if (s.active_slot() == 2 && !s.has_slot(0) && !s.has_slot(1)) ++bypassed;
        }
      });
    }
    // Joining inside this block keeps the cores busy until the last construction is done.
    for (auto& t : threads) t.join();
  }
  // Six threads with 20 constructions each.
  EXPECT_EQ(bypassed.load(), 120);
  EXPECT_EQ(noise_suppression_status().recommended_tier.load(), 2);
  // The report is written even though there was no tier to time.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Veska" / "dpdfnet-benchmark-v1.json"));

  NoiseSuppressor s = NoiseSuppressor::create();
  const auto in = tone(8, 0.2f);
  std::vector<float> out(in.size());
  for (std::size_t h = 0; h < 8; ++h) {
    s.push_delay_line(hop_of(in, h));
    (void)s.process(s.active_slot(), hop_of(in, h), std::span<float, 480>(out.data() + h * 480, 480));
  }
  for (std::size_t n = 0; n < out.size(); ++n) ASSERT_EQ(out[n], n < 2400 ? 0.0f : in[n - 2400]);
}

// The restarted process runs this body up to the exit check, so no suppressor may be constructed
// ahead of it here.
TEST(NoiseSuppressorTest, DefaultBuildPassesAudioThrough50MsLateFromEveryThread) {
  // A fresh process (the program started again for this test alone), so the
  // tests that ran before in this one cannot have run the benchmark.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed checks in the child reach the parent only through the exit code. The explicit exit is
  // needed because a statement that simply returns counts as a failure.
  EXPECT_EXIT(
      {
        first_constructions_of_a_default_build();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veska::platform
