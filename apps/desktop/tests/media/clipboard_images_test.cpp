/*
 * Checks how image bytes become clipboard entries and how an image's display size is read from its
 * header. The images are built in memory: PNG and JPEG by the imaging encoders from
 * blue-green-red-alpha pixels, WebP by hand, since its test needs a header and a trailer but no
 * pixel data. Each test passes such bytes to one function and compares the result with sizes and
 * bytes worked out from the file formats.
 */
#include "veska/desktop/chat_preview/media/downloads/clipboard_images.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veska/imaging/image.hpp"

namespace veska::desktop::chat_preview::media::downloads {
namespace {
namespace clipboard_images_test {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A lossless WebP header of `width` × `height` (enough for its size to be
// read), optionally followed by the display-size trailer.
Bytes webp(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> trailer) {
  Bytes chunk = {0x2f};
  // A lossless WebP header stores each side minus one in 14 bits, width lowest: 1000 × 500 gives
  // 999 | 499 << 14 = 8176615.
  put32(chunk, (width - 1) | (height - 1) << 14);
  chunk.resize(16, 0);
  Bytes out = {'R', 'I', 'F', 'F'};
  put32(out, 0);
  out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  put32(out, static_cast<std::uint32_t>(chunk.size()));
  out.insert(out.end(), chunk.begin(), chunk.end());
  if (trailer) {
    out.insert(out.end(), {'V', 'E', 'D', 'S'});
    put32(out, 4);
    put32(out, *trailer);
  }
  // The RIFF size leaves out the tag and the size field itself, so it is patched in last: 48 bytes
  // with a trailer give 40, 36 without one give 28.
  const auto riff = static_cast<std::uint32_t>(out.size() - 8);
  std::memcpy(out.data() + 4, &riff, 4);
  return out;
}

TEST(ClipboardImages, PngThenBottomUpBitmap) {
  // 3 × 2: the top row red, the bottom row half-transparent blue-green.
  Bytes pixels;
  for (int i = 0; i < 3; ++i) pixels.insert(pixels.end(), {0, 0, 255, 255});
  for (int i = 0; i < 3; ++i) pixels.insert(pixels.end(), {200, 100, 0, 128});
  const auto png = quirn::clipboard_image(quirn::ImageFormat::Png, *imaging::encode_png(pixels, 3, 2));
  const auto item = decode_image_for_clipboard(png);
  ASSERT_TRUE(item.has_value());
  ASSERT_EQ(item->entries.size(), 2u);
  EXPECT_EQ(std::get<quirn::ClipboardImage>(item->entries[0]), png);
  const auto& bmp = std::get<quirn::ClipboardImage>(item->entries[1]);
  EXPECT_EQ(bmp.format, quirn::ImageFormat::Bmp);
  // A 54-byte header and two rows of 3 × 3 = 9 bytes, each padded to 12: 54 + 2 × 12 = 78.
  ASSERT_EQ(bmp.bytes.size(), 78u);
  EXPECT_EQ(bmp.bytes[0], 'B');
  EXPECT_EQ(bmp.bytes[2], 78);
  // Bottom row first, blue-green-red, keeping the translucent pixel's colour.
  EXPECT_EQ(Bytes(bmp.bytes.begin() + 54, bmp.bytes.begin() + 66),
            (Bytes{200, 100, 0, 200, 100, 0, 200, 100, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(bmp.bytes.begin() + 66, bmp.bytes.begin() + 69), (Bytes{0, 0, 255}));

  const Bytes opaque(3 * 2 * 4, 255);
  const auto jpeg = quirn::clipboard_image(quirn::ImageFormat::Jpeg, *imaging::encode_jpeg(opaque, 3, 2, 90));
  const auto from_jpeg = decode_image_for_clipboard(jpeg);
  ASSERT_TRUE(from_jpeg.has_value());
  const auto& fresh = std::get<quirn::ClipboardImage>(from_jpeg->entries[0]);
  EXPECT_EQ(fresh.format, quirn::ImageFormat::Png);
  EXPECT_EQ(imaging::sniff_format(fresh.bytes), imaging::ImageFormat::Png);
  // The id has to match the new PNG bytes, not the JPEG they came from.
  EXPECT_EQ(fresh.id, quirn::image_content_hash(fresh.bytes));

  EXPECT_FALSE(decode_image_for_clipboard(quirn::clipboard_image(quirn::ImageFormat::Png, {1, 2, 3})).has_value());
}

TEST(ClipboardImages, DisplaySizeFollowsTheWebpTrailer) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  Bytes png_with_trailer = *imaging::encode_png(Bytes(7 * 5 * 4, 255), 7, 5);
  const Bytes tail = webp(1, 1, 640);
  png_with_trailer.insert(png_with_trailer.end(), tail.end() - 12, tail.end());
  // A trailer of 320 scales 1000 × 500 to 320 × 160, keeping the proportions. 640 is still
  // accepted, 641 and 1 are ignored, and so is a trailer behind a PNG.
  const std::pair<Bytes, Size> cases[] = {
      {webp(1000, 500, 320), Size{{320, 160}}},
      {webp(1000, 500, 641), Size{{1000, 500}}},
      {webp(1000, 500, 1), Size{{1000, 500}}},
      {webp(800, 800, 640), Size{{640, 640}}},
      {webp(1000, 500, std::nullopt), Size{{1000, 500}}},
      {png_with_trailer, Size{{7, 5}}},
      {Bytes{'R', 'I', 'F', 'F'}, std::nullopt},
  };
  for (const auto& [bytes, size] : cases) EXPECT_EQ(image_display_size(bytes), size) << bytes.size();
}

}  // namespace clipboard_images_test
}  // namespace
}  // namespace veska::desktop::chat_preview::media::downloads
