// What the Windows build answers until its capture layer comes: the share
// dialog's listing and previews fail with their Russian texts. And what the
// clip reader refuses before the system sees any of it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "veska/screen_capture/capture_sources.hpp"
#include "veska/screen_capture/gif_video.hpp"

namespace veska::screen_capture {
namespace {

TEST(WindowsCapture, ListingAndPreviewsFailWithTheirTexts) {
  const auto sources = system_capture_sources();
  ASSERT_NE(sources, nullptr);
  const auto listed = sources->list();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().text(), "Не удалось получить список окон и экранов");
  for (const auto kind : {CaptureSource::Kind::Window, CaptureSource::Kind::Screen}) {
    const auto preview = sources->preview(CaptureSource{.name = "Экран 1", .process_id = std::nullopt, .handle = 1, .kind = kind});
    ASSERT_FALSE(preview.has_value());
    EXPECT_EQ(preview.error().text(), "Не удалось открыть предпросмотр");
  }
}

TEST(WindowsCapture, AFileTypeBoxAloneAndNoBytesAreRefused) {
  const std::vector<std::uint8_t> header{0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
  EXPECT_EQ(open_gif_video(header), nullptr);
  EXPECT_EQ(open_gif_video({}), nullptr);
}

}  // namespace
}  // namespace veska::screen_capture
