/*
 * Runs synthetic pictures through the H.264 screen encoder and decoder and checks key frames,
 * refusals, picture quality and buffer reuse. An encoder turns RGBA frames into access units,
 * which a decoder must receive in order and starting with a key frame; both keep state from call
 * to call, so tests that compare behaviours use separate decoders. Quality is measured against the
 * source after the same colour conversion and chroma subsampling, which leaves the codec's own
 * loss. Where libavcodec is enabled, it decodes the stream as an independent judge.
 */
#include "veska/media/screen/screen_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "veska/media/screen/h264_checks.hpp"

#if defined(VESKA_TEST_AVCODEC)
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

namespace veska::media::screen {
namespace {

// A screen-like picture: soft gradients, a moving block and thin lines.
std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height, std::uint32_t frame) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* p = &rgba[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      // The sine keeps this between 68 and 188, so the cast cannot wrap.
      p[2] = static_cast<std::uint8_t>(128 + 60 * std::sin((x + 4.0 * frame) / 40.0));
      const bool block = x >= 100 + 8 * frame && x < 300 + 8 * frame && y >= 100 && y < 260;
      if (block) p[0] = p[1] = p[2] = 240;
      // Comes after the block on purpose: the lines at y = 128, 192 and 256 cut through it and add
      // sharp edges.
      if (y % 64 == 0) p[0] = p[1] = p[2] = 20;
      p[3] = 255;
    }
  }
  return rgba;
}

// Looks for the start code 00 00 01 and compares the low five bits of the byte after it. The
// longer form 00 00 00 01 is found as well, through its last three bytes. The loop bound keeps the
// header byte inside the unit, and a unit shorter than four bytes gives false.
bool has_nal_type(const std::vector<std::uint8_t>& unit, std::uint8_t type) {
  for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == type) return true;
  }
  return false;
}

// Compares the first channels bytes out of every stride, so 4 and 3 skip alpha in RGBA; channels
// must not exceed stride. The shorter span sets the length, which is why callers check the
// dimensions separately. Equal input gives 99 in place of infinity. The 35 dB asked for below
// allows a mean squared error of about 20.6, or 4.5 levels per sample.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t stride = 1,
            std::size_t channels = 1) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i + stride <= a.size() && i + stride <= b.size(); i += stride) {
    for (std::size_t c = 0; c < channels; ++c) {
      const double d = double(a[i + c]) - double(b[i + c]);
      sum += d * d;
      ++count;
    }
  }
  const double mse = sum / static_cast<double>(count);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// What a lossless codec would give back: the picture through 4:2:0 BT.601
// limited range and back, so that the PSNR below measures the codec alone.
std::vector<std::uint8_t> through_i420(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out(rgba.size());
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto* p = &rgba[(std::size_t{y} * width + x) * 4];
      // Limited range: white gives (220 * 255 >> 8) + 16 = 235 and black gives 16.
      const double luma = ((66 * p[0] + 129 * p[1] + 25 * p[2]) >> 8) + 16;
      int sums[3] = {};
      for (std::uint32_t dy = 0; dy < 2; ++dy) {
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          // Halving and doubling finds the top left corner of the block, so the four pixels of a
          // block share one chroma value, as in 4:2:0.
          const auto* q = &rgba[(std::size_t{y / 2 * 2 + dy} * width + x / 2 * 2 + dx) * 4];
          for (int c = 0; c < 3; ++c) sums[c] += q[c];
        }
      }
      // Adding 2 before the shift rounds the average of four to the nearest level.
      const int r = (sums[0] + 2) >> 2, g = (sums[1] + 2) >> 2, b = (sums[2] + 2) >> 2;
      // The sum can be negative, and the shift then rounds downwards. The inner + 128 is the
      // stored form of chroma, and the outer subtraction centres it on zero again.
      const double u = (((-38 * r - 74 * g + 112 * b) >> 8) + 128) - 128.0;
      const double v = (((112 * r - 94 * g - 18 * b) >> 8) + 128) - 128.0;
      // The factor is 255 / 219 and stretches limited range back to full range: luma 235 becomes
      // 255.
      const double l = 1.1643835 * (luma - 16);
      auto* o = &out[(std::size_t{y} * width + x) * 4];
      o[0] = static_cast<std::uint8_t>(std::clamp(l + 1.5960267 * v, 0.0, 255.0));
      o[1] = static_cast<std::uint8_t>(std::clamp(l - 0.39176223 * u - 0.81296754 * v, 0.0, 255.0));
      o[2] = static_cast<std::uint8_t>(std::clamp(l + 2.017232 * u, 0.0, 255.0));
      o[3] = 255;
    }
  }
  return out;
}

#if !defined(_WIN32)
// Searches the list of files mapped into this process. If the list cannot be opened, the loop does
// not run and the answer is false.
bool openh264_mapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("libopenh264") != std::string::npos) return true;
  }
  return false;
}

// Read before any case runs: whether the program came with the library.
const bool g_openh264_at_start = openh264_mapped();

TEST(ScreenEncoder, TheCodecsLibraryIsOpenedWithTheFirstEncoderOrDecoder) {
  EXPECT_FALSE(g_openh264_at_start) << "loaded with the program";
  // CTest runs each case as a program of its own; run with the others in one
  // program, an earlier case may have opened it since.
  if (!openh264_mapped()) {
    const auto refused = ScreenEncoder::create({720, 30, 99'999});
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(openh264_mapped()) << "a refused mode opens nothing";
  }
  // Creating the decoder is enough to load the library; no frame has been handed over yet.
  const auto decoder = new_h264_decoder();
  ASSERT_TRUE(decoder.has_value()) << decoder.error();
  EXPECT_TRUE(openh264_mapped());
  const auto encoder = ScreenEncoder::create({1080, 60, 100'000});
  EXPECT_TRUE(encoder.has_value()) << encoder.error();
}
#endif

TEST(ScreenEncoder, Modes) {
  struct Case {
    ScreenMode mode;
    bool valid;
  };
  // The bit rate's lower bound is inclusive: 100,000 is accepted even at 1080 and 60 frames, and
  // 99,999 is refused. The other two refusals come from a frame rate of 25 and a height of 540.
  const Case cases[] = {
      {{720, 30, 99'999}, false}, {{720, 25, 2'000'000}, false}, {{1080, 60, 100'000}, true},
      {{540, 30, 2'000'000}, false}, {{360, 15, 100'000}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode.height << "/" << c.mode.frame_rate << "/" << c.mode.bit_rate);
    const auto encoder = ScreenEncoder::create(c.mode);
    EXPECT_EQ(encoder.has_value(), c.valid);
    if (!encoder) {
      EXPECT_EQ(encoder.error(), "Неизвестный режим демонстрации");
    }
  }
}

TEST(ScreenEncoder, KeyFramesAfterStartSizeChangesAndOnRequest) {
  auto encoder = ScreenEncoder::create({720, 30, 2'000'000});
  ASSERT_TRUE(encoder);
  struct Step {
    std::uint32_t width, height;
    bool force;
    bool key;
  };
  // One encoder goes through all steps, so each expectation depends on the step before. The last
  // one returns to a size used earlier and still needs a key frame, since the size differs from
  // the previous frame.
  const Step steps[] = {
      {640, 360, false, true},  {640, 360, false, false}, {640, 360, true, true},   {640, 360, false, false},
      {320, 240, false, true},  {320, 240, false, false}, {640, 360, false, true},
  };
  std::uint32_t frame = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(frame);
    const auto rgba = pattern(step.width, step.height, frame++);
    const auto unit = encoder->encode_rgba(step.width, step.height, rgba, step.force);
    ASSERT_TRUE(unit) << unit.error();
    ASSERT_FALSE(unit->empty());
    // NAL type 5 is an IDR slice, from which decoding can start. The raw scan and the receive
    // check below must agree on it independently.
    EXPECT_EQ(has_nal_type(*unit, 5), step.key);
    const auto inspected = inspect_h264_access_unit(*unit);
    ASSERT_TRUE(inspected) << "our own output must pass our receive checks";
    EXPECT_EQ(*inspected, step.key);
  }
  // The buffers of the first and third call match their dimensions (3 * 2 * 4 = 24), so it is the
  // width that gets refused. The second is one byte short of 4 * 2 * 4 = 32.
  EXPECT_FALSE(encoder->encode_rgba(3, 2, std::vector<std::uint8_t>(24), false)) << "odd width";
  EXPECT_FALSE(encoder->encode_rgba(4, 2, std::vector<std::uint8_t>(31), false)) << "short frame";
  EXPECT_FALSE(encoder->encode_rgba(4096, 2, std::vector<std::uint8_t>(4096 * 2 * 4), false)) << "over 3840 wide";
}

TEST(RemoteScreenDecoder, DecodesOurStreamAfterItsFirstParameterSet) {
  auto encoder = ScreenEncoder::create({720, 30, 4'000'000});
  ASSERT_TRUE(encoder);
  auto decoder = new_h264_decoder();
  ASSERT_TRUE(decoder) << decoder.error();
  std::vector<std::vector<std::uint8_t>> units;
  // Kept beside the units, because the quality check below needs the picture each unit was made
  // from.
  std::vector<std::vector<std::uint8_t>> sources;
  for (std::uint32_t k = 0; k < 4; ++k) {
    sources.push_back(pattern(1280, 720, k));
    auto unit = encoder->encode_rgba(1280, 720, sources.back(), false);
    ASSERT_TRUE(unit) << unit.error();
    units.push_back(std::move(*unit));
  }
  // A stream joined after its key frame yields nothing until one comes.
  auto late = new_h264_decoder();
  ASSERT_TRUE(late);
  // There are three outcomes: an error, success without a picture, and a picture. Waiting for a
  // key frame is the second, so joining late must not be treated as a failure.
  const auto before = decode_remote_screen_frame(*late, units[1]);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->has_value());
  for (std::size_t k = 0; k < units.size(); ++k) {
    SCOPED_TRACE(k);
    const auto picture = decode_remote_screen_frame(*decoder, units[k]);
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_TRUE(picture->has_value());
    EXPECT_EQ((*picture)->width, 1280U);
    EXPECT_EQ((*picture)->height, 720U);
    EXPECT_GE(psnr((*picture)->rgba, through_i420(sources[k], 1280, 720), 4, 3), 35.0);
  }
  EXPECT_EQ(decode_remote_screen_frame(*decoder, {}).error(), "Некорректный видеопакет");
  // A flat colour comes back as that colour.
  std::vector<std::uint8_t> flat(64 * 64 * 4);
  for (std::size_t i = 0; i < flat.size(); i += 4) flat[i] = 200, flat[i + 1] = 100, flat[i + 2] = 50, flat[i + 3] = 255;
  // The size changes from 1280 x 720 to 64 x 64 in the middle of the stream, and the same decoder
  // has to follow.
  const auto flat_unit = encoder->encode_rgba(64, 64, flat, true);
  ASSERT_TRUE(flat_unit);
  const auto flat_picture = decode_remote_screen_frame(*decoder, *flat_unit);
  ASSERT_TRUE(flat_picture && flat_picture->has_value());
  // Pixel 2080 is row 32, column 32, away from the edges. By the arithmetic of through_i420 the
  // colour conversion alone turns 200, 100, 50 into 198, 99, 48, so the tolerance of 4 leaves
  // little for the codec.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR((*flat_picture)->rgba[4 * 2080 + c], flat[c], 4) << c;
  const std::vector<std::uint8_t> garbage = {0, 0, 0, 1, 0x65, 0xFF, 0x00, 0x13, 0x37, 0xAA, 0x55};
  const auto broken = decode_remote_screen_frame(*decoder, garbage);
  EXPECT_TRUE(!broken || !broken->has_value()) << "garbage gives an error or nothing, never a picture";
}

// The decode worker's own picture: written over frame after frame in the
// buffer it already has, with the bytes the returned picture would have, and
// left as it was by a unit that gives none and by a refused one.
TEST(RemoteScreenDecoder, DecodesIntoTheCallersPictureAndReusesItsBuffer) {
  auto encoder = ScreenEncoder::create({720, 30, 4'000'000});
  ASSERT_TRUE(encoder);
  std::vector<std::vector<std::uint8_t>> units;
  for (std::uint32_t k = 0; k < 3; ++k) {
    auto unit = encoder->encode_rgba(1280, 720, pattern(1280, 720, k), false);
    ASSERT_TRUE(unit) << unit.error();
    units.push_back(std::move(*unit));
  }
  // Two decoders get the same units side by side, since feeding a unit twice to one decoder would
  // disturb its state. The third starts at a later unit and has no key frame to build on.
  auto into = new_h264_decoder();
  auto returned = new_h264_decoder();
  auto late = new_h264_decoder();
  ASSERT_TRUE(into && returned && late);
  // The values do not fit together as a picture, so any write to it would be noticed.
  DecodedPicture untouched{7, 9, {1, 2, 3}};
  const auto none = decode_remote_screen_frame(*late, units[1], untouched);
  ASSERT_TRUE(none) << none.error();
  // The inner bool tells whether a picture was written; false is still a successful call.
  EXPECT_FALSE(*none);
  EXPECT_EQ(untouched.width, 7U);
  EXPECT_EQ(untouched.rgba, (std::vector<std::uint8_t>{1, 2, 3}));

  DecodedPicture picture;
  const std::uint8_t* buffer = nullptr;
  for (std::size_t k = 0; k < units.size(); ++k) {
    SCOPED_TRACE(k);
    const auto shown = decode_remote_screen_frame(*into, units[k], picture);
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_TRUE(*shown);
    const auto expected = decode_remote_screen_frame(*returned, units[k]);
    ASSERT_TRUE(expected && expected->has_value());
    EXPECT_EQ(picture.width, 1280U);
    EXPECT_EQ(picture.height, 720U);
    EXPECT_TRUE(picture.rgba == (*expected)->rgba);
    // The address is taken after the first frame, which has to allocate because the picture starts
    // out empty.
    if (k == 0) buffer = picture.rgba.data();
    EXPECT_EQ(picture.rgba.data(), buffer) << "a frame of the same size allocates nothing";
  }
  const auto kept = picture.rgba;
  EXPECT_EQ(decode_remote_screen_frame(*into, {}, picture).error(), "Некорректный видеопакет");
  EXPECT_TRUE(picture.rgba == kept);
  EXPECT_EQ(picture.width, 1280U);
  // A smaller picture takes only its own size.
  const auto small = encoder->encode_rgba(64, 32, pattern(64, 32, 0), true);
  ASSERT_TRUE(small);
  const auto shown = decode_remote_screen_frame(*into, *small, picture);
  ASSERT_TRUE(shown && *shown);
  EXPECT_EQ(picture.width, 64U);
  EXPECT_EQ(picture.height, 32U);
  // The byte vector must shrink with the picture: 64 * 32 * 4 is 8192 bytes, and leftovers of the
  // 1280 x 720 frame would make it larger.
  EXPECT_EQ(picture.rgba.size(), 64U * 32 * 4);
}

#if defined(VESKA_TEST_AVCODEC)
TEST(ScreenEncoder, LibavcodecDecodesOurOutput) {
  auto encoder = ScreenEncoder::create({720, 30, 4'000'000});
  ASSERT_TRUE(encoder);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_NE(codec, nullptr);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int decoded = 0;
  for (std::uint32_t k = 0; k < 3; ++k) {
    const auto rgba = pattern(1280, 720, k);
    auto unit = encoder->encode_rgba(1280, 720, rgba, false);
    ASSERT_TRUE(unit);
    // Allocates the payload together with the zeroed padding that libavcodec's bitstream reader
    // needs behind the data. Pointing the packet at the unit's own vector would lack it.
    ASSERT_EQ(av_new_packet(packet, static_cast<int>(unit->size())), 0);
    std::copy(unit->begin(), unit->end(), packet->data);
    ASSERT_EQ(avcodec_send_packet(context, packet), 0);
    av_packet_unref(packet);
    // Ends when the decoder wants more input. Pictures are compared with this round's source, so
    // the check relies on each one coming out right after its packet.
    while (avcodec_receive_frame(context, frame) == 0) {
      ASSERT_EQ(frame->width, 1280);
      ASSERT_EQ(frame->height, 720);
      // The luma plane against the source's BT.601 luma.
      double sum = 0;
      for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 1280; ++x) {
          const auto* p = &rgba[(std::size_t(y) * 1280 + x) * 4];
          const int luma = ((66 * p[0] + 129 * p[1] + 25 * p[2]) >> 8) + 16;
          // Rows are linesize bytes apart, which may be more than the picture width because of
          // alignment.
          const double d = luma - frame->data[0][y * frame->linesize[0] + x];
          sum += d * d;
        }
      }
      const double mse = sum / (1280.0 * 720.0);
      EXPECT_GE(mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse), 35.0);
      ++decoded;
    }
  }
  // A null packet starts draining, so pictures the decoder still holds come out and are counted.
  avcodec_send_packet(context, nullptr);
  while (avcodec_receive_frame(context, frame) == 0) ++decoded;
  EXPECT_EQ(decoded, 3);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}
#endif

}  // namespace
}  // namespace veska::media::screen
