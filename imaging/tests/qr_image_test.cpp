#include "veska/imaging/qr_image.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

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


// The saved picture: 10 pixels a module, 40 pixels of white around, every
// pixel black exactly where its module is dark.
TEST(RenderQrPng, TenPixelsAModuleInsideAFortyPixelQuietZone) {
  for (const std::string_view text : {std::string_view("@"), std::string_view("@veska_demo_user_with_a_long_name")}) {
    SCOPED_TRACE(text);
    const auto code = encode_qr(text);
    ASSERT_TRUE(code.has_value());
    const auto png = render_qr_png(*code);
    ASSERT_TRUE(png.has_value()) << png.error();
    const Decoded image = decode(*png);
    const int n = code->size();
    ASSERT_EQ(image.width, static_cast<png_uint_32>(10 * n + 80));
    ASSERT_EQ(image.height, image.width);
    for (png_uint_32 y = 0; y < image.height; ++y) {
      for (png_uint_32 x = 0; x < image.width; ++x) {
        const bool inside = x >= 40 && y >= 40 && (x - 40) / 10 < static_cast<png_uint_32>(n) &&
                            (y - 40) / 10 < static_cast<png_uint_32>(n);
        const bool dark = inside && qr_module(*code, static_cast<int>((x - 40) / 10), static_cast<int>((y - 40) / 10));
        ASSERT_EQ(image.at(x, y), dark ? 0 : 255) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(decode(*render_qr_png(*encode_qr("@"))).width, 290u);  // version 1
  EXPECT_FALSE(render_qr_png(QrMatrix(0, {})).has_value());
}

// Byte mode holds 2,331 bytes at level M in version 40, the largest code.
TEST(EncodeQr, VersionFortyHoldsItsLastByteAndNoMore) {
  const auto largest = encode_qr(std::string(2331, 'x'));
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->size(), 177);
  EXPECT_FALSE(encode_qr(std::string(2332, 'x')).has_value());
}

// A UTF-8 text of exactly `bytes` bytes, Cyrillic but for an ASCII last
// byte when the count is odd.
std::string cyrillic_text(std::size_t bytes) {
  static constexpr std::string_view k_letters[] = {"ж", "Ы", "щ", "ё", "П", "я", "ю", "Э"};
  std::string text;
  for (std::size_t i = 0; text.size() + 2 <= bytes; ++i) text += k_letters[i % std::size(k_letters)];
  if (text.size() < bytes) text += '!';
  return text;
}

// A reader of its own (zbar) reads the saved picture back exactly. It is
// told to hand back the bytes as they are: left to guess, it takes a long
// UTF-8 text in byte mode for Shift JIS.
TEST(RenderQrPng, ZbarReadsTheSavedPictureBack) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "zbarimg is not installed (Debian package zbar-tools)";
  }
  const auto folder = std::filesystem::temp_directory_path() / ("veska-qr-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (const std::string& text : {std::string("@"), cyrillic_text(300), cyrillic_text(2000)}) {
    SCOPED_TRACE(text.size());
    const auto code = encode_qr(text);
    ASSERT_TRUE(code.has_value());
    const auto png = render_qr_png(*code);
    ASSERT_TRUE(png.has_value());
    const auto path = folder / "Veska QR.png";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                               static_cast<std::streamsize>(png->size()));
    const std::string command = "timeout 20 zbarimg --raw -q -Sbinary '" + path.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string read;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) read.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << "zbarimg failed or timed out";
    // zbarimg ends each symbol with a newline.
    ASSERT_FALSE(read.empty());
    if (read.back() == '\n') read.pop_back();
    EXPECT_TRUE(read == text) << "read back " << read.size() << " bytes of " << text.size();
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace veska::imaging
