/*
 * Encodes tiny pictures with the format libraries, decodes them with decode_image and compares
 * pixels, delays, orientation or the kind of error. The lossless still pictures share one set of
 * BGRA pixels, so one helper can check them all. TIFF and EXR samples pass through a temporary
 * file that their builder deletes; the others are built in memory. Several bad files are good ones
 * patched at byte offsets or cut short, so a change to a builder can move what those patches hit.
 */
#include "veska/imaging/image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#if !defined(_WIN32)
#include <ImfRgbaFile.h>  // the Windows build has no OpenEXR
#endif
#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

namespace veska::imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 4 × 3 picture: a red top-left pixel, a half-transparent green one, the
// rest opaque blue.
constexpr std::uint32_t k_width = 4;
// Also the number of strips in the sample TIFF, which holds one row per strip;
// tiff_with_bad_strips counts on it.
constexpr std::uint32_t k_height = 3;
Bytes sample_bgra() {
  Bytes pixels(k_width * k_height * 4);
  // Four bytes a pixel in the order blue, green, red, alpha: this pass makes every pixel opaque
  // blue, and the lines below recolour the first two.
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 255;
    pixels[i + 3] = 255;
  }
  pixels[0] = 0;
  pixels[2] = 255;
  // The second pixel is bytes 4 to 7. Its alpha of 128 shows whether a format keeps partial
  // transparency.
  pixels[4] = 0;
  pixels[5] = 255;
  pixels[7] = 128;
  return pixels;
}

// Binary mode keeps Windows from translating line ends. A file that cannot be opened gives an
// empty vector, not an error.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The process id keeps test programs running side by side from sharing a file. Within one process
// the same name gives the same path, so a builder must be done with its file before the next call.
std::filesystem::path temporary(const char* name) {
  return std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name);
}

// Every pixel has the one colour (200, 40, 40), so lossy coding shifts it very little and a test
// can compare with a small tolerance.
Bytes make_jpeg(std::uint32_t width, std::uint32_t height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  // libjpeg needs its error handler in place before the compressor is created, as creation itself
  // may report an error.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; they also reset the
  // quality, so the quality is set after them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(width * 3);
  for (std::uint32_t x = 0; x < width; ++x) {
    row[x * 3] = 200;
    row[x * 3 + 1] = 40;
    row[x * 3 + 2] = 40;
  }
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (info.next_scanline < height) {
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The pointer and size are final only once jpeg_finish_compress has flushed the output. The
  // buffer comes from malloc, hence the plain free.
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

Bytes make_webp_still() {
  const Bytes pixels = sample_bgra();
  std::uint8_t* out = nullptr;
  // Lossless WebP may alter the colour under fully transparent pixels; the sample has none, so it
  // comes back exactly.
  const std::size_t size = WebPEncodeLosslessBGRA(pixels.data(), k_width, k_height, k_width * 4, &out);
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

Bytes make_webp_animation() {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(8, 8, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  // Lossless coding keeps the blue value that identifies each frame exact.
  config.lossless = 1;
  int timestamp = 0;
  for (const int delay : {70, 120, 50}) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = 8;
    picture.height = 8;
    // Must be set before WebPPictureAlloc, which then allocates the argb plane written below
    // instead of the YUV planes.
    picture.use_argb = 1;
    WebPPictureAlloc(&picture);
    // The delay doubles as the blue byte, so the frame of 120 ms has blue 120. Distinct colours
    // also keep the encoder from merging equal neighbours into one frame.
    for (int i = 0; i < 64; ++i) picture.argb[i] = 0xff000000u | static_cast<std::uint32_t>(delay);
    // The encoder takes start times, not delays: the frames begin at 0, 70 and 190 ms.
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += delay;
  }
  // A null frame marks the end at 240 ms; without it the last frame would have no end time from
  // which to get its 50 ms.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  Bytes bytes(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return bytes;
}

struct GifSink {
  Bytes bytes;
};
// Output callback for giflib, which hands back the sink through UserData. Returning the full
// length reports success; a smaller number would count as a write error.
int write_gif(GifFileType* gif, const GifByteType* data, int length) {
  auto* sink = static_cast<GifSink*>(gif->UserData);
  sink->bytes.insert(sink->bytes.end(), data, data + length);
  return length;
}

// Two 2 × 2 frames (red, then green with a transparent corner), 30 and 50
// centiseconds, looping forever; `screen` overrides the logical screen size.
Bytes make_gif(int screen = 2) {
  GifSink sink;
  int error = 0;
  GifFileType* gif = EGifOpen(&sink, write_gif, &error);
  GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  // A colour map needs a power of two as its size. The fourth entry, index 3, serves as the
  // transparent colour of the second frame.
  ColorMapObject* map = GifMakeMapObject(4, colors);
  // Comes before the screen descriptor, because the version is written with the file's header.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screen, screen, 2, 0, map);
  // Sub-block id 1, then the loop count as two little-endian bytes; a count of 0 means forever.
  const unsigned char loop[3] = {1, 0, 0};
  EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
  EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
  EGifPutExtensionBlock(gif, 3, loop);
  EGifPutExtensionTrailer(gif);
  for (int frame = 0; frame < 2; ++frame) {
    GraphicsControlBlock control{};
    // The first frame stays on the canvas, so its red can show through the second frame's
    // transparent corner.
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = frame == 0 ? 30 : 50;
    control.TransparentColor = frame == 0 ? NO_TRANSPARENT_COLOR : 3;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    // A graphics control block applies to the image that follows it, so it is written before the
    // image descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    EGifPutImageDesc(gif, 0, 0, 2, 2, false, nullptr);
    GifPixelType row0[2] = {static_cast<GifPixelType>(frame), static_cast<GifPixelType>(frame)};
    // Only the bottom right pixel of the second frame uses the transparent index.
    GifPixelType row1[2] = {static_cast<GifPixelType>(frame), static_cast<GifPixelType>(frame == 0 ? 0 : 3)};
    EGifPutLine(gif, row0, 2);
    EGifPutLine(gif, row1, 2);
  }
  EGifCloseFile(gif, &error);
  // The writer made its own copy of the map, so this one is still ours to free.
  GifFreeMapObject(map);
  return sink.bytes;
}

// The orientation changes the tag alone: the rows are stored in the same order whatever its value.
Bytes make_tiff(std::uint16_t orientation = ORIENTATION_TOPLEFT) {
  const auto path = temporary("sample.tif");
  TIFF* tiff = TIFFOpen(path.string().c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, k_width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, k_height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
  // Declares straight alpha. Marked as associated, the same samples would be read as premultiplied
  // and the half-transparent green would change.
  const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  // One row per strip gives three strips, too many offsets to fit inside a directory entry.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
  const Bytes bgra = sample_bgra();
  for (std::uint32_t y = 0; y < k_height; ++y) {
    std::uint8_t row[k_width * 4];
    for (std::uint32_t x = 0; x < k_width; ++x) {
      const std::uint8_t* p = bgra.data() + (y * k_width + x) * 4;
      // TIFF stores red first, so red and blue swap places.
      row[x * 4] = p[2];
      row[x * 4 + 1] = p[1];
      row[x * 4 + 2] = p[0];
      row[x * 4 + 3] = p[3];
    }
    TIFFWriteScanline(tiff, row, y, 0);
  }
  // Closing writes the directory, so the file is read only after this.
  TIFFClose(tiff);
  Bytes bytes = read_file(path);
  std::filesystem::remove(path);
  return bytes;
}

#if !defined(_WIN32)
Bytes make_exr() {
  const auto path = temporary("sample.exr");
  {
    Imf::RgbaOutputFile file(path.c_str(), 2, 1, Imf::WRITE_RGBA);
    // OpenEXR colours are linear and premultiplied: the second pixel is a grey of 0.1 under an
    // alpha of 0.5.
    Imf::Rgba pixels[2] = {Imf::Rgba(1.0f, 0.0f, 0.0f, 1.0f), Imf::Rgba(0.1f, 0.1f, 0.1f, 0.5f)};
    file.setFrameBuffer(pixels, 1, 2);
    file.writePixels(1);
  }
  // The inner scope has ended, so the file object is destroyed and its output complete before the
  // read.
  Bytes bytes = read_file(path);
  std::filesystem::remove(path);
  return bytes;
}
#endif

// Compares the corners, so a picture turned or flipped would fail: red must come first and opaque
// blue last. The ASSERT lines leave only this helper; the calling test goes on after them.
void expect_sample(const DecodedImage& image, bool exact_alpha) {
  ASSERT_EQ(image.width, k_width);
  ASSERT_EQ(image.height, k_height);
  ASSERT_EQ(image.frames.size(), 1u);
  const Bytes& pixels = image.frames[0].bgra;
  EXPECT_THAT(Bytes(pixels.begin(), pixels.begin() + 4), testing::ElementsAre(0, 0, 255, 255));
  EXPECT_EQ(pixels[5], 255);
  if (exact_alpha) {
    EXPECT_EQ(pixels[7], 128);
  }
  EXPECT_THAT(Bytes(pixels.end() - 4, pixels.end()), testing::ElementsAre(255, 0, 0, 255));
}

TEST(ImageDecode, ReadsStillPicturesOfEachLosslessFormat) {
  const Bytes bgra = sample_bgra();
  struct Case {
    const char* name;
    Bytes bytes;
    ImageFormat format;
  };
  const Case cases[] = {
      {"png", *encode_png(bgra, k_width, k_height), ImageFormat::Png},
      {"webp", make_webp_still(), ImageFormat::Webp},
      {"tiff", make_tiff(), ImageFormat::Tiff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sniff_format(c.bytes), c.format);
    const auto image = decode_image(c.bytes);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(image->format, c.format);
    expect_sample(*image, true);
  }
}

TEST(ImageDecode, BmpRoundTripDropsAlphaAndPadsRows) {
  const Bytes bmp = *encode_bmp24(sample_bgra(), k_width, k_height);
  // 4 pixels a row are 12 bytes: no padding; 3 rows.
  EXPECT_EQ(bmp.size(), 54u + 12 * 3);
  const auto image = decode_image(bmp);
  ASSERT_TRUE(image.has_value()) << image.error().message;
  EXPECT_EQ(image->frames[0].bgra[7], 255);  // alpha dropped
  EXPECT_EQ(image->frames[0].bgra[5], 255);  // stored green kept

  // Rows are padded to a multiple of four: 3 pixels take 9 bytes, stored as 12, so the file is 54
  // + 2 × 12 = 78 bytes.
  const Bytes odd(3 * 2 * 4, 7);
  const Bytes small = *encode_bmp24(odd, 3, 2);
  EXPECT_EQ(small.size(), 78u);  // rows of 9 pixel bytes and 3 of padding
}

TEST(ImageDecode, JpegKeepsItsSizeAndColour) {
  const auto image = decode_image(make_jpeg(16, 8));
  ASSERT_TRUE(image.has_value()) << image.error().message;
  EXPECT_EQ(image->width, 16u);
  EXPECT_EQ(image->height, 8u);
  const Bytes& pixels = image->frames[0].bgra;
  // Index 2 is red and index 1 green, since the decoder gives BGRA whatever order the file uses.
  EXPECT_NEAR(pixels[2], 200, 4);
  EXPECT_NEAR(pixels[1], 40, 4);
  EXPECT_EQ(pixels[3], 255);
}

#if defined(_WIN32)
TEST(ImageDecode, ExrIsRefusedAsUnsupportedOnWindows) {
  // Only the start of an EXR file, yet enough for sniffing to name the format; the expected
  // message concerns the platform, not the missing rest.
  const Bytes exr = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0, 'c', 'h', 'a', 'n', 'n', 'e', 'l', 's', 0};
  EXPECT_EQ(sniff_format(exr), ImageFormat::Exr);
  const auto image = decode_image(exr);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().kind, DecodeErrorKind::Malformed);
  EXPECT_EQ(image.error().message, "exr: unsupported on Windows");
}
#else
TEST(ImageDecode, ExrIsToneMappedToStraightSrgb) {
  const auto image = decode_image(make_exr());
  ASSERT_TRUE(image.has_value()) << image.error().message;
  ASSERT_EQ(image->width, 2u);
  const Bytes& pixels = image->frames[0].bgra;
  EXPECT_THAT(Bytes(pixels.begin(), pixels.begin() + 4), testing::ElementsAre(0, 0, 255, 255));
  // 0.1 premultiplied by 0.5 is 0.2 straight, about 124 in sRGB.
  EXPECT_NEAR(pixels[4], 124, 2);
  // An alpha of 0.5 is 127.5 of 255, rounded up.
  EXPECT_EQ(pixels[7], 128);
}
#endif

TEST(ImageDecode, AnimationsGiveWholeFramesWithTheirDelays) {
  const auto gif = decode_image(make_gif());
  ASSERT_TRUE(gif.has_value()) << gif.error().message;
  ASSERT_EQ(gif->frames.size(), 2u);
  EXPECT_EQ(gif->loop_count, 0u);
  EXPECT_EQ(gif->frames[0].delay, std::chrono::milliseconds(300));
  EXPECT_EQ(gif->frames[1].delay, std::chrono::milliseconds(500));
  // The second frame's transparent corner shows the first frame's red.
  const Bytes& second = gif->frames[1].bgra;
  EXPECT_THAT(Bytes(second.begin(), second.begin() + 4), testing::ElementsAre(0, 255, 0, 255));
  // The last pixel was transparent in the second frame, so red here proves that frames are
  // composed and not returned as stored.
  EXPECT_THAT(Bytes(second.end() - 4, second.end()), testing::ElementsAre(0, 0, 255, 255));

  const auto webp = decode_image(make_webp_animation());
  ASSERT_TRUE(webp.has_value()) << webp.error().message;
  ASSERT_EQ(webp->frames.size(), 3u);
  EXPECT_EQ(webp->frames[0].delay, std::chrono::milliseconds(70));
  EXPECT_EQ(webp->frames[1].delay, std::chrono::milliseconds(120));
  EXPECT_EQ(webp->frames[1].bgra[0], 120);
}

TEST(ImageDecode, FramesCountAgainstTheMemoryLimit) {
  DecodeLimits limits;
  // Each frame is 16 bytes of BGRA, so the two alone need 32.
  limits.max_decoded_bytes = 2 * 2 * 4;  // one frame fits, two do not
  const auto gif = decode_image(make_gif(), limits);
  ASSERT_FALSE(gif.has_value());
  EXPECT_EQ(gif.error().kind, DecodeErrorKind::TooLarge);
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// A PNG whose header claims 100,000 × 100,000 pixels, with a correct CRC.
Bytes huge_png() {
  Bytes png = *encode_png(sample_bgra(), k_width, k_height);
  put_be32(png.data() + 16, 100000);
  put_be32(png.data() + 20, 100000);
  // The CRC covers the chunk type and the 13 header bytes, 17 bytes from offset 12, and is stored
  // at 29. With a stale CRC the file could be refused as damaged before its size is judged.
  put_be32(png.data() + 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

// Takes a copy, so the caller's bytes stay whole. `keep` must not exceed the size, or resize would
// append zeros instead of cutting.
Bytes truncated(Bytes bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// A TIFF whose strip offsets point far past the end of the file.
Bytes tiff_with_bad_strips() {
  Bytes tiff = make_tiff();
  // Bytes 4 to 7 hold the directory's offset, read here as little-endian. The top byte is widened
  // to unsigned first, since shifting it by 24 as an int could reach the sign bit.
  const std::uint32_t directory = tiff[4] | (tiff[5] << 8) | (tiff[6] << 16) | (std::uint32_t{tiff[7]} << 24);
  const std::uint32_t entries = tiff[directory] | (tiff[directory + 1] << 8);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // The directory is a two-byte count followed by entries of 12 bytes: tag at 0, type at 2,
    // number of values at 4, and at 8 the value or its offset.
    std::uint8_t* entry = tiff.data() + directory + 2 + i * 12;
    const std::uint32_t tag = entry[0] | (entry[1] << 8);
    if (tag != TIFFTAG_STRIPOFFSETS && tag != TIFFTAG_STRIPBYTECOUNTS) continue;
    // Three strips: the values are an array elsewhere; overwrite it.
    const std::uint32_t at = entry[8] | (entry[9] << 8) | (entry[10] << 16) | (std::uint32_t{entry[11]} << 24);
    for (std::uint32_t k = 0; k < k_height; ++k) {
      std::uint8_t* value = tiff.data() + at + k * 4;
      // Together the four bytes read 0x7ffffff0, just below 2^31.
      value[0] = 0xf0;
      value[1] = 0xff;
      value[2] = 0xff;
      value[3] = 0x7f;
    }
  }
  return tiff;
}

TEST(ImageDecode, BadFilesGiveErrorsNeverAnAbort) {
  Bytes gif_screen = make_gif(60000);
  const Bytes jpeg = make_jpeg(64, 64);
  const Bytes webp = make_webp_animation();
  Bytes bmp = *encode_bmp24(sample_bgra(), k_width, k_height);
  Bytes bmp_huge = bmp;
  // The width is the little-endian field at 18 to 21, which becomes 0x00ffffff, or 16,777,215
  // pixels.
  bmp_huge[18] = 0xff;
  bmp_huge[19] = 0xff;
  bmp_huge[20] = 0xff;
  bmp_huge[21] = 0x00;
#if !defined(_WIN32)
  Bytes exr_huge = make_exr();
  // Widen the data window's x maximum to 2^30.
  for (std::size_t i = 0; i + 10 < exr_huge.size(); ++i) {
    if (std::memcmp(exr_huge.data() + i, "dataWindow", 10) == 0) {
      // Skips the name and its zero (11 bytes), the type \"box2i\" and its zero (6) and the length
      // (4). The window is four 32-bit integers, x and y minimum, then x and y maximum, so the x
      // maximum starts 8 bytes in.
      const std::size_t value = i + 11 + 6 + 4;
      exr_huge[value + 8] = 0;
      exr_huge[value + 9] = 0;
      exr_huge[value + 10] = 0;
      exr_huge[value + 11] = 0x40;
      break;
    }
  }
#endif
  struct Case {
    const char* name;
    Bytes bytes;
    DecodeErrorKind kind;
  };
  // The oversized files are small themselves and only claim their size: the PNG would need 40 GB
  // of BGRA and the GIF screen 14.4 GB.
  const Case cases[] = {
      {"png 100000 x 100000", huge_png(), DecodeErrorKind::TooLarge},
      {"gif screen 60000 x 60000", gif_screen, DecodeErrorKind::TooLarge},
      {"bmp 16M wide", bmp_huge, DecodeErrorKind::TooLarge},
#if !defined(_WIN32)
      {"exr 2^30 wide", exr_huge, DecodeErrorKind::TooLarge},
      {"truncated exr", truncated(make_exr(), 340), DecodeErrorKind::Malformed},
#endif
      {"tiff bad strips", tiff_with_bad_strips(), DecodeErrorKind::Malformed},
      {"truncated jpeg", truncated(jpeg, jpeg.size() / 2), DecodeErrorKind::Malformed},
      {"truncated png", truncated(*encode_png(sample_bgra(), k_width, k_height), 60), DecodeErrorKind::Malformed},
      {"truncated webp", truncated(webp, webp.size() - 20), DecodeErrorKind::Malformed},
      {"truncated gif", truncated(make_gif(), 40), DecodeErrorKind::Malformed},
      {"truncated bmp", truncated(bmp, 70), DecodeErrorKind::Malformed},
      {"truncated tiff", truncated(make_tiff(), 30), DecodeErrorKind::Malformed},
      {"unknown", Bytes{'h', 'e', 'l', 'l', 'o'}, DecodeErrorKind::UnknownFormat},
      {"empty", Bytes{}, DecodeErrorKind::UnknownFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_image(c.bytes);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().kind, c.kind) << image.error().message;
  }
}

TEST(ImageDecode, NamedFormatIsNotSniffed) {
  const Bytes png = *encode_png(sample_bgra(), k_width, k_height);
  for (const ImageFormat format : {ImageFormat::Jpeg, ImageFormat::Webp, ImageFormat::Gif, ImageFormat::Tiff,
                                   ImageFormat::Bmp, ImageFormat::Exr}) {
    SCOPED_TRACE(format_name(format));
    // Sniffing would find a valid PNG and succeed, so Malformed shows that the named decoder was
    // the one asked.
    const auto image = decode_image(png, format);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().kind, DecodeErrorKind::Malformed);
  }
}

TEST(ImageDecode, OrientationIsReportedNotApplied) {
  const auto tiff = decode_image(make_tiff(ORIENTATION_RIGHTTOP));
  ASSERT_TRUE(tiff.has_value()) << tiff.error().message;
  EXPECT_EQ(tiff->orientation, Orientation::RightTop);
  // Still 4 × 3 with red at the top left, so the pixels were not turned to match the tag.
  expect_sample(*tiff, true);

  struct Case {
    Bytes exif;
    std::optional<Orientation> expected;
  };
  // The blocks hold one entry, tag 0x0112, with or without the \"Exif\" prefix and in either byte
  // order: value 6 is RightTop and 3 is BottomRight. A value of 9 lies outside 1 to 8, and the
  // last block puts its directory at 255, past its 8 bytes; both give no orientation.
  const Case cases[] = {
      {{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0},
       Orientation::RightTop},
      {{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 3, 0, 0, 0, 1, 0, 3, 0, 0}, Orientation::BottomRight},
      {{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 9, 0, 0, 0}, std::nullopt},
      {{'I', 'I', 42, 0, 0xff, 0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(exif_orientation(c.exif), c.expected);
}

}  // namespace
}  // namespace veska::imaging
