// The Windows program's GIF decoding of MP4 clips, the path a chat's GIF
// and an animated emoji take: the bytes through the system's source reader
// into the sampled animation, on the clips the native build wrote (no clip
// can be made under Wine).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/gifs/gif_decoding.hpp"

namespace veska::desktop::chat_preview::gifs {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WindowsGifClips, Mp4ClipsBecomeAnimationsThroughTheSystemsReader) {
  const char* folder = std::getenv("VESKA_TEST_CLIPS");
  if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "skipped: no clips written (VESKA_TEST_CLIPS)";
  // Wine's reader decodes H.264 through GStreamer's h264parse and avdec_h264.
  const std::filesystem::path plugins = "Z:/usr/lib/x86_64-linux-gnu/gstreamer-1.0";
  std::error_code error;
  if (!std::filesystem::exists(plugins / "libgstvideoparsersbad.so", error) ||
      !std::filesystem::exists(plugins / "libgstlibav.so", error)) {
    GTEST_SKIP() << "skipped: Wine's GStreamer has no h264parse or avdec_h264";
  }
  const std::filesystem::path clips = std::string("Z:") + folder;
  struct Case {
    const char* clip;
    GifSize size;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> frame;  // nothing: no animation
    double milliseconds;
    std::pair<std::size_t, std::size_t> frames;
  };
  // 1 s at 30 frames/s: about one frame in 2.5 (83.3 ms) in a chat, one in
  // 3.75 (125 ms) on a tile; 8 frames (267 ms) of 640 × 360 fitted into the
  // boxes; MPEG-4 Part 2 refused.
  const Case cases[] = {
      {"plain_64x48", GifSize::Full, std::pair{64U, 48U}, 1000.0, {11, 14}},
      {"plain_64x48", GifSize::Preview, std::pair{64U, 48U}, 1000.0, {8, 10}},
      {"cropped_50x38", GifSize::Full, std::pair{50U, 38U}, 800.0, {8, 11}},
      {"wide_640x360", GifSize::Full, std::pair{384U, 216U}, 266.7, {3, 5}},
      {"wide_640x360", GifSize::Preview, std::pair{192U, 108U}, 266.7, {2, 4}},
      {"mpeg4_64x48", GifSize::Full, std::nullopt, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clip) + (c.size == GifSize::Full ? " in a chat" : " on a tile"));
    std::string bytes = read_file(clips / (std::string(c.clip) + ".mp4"));
    ASSERT_FALSE(bytes.empty());
    const DecodedGif gif = decode_gif_animation(std::move(bytes), c.size);
    ASSERT_EQ(gif.image.has_value(), c.frame.has_value());
    if (!c.frame) continue;
    const auto& image = gif.image->decoded()->image;
    EXPECT_EQ(std::pair(image.width, image.height), *c.frame);
    EXPECT_GE(image.frames.size(), c.frames.first);
    EXPECT_LE(image.frames.size(), c.frames.second);
    double shown = 0;
    for (const auto& frame : image.frames) {
      EXPECT_EQ(frame.bgra.size(), std::size_t{image.width} * image.height * 4);
      shown += static_cast<double>(frame.delay.numerator) / frame.delay.denominator;
    }
    // From the first kept frame to the clip's end.
    EXPECT_NEAR(shown, c.milliseconds, 1.0);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::gifs
