/*
 * Checks how picture bytes become a preview thumbnail, first by calling make_thumbnail on encoded
 * samples, then by fetching through a loopback server. The helpers encode one synthetic BGRA
 * gradient, so the decodable samples differ mainly in size, container and opacity. The fetch test
 * adds the download limits and proves, from the recorded name lookups, which addresses are refused
 * early.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "support/link_preview_kit.hpp"
#include "veska/client_core/link_preview/thumbnail.hpp"
#include "veska/imaging/image.hpp"

namespace veska::client_core::link_preview {
namespace {

using Format = message_actions::EncodedImage::Format;
using test::LinkPreviewKit;

// A picture with a gradient, fully opaque unless `alpha_254` marks one pixel.
std::vector<std::uint8_t> pixels(std::uint32_t width, std::uint32_t height, bool alpha_254 = false) {
  std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = static_cast<std::uint8_t>(i / 4 % 251);
    bgra[i + 1] = static_cast<std::uint8_t>(i / 7 % 253);
    bgra[i + 2] = 90;
    bgra[i + 3] = 255;
  }
  // Byte 3 is the alpha of the first pixel. One step below 255 is enough to keep the result a PNG.
  if (alpha_254) bgra[3] = 254;
  return bgra;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string png(std::uint32_t width, std::uint32_t height, bool alpha_254 = false) {
  return as_text(imaging::encode_png(pixels(width, height, alpha_254), width, height).value());
}
std::string jpeg(std::uint32_t width, std::uint32_t height) {
  return as_text(imaging::encode_jpeg(pixels(width, height), width, height, 90).value());
}

// A wide picture shrinks to 640 across and keeps its shape: 1920x1080 is divided by 3 to 640x360,
// and 800x16 gives 640x12.8, rounded to 13. Smaller pictures are not enlarged. An opaque PNG still
// comes out as JPEG, hence the default format of a case. A missing size means the bytes must be
// refused.
TEST(LinkPreviewThumbnail, FitsTheBoxAndChoosesTheFormat) {
  const struct {
    std::string name;
    std::string bytes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    Format format = Format::Jpeg;
  } cases[] = {
      {"1920x1080 jpeg", jpeg(1920, 1080), std::pair{640U, 360U}},
      {"1000x100 png", png(1000, 100), std::pair{640U, 64U}},
      {"300x200 jpeg", jpeg(300, 200), std::pair{300U, 200U}},
      {"800x16 png", png(800, 16), std::pair{640U, 13U}},
      {"15x400 png", png(15, 400), std::nullopt},
      {"5000x100 png", png(5000, 100), std::nullopt},
      {"translucent png", png(64, 64, true), std::pair{64U, 64U}, Format::Png},
      {"bmp", as_text(imaging::encode_bmp24(pixels(64, 64), 64, 64).value()), std::nullopt},
      {"tiff", std::string("II*\0\x08\0\0\0", 8) + std::string(64, '\0'), std::nullopt},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"/>", std::nullopt},
      {"cut png", png(64, 64).substr(0, 100), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto thumbnail = make_thumbnail(c.bytes);
    ASSERT_EQ(thumbnail.has_value(), c.size.has_value()) << c.name;
    // Both sides agree that there is no picture, so c.size must not be dereferenced below.
    if (!thumbnail) continue;
    EXPECT_EQ(std::pair(thumbnail->width, thumbnail->height), *c.size) << c.name;
    EXPECT_EQ(thumbnail->image.format, c.format) << c.name;
    // The bytes are the picture they claim to be.
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(thumbnail->image.bytes->data()),
                                             thumbnail->image.bytes->size());
    EXPECT_EQ(imaging::read_size(data), c.size) << c.name;
  }
}

class LinkPreviewThumbnailFetch : public LinkPreviewKit {};

TEST_F(LinkPreviewThumbnailFetch, TheBytesDecideAndTheSizeIsBounded) {
  server->route("GET", "/a.png", {.headers = {{"Content-Type", "text/plain"}}, .chunks = {png(32, 32)}});
  // One byte more than 2 MiB (2 * 1024 * 1024 = 2097152).
  server->route("GET", "/big", {.chunks = {std::string(2097153, 'x')}});
  server->route("GET", "/empty", {});
  auto thumbnail = run(fetch_thumbnail(url("img.example", "/a.png").href(), environment()));
  ASSERT_TRUE(thumbnail.has_value());
  EXPECT_EQ(thumbnail->width, 32U);
  EXPECT_FALSE(run(fetch_thumbnail(url("img.example", "/big").href(), environment())).has_value());
  EXPECT_FALSE(run(fetch_thumbnail(url("img.example", "/empty").href(), environment())).has_value());
  EXPECT_FALSE(run(fetch_thumbnail("http://printer.local/a.png", environment())).has_value());
  EXPECT_FALSE(run(fetch_thumbnail("not an address", environment())).has_value());
  // Five fetches, three lookups: the .local name and the text that is no URL are refused before
  // the resolver is asked.
  EXPECT_EQ(lookups(), (std::vector<std::string>{"img.example", "img.example", "img.example"}));
}

}  // namespace
}  // namespace veska::client_core::link_preview
