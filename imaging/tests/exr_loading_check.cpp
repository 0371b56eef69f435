// A program of its own: the module's main test program links OpenEXR to
// write its samples, so only here does the library come with the decoder
// alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "veska/imaging/image.hpp"

namespace veska::imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool mapped(std::string_view library) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(library) != std::string::npos) return true;
  }
  return false;
}

void put_u32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_attribute(Bytes& out, std::string_view name, std::string_view type, const Bytes& value) {
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  out.insert(out.end(), type.begin(), type.end());
  out.push_back(0);
  put_u32(out, static_cast<std::uint32_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

// Two pixels in one uncompressed scan line, half floats: opaque red, then
// 0.1 grey premultiplied by an alpha of 0.5.
Bytes two_pixel_exr() {
  Bytes out = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
  Bytes channels;
  for (const char name : std::string_view("ABGR")) {
    channels.push_back(static_cast<std::uint8_t>(name));
    channels.push_back(0);
    for (const std::uint32_t field : {1U, 0U, 1U, 1U}) put_u32(channels, field);  // half, linear, x and y sampling
  }
  channels.push_back(0);
  put_attribute(out, "channels", "chlist", channels);
  put_attribute(out, "compression", "compression", {0});
  Bytes window;
  for (const std::uint32_t value : {0U, 0U, 1U, 0U}) put_u32(window, value);
  put_attribute(out, "dataWindow", "box2i", window);
  put_attribute(out, "displayWindow", "box2i", window);
  put_attribute(out, "lineOrder", "lineOrder", {0});
  put_attribute(out, "pixelAspectRatio", "float", {0, 0, 0x80, 0x3f});
  put_attribute(out, "screenWindowCenter", "v2f", Bytes(8, 0));
  put_attribute(out, "screenWindowWidth", "float", {0, 0, 0x80, 0x3f});
  out.push_back(0);
  const std::uint64_t line_at = out.size() + 8;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(line_at >> (8 * i)));
  put_u32(out, 0);   // y
  put_u32(out, 16);  // bytes: four channels of two halves
  // A: 1, 0.5; B: 0, 0.05; G: 0, 0.05; R: 1, 0.05 (little-endian halves).
  for (const std::uint8_t b : {0x00, 0x3c, 0x00, 0x38, 0x00, 0x00, 0x66, 0x2a, 0x00, 0x00, 0x66, 0x2a, 0x00, 0x3c,
                               0x66, 0x2a}) {
    out.push_back(b);
  }
  return out;
}

TEST(ExrLoading, OpenExrIsLoadedWithTheFirstSuchPictureOnly) {
  ASSERT_FALSE(mapped("libOpenEXR")) << "loaded before any picture";
  ASSERT_FALSE(mapped("libIex"));
  const auto png_only = decode_image(Bytes{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a});
  EXPECT_FALSE(png_only.has_value());
  EXPECT_FALSE(mapped("libOpenEXR")) << "another format does not load it";

  const auto image = decode_image(two_pixel_exr());
  ASSERT_TRUE(image.has_value()) << image.error().message;
  EXPECT_TRUE(mapped("libOpenEXR"));
  ASSERT_EQ(image->width, 2U);
  ASSERT_EQ(image->height, 1U);
  const Bytes& pixels = image->frames[0].bgra;
  EXPECT_THAT(Bytes(pixels.begin(), pixels.begin() + 4), testing::ElementsAre(0, 0, 255, 255));
  // 0.05 premultiplied by 0.5 is 0.1 straight, about 89 in sRGB.
  EXPECT_NEAR(pixels[4], 89, 2);
  EXPECT_EQ(pixels[7], 128);

  // A damaged file after the library came is refused as before.
  Bytes damaged = two_pixel_exr();
  damaged.resize(damaged.size() - 10);
  const auto refused = decode_image(damaged);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, DecodeErrorKind::Malformed);
}

}  // namespace
}  // namespace veska::imaging
