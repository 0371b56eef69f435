// What a GIF decode holds at its peak: its frames, the canvas it composes
// them on and the canvas saved for a frame that restores it, all within the
// caller's byte budget; and a file of a great many frames refused before
// any of them is decoded.

#include <gtest/gtest.h>

#include "support/hostile_pictures.hpp"
#include "veska/imaging/image.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/quirn/image_decoder.hpp"

VESKA_ALLOCATION_PROBE_OPERATORS

namespace veska::imaging {
namespace {

using hostile::AllocationProbe;
using hostile::Disposal;
using hostile::gif_of_frames;

constexpr std::uint16_t k_screen = 64;
constexpr std::uint64_t k_canvas = std::uint64_t{k_screen} * k_screen * 4;
// Beyond the canvases: the list of frames and the decoder's row buffer.
constexpr std::int64_t k_bookkeeping = 4096;

TEST(GifBudget, TheCanvasesTheDecodeHoldsCountInTheBudget) {
  struct Case {
    const char* name;
    std::uint32_t frames;
    std::vector<Disposal> disposals;
    std::uint32_t max_frames;
    std::uint64_t canvases;  // what the decode holds at its peak
  };
  const Case cases[] = {
      {"one frame is its canvas", 1, {}, UINT32_MAX, 1},
      {"three frames and the canvas", 3, {}, UINT32_MAX, 4},
      {"a frame that restores saves the canvas", 3, {Disposal::Previous}, UINT32_MAX, 5},
      {"the last frame restores nothing", 3, {Disposal::Keep, Disposal::Keep, Disposal::Previous}, UINT32_MAX, 4},
      {"a restore past the caller's frames", 3, {Disposal::Keep, Disposal::Keep, Disposal::Previous}, 2, 3},
      {"a restore within them", 3, {Disposal::Previous}, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto gif = gif_of_frames(c.frames, k_screen, c.disposals);
    DecodeLimits limits;
    limits.max_frames = c.max_frames;
    limits.max_decoded_bytes = c.canvases * k_canvas - 1;
    const auto refused = decode_image(gif, limits);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, DecodeErrorKind::TooLarge);

    limits.max_decoded_bytes = c.canvases * k_canvas;
    std::int64_t peak = 0;
    std::expected<DecodedImage, DecodeError> decoded;
    {
      const AllocationProbe probe;
      decoded = decode_image(gif, limits);
      peak = probe.peak();
    }
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(decoded->frames.size(), std::min(c.frames, c.max_frames));
    EXPECT_LE(peak, static_cast<std::int64_t>(limits.max_decoded_bytes) + k_bookkeeping);
    // Frame 0 shows the red pixel at the top left on a cleared canvas.
    EXPECT_EQ(decoded->frames[0].bgra[2], 255);
    EXPECT_EQ(decoded->frames[0].bgra[4 * 1 + 3], 0);
  }
}

// 200,000 frames of one pixel on a 64 × 64 canvas: 3 MB of file, 3.2 GB of
// frames. Counted before any frame is decoded, the file is refused at
// once; a caller asking for its first frame gets that one alone.
TEST(GifBudget, AFileOfManyFramesIsCountedBeforeItsFramesAreDecoded) {
  const auto gif = gif_of_frames(200'000, k_screen);
  install_quirn_image_decoder();
  struct Case {
    const char* name;
    std::uint32_t max_frames;
    std::size_t frames;  // 0: refused
  };
  for (const Case& c : {Case{"every frame", UINT32_MAX, 0}, Case{"the first frame", 1, 1}}) {
    SCOPED_TRACE(c.name);
    DecodeLimits limits;
    limits.max_frames = c.max_frames;
    std::uint64_t asked = 0;
    std::expected<DecodedImage, DecodeError> decoded;
    std::expected<quirn::DecodedImage, std::string> through_seam;
    {
      const AllocationProbe probe;
      decoded = decode_image(gif, limits);
      through_seam = quirn::decode_image(gif, quirn::ImageFormat::Gif, quirn::ImageLimits{.max_frames = c.max_frames});
      asked = probe.asked();
    }
    EXPECT_LT(asked, 256U * 1024);
    if (c.frames == 0) {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().kind, DecodeErrorKind::TooLarge);
      EXPECT_FALSE(through_seam.has_value());
    } else {
      ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
      EXPECT_EQ(decoded->frames.size(), c.frames);
      ASSERT_TRUE(through_seam.has_value()) << through_seam.error();
      EXPECT_EQ(through_seam->frames.size(), c.frames);
    }
  }
  quirn::install_image_decoder(nullptr);
}

}  // namespace
}  // namespace veska::imaging
