// A received screen frame becomes a display image only within the share's
// size and with exactly its bytes, its colours turned around; the frame
// rate label is capped at the display's refresh rate.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "veska/desktop/chat_preview/calls/screen_playback.hpp"

namespace veska::desktop::chat_preview::screen_playback_test {  // Named: unity batches.

TEST(FrameToImage, TakesOnlyFramesOfAShareableSizeAndExactLength) {
  struct Case {
    const char* what;
    std::uint32_t width;
    std::uint32_t height;
    std::int64_t extra_bytes;  ///< added to width × height × 4 (when that is small enough to allocate)
    bool image;
  };
  const Case cases[] = {
      {"a small frame", 2, 3, 0, true},
      {"a byte short", 2, 3, -1, false},
      {"a byte over", 2, 3, 1, false},
      {"no pixels", 0, 7, 0, false},
      {"the largest share", 3840, 2304, 0, true},
      {"one pixel more", 8'847'361, 1, 0, false},
      // 2^32 - 1 squared times 4 does not fit 64 bits: refused, not wrapped.
      {"a size whose bytes overflow", std::numeric_limits<std::uint32_t>::max(),
       std::numeric_limits<std::uint32_t>::max(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t pixels = std::uint64_t{c.width} * c.height;
    const std::size_t bytes = pixels <= 8'847'361 ? static_cast<std::size_t>(pixels * 4 + c.extra_bytes) : 16;
    std::vector<std::uint8_t> rgba(bytes, 0);
    if (bytes >= 4) rgba[0] = 0x11, rgba[2] = 0x33;
    const auto image = calls::frame_to_image(std::move(rgba), c.width, c.height);
    EXPECT_EQ(image.has_value(), c.image);
  }
  const auto first = calls::frame_to_image(std::vector<std::uint8_t>(4, 1), 1, 1);
  const auto second = calls::frame_to_image(std::vector<std::uint8_t>(4, 1), 1, 1);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id(), second->id()) << "every frame is a new image";
}

TEST(FrameRateLabel, IsCappedAtTheDisplaysRefreshRate) {
  struct Case {
    const char* what;
    double measured;
    std::optional<double> refresh;
    std::uint32_t shown;
  };
  const Case cases[] = {
      {"30 frames at 60 Hz", 30.2, 60.0, 30},
      {"120 frames at 60 Hz", 120.0, 60.0, 60},
      {"unknown refresh: uncapped", 120.0, std::nullopt, 120},
      {"a refresh that is not a number", 75.0, std::numeric_limits<double>::quiet_NaN(), 75},
      {"a negative rate", -3.0, 60.0, 0},
      {"an enormous rate", 1e30, std::nullopt, std::numeric_limits<std::uint32_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(calls::shown_frame_rate(c.measured, c.refresh), c.shown);
  }
}

}  // namespace veska::desktop::chat_preview::screen_playback_test
