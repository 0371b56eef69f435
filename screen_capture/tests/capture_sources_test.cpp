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

std::vector<std::uint8_t> solid(std::uint32_t width, std::uint32_t height, std::uint8_t blue, std::uint8_t green,
                                std::uint8_t red) {
  std::vector<std::uint8_t> pixels;
  for (std::uint64_t i = 0; i < std::uint64_t{width} * height; ++i) pixels.insert(pixels.end(), {blue, green, red, 0});
  return pixels;
}

TEST(CaptureSourcePreview, PicturesFitTheBoxKeepingTheirProportionsAndNeverGrow) {
  struct Case {
    std::uint32_t width, height, fitted_width, fitted_height;
  };
  for (const Case c : {Case{1920, 1080, 320, 180}, Case{1280, 800, 288, 180}, Case{400, 1000, 72, 180},
                       Case{100, 50, 100, 50}, Case{8192, 1080, 320, 42}, Case{5000, 1, 320, 1}}) {
    const auto fitted = fit_preview(solid(c.width, c.height, 10, 20, 30), c.width, c.height, std::size_t{c.width} * 4);
    ASSERT_TRUE(fitted) << c.width << "×" << c.height;
    EXPECT_EQ(fitted->width, c.fitted_width) << c.width << "×" << c.height;
    EXPECT_EQ(fitted->height, c.fitted_height) << c.width << "×" << c.height;
    ASSERT_EQ(fitted->rgba.size(), std::size_t{c.fitted_width} * c.fitted_height * 4);
    EXPECT_EQ((std::vector<std::uint8_t>(fitted->rgba.begin(), fitted->rgba.begin() + 4)),
              (std::vector<std::uint8_t>{30, 20, 10, 255}));
  }
}

TEST(CaptureSourcePreview, AveragesThePixelsEachOutputPixelCovers) {
  // 640 × 2: the left half black, the right half white; halved to 320 × 1.
  std::vector<std::uint8_t> pixels;
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 640; ++x) {
      const std::uint8_t v = x < 320 ? 0 : (x == 320 ? 100 : 255);
      pixels.insert(pixels.end(), {v, v, v, 0});
    }
  }
  const auto fitted = fit_preview(pixels, 640, 2, 640 * 4);
  ASSERT_TRUE(fitted);
  ASSERT_EQ(fitted->width, 320U);
  ASSERT_EQ(fitted->height, 1U);
  EXPECT_EQ(fitted->rgba[159 * 4], 0);
  EXPECT_EQ(fitted->rgba[160 * 4], 178);  // (100 + 255) / 2, rounded
  EXPECT_EQ(fitted->rgba[161 * 4], 255);
}

TEST(CaptureSourcePreview, RefusesEmptyHugeAndShortPictures) {
  EXPECT_EQ(fit_preview({}, 0, 10, 0).error().text(), "Некорректный размер кадра");
  // One pixel above 4096 × 2160 is refused before any byte is read.
  EXPECT_EQ(fit_preview({}, 8'847'361, 1, 8'847'361ULL * 4).error().text(), "Некорректный размер кадра");
  const auto short_rows = solid(10, 10, 0, 0, 0);
  EXPECT_EQ(fit_preview(std::span(short_rows).first(short_rows.size() - 1), 10, 10, 40).error().text(),
            "Не удалось прочитать кадр");
  EXPECT_EQ(fit_preview(short_rows, 10, 10, 39).error().text(), "Не удалось прочитать кадр");
  // The last row needs only its pixels, not a whole stride.
  const std::vector<std::uint8_t> padded(9 * 44 + 40);
  EXPECT_TRUE(fit_preview(padded, 10, 10, 44));
}

}  // namespace
}  // namespace veska::screen_capture
