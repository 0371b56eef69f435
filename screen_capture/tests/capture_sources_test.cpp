#include "veska/screen_capture/capture_sources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veska::screen_capture {
namespace {

CaptureSource window(std::string name, std::uint64_t handle) {
  CaptureSource source;
  source.name = std::move(name);
  source.handle = handle;
  return source;
}

std::vector<std::uint64_t> handles(const std::vector<CaptureSource>& sources) {
  std::vector<std::uint64_t> out;
  for (const CaptureSource& s : sources) out.push_back(s.handle);
  return out;
}

TEST(CaptureSourceOrder, WindowsSortByLowerCaseNameAndKeepTheirOrderWhenEqual) {
  const auto ordered = order_listed_windows(
      {window("Терминал", 1), window("браузер", 2), window("Браузер", 3), window("  Редактор", 4), window("Zed", 5)});
  // "  Редактор" keeps its spaces and sorts by them; the two browsers keep
  // their listing order.
  EXPECT_EQ(handles(ordered), (std::vector<std::uint64_t>{4, 5, 2, 3, 1}));
  EXPECT_EQ(ordered.front().name, "  Редактор");
}

TEST(CaptureSourceOrder, OnlyTheFirst128WindowsByNameStay) {
  std::vector<CaptureSource> windows;
  for (std::uint64_t i = 0; i < 130; ++i) windows.push_back(window("w" + std::to_string(1000 - i), i));
  const auto ordered = order_listed_windows(std::move(windows));
  ASSERT_EQ(ordered.size(), 128U);
  // Bytes compare: "w1000" first, then "w871" … "w997"; "w998" and "w999" are cut.
  EXPECT_EQ(ordered.front().handle, 0U);
  EXPECT_EQ(ordered[1].handle, 129U);
  EXPECT_EQ(ordered.back().handle, 3U);
}

TEST(CaptureSourceLabels, ScreensAreNumberedWithTheirSizeWhenKnown) {
  EXPECT_EQ(screen_label(1, std::pair<std::uint32_t, std::uint32_t>(1920, 1080)), "Экран 1 · 1920 × 1080");
  EXPECT_EQ(screen_label(2, std::nullopt), "Экран 2");
}

TEST(CaptureSourceLabels, AScreensRectangleSurvivesItsHandle) {
  for (const ScreenRectangle r : {ScreenRectangle{0, 0, 1280, 800}, ScreenRectangle{-1920, -8, 1920, 1200},
                                  ScreenRectangle{32767, -32768, 65535, 1}}) {
    EXPECT_EQ(screen_rectangle(screen_handle(r)), r);
  }
}

}  // namespace
}  // namespace veska::screen_capture
