// Hostile pictures, one table per decoder family: each file costs a bounded
// amount of time and memory and gives a picture or an error, never a crash.
// The files are built here (the large ones from a small seed), so the
// repository keeps no large samples.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include "veska/imaging/image.hpp"
#include "veska/imaging/svg.hpp"

namespace veska::imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What a table expects of a file: a picture, or an error of a kind.
struct Expect {
  std::optional<DecodeErrorKind> error;
};
constexpr Expect k_picture{};
constexpr Expect refused(DecodeErrorKind kind) { return {kind}; }

struct Case {
  const char* name;
  Bytes bytes;
  Expect expect;
  DecodeLimits limits = {};
};

void run_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_image(c.bytes, c.limits);
    if (!c.expect.error) {
      EXPECT_TRUE(image.has_value()) << image.error().message;
    } else {
      ASSERT_FALSE(image.has_value());
      EXPECT_EQ(image.error().kind, *c.expect.error) << image.error().message;
    }
  }
}

// --- PNG ----------------------------------------------------------------------

void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Bytes png_chunk(const char* type, const Bytes& data) {
  Bytes chunk;
  put_be32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  const auto crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  put_be32(chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

Bytes small_png() {
  const Bytes pixels(4 * 4 * 4, 200);
  return *encode_png(pixels, 4, 4);
}

// The PNG with `chunks` inserted at `at` (8: before the header; 33: after it).
Bytes png_with(const std::vector<Bytes>& chunks, std::size_t at) {
  Bytes png = small_png();
  Bytes inserted;
  for (const Bytes& chunk : chunks) inserted.insert(inserted.end(), chunk.begin(), chunk.end());
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
  return png;
}

// A zTXt chunk whose text inflates to `size` zero bytes.
Bytes ztxt_bomb(std::size_t size) {
  const Bytes zeros(size, 0);
  uLongf packed_size = compressBound(static_cast<uLong>(size));
  Bytes packed(packed_size);
  compress2(packed.data(), &packed_size, zeros.data(), static_cast<uLong>(size), 9);
  Bytes data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  data.insert(data.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
  return png_chunk("zTXt", data);
}

TEST(HostileInput, Png) {
  const Bytes bomb = ztxt_bomb(std::size_t{16} << 20);
  const Bytes text = png_chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'});
  run_table({
      // Forty compressed comments of 16 MiB each: never inflated.
      {"40 zTXt chunks inflating to 16 MiB each", png_with(std::vector<Bytes>(40, bomb), 33), k_picture},
      // Text is skipped unread wherever it stands, even before the header
      // (where reading it would be an error).
      {"tEXt before the header", png_with({text}, 8), k_picture},
  });
}

// --- JPEG ---------------------------------------------------------------------

Bytes progressive_jpeg() {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = 16;
  info.image_height = 16;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(16 * 3);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i * 5);
  while (info.next_scanline < info.image_height) {
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

// The progressive file with its last scan repeated `times` more times
// (libjpeg only warns about a scan that refines nothing new).
Bytes with_repeated_last_scan(const Bytes& jpeg, int times) {
  std::size_t sos = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) sos = i;
  }
  const Bytes scan(jpeg.begin() + static_cast<std::ptrdiff_t>(sos), jpeg.end() - 2);
  Bytes out(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < times; ++i) out.insert(out.end(), scan.begin(), scan.end());
  out.push_back(0xff);
  out.push_back(0xd9);
  return out;
}

TEST(HostileInput, Jpeg) {
  const Bytes jpeg = progressive_jpeg();
  run_table({
      {"progressive", jpeg, k_picture},
      {"a scan repeated 900 times", with_repeated_last_scan(jpeg, 900), k_picture},
      {"a scan repeated 1500 times", with_repeated_last_scan(jpeg, 1500), refused(DecodeErrorKind::Malformed)},
  });
}

// --- WebP ---------------------------------------------------------------------

Bytes webp_animation(int frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(8, 8, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (int f = 0; f < frames; ++f) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = 8;
    picture.height = 8;
    picture.use_argb = 1;
    WebPPictureAlloc(&picture);
    for (int i = 0; i < 64; ++i) picture.argb[i] = 0xff000000u | static_cast<std::uint32_t>(f * 40 + i);
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  Bytes bytes(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return bytes;
}

// The animation with its canvas (in the VP8X header) widened; the small
// frames still fit in it.
Bytes with_canvas(Bytes webp, std::uint32_t width, std::uint32_t height) {
  EXPECT_EQ(std::memcmp(webp.data() + 12, "VP8X", 4), 0);
  for (int i = 0; i < 3; ++i) {
    webp[24 + i] = static_cast<std::uint8_t>((width - 1) >> (8 * i));
    webp[27 + i] = static_cast<std::uint8_t>((height - 1) >> (8 * i));
  }
  return webp;
}

TEST(HostileInput, Webp) {
  // Three 8 × 8 frames fit in 1 KiB, but not with the decoder's own two
  // canvases beside them.
  DecodeLimits one_kib;
  one_kib.max_decoded_bytes = 1024;
  run_table({
      {"three small frames", webp_animation(3), k_picture},
      {"three frames and the decoder's canvases over the limit", webp_animation(3),
       refused(DecodeErrorKind::TooLarge), one_kib},
      // Two frames of 8000 × 8000 are within 512 MiB; with the decoder's two
      // canvases, 0.95 GB are not.
      {"canvas 8000 x 8000 of two tiny frames", with_canvas(webp_animation(2), 8000, 8000),
       refused(DecodeErrorKind::TooLarge)},
      {"canvas 16384 x 16384 of two tiny frames", with_canvas(webp_animation(2), 16384, 16384),
       refused(DecodeErrorKind::TooLarge)},
  });
}

// --- SVG ----------------------------------------------------------------------

TEST(HostileInput, Svg) {
  // Each curve bends enough for the cap of 1024 segments: over a million
  // points in all.
  std::string curves = "<svg viewBox='0 0 10 10'><path d='M0 0";
  for (int i = 0; i < 1025; ++i) curves += "C0 1e6 9 -1e6 9 0";
  curves += "'/></svg>";
  std::string attributes = "<svg viewBox='0 0 10 10'><rect width='10' height='10'";
  for (int i = 0; i < 2000; ++i) attributes += " a" + std::to_string(i) + "='1'";
  attributes += "/></svg>";
  std::string many_but_allowed = "<svg viewBox='0 0 10 10'><rect width='10' height='10'";
  for (int i = 0; i < 1000; ++i) many_but_allowed += " a" + std::to_string(i) + "='1'";
  many_but_allowed += "/></svg>";
  struct SvgCase {
    const char* name;
    std::string text;
    bool parses;
    bool draws;
  };
  const SvgCase cases[] = {
      // The edge's x-span overflows a float: its slope is infinite, and a
      // crossing at its top would not be a number.
      {"edge spanning -3e38 to 3e38", "<svg viewBox='0 0 64 64'><path d='M-3e38 .0625L3e38 5L0 9z'/></svg>", true,
       true},
      {"coordinate beyond the float range on the canvas",
       "<svg viewBox='0 0 10 10'><path transform='scale(1e30)' d='M0 0L1e10 1L0 2z'/></svg>", true, false},
      {"stroke wider than the float range on the canvas",
       "<svg viewBox='0 0 1 1'><path transform='scale(1e10)' stroke='#000' stroke-width='3e38' d='M0 0L1 1'/></svg>",
       true, false},
      // Flattened by curvature, these would be hundreds of millions of points.
      {"curve with control points at 1e17", "<svg viewBox='0 0 9 9'><path d='M0 0C0 1e17 9 -1e17 9 0'/></svg>", true,
       true},
      {"1025 strongly bent curves: too many edges", curves, true, false},
      {"2000 attributes on one element", attributes, false, false},
      {"1000 attributes on one element", many_but_allowed, true, true},
  };
  for (const SvgCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto document = SvgDocument::parse(c.text);
    ASSERT_EQ(document.has_value(), c.parses) << (document ? "" : document.error().message);
    if (!document) continue;
    const auto mask = document->render_mask(64, 64);
    EXPECT_EQ(mask.has_value(), c.draws) << (mask ? "" : mask.error().message);
    const auto bgra = document->render_bgra(64, 64);
    EXPECT_EQ(bgra.has_value(), c.draws);
  }
}

}  // namespace
}  // namespace veska::imaging
