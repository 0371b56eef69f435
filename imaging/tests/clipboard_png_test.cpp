/*
 * Checks clipboard_png both ways: a BMP named as such becomes a PNG that decode_image reads back,
 * and each refused input gives its exact warning text.
 */
#include "veska/imaging/clipboard_png.hpp"

#include <gtest/gtest.h>

#include "veska/imaging/image.hpp"

namespace veska::imaging {
namespace {

TEST(ClipboardPng, ConvertsTheNamedFormatAndGivesTheWarningTexts) {
  const std::vector<std::uint8_t> bgra = {10, 20, 30, 255, 40, 50, 60, 128};
  const auto bmp = *encode_bmp24(bgra, 2, 1);
  const auto png = clipboard_png(bmp, quirn::ImageFormat::Bmp);
  ASSERT_TRUE(png.has_value()) << png.error();
  const auto back = decode_image(*png);
  ASSERT_TRUE(back.has_value());
  // The 24-bit BMP has no room for alpha, so the second pixel goes in with 128 and comes back as
  // 255, its colours unchanged.
  EXPECT_EQ(back->frames[0].bgra, (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));

  struct Case {
    std::vector<std::uint8_t> bytes;
    quirn::ImageFormat format;
    std::string warning;
  };
  // Errors arise in two ways: a decoder rejects the bytes and its message follows a prefix, or the
  // named format has no decoder.
  const Case cases[] = {
      // Named as JPEG, it is not sniffed as the BMP it is.
      {bmp, quirn::ImageFormat::Jpeg, "Failed to decode image for PNG conversion: jpeg: not a JPEG file"},
      {{0, 0, 1, 0}, quirn::ImageFormat::Ico, "Image format Ico has no decoder equivalent"},
      {{'P', '6'}, quirn::ImageFormat::Pnm, "Image format Pnm has no decoder equivalent"},
  };
  for (const Case& c : cases) {
    const auto result = clipboard_png(c.bytes, c.format);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.warning);
  }
}

}  // namespace
}  // namespace veska::imaging
