/*
 * Checks the four-tap image scaler on single rows, output sizes and whole RGBA frames. Weights are
 * fixed point with 1024 as 1.0, and a tap at column g reads source columns g - 1 to g + 2, clamped
 * to the row. The row pass writes three bytes a pixel into a RowCache slot, whose size must be set
 * beforehand; a frame then blends four such rows vertically. Expected values are worked by hand or
 * recomputed in 64-bit integers, so the scaler has to match them to the byte.
 */
#include "veska/media/screen/scale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace veska::media::screen {
namespace {

// A one-row frame of the given RGB pixels (alpha 7, which must not leak).
std::vector<std::uint8_t> row_of(const std::vector<std::array<std::uint8_t, 3>>& pixels, std::uint32_t rows = 1) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (const auto& p : pixels) out.insert(out.end(), {p[0], p[1], p[2], 7});
  }
  return out;
}

// Slots hold packed RGB without alpha, so the stride here is 3 while the source frames use 4. The
// slot must be the one the row pass returned for the wanted row.
std::array<std::uint8_t, 3> pixel(const RowCache& cache, std::size_t slot, std::size_t column) {
  const auto& s = cache.slots[slot];
  return {s[3 * column], s[3 * column + 1], s[3 * column + 2]};
}

TEST(ScaleCapturedRow, TapSets) {
  const auto frame = row_of({{10, 20, 30}, {40, 50, 60}, {255, 0, 128}, {0, 255, 1}});
  struct Case {
    const char* name;
    ColumnTap tap;
    std::array<std::uint8_t, 3> expected;
  };
  // Each result is (sum + 512) >> 10, clamped to a byte. In the overshoot case blue is -64 * 60 +
  // 1152 * 128 - 64 * 1 = 143552, which gives 140; red comes to 284 and is cut to 255, and green
  // is negative and becomes 0.
  const Case cases[] = {
      {"identity copies column g", {2, {0, 1024, 0, 0}}, {255, 0, 128}},
      {"column 0's first tap is column 0", {0, {1024, 0, 0, 0}}, {10, 20, 30}},
      {"the last column repeats past the edge", {3, {0, 0, 1024, 0}}, {0, 255, 1}},
      {"two past the edge", {2, {0, 0, 0, 1024}}, {0, 255, 1}},
      {"overshoot clamps to 0 and 255", {2, {-64, 1152, -64, 0}}, {255, 0, 140}},
      {"halves round to nearest", {0, {0, 512, 512, 0}}, {25, 35, 45}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowCache cache;
    // One output pixel, so a slot needs room for three bytes.
    cache.reset(1);
    const ColumnTap taps[] = {c.tap};
    const auto slot = scale_captured_row(frame, 4, taps, cache, 0);
    EXPECT_EQ(pixel(cache, slot, 0), c.expected);
  }
  // Overshoot below zero.
  RowCache cache;
  cache.reset(1);
  // Here the negative weight falls on the tap's own column: green is -64 * 50 + 1152 * 0, below
  // zero, and must become 0 rather than wrap round to a large byte.
  const ColumnTap under[] = {{1, {0, -64, 1152, 0}}};
  EXPECT_EQ(pixel(cache, scale_captured_row(frame, 4, under, cache, 0), 0), (std::array<std::uint8_t, 3>{255, 0, 140}));
}

// Random rows and taps (overshooting ones, and weights too large for the
// vector path) against the formula itself, over whole rows so that every
// path of the pass (two pixels at a time, the edges, the last pixel) runs.
TEST(ScaleCapturedRow, EveryPathComputesTheFormula) {
  // A fixed seed makes a failure repeatable. The arithmetic wraps modulo 2^32, and the bytes below
  // take the top eight bits because the low bits of such a generator repeat after short periods.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525U + 1013904223U; };
  const std::uint32_t width = 37;
  std::vector<std::uint8_t> frame(width * 4 * 2);
  for (auto& byte : frame) byte = static_cast<std::uint8_t>(next() >> 24);
  for (const std::int32_t scale : {300, 40000}) {
    std::vector<ColumnTap> taps(29);
    for (auto& tap : taps) {
      tap.column = next() % width;
      // Gives weights from -scale to scale - 1. They need not add up to 1024, so many sums leave
      // the byte range and the clamp is exercised at both ends.
      for (auto& w : tap.weights) w = static_cast<std::int32_t>(next() % (2 * scale)) - scale;
    }
    // Slack is the spare bytes behind the last pixel of a slot. With 0 the slot ends exactly at
    // the last pixel, so a pass that stores more than three bytes at a time has to finish
    // differently than with 2.
    for (const std::size_t slack : {0, 2}) {
      SCOPED_TRACE(::testing::Message() << "weights within " << scale << ", slack " << slack);
      RowCache cache;
      for (auto& slot : cache.slots) slot.assign(taps.size() * 3 + slack, 0);
      const auto slot = scale_captured_row(frame, width, taps, cache, 1);
      for (std::size_t j = 0; j < taps.size(); ++j) {
        const std::uint32_t g = taps[j].column;
        // The second row is the one scaled, so a wrong row offset would show. Columns are clamped
        // inside that row: with g = 36 and width 37 the four are 35, 36, 36, 36.
        const std::uint32_t columns[4] = {g == 0 ? 0 : g - 1, g, std::min(g + 1, width - 1), std::min(g + 2, width - 1)};
        for (std::size_t c = 0; c < 3; ++c) {
          std::int64_t sum = 512;
          for (int k = 0; k < 4; ++k) sum += std::int64_t{taps[j].weights[k]} * frame[(width + columns[k]) * 4 + c];
          ASSERT_EQ(cache.slots[slot][3 * j + c], std::clamp<std::int64_t>(sum >> 10, 0, 255)) << j << " " << c;
        }
      }
    }
  }
}

TEST(ScaleCapturedRow, RowsAreComputedOncePerSlot) {
  auto frame = row_of({{1, 2, 3}, {4, 5, 6}}, 8);
  // A row is two pixels of four bytes, so index y * 8 is the red of its first pixel. Red 100 + y
  // then tells which source row a slot holds.
  for (std::uint32_t y = 0; y < 8; ++y) frame[y * 8] = static_cast<std::uint8_t>(100 + y);
  const ColumnTap taps[] = {{0, {0, 1024, 0, 0}}};
  RowCache cache;
  cache.reset(1);
  EXPECT_EQ(scale_captured_row(frame, 2, taps, cache, 1), 1U);
  frame[1 * 8] = 0;  // a recomputation would see this
  EXPECT_EQ(scale_captured_row(frame, 2, taps, cache, 1), 1U);
  EXPECT_EQ(pixel(cache, 1, 0)[0], 101) << "asked twice, computed once";
  EXPECT_EQ(scale_captured_row(frame, 2, taps, cache, 5), 1U) << "row y + 4 takes the slot of row y";
  EXPECT_EQ(pixel(cache, 1, 0)[0], 105);
  // The frame has rows 0 to 7, so 8 is the first one past the end. The death checks run the call
  // in a child process and leave this cache as it was.
  EXPECT_DEATH((void)scale_captured_row(frame, 2, taps, cache, 8), "row outside the frame");
  // Width 2 allows tap columns 0 and 1. Row 2 has not been asked for before, so no stored row can
  // answer the call.
  const ColumnTap beyond[] = {{2, {0, 1024, 0, 0}}};
  EXPECT_DEATH((void)scale_captured_row(frame, 2, beyond, cache, 2), "tap column beyond the width");
}

TEST(ScaleCapturedFrame, SizesForTheShareModes) {
  struct Case {
    std::uint32_t width, height, mode;
    std::uint32_t out_width, out_height;
  };
  // Frames are never enlarged, and both sides go down to even numbers of at least 2. For 1920 x
  // 1080 at 480 the width is the even number below 480 * 16 / 9 = 853.3, which is 852, and 1080 *
  // 852 / 1920 = 479.25 goes down to 478. At 8192 x 2 the height would round to 0 and is held at
  // 2.
  const Case cases[] = {
      {1920, 1080, 720, 1280, 720}, {1280, 1024, 720, 900, 720}, {1000, 500, 1080, 1000, 500},
      {1001, 501, 1080, 1000, 500}, {3, 3, 360, 2, 2},           {3840, 2160, 1080, 1920, 1080},
      {1920, 1080, 480, 852, 478},  {2560, 1600, 360, 576, 360}, {8192, 2, 360, 640, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.mode);
    EXPECT_EQ(scaled_size(c.width, c.height, c.mode), std::pair(c.out_width, c.out_height));
  }
}

TEST(ScaleCapturedFrame, RefusesBadCapturesAndKeepsFramesThatFit) {
  ScaleState state;
  // The byte count is right for 1 x 100, so the refusal is about the dimensions.
  const std::vector<std::uint8_t> tall(100 * 4, 0);
  EXPECT_EQ(scale_captured_frame(tall, 1, 100, 720, state).error(), "Некорректные размеры захваченного кадра");
  // One byte less than the 16 that 2 x 2 pixels need.
  const std::vector<std::uint8_t> short_bytes(4 * 4 - 1, 0);
  EXPECT_FALSE(scale_captured_frame(short_bytes, 2, 2, 720, state));
  EXPECT_FALSE(scale_captured_frame({}, 8193, 2, 720, state));
  const std::vector<std::uint8_t> fits(1000 * 500 * 4, 9);
  const auto kept = scale_captured_frame(fits, 1000, 500, 1080, state);
  ASSERT_TRUE(kept);
  // The result points into the caller's own bytes here, so they must outlive it.
  EXPECT_EQ(kept->rgba.data(), fits.data()) << "returned unchanged, not copied";
}

TEST(ScaleCapturedFrame, ScalesSmoothlyAndKeepsFlatColoursExact) {
  // 1001 x 501: a flat colour and a horizontal ramp.
  const std::uint32_t w = 1001, h = 501;
  std::vector<std::uint8_t> frame(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &frame[(std::size_t{y} * w + x) * 4];
      // Flat channel: as long as the weights of a tap add up to 1024, negative ones cancel out and
      // 77 comes back exactly. Alpha is 0 in the source, so the 255 checked below has to be
      // written by the scaler.
      p[0] = 77;
      p[1] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[2] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[3] = 0;
    }
  }
  ScaleState state;
  const auto scaled = scale_captured_frame(frame, w, h, 1080, state);
  ASSERT_TRUE(scaled);
  ASSERT_EQ(scaled->width, 1000U);
  ASSERT_EQ(scaled->height, 500U);
  ASSERT_EQ(scaled->rgba.size(), 1000U * 500U * 4U);
  int worst = 0;
  for (std::uint32_t y = 0; y < 500; ++y) {
    for (std::uint32_t x = 0; x < 1000; ++x) {
      const auto* p = &scaled->rgba[(std::size_t{y} * 1000 + x) * 4];
      ASSERT_EQ(p[0], 77);
      ASSERT_EQ(p[3], 255);
      // Pixel centres are mapped onto each other: output x = 0 lies at 0.5 * 1.001 - 0.5 = 0.0005
      // in the source. The source ramps were truncated to whole levels while the expected value is
      // rounded, which is one reason to allow a difference of 1.
      const double sx = std::clamp((x + 0.5) * w / 1000.0 - 0.5, 0.0, w - 1.0);
      const double sy = std::clamp((y + 0.5) * h / 500.0 - 0.5, 0.0, h - 1.0);
      worst = std::max(worst, std::abs(p[1] - static_cast<int>(std::lround(sx * 255 / (w - 1)))));
      worst = std::max(worst, std::abs(p[2] - static_cast<int>(std::lround(sy * 255 / (h - 1)))));
    }
  }
  EXPECT_LE(worst, 1) << "a ramp stays a ramp";
  // The state is reused: a second frame of the same size allocates nothing new.
  const auto* buffer = state.output.data();
  ASSERT_TRUE(scale_captured_frame(frame, w, h, 1080, state));
  EXPECT_EQ(state.output.data(), buffer);
}

// Whole frames of random pixels against the separable formula itself: the
// column taps through the row pass, then the row taps in plain integers.
TEST(ScaleCapturedFrame, FramesAreTheFormulaExactly) {
  struct Case {
    std::uint32_t width, height, mode;
  };
  // 37 x 23 fits its mode but has odd sides, so it is still resampled, to 36 x 22.
  for (const auto& c : {Case{1920, 1080, 720}, Case{1001, 601, 360}, Case{37, 23, 360}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " at " << c.mode);
    std::vector<std::uint8_t> frame(std::size_t{c.width} * c.height * 4);
    std::uint32_t seed = 99;
    for (auto& byte : frame) byte = static_cast<std::uint8_t>((seed = seed * 1664525U + 1013904223U) >> 24);
    ScaleState state;
    const auto scaled = scale_captured_frame(frame, c.width, c.height, c.mode, state);
    ASSERT_TRUE(scaled);
    const auto [w, h] = scaled_size(c.width, c.height, c.mode);
    ASSERT_EQ(scaled->width, w);
    const auto columns = catmull_rom_taps(c.width, w);
    const auto rows = catmull_rom_taps(c.height, h);
    RowCache cache;
    cache.reset(w);
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint32_t g = rows[y].column;
      const std::uint32_t source[4] = {g == 0 ? 0 : g - 1, g, std::min(g + 1, c.height - 1), std::min(g + 2, c.height - 1)};
      std::vector<std::vector<std::uint8_t>> lines;
      // Four consecutive rows fall into four different slots, and a row repeated at the top or
      // bottom edge is found in its slot again. The values are already rounded and clamped to
      // bytes here, so swapping the horizontal and vertical passes would change results.
      for (const auto r : source) lines.push_back(cache.slots[scale_captured_row(frame, c.width, columns, cache, r)]);
      for (std::uint32_t x = 0; x < w; ++x) {
        for (std::size_t ch = 0; ch < 3; ++ch) {
          std::int64_t sum = 512;
          for (int k = 0; k < 4; ++k) sum += std::int64_t{rows[y].weights[k]} * lines[k][3 * x + ch];
          ASSERT_EQ(scaled->rgba[(std::size_t{y} * w + x) * 4 + ch], std::clamp<std::int64_t>(sum >> 10, 0, 255))
              << x << ", " << y << " channel " << ch;
        }
        ASSERT_EQ(scaled->rgba[(std::size_t{y} * w + x) * 4 + 3], 255);
      }
    }
  }
}

}  // namespace
}  // namespace veska::media::screen
