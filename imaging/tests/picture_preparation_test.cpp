/*
 * Exercises the picture helpers of image.hpp from outside: reading sizes from encoded bytes,
 * resizing, turning upright, scanning alpha, and encoding and decoding within limits. Inputs are
 * built in memory as packed BGRA, four bytes a pixel with no row padding, so a pixel starts at (y
 * * width + x) * 4. Pictures numbered by position reveal pixels that moved, and flat ones reveal
 * colours that changed. The tests share no state, so their order does not matter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webp/encode.h>

#include "veska/imaging/image.hpp"

namespace veska::imaging {
namespace {
namespace picture_preparation_test {

using Bytes = std::vector<std::uint8_t>;

// A picture whose every pixel tells its place: blue = column, green = row.
Bitmap numbered(std::uint32_t width, std::uint32_t height) {
  // The sized vector starts as zeros, so red, which the loop does not write, stays 0. Widening to
  // size_t first keeps the product out of 32-bit arithmetic.
  Bitmap picture{width, height, Bytes(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = picture.bgra.data() + (std::size_t{y} * width + x) * 4;
      // The cast wraps at 256, so a pixel names its place uniquely only while both sides are at
      // most 256.
      pixel[0] = static_cast<std::uint8_t>(x);
      pixel[1] = static_cast<std::uint8_t>(y);
      pixel[3] = 255;
    }
  }
  return picture;
}

Bitmap flat(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> bgra) {
  Bitmap picture{width, height, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    picture.bgra.insert(picture.bgra.end(), bgra.begin(), bgra.end());
  return picture;
}

// A 1 × 1 GIF of two frames (the classic one-pixel image data, twice).
Bytes two_frame_gif() {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255};
  for (int frame = 0; frame < 2; ++frame) {
    const Bytes image = {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0};
    gif.insert(gif.end(), image.begin(), image.end());
  }
  // The trailer byte closes the GIF, so it has to follow the last frame.
  gif.push_back(0x3b);
  return gif;
}

TEST(PicturePreparation, SizesComeFromHeadersOfEachFormat) {
  // Unequal sides make a swapped width and height show up.
  const Bitmap picture = numbered(7, 5);
  const auto png = encode_png(picture.bgra, 7, 5);
  const auto jpeg = encode_jpeg(picture.bgra, 7, 5, 85);
  const auto bmp = encode_bmp24(picture.bgra, 7, 5);
  ASSERT_TRUE(png && jpeg && bmp);
  std::uint8_t* webp_out = nullptr;
  // The stride is in bytes: 7 pixels * 4 = 28. The encoder allocates the output itself and returns
  // 0 on failure.
  const std::size_t webp_size = WebPEncodeLosslessBGRA(picture.bgra.data(), 7, 5, 28, &webp_out);
  ASSERT_GT(webp_size, 0u);
  // Copied first, because the encoder's buffer belongs to the caller and must be released with
  // WebPFree.
  const Bytes webp(webp_out, webp_out + webp_size);
  WebPFree(webp_out);
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  // The expected nullopt covers damaged and unknown input. Twenty bytes of PNG hold the signature
  // (8), the chunk's length and type (8) and the width (4), but not the height. The GIF header
  // with a width of 0 must give no size at all rather than a size of 0.
  const std::pair<Bytes, Size> cases[] = {
      {*png, Size{{7, 5}}},
      {*jpeg, Size{{7, 5}}},
      {*bmp, Size{{7, 5}}},
      {webp, Size{{7, 5}}},
      {two_frame_gif(), Size{{1, 1}}},
      {Bytes(png->begin(), png->begin() + 20), std::nullopt},
      {Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 1, 0, 0}, std::nullopt},
      {Bytes{1, 2, 3, 4}, std::nullopt},
  };
  for (const auto& [bytes, size] : cases) EXPECT_EQ(read_size(bytes), size) << bytes.size();
}

TEST(PicturePreparation, BoxFilterPutsEachSourcePixelInOneTarget) {
  Bitmap row = flat(3, 1, {0, 0, 0, 255});
  row.bgra[0] = 30;
  row.bgra[4] = 90;
  row.bgra[8] = 150;
  // Each target spans 1.5 source pixels, so the middle pixel's centre lies exactly on the border
  // at 1.5. It must count once, in the second target: 30 alone, then (90 + 150) / 2 = 120. Sharing
  // it by area would give 50 and 130, and counting it twice would give 60 in the first.
  const Bitmap out = resize(row, 2, 1, ResizeFilter::Box);
  ASSERT_EQ(out.bgra.size(), 8u);
  EXPECT_EQ(out.bgra[0], 30);
  EXPECT_EQ(out.bgra[4], 120);
}

TEST(PicturePreparation, EveryFilterKeepsFlatColourAndAlphaWeighsColours) {
  for (ResizeFilter filter : {ResizeFilter::Box, ResizeFilter::Triangle, ResizeFilter::CatmullRom}) {
    // On a flat picture the result is exact only if the weights of every output pixel add up to
    // one; a sum slightly off would shift the bytes. Sides that do not divide evenly vary the
    // weights from pixel to pixel.
    const Bitmap down = resize(flat(50, 40, {10, 200, 90, 255}), 17, 13, filter);
    ASSERT_EQ(down.width, 17u);
    ASSERT_EQ(down.height, 13u);
    EXPECT_EQ(down.bgra, flat(17, 13, {10, 200, 90, 255}).bgra) << int(filter);
    EXPECT_EQ(resize(flat(3, 2, {1, 2, 3, 255}), 9, 7, filter).bgra, flat(9, 7, {1, 2, 3, 255}).bgra);

    // Invisible red beside opaque green: no red bleeds into the result.
    Bitmap halves = flat(8, 2, {0, 255, 0, 255});
    for (std::uint32_t y = 0; y < 2; ++y) {
      for (std::uint32_t x = 0; x < 4; ++x) {
        std::uint8_t* pixel = halves.bgra.data() + (y * 8 + x) * 4;
        pixel[0] = 0;
        pixel[1] = 0;
        pixel[2] = 255;
        pixel[3] = 0;
      }
    }
    // Halving the width makes the wider filters take taps from both sides of the border at column
    // 4. Averaging colours without weighting them by alpha would carry the invisible red across.
    const Bitmap mixed = resize(halves, 4, 1, filter);
    for (std::size_t i = 0; i < mixed.bgra.size(); i += 4) {
      // A fully transparent result has no visible colour, so its red byte is not checked.
      if (mixed.bgra[i + 3] != 0) {
        EXPECT_EQ(mixed.bgra[i + 2], 0) << int(filter) << " at " << i / 4;
      }
    }
  }
}

TEST(PicturePreparation, DownscalingKeepsARampInEveryChannel) {
  // A ramp rising in blue and red and falling in green: every output pixel
  // away from the edges is the ramp at its centre, for odd and even tap
  // counts alike, so no tap is weighed against its neighbour's weight.
  for (const std::uint32_t width : {149U, 150U, 97U}) {
    Bitmap ramp = flat(320, 2, {0, 0, 0, 255});
    for (std::uint32_t y = 0; y < 2; ++y) {
      for (std::uint32_t x = 0; x < 320; ++x) {
        std::uint8_t* pixel = ramp.bgra.data() + (y * 320 + x) * 4;
        // Integer division rounds down, so a source byte can be almost 1 away from the true ramp.
        // The tolerance of 1.5 below leaves room for that and for the rounding of the result.
        pixel[0] = static_cast<std::uint8_t>(x * 255 / 319);
        pixel[1] = static_cast<std::uint8_t>(255 - x * 255 / 319);
        pixel[2] = static_cast<std::uint8_t>(x * 200 / 319);
      }
    }
    const Bitmap out = resize(ramp, width, 1, ResizeFilter::Triangle);
    const double scale = 320.0 / width;
    // Three pixels at each end are left out, since near the border the filter's window can run
    // past the picture and the average no longer sits at the centre.
    for (std::uint32_t x = 3; x + 3 < width; ++x) {
      // Maps the output pixel's centre to a source column. For width 150 and x = 3: 3.5 * 2.133 -
      // 0.5 = 6.97, so blue should be near 6.97 * 255 / 319 = 5.6.
      const double at = (x + 0.5) * scale - 0.5;
      const std::uint8_t* pixel = out.bgra.data() + std::size_t{x} * 4;
      EXPECT_NEAR(pixel[0], at * 255 / 319, 1.5) << width << " at " << x;
      EXPECT_NEAR(pixel[1], 255 - at * 255 / 319, 1.5) << width << " at " << x;
      EXPECT_NEAR(pixel[2], at * 200 / 319, 1.5) << width << " at " << x;
      EXPECT_EQ(pixel[3], 255);
    }
  }
}

TEST(PicturePreparation, OrientationTurnsThePictureUpright) {
  // A 3 × 2 picture; each case names the stored (column, row) seen at the
  // upright picture's top-left and top-right corners.
  struct Case {
    Orientation orientation;
    std::uint32_t width;
    std::array<std::uint8_t, 2> top_left;
    std::array<std::uint8_t, 2> top_right;
  };
  // The two corners together differ for all eight orientations, so no turn or mirror can pass for
  // another. RightTop, for instance, is a quarter turn clockwise: the stored bottom-left (0, 1)
  // becomes the top-left and the stored (0, 0) the top-right.
  const Case cases[] = {
      {Orientation::TopLeft, 3, {0, 0}, {2, 0}},     {Orientation::TopRight, 3, {2, 0}, {0, 0}},
      {Orientation::BottomRight, 3, {2, 1}, {0, 1}}, {Orientation::BottomLeft, 3, {0, 1}, {2, 1}},
      {Orientation::LeftTop, 2, {0, 0}, {0, 1}},     {Orientation::RightTop, 2, {0, 1}, {0, 0}},
      {Orientation::RightBottom, 2, {2, 1}, {2, 0}}, {Orientation::LeftBottom, 2, {2, 0}, {2, 1}},
  };
  for (const Case& c : cases) {
    const Bitmap out = apply_orientation(numbered(3, 2), c.orientation);
    ASSERT_EQ(out.width, c.width) << int(c.orientation);
    // Turning keeps the six pixels: width 3 goes with height 2, width 2 with height 3.
    ASSERT_EQ(out.height, 6 / c.width);
    const std::uint8_t* right = out.bgra.data() + (out.width - 1) * 4;
    EXPECT_EQ((std::array<std::uint8_t, 2>{out.bgra[0], out.bgra[1]}), c.top_left) << int(c.orientation);
    EXPECT_EQ((std::array<std::uint8_t, 2>{right[0], right[1]}), c.top_right) << int(c.orientation);
  }
}

TEST(PicturePreparation, EveryPixelsAlphaIsSeenAndOnlyAlpha) {
  // Whole blocks of sixteen pixels and a remainder: a translucent pixel
  // anywhere counts, a dark colour byte never does.
  for (const std::uint32_t width : {1U, 16U, 17U, 33U}) {
    for (std::uint32_t at = 0; at < width; ++at) {
      Bitmap picture = flat(width, 1, {255, 255, 255, 255});
      // Blue and red are cleared in the very pixel under test, so a scan that looked at the wrong
      // byte of a pixel would report it.
      picture.bgra[std::size_t{at} * 4] = 0;
      picture.bgra[std::size_t{at} * 4 + 2] = 0;
      EXPECT_FALSE(has_translucent_pixel(picture.bgra)) << width << " " << at;
      // 254 is the smallest step away from opaque, so a scan that merely looked for 0 would miss
      // it.
      picture.bgra[std::size_t{at} * 4 + 3] = 254;
      EXPECT_TRUE(has_translucent_pixel(picture.bgra)) << width << " " << at;
    }
  }
}

TEST(PicturePreparation, JpegDropsAlphaAndKeepsColour) {
  Bitmap picture = flat(16, 8, {40, 120, 200, 255});
  EXPECT_FALSE(has_translucent_pixel(picture.bgra));
  // Byte 7 is the alpha of the second pixel (1 * 4 + 3). JPEG has no alpha, so that pixel must
  // come back opaque and with its colour intact.
  picture.bgra[7] = 0;
  EXPECT_TRUE(has_translucent_pixel(picture.bgra));
  const auto jpeg = encode_jpeg(picture.bgra, 16, 8, 85);
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
  const auto decoded = decode_image(*jpeg);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->format, ImageFormat::Jpeg);
  EXPECT_EQ(decoded->width, 16u);
  const Bytes& pixels = decoded->frames[0].bgra;
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    EXPECT_NEAR(pixels[i], 40, 3);
    EXPECT_NEAR(pixels[i + 2], 200, 3);
    EXPECT_EQ(pixels[i + 3], 255);
  }
  // Nine rows need 16 * 9 * 4 = 576 bytes and the buffer holds 512; the encoder must refuse
  // instead of reading past the end.
  EXPECT_FALSE(encode_jpeg(picture.bgra, 16, 9, 85).has_value());
}

TEST(PicturePreparation, JpegDecodesScaledToTheSizeAskedFor) {
  const Bitmap picture = flat(400, 300, {40, 120, 200, 255});
  const auto jpeg = encode_jpeg(picture.bgra, 400, 300, 85);
  ASSERT_TRUE(jpeg.has_value());
  // Each row holds the least width and height asked for, then the size expected. Scaling goes in
  // eighths and both sides must be covered: for 201, four eighths give only 200, so five give 250
  // x 187.5, rounded up to 188. For 399, seven eighths give 350, so the whole picture is decoded.
  const std::array<std::array<std::uint32_t, 4>, 4> cases = {{
      {0, 0, 400, 300},      // whole
      {200, 150, 200, 150},  // four eighths
      {201, 150, 250, 188},  // five eighths, rounded up
      {399, 1, 400, 300},    // nothing smaller covers it
  }};
  for (const auto& [wide, high, width, height] : cases) {
    DecodeLimits limits;
    limits.jpeg_at_least_width = wide;
    limits.jpeg_at_least_height = high;
    const auto decoded = decode_image(*jpeg, limits);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, width) << wide;
    EXPECT_EQ(decoded->height, height) << wide;
    EXPECT_EQ(decoded->frames[0].bgra.size(), std::size_t{width} * height * 4);
    EXPECT_NEAR(decoded->frames[0].bgra[0], 40, 3);
  }
}

TEST(PicturePreparation, FrameCountBoundsAnAnimation) {
  const auto all = decode_image(two_frame_gif());
  ASSERT_TRUE(all.has_value()) << all.error().message;
  EXPECT_EQ(all->frames.size(), 2u);
  DecodeLimits limits;
  // Reaching the frame limit ends the decode with the frames read so far; it is not an error.
  limits.max_frames = 1;
  const auto first = decode_image(two_frame_gif(), limits);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->frames.size(), 1u);
}

}  // namespace picture_preparation_test
}  // namespace
}  // namespace veska::imaging
