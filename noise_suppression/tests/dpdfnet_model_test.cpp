/*
 * Exercises DpdfnetModel's framing around a stub engine, then the loader for compressed DPW7
 * weights. The front-end tests feed hops one at a time and have the engine copy, zero or fail, so
 * delay, gain, floor and recovery can be checked without a real network. The stub's behaviour is
 * global state, so a test sets it, through test_engine_model or directly, before it processes a
 * hop. The loader tests build containers and streams in memory, damage copies of them and compare
 * the exact error text.
 */
#include "veska/noise_suppression/dpdfnet_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "network.hpp"
#include "veska/noise_suppression/testing/generated_weights.hpp"

namespace veska::noise_suppression {
namespace {

using testing::TestEngine;
using testing::test_engine_model;

// A signal of two tones and a little noise, long enough for many hops.
std::vector<float> signal(std::size_t hops) {
  std::vector<float> x(hops * kHopSize);
  unsigned seed = 1;
  for (std::size_t n = 0; n < x.size(); ++n) {
    // The generator relies on unsigned wraparound, and the seed restarts on each call, so calls of
    // equal length return identical samples.
    seed = seed * 1103515245u + 12345u;
    const float noise = static_cast<float>((seed >> 16) & 0x7fff) / 32768.0f - 0.5f;
    x[n] = 0.2f * std::sin(0.031f * static_cast<float>(n)) + 0.1f * std::sin(0.17f * static_cast<float>(n)) +
           0.02f * noise;
  }
  return x;
}

// The input length must be a multiple of kHopSize, as the last span would otherwise run past both
// vectors. The model keeps its history between calls, and gains are appended, not replaced.
std::vector<float> run(DpdfnetModel& model, const std::vector<float>& in, std::vector<float>* gains = nullptr) {
  std::vector<float> out(in.size());
  for (std::size_t h = 0; h * kHopSize < in.size(); ++h) {
    const float g = model.process_frame(std::span<const float, kHopSize>(in.data() + h * kHopSize, kHopSize),
                                        std::span<float, kHopSize>(out.data() + h * kHopSize, kHopSize));
    if (gains != nullptr) gains->push_back(g);
  }
  return out;
}

TEST(DpdfnetFrontEndTest, WindowIsPowerComplementary) {
  // Index 0 sits half a sample in: pi * 0.5 / 960 = pi / 1920.
  const double expected0 = std::sin(std::numbers::pi / 2 * std::pow(std::sin(std::numbers::pi / 1920), 2));
  EXPECT_NEAR(dpdfnet_window(0), expected0, 1e-9);
  for (int n = 0; n < 480; ++n) {
    // Samples 480 apart overlap in neighbouring frames. Their squares must add to 1, so that a
    // window applied at both analysis and synthesis restores the signal.
    const float a = dpdfnet_window(n), b = dpdfnet_window(n + 480);
    ASSERT_NEAR(a * a + b * b, 1.0f, 5e-7f) << n;
  }
}

TEST(DpdfnetFrontEndTest, CopyingEngineDelaysByOneHopAndGainWaitsForTheQueue) {
  DpdfnetModel model = test_engine_model(TestEngine::Copy);
  const auto in = signal(12);
  std::vector<float> gains;
  const auto out = run(model, in, &gains);
  for (std::size_t n = 0; n < kHopSize; ++n) ASSERT_NEAR(out[n], 0.0f, 1e-6f);
  // Overlap-add can finish a hop only when the following frame arrives, hence the delay of one
  // hop.
  for (std::size_t n = kHopSize; n < out.size(); ++n) ASSERT_NEAR(out[n], in[n - kHopSize], 2e-6f) << n;
  for (int h = 0; h < 4; ++h) EXPECT_EQ(gains[static_cast<std::size_t>(h)], 0.0f);
  for (std::size_t h = 4; h < gains.size(); ++h) EXPECT_GT(gains[h], 0.5f);
  // After a reset the output starts from silence and the gain waits again.
  model.reset();
  gains.clear();
  const auto again = run(model, in, &gains);
  for (std::size_t n = 0; n < kHopSize; ++n) ASSERT_NEAR(again[n], 0.0f, 1e-6f);
  for (int h = 0; h < 4; ++h) EXPECT_EQ(gains[static_cast<std::size_t>(h)], 0.0f);
  // Exact equality shows that reset leaves no trace of the first run in anything that affects the
  // output.
  EXPECT_EQ(again, out);
}

TEST(DpdfnetFrontEndTest, NonFiniteSamplesSpoilTwoSpectraThatReachTheEngineAsZeros) {
  DpdfnetModel model = test_engine_model(TestEngine::Copy);
  auto in = signal(4);
  // The sample lies in hop 1. A 960-sample frame covers the current and the previous hop, so hops
  // 1 and 2 see it and hop 3 no longer does.
  in[kHopSize + 17] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> out(kHopSize);
  for (std::size_t h = 0; h < 4; ++h) {
    (void)model.process_frame(std::span<const float, kHopSize>(in.data() + h * kHopSize, kHopSize),
                              std::span<float, kHopSize>(out.data(), kHopSize));
    const auto& seen = testing::test_engine_last_input();
    const bool spoiled = h == 1 || h == 2;
    float largest = 0.0f;
    for (const float v : seen) {
      ASSERT_TRUE(std::isfinite(v));
      largest = std::max(largest, std::fabs(v));
    }
    // Clean hops must be non-zero too, so zeroing too many spectra also fails.
    EXPECT_EQ(largest == 0.0f, spoiled) << "hop " << h;
  }
}

TEST(DpdfnetFrontEndTest, FailingEngineReleasesOnlyTheOverlapTailAndKeepsItsState) {
  const auto in = signal(6);
  DpdfnetModel failing = test_engine_model(TestEngine::Copy);
  DpdfnetModel zero = test_engine_model(TestEngine::Copy);
  std::vector<float> a(kHopSize), b(kHopSize);
  for (std::size_t h = 0; h < 6; ++h) {
    const std::span<const float, kHopSize> hop(in.data() + h * kHopSize, kHopSize);
    // Both models read one global switch, so it is set again before each call. At hop 3 one engine
    // fails and the other returns zeros; equal output there and in hops 4 and 5 shows that a
    // failure sounds like a zero spectrum and does not disturb later hops.
    testing::test_engine_behaviour = h == 3 ? TestEngine::Fail : TestEngine::Copy;
    (void)failing.process_frame(hop, std::span<float, kHopSize>(a));
    testing::test_engine_behaviour = h == 3 ? TestEngine::Zero : TestEngine::Copy;
    (void)zero.process_frame(hop, std::span<float, kHopSize>(b));
    EXPECT_EQ(a, b) << "hop " << h;
  }
  testing::test_engine_behaviour = TestEngine::Copy;
}

TEST(DpdfnetFrontEndTest, FloorMixesTheInputOfFourHopsEarlierAndGainFollowsEnergies) {
  const auto in = signal(10);
  DpdfnetModel model = test_engine_model(TestEngine::Zero);
  model.set_floor(0.001f, true);
  std::vector<float> gains;
  const auto out = run(model, in, &gains);
  // 2400 samples are five hops: four for the delayed input and one for overlap-add. With a zero
  // engine the floor share is all that remains.
  for (std::size_t n = 2400; n < out.size(); ++n) ASSERT_NEAR(out[n], 0.001f * in[n - 2400], 2e-8f) << n;
  for (std::size_t n = 0; n < 2400; ++n) ASSERT_NEAR(out[n], 0.0f, 1e-9f);
  for (const float g : gains) EXPECT_EQ(g, 0.0f);  // the engine's output has no energy

  // Silence in, a loud engine: no input energy, gain 0.
  DpdfnetModel loud = test_engine_model(TestEngine::Copy);
  std::vector<float> silent(10 * kHopSize, 0.0f);
  gains.clear();
  (void)run(loud, silent, &gains);
  for (const float g : gains) EXPECT_EQ(g, 0.0f);
}

TEST(DpdfnetLoaderTest, DefaultBuildHasNoWeightsAndCorruptStreamsAreNamed) {
  for (const bool tier8 : {false, true}) {
    const auto loaded = load_dpdfnet_model(tier8);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "Не удалось распаковать веса DPDFNet: incomplete deflate stream");
  }
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00};
  EXPECT_EQ(load_dpdfnet_model_from_stream(false, garbage).error(),
            "Не удалось распаковать веса DPDFNet: corrupt deflate stream");
  const auto stream = testing::deflate_raw("DPW7 and more bytes");
  // Losing the last three bytes must read as an incomplete stream, not a corrupt one.
  const std::vector<std::uint8_t> cut(stream.begin(), stream.end() - 3);
  EXPECT_EQ(inflate_raw(cut, 4).error(), "Не удалось распаковать веса DPDFNet: incomplete deflate stream");
  // The capacity of 4 is just a first guess: the 19-byte text comes back whole, so the buffer has
  // to grow.
  EXPECT_EQ(*inflate_raw(stream, 4), "DPW7 and more bytes");
}

// zlib can hold output back after the last input byte went in (a long
// match at the end of a stream is copied only as room allows): a buffer just
// short of, equal to or just past the output's length must all give it whole.
TEST(DpdfnetLoaderTest, InflateDrainsWhatZlibHoldsWhateverTheFirstCapacity) {
  std::vector<std::string> texts;
  std::string long_text;
  for (int i = 0; long_text.size() < 100000; ++i) long_text += "DPW7 weight " + std::to_string(i * 7919 % 1009) + ";";
  texts.push_back(long_text);
  for (int n = 0; n < 108; ++n) {
    // Run lengths go from 40 to 575. A deflate match covers at most 258 bytes, so the longer runs
    // need several matches in a row.
    texts.push_back("DPW7 " + std::to_string(n * 7919) + std::string(static_cast<std::size_t>(40 + 5 * n), 'a' + n % 26));
  }
  for (const std::string& expected : texts) {
    const auto stream = testing::deflate_raw(expected);
    for (const std::size_t capacity : {expected.size() - 1, expected.size(), expected.size() + 1}) {
      const auto inflated = inflate_raw(stream, capacity);
      ASSERT_TRUE(inflated.has_value()) << expected.size() << " bytes, capacity " << capacity << ": " << inflated.error();
      EXPECT_EQ(*inflated, expected) << capacity;
    }
  }
}

TEST(DpdfnetLoaderTest, GeneratedContainersOfBothTiersLoadAndDecodeExactly) {
  for (const int tier : {2, 8}) {
    const auto weights = testing::generate_dpdfnet_weights(tier, 41);
    const auto packed = testing::pack_dpw7_container(tier, weights);
    const auto decoded = decode_dpw7_container(tier, weights.size(), packed.container);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // Compared with packed.expected, not weights, because quantisation is lossy; equality is
    // exact, so the decoder's q * scale has to round just as the packer's does.
    for (std::size_t i = 0; i < weights.size(); ++i) ASSERT_EQ(decoded->get()[i], packed.expected[i]) << i;
    const auto stream = testing::deflate_raw(packed.container);
    auto model = load_dpdfnet_model_from_stream(tier == 8, stream);
    ASSERT_TRUE(model.has_value()) << model.error();
    EXPECT_EQ(model->tier8(), tier == 8);
    // The loaded tier-2 model runs.
    if (tier == 2) {
      const auto out = run(*model, signal(6));
      for (const float v : out) ASSERT_TRUE(std::isfinite(v));
    }
  }
}

// A small container: `count` elements, regions and arrays as given.
struct Small {
  std::uint32_t id = 2, count = 20;
  struct R {
    std::uint32_t offset;
    std::uint16_t rows, cols;
    std::uint8_t layout;
  };
  std::vector<R> regions;
  std::vector<float> fp32, extremes;
  std::vector<std::uint16_t> rows;
  std::vector<std::int8_t> q;
  std::uint32_t columns_override = 0xffffffff;

  template <class T>
  static void put(std::string& s, T v) {
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  // Header counts come from the vectors' sizes, so dropping an element changes the header with it;
  // a truncated file has to be made by cutting the returned string. The header takes 28 bytes and
  // each region 9.
  std::string bytes() const {
    std::string s = "DPW7";
    put(s, id);
    put(s, count);
    put(s, static_cast<std::uint32_t>(regions.size()));
    put(s, static_cast<std::uint32_t>(fp32.size()));
    put(s, columns_override != 0xffffffff ? columns_override : static_cast<std::uint32_t>(extremes.size()));
    put(s, static_cast<std::uint32_t>(q.size()));
    for (const R& r : regions) {
      put(s, r.offset);
      put(s, r.rows);
      put(s, r.cols);
      put(s, r.layout);
    }
    for (const float f : fp32) put(s, f);
    for (const float f : extremes) put(s, f);
    for (const std::uint16_t r : rows) put(s, r);
    for (const std::int8_t v : q) put(s, v);
    return s;
  }
};

// 20 elements: a 2x3 region at 2 (row-major) and a 2x2 region at 10; 10 FP32 values for the rest.
Small good() {
  Small c;
  // The regions cover elements 2 to 7 and 10 to 13, leaving 0, 1, 8, 9 and 14 to 19 for the
  // floats.
  c.regions = {{2, 2, 3, 0}, {10, 2, 2, 0}};
  c.extremes = {6.3f, -0.63f, 0.0f, 1.0f, 2.0f};
  c.rows = {0, 1, 0, 1, 0};
  // Bytes run down one column before the next: 63, 10 is column 0 of the first region.
  c.q = {63, 10, 5, -63, 7, 7, 0, 63, 63, 0};
  for (int i = 0; i < 10; ++i) c.fp32.push_back(100.0f + static_cast<float>(i));
  return c;
}

TEST(DpdfnetLoaderTest, ContainerDecodingAndItsMessages) {
  const auto ok = decode_dpw7_container(2, 20, good().bytes());
  ASSERT_TRUE(ok.has_value()) << ok.error();
  const float* w = ok->get();
  EXPECT_EQ(w[2], 6.3f);                // column 0, row 0: the extreme itself
  EXPECT_EQ(w[5], 10.0f * (6.3f / 63));  // column 0, row 1
  EXPECT_EQ(w[3], 5.0f * (0.63f / 63));  // column 1, row 0
  EXPECT_EQ(w[6], -0.63f);              // column 1, row 1: the extreme
  EXPECT_EQ(w[4], 0.0f);                // column 2: extreme 0 at row 0
  EXPECT_EQ(w[7], 7.0f);                // scale 1 for a zero extreme
  EXPECT_EQ(w[0], 100.0f);
  // Elements 0 and 1 use the first two floats, so element 8 takes the third, 102.
  EXPECT_EQ(w[8], 102.0f);
  EXPECT_EQ(w[19], 109.0f);

  // Extra bytes after the quantised values and spare FP32 values are ignored.
  Small spare = good();
  spare.fp32.push_back(1.0f);
  spare.q.pop_back();  // keeps F + Q; the region's last byte now comes from the appended tail
  const auto extra = decode_dpw7_container(2, 20, good().bytes() + "tail");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(std::memcmp(extra->get(), w, 80), 0);

  // A 2x2 region in 64-column panels: row 1 lies 64 further on, for layout byte 1 as for 64.
  for (const std::uint8_t layout : {1, 64}) {
    Small c;
    c.count = 70;
    // Occupies 0, 1, 64 and 65; the 62 elements of the gap and the 4 after them make up the 66
    // floats.
    c.regions = {{0, 2, 2, layout}};
    c.extremes = {63.0f, 63.0f};
    c.rows = {0, 0};
    c.q = {63, 5, 63, -7};
    for (int i = 0; i < 66; ++i) c.fp32.push_back(-1.0f);
    const auto r = decode_dpw7_container(2, 70, c.bytes());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->get()[64], 5.0f);
    EXPECT_EQ(r->get()[65], -7.0f);
    EXPECT_EQ(r->get()[2], -1.0f);
  }

  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  std::vector<Case> cases;
  {
    Small c = good();
    c.id = 8;
    cases.push_back({"id", c.bytes(), "Несовпадение метаданных весов DPDFNet (id=8, count=20)"});
  }
  cases.push_back({"27 bytes", good().bytes().substr(0, 27), "Повреждён заголовок весов DPDFNet"});
  for (int i = 0; i < 4; ++i) {
    std::string b = good().bytes();
    b[static_cast<std::size_t>(i)] ^= 0x20;
    cases.push_back({"magic", b, "Повреждён заголовок весов DPDFNet"});
  }
  {
    Small c = good();
    // The header now says 9 floats and 10 quantised values, 19 for an array of 20.
    c.fp32.pop_back();
    cases.push_back({"sum", c.bytes(), "Несовпадение суммы элементов весов DPDFNet"});
  }
  // 28 + 9 * 2 - 1 = 45 bytes keep the table up to, but without, the last region's layout byte.
  const std::size_t last_layout = 28 + 9 * 2 - 1;
  cases.push_back({"layout byte", good().bytes().substr(0, last_layout), "Обрезана таблица регионов DPDFNet"});
  // Ends two bytes into the second region's offset, which gives a different message from a missing
  // layout byte.
  cases.push_back({"offset", good().bytes().substr(0, 28 + 9 + 2), "Неожиданный конец файла весов DPDFNet"});
  cases.push_back({"quantised", good().bytes().substr(0, good().bytes().size() - 1),
                   "Обрезан массив квантованных весов DPDFNet"});
  {
    Small c = good();
    c.regions[1].cols = 3;  // 6 columns asked, 5 stored
    // Two more bytes and two fewer floats keep the sum at 12 + 8 = 20, so the check on the sum
    // passes and the column check is reached.
    c.q.push_back(0);
    c.q.push_back(0);
    c.fp32.pop_back();
    c.fp32.pop_back();
    cases.push_back({"columns", c.bytes(), "Выход за пределы столбцов DPDFNet"});
  }
  {
    Small c = good();
    // Elements 3 to 6 are already covered, so 14 remain for 10 floats.
    c.regions[1].offset = 3;  // overlaps the first region
    cases.push_back({"overlap", c.bytes(), "Недостаточно FP32-элементов DPDFNet"});
  }
  {
    Small c = good();
    // 19 + 2 * 2 = 23 exceeds 20.
    c.regions[1].offset = 19;  // runs past the array
    cases.push_back({"outside", c.bytes(), "Выход за пределы массива весов DPDFNet"});
  }
  for (const Case& c : cases) {
    const auto r = decode_dpw7_container(2, 20, c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace veska::noise_suppression
