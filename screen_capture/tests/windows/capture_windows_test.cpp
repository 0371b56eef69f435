// What the clip reader refuses before the system sees any of it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "veska/screen_capture/gif_video.hpp"

namespace veska::screen_capture {
namespace {

TEST(WindowsCapture, AFileTypeBoxAloneAndNoBytesAreRefused) {
  const std::vector<std::uint8_t> header{0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
  EXPECT_EQ(open_gif_video(header), nullptr);
  EXPECT_EQ(open_gif_video({}), nullptr);
}

}  // namespace
}  // namespace veska::screen_capture
