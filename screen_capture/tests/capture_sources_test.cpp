#include "veska/screen_capture/capture_sources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x11/x11_capture.hpp"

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


TEST(CompoundText, DecodesTheSetsAnXLibraryWritesForTitles) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"Caf\xE9", "Café"},  // Latin-1 in the right half from the start
      {"\x1B-L\xC7\xD0\xE1\xEB 12:00", "Часы 12:00"},
      {"\x1B-L\xA1\xAE\xF0\xF1\xFD\xFF", "ЁЎ№ё§џ"},
      {"\x1B-BZa\xBFo\xB3\xE6", "Zażołć"},
      {"\x1B-M\xDEi\xFEli", "Şişli"},
      {"\x1B-L\xB4\x1B-A\xE9", "Дé"},  // a set designated again
      {"\x1B%G✓ готово\x1B%@!", "✓ готово!"},
      {"\x1B%G✓", "✓"},  // a UTF-8 segment the text ends in
      {"\x1B$)A\xC4\xE3x", "\uFFFDx"},  // GB 2312: a two-byte character this decoder has no table for
      {"\x1B%/1\x80\x85" "big5X", "\uFFFD"},  // another encoding's segment, skipped by its length
      {"a\x9B""1]b\x9B]\x01\tc", "ab\tc"},  // direction marks and control bytes
      {"\x1B", ""},
      {"\x1B%/1\xFF\xFF", "\uFFFD"},  // a length past the end
  };
  for (const Case& c : cases) EXPECT_EQ(compound_text_to_utf8(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace veska::screen_capture
