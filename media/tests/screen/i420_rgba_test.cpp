/*
 * Compares the conversions between I420 and RGBA, and from BGRX to I420, with reference results on
 * each path that available_rgba_paths or available_i420_paths reports. For decoding the reference
 * is exact_pixel; for encoding it is the integer formula written out in the test; for BGRX it is
 * the portable RGBA conversion of the same pixels. Sizes, strides and offsets are chosen to reach
 * the columns left after a path's last full step and the padding around the picture. Expected and
 * actual bytes must be equal, with no tolerance.
 */
#include "screen/i420_rgba.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace veska::media::screen {
namespace {

// Every Y, U and V together: for each U a strip whose 2 x 2 blocks take
// every V with every four consecutive luma values. Each path the processor
// can take must give what the formula gives in doubles for each of them.
TEST(I420ToRgba, EveryColourAsTheFormulaGivesIt) {
  constexpr std::uint32_t width = 2048;  // 1,024 blocks a row pair
  constexpr std::uint32_t height = 32;   // 16 row pairs: 256 V x 64 luma quads
  std::vector<std::uint8_t> luma(std::size_t{width} * height);
  // 1,024 x 16 = 16,384 chroma samples, one for each pair of 256 V values and 64 luma quads.
  std::vector<std::uint8_t> u_plane(std::size_t{width / 2} * height / 2);
  std::vector<std::uint8_t> v_plane(u_plane.size());
  std::vector<std::uint8_t> out;
  std::vector<std::int32_t> scratch;
  std::size_t mismatches = 0;
  for (int u = 0; u < 256; ++u) {
    for (std::uint32_t block = 0; block < u_plane.size(); ++block) {
      const std::uint32_t bx = block % (width / 2);
      const std::uint32_t by = block / (width / 2);
      // Block 1000, for example, gets V 15 and quad 40, so its four pixels have luma 160 to 163.
      const int v = static_cast<int>(block / 64);
      const int quad = static_cast<int>(block % 64);
      u_plane[block] = static_cast<std::uint8_t>(u);
      v_plane[block] = static_cast<std::uint8_t>(v);
      for (int k = 0; k < 4; ++k) {
        // k / 2 picks the row and k % 2 the column inside the block.
        luma[std::size_t{2 * by + k / 2} * width + 2 * bx + k % 2] = static_cast<std::uint8_t>(4 * quad + k);
      }
    }
    // Only pointers are kept, so the three planes must not be resized while the picture is in use.
    // U and V share the second stride.
    const I420Picture picture{{luma.data(), u_plane.data(), v_plane.data()},
                              {static_cast<int>(width), static_cast<int>(width / 2)}, width, height};
    for (const RgbaPath path : available_rgba_paths()) {
      i420_to_rgba(picture, out, scratch, path);
      ASSERT_EQ(out.size(), std::size_t{width} * height * 4);
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::size_t block = std::size_t{y / 2} * (width / 2) + x / 2;
          const std::uint32_t expected = exact_pixel(luma[std::size_t{y} * width + x], u, v_plane[block]);
          // Copied with memcpy because the output is a plain byte array; the four bytes are
          // compared as one number in the machine's own byte order.
          std::uint32_t got = 0;
          std::memcpy(&got, out.data() + (std::size_t{y} * width + x) * 4, 4);
          // All mismatches are counted, but only the first five are printed, as one wrong path
          // could otherwise fill the log with millions of lines.
          if (got != expected && ++mismatches <= 5) {
            ADD_FAILURE() << "path " << int(path) << ", Y " << int(luma[std::size_t{y} * width + x]) << " U " << u
                          << " V " << int(v_plane[block]) << ": " << std::hex << got << " instead of " << expected;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

// Widths that leave pixels past the last full step (of sixteen or of
// thirty-two), odd heights and padded strides, by every path.
TEST(I420ToRgba, EdgesAndStrides) {
  // 22 leaves 6 pixels after a step of sixteen, 33 leaves 1 and 79 leaves 15 after either step.
  // Sizes 1 x 1 and 2 x 2 never reach a full step.
  for (const auto& [width, height] :
       {std::pair{22U, 3U}, std::pair{2U, 2U}, std::pair{1U, 1U}, std::pair{33U, 17U}, std::pair{79U, 5U}}) {
    for (const RgbaPath path : available_rgba_paths()) {
      SCOPED_TRACE(::testing::Message() << width << " x " << height << ", path " << int(path));
      const int luma_stride = static_cast<int>(width) + 7;
      // Odd sizes round up: 33 columns need 17 chroma samples, the last of them serving a single
      // column. The two strides get different padding, so swapping them shows.
      const int chroma_stride = static_cast<int>((width + 1) / 2) + 5;
      std::vector<std::uint8_t> luma(static_cast<std::size_t>(luma_stride) * height);
      std::vector<std::uint8_t> u(static_cast<std::size_t>(chroma_stride) * ((height + 1) / 2));
      std::vector<std::uint8_t> v(u.size());
      // The pattern fills the padding too, so a row start computed from the width instead of the
      // stride reads other values. The odd factor makes neighbours differ.
      for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<std::uint8_t>(i * 37 + 5);
      for (std::size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<std::uint8_t>(i * 53 + 1);
        v[i] = static_cast<std::uint8_t>(i * 29 + 200);
      }
      std::vector<std::uint8_t> out;
      std::vector<std::int32_t> scratch;
      i420_to_rgba({{luma.data(), u.data(), v.data()}, {luma_stride, chroma_stride}, width, height}, out, scratch,
                   path);
      ASSERT_EQ(out.size(), std::size_t{width} * height * 4);
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::size_t c = std::size_t{y / 2} * chroma_stride + x / 2;
          std::uint32_t got = 0;
          std::memcpy(&got, out.data() + (std::size_t{y} * width + x) * 4, 4);
          EXPECT_EQ(got, exact_pixel(luma[std::size_t{y} * luma_stride + x], u[c], v[c])) << x << ", " << y;
        }
      }
    }
  }
}

// The sender's conversion against its integer formula by every path, on
// pixels of every kind, with widths that leave columns past the last full
// step of each path (sixteen or thirty-two pixels).
TEST(RgbaToI420, TheFormulasBytes) {
  // 18 leaves 2 pixels after sixteen, 94 leaves 30 after two steps of thirty-two, and 64 and 32
  // leave none. Both dimensions stay even because each chroma sample is made from a whole 2 x 2
  // block.
  for (const auto& [width, height] : {std::pair{64U, 6U}, std::pair{18U, 4U}, std::pair{2U, 2U}, std::pair{1282U, 8U},
                                      std::pair{94U, 2U}, std::pair{32U, 4U}}) {
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    std::uint32_t state = 12345;
    for (auto& byte : rgba) {
      // A fixed seed gives the same bytes in every run, so a failure can be repeated. The high
      // bits are used because the low ones of such a generator repeat after a short period.
      state = state * 1103515245 + 12345;
      byte = static_cast<std::uint8_t>(state >> 23);
    }
    // Extremes too: white, black and full primaries.
    for (std::size_t i = 0; i < std::min<std::size_t>(rgba.size(), 64); ++i) rgba[i] = (i / 4) % 2 == 0 ? 255 : 0;
    // Four pixels each with only red, only green, only blue and only the fourth byte at 255; the
    // last group must come out as black.
    for (std::size_t i = 64; i < std::min<std::size_t>(rgba.size(), 128); ++i) rgba[i] = i % 4 == (i / 16) % 4 ? 255 : 0;
    const auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return int{rgba[(std::size_t{y} * width + x) * 4 + c]}; };
    for (const I420Path path : available_i420_paths()) {
      SCOPED_TRACE(::testing::Message() << width << " x " << height << ", path " << int(path));
      std::vector<std::uint8_t> out(std::size_t{width} * height * 3 / 2);
      rgba_to_i420(rgba, width, height, out, path);
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          // No rounding is added before the shift. White gives 220 x 255 = 56,100, shifted 219, so
          // Y is 235; black gives 16.
          const int expected = ((66 * at(x, y, 0) + 129 * at(x, y, 1) + 25 * at(x, y, 2)) >> 8) + 16;
          ASSERT_EQ(out[std::size_t{y} * width + x], expected) << "Y at " << x << ", " << y;
        }
      }
      const std::uint8_t* u = out.data() + std::size_t{width} * height;
      // The U plane has a quarter of the luma samples, and V follows it directly.
      const std::uint8_t* v = u + std::size_t{width} * height / 4;
      for (std::uint32_t y = 0; y < height / 2; ++y) {
        for (std::uint32_t x = 0; x < width / 2; ++x) {
          int mean[3];
          for (int c = 0; c < 3; ++c) {
            // Each channel is averaged before the formula is applied, and the 2 rounds to nearest:
            // a sum of 2 gives 1, not 0.
            mean[c] =
                (at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) + at(2 * x + 1, 2 * y + 1, c) + 2) >> 2;
          }
          const std::size_t i = std::size_t{y} * (width / 2) + x;
          // The sum can be negative, and the shift rounds down where a division would round
          // towards zero. Pure red gives -9,690, shifted -38, so U is 90; dividing would give 91.
          ASSERT_EQ(u[i], ((-38 * mean[0] - 74 * mean[1] + 112 * mean[2]) >> 8) + 128) << "U at " << x << ", " << y;
          ASSERT_EQ(v[i], ((112 * mean[0] - 94 * mean[1] - 18 * mean[2]) >> 8) + 128) << "V at " << x << ", " << y;
        }
      }
    }
  }
}

// The captured rows as X gives them (padded, the fourth byte anything),
// converted into an area of a larger picture, give the RGBA conversion's
// bytes there and leave the rest alone.
TEST(BgrxToI420, TheRgbaConversionsBytesInPlace) {
  for (const auto& [width, height] : {std::pair{64U, 6U}, std::pair{2U, 2U}, std::pair{94U, 4U}, std::pair{1282U, 2U}}) {
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    std::uint32_t state = 777;
    for (auto& byte : rgba) {
      state = state * 1103515245 + 12345;
      byte = static_cast<std::uint8_t>(state >> 23);
    }
    const std::uint32_t pitch = width * 4 + 12;
    // The 12 bytes after each row keep the value 0xAB, so a conversion that ignored the pitch
    // would take them for pixels.
    std::vector<std::uint8_t> bgrx(std::size_t{pitch} * height, 0xAB);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* from = &rgba[(std::size_t{y} * width + x) * 4];
        std::uint8_t* to = &bgrx[std::size_t{y} * pitch + std::size_t{x} * 4];
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        // The fourth byte changes from pixel to pixel, so any influence it had on the result would
        // show.
        to[3] = static_cast<std::uint8_t>(x * 37 + y);
      }
    }
    std::vector<std::uint8_t> expected(std::size_t{width} * height * 3 / 2);
    // The portable path serves as the reference here; the test above holds it to the formula.
    rgba_to_i420(rgba, width, height, expected, I420Path::Portable);
    // The area at (4, 2) of a picture 6 wider and 4 higher.
    const std::uint32_t big_width = width + 6, big_height = height + 4;
    for (const I420Path path : available_i420_paths()) {
      SCOPED_TRACE(::testing::Message() << width << " x " << height << ", path " << int(path));
      // Filled with one value, so any write outside the target area is found.
      std::vector<std::uint8_t> big(std::size_t{big_width} * big_height * 3 / 2, 0x5C);
      // The offsets are even because the chroma planes have half the resolution: (4, 2) in luma is
      // (2, 1) there.
      bgrx_to_i420(bgrx.data(), pitch, width, height, i420_area(big, big_width, big_height, 4, 2), path);
      // U begins after the luma samples and V a quarter of that number later, hence the factor 5 /
      // 4.
      const std::uint8_t* planes[3] = {big.data(), big.data() + std::size_t{big_width} * big_height,
                                       big.data() + std::size_t{big_width} * big_height * 5 / 4};
      const std::uint8_t* wanted[3] = {expected.data(), expected.data() + std::size_t{width} * height,
                                       expected.data() + std::size_t{width} * height * 5 / 4};
      for (int plane = 0; plane < 3; ++plane) {
        const std::uint32_t scale = plane == 0 ? 1 : 2;
        const std::uint32_t w = big_width / scale, h = big_height / scale;
        for (std::uint32_t y = 0; y < h; ++y) {
          for (std::uint32_t x = 0; x < w; ++x) {
            // Position and size are both halved for chroma: at width 64 the luma area covers
            // columns 4 to 67 and the chroma area 2 to 33.
            const bool inside = x >= 4 / scale && x < (4 + width) / scale && y >= 2 / scale && y < (2 + height) / scale;
            // The subtractions are unsigned and would wrap left of or above the area, but they are
            // evaluated only when inside is true.
            const int want = inside ? wanted[plane][std::size_t{y - 2 / scale} * (width / scale) + (x - 4 / scale)] : 0x5C;
            ASSERT_EQ(planes[plane][std::size_t{y} * w + x], want) << "plane " << plane << " at " << x << ", " << y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace veska::media::screen
