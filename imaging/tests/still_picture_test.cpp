// The one still decode: what it accepts, what it refuses and why, and what a
// hostile file may cost it. Every file is made here, the large ones from a
// small seed.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <jpeglib.h>
#include <webp/encode.h>
#include <zlib.h>

#include "support/hostile_pictures.hpp"
#include "veska/imaging/image.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/quirn/image_decoder.hpp"

namespace veska::imaging {
namespace {
namespace still_picture_test {

using hostile::AllocationProbe;
using hostile::Bytes;
using Clock = std::chrono::steady_clock;

// The limits a chosen photo is decoded within.
DecodeLimits photo_limits() {
  DecodeLimits limits;
  limits.max_side = 16384;
  limits.max_decoded_bytes = std::uint64_t{128} << 20;
  return limits;
}

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A JPEG written by libjpeg itself: `components` 3 (RGB) or 4 (CMYK, with
// or without Adobe's marker), one colour all over, and an EXIF block.
struct JpegSpec {
  std::uint32_t width = 16, height = 16;
  int components = 3;
  bool adobe = false;
  // Per pixel: the components of column x, row y.
  std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)> colour;
  Bytes exif;
};

Bytes write_jpeg(const JpegSpec& spec) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = spec.width;
  info.image_height = spec.height;
  info.input_components = spec.components;
  info.in_color_space = spec.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  if (spec.components == 4) {
    jpeg_set_colorspace(&info, JCS_CMYK);
    info.write_Adobe_marker = spec.adobe ? TRUE : FALSE;
  }
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  if (!spec.exif.empty()) {
    jpeg_write_marker(&info, JPEG_APP0 + 1, spec.exif.data(), static_cast<unsigned>(spec.exif.size()));
  }
  std::vector<unsigned char> row(std::size_t{spec.width} * static_cast<std::size_t>(spec.components));
  while (info.next_scanline < info.image_height) {
    for (std::uint32_t x = 0; x < spec.width; ++x) {
      const auto colour = spec.colour(x, info.next_scanline);
      std::memcpy(row.data() + std::size_t{x} * static_cast<std::size_t>(spec.components), colour.data(),
                  static_cast<std::size_t>(spec.components));
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

// An EXIF block (big-endian) holding only the orientation tag.
Bytes exif_orientation_block(std::uint8_t orientation) {
  return {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,  // header, first directory at 8
          0, 1,                                                   // one entry
          0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0,     // orientation, SHORT, 1
          0, 0, 0, 0};
}

// A PNG of `width` × `height` RGBA pixels, all zero, whose data really
// inflates to the whole picture: a bomb when the sides are large.
Bytes zero_png(std::uint32_t width, std::uint32_t height) {
  const std::size_t row = std::size_t{width} * 4 + 1;
  z_stream stream{};
  deflateInit(&stream, 9);
  const Bytes zeros(row * 64, 0);
  Bytes packed(1 << 16);
  Bytes idat;
  for (std::uint32_t y = 0; y < height; y += 64) {
    const std::size_t rows = std::min<std::uint32_t>(64, height - y);
    stream.next_in = const_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(rows * row);
    const int flush = y + 64 >= height ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = packed.data();
      stream.avail_out = static_cast<uInt>(packed.size());
      deflate(&stream, flush);
      idat.insert(idat.end(), packed.data(), packed.data() + (packed.size() - stream.avail_out));
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  Bytes png = hostile::png_claiming(width, height);
  // Keep the signature and the header; replace the data.
  png.resize(33);
  const auto chunk = [&png](const char* type, const Bytes& data) {
    const std::size_t at = png.size();
    png.resize(at + 8);
    hostile::put_be32(png.data() + at, static_cast<std::uint32_t>(data.size()));
    std::memcpy(png.data() + at + 4, type, 4);
    png.insert(png.end(), data.begin(), data.end());
    png.resize(png.size() + 4);
    hostile::put_be32(png.data() + png.size() - 4, hostile::png_crc(png.data() + at + 4, data.size() + 4));
  };
  chunk("IDAT", idat);
  chunk("IEND", {});
  return png;
}

Bytes truncated_jpeg() {
  JpegSpec spec;
  spec.width = 64;
  spec.height = 64;
  spec.colour = [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4), 90, 0};
  };
  Bytes jpeg = write_jpeg(spec);
  jpeg.resize(jpeg.size() / 2);
  return jpeg;
}

TEST(StillPicture, RefusesWithTheReasonBeforeAllocatingThePixels) {
  using enum StillPictureError;
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<StillPictureError> refused;
  };
  std::uint8_t* webp_out = nullptr;
  const std::vector<std::uint8_t> pixel(4 * 4 * 4, 120);
  const std::size_t webp_size = WebPEncodeLosslessBGRA(pixel.data(), 4, 4, 16, &webp_out);
  const Bytes webp(webp_out, webp_out + webp_size);
  WebPFree(webp_out);
  const Case cases[] = {
      {"png", *encode_png(pixel, 4, 4), std::nullopt},
      {"jpeg", *encode_jpeg(pixel, 4, 4, 90), std::nullopt},
      {"webp", webp, std::nullopt},
      {"gif of two frames", hostile::gif_of_frames(2, 8), std::nullopt},
      {"bmp", *encode_bmp24(pixel, 4, 4), OtherFormat},
      {"tiff (little-endian)", bytes_of(std::string_view("II*\0\x08\0\0\0", 8)), OtherFormat},
      {"tiff (big-endian)", bytes_of(std::string_view("MM\0*\0\0\0\x08", 8)), OtherFormat},
      {"ico", {0, 0, 1, 0, 1, 0, 16, 16}, OtherFormat},
      {"dds", bytes_of("DDS |\0\0\0"), OtherFormat},
      {"radiance hdr", bytes_of("#?RADIANCE\n"), OtherFormat},
      {"avif", bytes_of(std::string_view("\0\0\0\x1c" "ftypavif", 12)), OtherFormat},
      {"openexr", {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0}, OtherFormat},
      {"qoi", bytes_of("qoif\0\0\0\1"), OtherFormat},
      {"pnm p6", bytes_of("P6\n1 1\n255\n"), OtherFormat},
      {"farbfeld", bytes_of("farbfeld"), OtherFormat},
      {"text named .png", bytes_of("not a picture at all"), Unrecognised},
      {"empty", {}, Unrecognised},
      {"png 20,000 px wide", hostile::png_claiming(20000, 10), TooLarge},
      {"png 30,000 x 30,000 in a small file", hostile::png_claiming(30000, 30000), TooLarge},
      {"png of 4 GiB in a small file", hostile::png_claiming(65536, 16384), TooLarge},
      {"jpeg of 1 GiB within the sides", hostile::jpeg_claiming(16384, 16384), TooManyPixels},
      {"png 6,000 x 6,000 (144 MB of pixels)", hostile::png_claiming(6000, 6000), TooManyPixels},
      {"png inflating to 144 MB", zero_png(6000, 6000), TooManyPixels},
      {"truncated jpeg", truncated_jpeg(), Malformed},
      {"png of width 0", hostile::png_claiming(0, 10), Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = Clock::now();
    std::optional<std::int64_t> peak;
    std::expected<Bitmap, StillPictureFailure> picture;
    {
      const AllocationProbe probe;
      picture = decode_still_picture(c.bytes, photo_limits());
      peak = probe.peak();
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
    if (!c.refused) {
      ASSERT_TRUE(picture.has_value()) << picture.error().message;
      EXPECT_GT(picture->width, 0u);
      continue;
    }
    ASSERT_FALSE(picture.has_value());
    EXPECT_EQ(picture.error().kind, *c.refused) << picture.error().message;
    // Refused ones hold no more than the decoder's own small buffers.
    EXPECT_LT(*peak, std::int64_t{1} << 20);
  }
}

// Stored sideways (EXIF 6: the stored rows are the picture's columns, read
// right to left): left half red, right half blue comes out eight wide and
// sixteen high, red above blue.
TEST(StillPicture, AppliesTheStoredOrientation) {
  JpegSpec spec;
  spec.width = 16;
  spec.height = 8;
  spec.colour = [](std::uint32_t x, std::uint32_t) {
    return x < 8 ? std::array<std::uint8_t, 4>{255, 0, 0, 0} : std::array<std::uint8_t, 4>{0, 0, 255, 0};
  };
  spec.exif = exif_orientation_block(6);
  const auto picture = decode_still_picture(write_jpeg(spec), photo_limits());
  ASSERT_TRUE(picture.has_value()) << picture.error().message;
  ASSERT_EQ(picture->width, 8u);
  ASSERT_EQ(picture->height, 16u);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return picture->bgra.data() + (y * 8 + x) * 4; };
  EXPECT_GT(at(4, 2)[2], 200);  // red
  EXPECT_LT(at(4, 2)[0], 60);
  EXPECT_GT(at(4, 13)[0], 200);  // blue
  EXPECT_LT(at(4, 13)[2], 60);
}

// Printers' CMYK, plain and as Adobe's writers store it (inverted): the
// same ink gives the same colour.
TEST(StillPicture, CmykJpegsComeOutInTheirColours) {
  // Ink 20 % cyan, 40 % magenta, no yellow, 10 % black.
  constexpr std::uint8_t c = 51, m = 102, y = 0, k = 25;
  const int red = (255 - c) * (255 - k) / 255, green = (255 - m) * (255 - k) / 255, blue = (255 - y) * (255 - k) / 255;
  for (const bool adobe : {false, true}) {
    SCOPED_TRACE(adobe ? "adobe, inverted" : "plain");
    JpegSpec spec;
    spec.components = 4;
    spec.adobe = adobe;
    spec.colour = [adobe](std::uint32_t, std::uint32_t) {
      return adobe ? std::array<std::uint8_t, 4>{255 - c, 255 - m, 255 - y, 255 - k}
                   : std::array<std::uint8_t, 4>{c, m, y, k};
    };
    const auto picture = decode_still_picture(write_jpeg(spec), photo_limits());
    ASSERT_TRUE(picture.has_value()) << picture.error().message;
    for (std::size_t i = 0; i < picture->bgra.size(); i += 4) {
      ASSERT_NEAR(picture->bgra[i + 2], red, 3) << i / 4;
      ASSERT_NEAR(picture->bgra[i + 1], green, 3) << i / 4;
      ASSERT_NEAR(picture->bgra[i], blue, 3) << i / 4;
      ASSERT_EQ(picture->bgra[i + 3], 255);
    }
  }
}

// Ten thousand frames: only the first is read, at once.
TEST(StillPicture, AnAnimationGivesItsFirstFrameQuickly) {
  const Bytes gif = hostile::gif_of_frames(10000, 64);
  const auto started = Clock::now();
  const auto picture = decode_still_picture(gif, photo_limits());
  const auto took = Clock::now() - started;
  ASSERT_TRUE(picture.has_value()) << picture.error().message;
  EXPECT_EQ(picture->width, 64u);
  EXPECT_EQ(picture->bgra.size(), std::size_t{64} * 64 * 4);
  EXPECT_LT(took, std::chrono::milliseconds(50));
}

// Avatars are drawn through quirn as still pictures (one frame): they take
// the same decode, upright, and a refused one is an error (the element
// shows its placeholder).
TEST(StillPicture, QuirnDecodesStillPicturesThroughIt) {
  install_quirn_image_decoder();
  JpegSpec spec;
  spec.width = 16;
  spec.height = 8;
  spec.colour = [](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 4>{30, 160, 90, 0}; };
  spec.exif = exif_orientation_block(6);
  const Bytes sideways = write_jpeg(spec);
  quirn::ImageLimits avatar{4096, std::uint64_t{16} << 20, 1};
  const auto picture = quirn::decode_image(sideways, quirn::ImageFormat::Jpeg, avatar);
  ASSERT_TRUE(picture.has_value()) << picture.error();
  EXPECT_EQ(picture->width, 8u);
  EXPECT_EQ(picture->height, 16u);
  ASSERT_EQ(picture->frames.size(), 1u);

  EXPECT_FALSE(quirn::decode_image(hostile::png_claiming(30000, 30000), quirn::ImageFormat::Png, avatar));
  EXPECT_FALSE(quirn::decode_image(truncated_jpeg(), quirn::ImageFormat::Jpeg, avatar));
  // Animations drawn as such keep every frame.
  const auto animation = quirn::decode_image(hostile::gif_of_frames(3, 8), quirn::ImageFormat::Gif, {});
  ASSERT_TRUE(animation.has_value()) << animation.error();
  EXPECT_EQ(animation->frames.size(), 3u);
}

}  // namespace still_picture_test
}  // namespace
}  // namespace veska::imaging
