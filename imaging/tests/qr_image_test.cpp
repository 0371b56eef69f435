#include "veska/imaging/qr_image.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

namespace veska::imaging {
namespace {

struct Decoded {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(png_uint_32 x, png_uint_32 y) const { return pixels[y * width + x]; }
};

Decoded decode(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()), 0);
  // An 8-bit greyscale PNG, as the authenticator picture must be.
  EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_GRAY));
  image.format = PNG_FORMAT_GRAY;
  Decoded out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  EXPECT_NE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr), 0);
  return out;
}

TEST(QrPngImage, OneCharacterGivesTwentyOneModulesWithMargin) {
  const auto png = qr_png_image("A");
  ASSERT_TRUE(png.has_value());
  const Decoded image = decode(*png);
  EXPECT_EQ(image.width, 116u);  // 21 modules * 4 + 2 * 16
  EXPECT_EQ(image.height, 116u);
  // Margin white, the finder pattern's dark corner module at 16..19, its light ring after it.
  EXPECT_EQ(image.at(15, 15), 255);
  EXPECT_EQ(image.at(16, 16), 0);
  EXPECT_EQ(image.at(19, 19), 0);
  EXPECT_EQ(image.at(20, 20), 255);
  EXPECT_EQ(image.at(100, 100), 255);  // right/bottom margin starts at 16 + 84
  EXPECT_EQ(image.at(99, 16), 0);      // top-right finder's outer corner
}

TEST(QrPngImage, EnrolmentLinkEncodes) {
  const auto png = qr_png_image("otpauth://totp/Veska:0195f6c2-0000-7000-8000-000000000001?secret=A B&C&issuer=Veska");
  ASSERT_TRUE(png.has_value());
  const Decoded image = decode(*png);
  EXPECT_EQ((image.width - 32) % 4, 0u);
  EXPECT_EQ(image.width, image.height);
}

TEST(QrPngImage, TextBeyondVersionFortyIsRefused) {
  const auto png = qr_png_image(std::string(3000, '\x01'));
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error(), k_qr_image_error);
}

TEST(EncodeQr, TheMatrixIsThePicturesModulesAndNothingOutsideIt) {
  for (const std::string_view text : {std::string_view("A"), std::string_view("@veska_demo_user_with_a_long_name")}) {
    SCOPED_TRACE(text);
    const auto code = encode_qr(text);
    ASSERT_TRUE(code.has_value());
    const auto png = qr_png_image(text);
    ASSERT_TRUE(png.has_value());
    const Decoded image = decode(*png);
    const int n = code->size();
    ASSERT_EQ(image.width, static_cast<png_uint_32>(4 * n + 32));
    for (int row = 0; row < n; ++row) {
      for (int column = 0; column < n; ++column) {
        const bool dark = image.at(static_cast<png_uint_32>(16 + 4 * column), static_cast<png_uint_32>(16 + 4 * row)) == 0;
        ASSERT_EQ(qr_module(*code, column, row), dark) << column << "," << row;
      }
    }
    // The finder's corner and its light ring; outside the code: light.
    EXPECT_TRUE(qr_module(*code, 0, 0));
    EXPECT_FALSE(qr_module(*code, 7, 7));
    EXPECT_FALSE(qr_module(*code, -1, 0));
    EXPECT_FALSE(qr_module(*code, 0, n));
    EXPECT_FALSE(qr_module(*code, n, 0));
  }
  EXPECT_EQ(encode_qr("A")->size(), 21);
  EXPECT_FALSE(encode_qr(std::string(3000, '\x01')).has_value());
}

}  // namespace
}  // namespace veska::imaging
