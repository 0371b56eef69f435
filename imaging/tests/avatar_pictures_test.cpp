/*
 * Checks crop_avatar and profile_backdrop from the outside: bitmaps are built in memory, turned
 * into JPEGs and decoded again to look at the pixels. JPEG is lossy, so colours are compared
 * within a small tolerance, except in the test that compares encoded bytes. Most sources have a
 * single colour, because resampling and blurring leave such a picture as it is and the expected
 * result can then be calculated.
 */
#include "veska/imaging/avatar_pictures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

namespace veska::imaging {
namespace {
namespace avatar_pictures_test {

using Bytes = std::vector<std::uint8_t>;

// The colour is in the order blue, green, red, alpha. Widening to size_t comes before the
// multiplication, so the pixel count is not cut to 32 bits.
Bitmap flat(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> bgra) {
  Bitmap picture{width, height, {}};
  picture.bgra.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    picture.bgra.insert(picture.bgra.end(), bgra.begin(), bgra.end());
  return picture;
}

// ASSERT macros need a function returning void, so a failed decode is recorded and an empty bitmap
// returned. The callers' size checks then fail as well.
Bitmap decoded(const Bytes& jpeg) {
  auto image = decode_image(jpeg);
  EXPECT_TRUE(image.has_value());
  if (!image) return {};
  EXPECT_EQ(image->format, ImageFormat::Jpeg);
  return {image->width, image->height, std::move(image->frames.at(0).bgra)};
}

// The largest difference of any pixel from one colour (BGR).
int farthest_from(const Bitmap& picture, std::array<int, 3> bgr) {
  // An empty picture also gives 0, so this result means something only beside a check of the size.
  // Alpha is not compared.
  int farthest = 0;
  for (std::size_t i = 0; i < picture.bgra.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) farthest = std::max(farthest, std::abs(picture.bgra[i + c] - bgr[c]));
  }
  return farthest;
}

TEST(CropAvatar, CutsTheSquareAndMakesA512JpegOfIt) {
  // A 1000 × 600 black picture whose opening square is white: the avatar is
  // the white square alone, whichever pixel was wrongly taken shows.
  Bitmap framed = flat(1000, 600, {0, 0, 0, 255});
  // The square is centred: (1000 - 462) / 2 = 269 and (600 - 462) / 2 = 69. A crop that is off by
  // one pixel would take in a black row or column.
  for (std::uint32_t y = 69; y < 69 + 462; ++y) {
    std::memset(framed.bgra.data() + (std::size_t{y} * 1000 + 269) * 4, 255, std::size_t{462} * 4);
  }
  struct Case {
    const char* name;
    Bitmap source;
    std::uint32_t x, y, side;
    std::array<int, 3> bgr;  // every pixel of the avatar
    int tolerance;
  };
  // At alpha 0 the source colour must vanish completely, leaving {33, 24, 22}. In the half
  // transparent case green is (10 × 128 + 24 × 127 + 127) / 255 = 17.
  const Case cases[] = {
      {"the opening square of 1000 x 600", framed, 269, 69, 462, {255, 255, 255}, 3},
      {"a single pixel, enlarged", flat(1, 1, {20, 40, 200, 255}), 0, 0, 1, {20, 40, 200}, 3},
      {"transparent: the card colour", flat(8, 8, {250, 10, 10, 0}), 0, 0, 8, {33, 24, 22}, 2},
      // (250 × 128 + 33 × 127 + 127) / 255 = 142, and so on.
      {"half transparent over the card colour", flat(4, 4, {250, 10, 10, 128}), 0, 0, 4, {142, 17, 16}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto jpeg = crop_avatar(c.source, c.x, c.y, c.side);
    // The result is dereferenced next, so a failure has to end the test here.
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    const Bitmap avatar = decoded(*jpeg);
    EXPECT_EQ(avatar.width, 512u);
    EXPECT_EQ(avatar.height, 512u);
    EXPECT_LE(farthest_from(avatar, c.bgr), c.tolerance);
  }
}

// A square of 512 is encoded as it is, pixel for pixel.
TEST(CropAvatar, ASquareOf512IsNotResampled) {
  Bitmap source{600, 600, Bytes(std::size_t{600} * 600 * 4, 255)};
  for (std::size_t i = 0; i < source.bgra.size(); i += 4) {
    const std::size_t pixel = i / 4;
    // Makes a one-pixel checkerboard in blue: pixel 1 (column 1, row 0) gets 255 and pixel 601
    // (column 1, row 1) gets 0. Any resampling would blend neighbours and change the encoded
    // bytes.
    source.bgra[i] = static_cast<std::uint8_t>(((pixel % 600) ^ (pixel / 600)) & 1 ? 255 : 0);
  }
  Bitmap square{512, 512, {}};
  for (std::uint32_t y = 0; y < 512; ++y) {
    // Copies by hand the same square that crop_avatar is asked for, with its corner at column 10,
    // row 20.
    const auto* row = source.bgra.data() + ((std::size_t{y} + 20) * 600 + 10) * 4;
    square.bgra.insert(square.bgra.end(), row, row + std::size_t{512} * 4);
  }
  const auto jpeg = crop_avatar(source, 10, 20, 512);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(*jpeg, *encode_jpeg(square.bgra, 512, 512, k_avatar_jpeg_quality));
}

TEST(CropAvatar, RefusesASquareOutsideThePicture) {
  const Bitmap picture = flat(100, 60, {1, 2, 3, 255});
  // In turn: an empty side, one column too far (41 + 60 = 101), one row too far (1 + 60 = 61), a
  // side taller than the picture, and an x for which x + side wraps to 1 in 32 bits and would pass
  // a plain sum check.
  const std::array<std::array<std::uint32_t, 3>, 5> squares = {{
      {0, 0, 0}, {41, 0, 60}, {0, 1, 60}, {0, 0, 61}, {UINT32_MAX, 0, 2}}};
  for (const auto& [x, y, side] : squares) EXPECT_FALSE(crop_avatar(picture, x, y, side).has_value()) << x << "," << y;
  // The counterpart that touches the right and bottom edges exactly, 40 + 60 = 100, and must be
  // accepted.
  EXPECT_TRUE(crop_avatar(picture, 40, 0, 60).has_value());
}

// A one-colour photo stays one colour through the blur, so every pixel of
// the backdrop is the fade's own formula.
TEST(ProfileBackdrop, FadesThePhotoIntoTheCardColour) {
  for (const auto& [width, height] : {std::pair{512u, 512u}, {100u, 50u}, {1u, 1u}, {3000u, 200u}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    const auto jpeg = profile_backdrop(flat(width, height, {255, 255, 255, 255}));
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    const Bitmap backdrop = decoded(*jpeg);
    ASSERT_EQ(backdrop.width, 288u);
    ASSERT_EQ(backdrop.height, 144u);
    int farthest = 0;
    for (std::uint32_t y = 0; y < 144; ++y) {
      for (std::uint32_t x = 0; x < 288; ++x) {
        // The fade is centred halfway across and 38% down. At the left and right edges dx is ±1,
        // so t is 0 and only the card colour is left.
        const double dx = (x / 287.0 - 0.5) * 2.0, dy = (y / 143.0 - 0.38) * 1.7;
        const double t = std::clamp(1.0 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
        // A smoothstep scaled to 0.74, the photo's greatest share. At t = 0.5 it gives w = 0.37,
        // so blue is 33 + 0.37 × 222, about 115.
        const double w = 0.74 * t * t * (3 - 2 * t);
        const std::array<int, 3> card = {33, 24, 22};
        for (std::size_t c = 0; c < 3; ++c) {
          const int expected = static_cast<int>(std::lround((1 - w) * card[c] + w * 255));
          farthest = std::max(farthest, std::abs(backdrop.bgra[(y * 288 + x) * 4 + c] - expected));
        }
      }
    }
    EXPECT_LE(farthest, 4);
  }
}

// Black beside white: the blur (sigma 17) turns the edge into a slope of a
// few levels a pixel; unblurred it would jump by the whole range.
TEST(ProfileBackdrop, BlursTheEdgesOfThePhoto) {
  Bitmap photo = flat(576, 288, {0, 0, 0, 255});
  // Whitens the right half of each row. The photo is twice the backdrop's size both ways, so the
  // edge at column 288 should land at column 144.
  for (std::uint32_t y = 0; y < 288; ++y) std::memset(photo.bgra.data() + (std::size_t{y} * 576 + 288) * 4, 255, 288 * 4);
  const Bitmap backdrop = decoded(*profile_backdrop(photo));
  ASSERT_EQ(backdrop.width, 288u);
  // This row lies next to the centre of the fade (0.38 × 143 = 54.3), where the photo shows most
  // strongly.
  const std::uint32_t y = 54;
  int steepest = 0;
  for (std::uint32_t x = 100; x + 1 < 188; ++x) {
    steepest = std::max(steepest, std::abs(backdrop.bgra[(y * 288 + x + 1) * 4 + 1] - backdrop.bgra[(y * 288 + x) * 4 + 1]));
  }
  EXPECT_LE(steepest, 8);
  // The rise across the whole stretch must still be large; without this check a backdrop that lost
  // the photo altogether would pass the limit on steepness.
  EXPECT_GT(backdrop.bgra[(y * 288 + 187) * 4 + 1], backdrop.bgra[(y * 288 + 100) * 4 + 1] + 60);
  EXPECT_FALSE(profile_backdrop(Bitmap{}).has_value());
}

}  // namespace avatar_pictures_test
}  // namespace
}  // namespace veska::imaging
