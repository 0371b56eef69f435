// The menu row and the hint line with an id, laid out in a headless window.

#include "veska/desktop/chat_preview/row_builders.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "veska/quirn/test_window.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::community_management::row_builders_test {
namespace {

// Lays elements out in a headless window and checks them through the window's text dump instead of
// through the elements themselves. A small parser finds a marker in the dump and reads the
// rectangle printed right after it, and the tests compare those numbers exactly. The markers end
// in the space that separates an element's name from its coordinates, so the numbers must follow
// at once.
struct Box {
  float x = 0, y = 0, w = 0, h = 0;
};

/// The boxes of every dump line that holds `needle`, in order.
std::vector<Box> boxes(const std::string& dump, std::string_view needle) {
  std::vector<Box> out;
  // The search resumes one character after the last match, so repeated elements come out in dump
  // order, which lets a test tell the first row's chevron from the second's.
  for (std::size_t at = dump.find(needle); at != std::string::npos; at = dump.find(needle, at + 1)) {
    Box box;
    // All four numbers must parse, so a mention of the marker without a rectangle after it is
    // skipped. For example "0,44 300x44" gives x 0, y 44, w 300, h 44.
    if (std::sscanf(dump.c_str() + at + needle.size(), "%f,%f %fx%f", &box.x, &box.y, &box.w, &box.h) == 4) {
      out.push_back(box);
    }
  }
  return out;
}

TEST(MenuRow, IconAndChevronKeepTheirEdgesWhateverTheLabel) {
  quirn::TestWindow window({300, 400}, 1, [](quirn::ElementContext&) -> quirn::AnyElement {
    return quirn::div()
        .w(300)
        .flex()
        .flex_col()
        .child(menu_row("short", "Мой профиль", "icons/at-sign.svg"))
        .child(menu_row("long",
                        "Очень длинная подпись строки меню, которая не помещается в одну строку и переносится "
                        "на следующую, не сдвигая значок и шеврон",
                        "icons/plus.svg"));
  });
  const std::string dump = window.dump();
  const std::vector<Box> rows = boxes(dump, "div#short ");
  const std::vector<Box> long_rows = boxes(dump, "div#long ");
  const std::vector<Box> chevrons = boxes(dump, "svg \"icons/chevron-right.svg\" ");
  // The size checks are fatal because the lines below index the vectors.
  ASSERT_EQ(rows.size(), 1U) << dump;
  ASSERT_EQ(long_rows.size(), 1U) << dump;
  ASSERT_EQ(chevrons.size(), 2U) << dump;
  EXPECT_EQ(rows[0].h, 44) << dump;
  EXPECT_GT(long_rows[0].h, 44) << "a long label wraps\n" << dump;
  EXPECT_EQ(rows[0].w, 300);
  EXPECT_EQ(chevrons[0].x, chevrons[1].x) << dump;
  // The chevron's right edge is 8 px inside the 300 px row, at 292.
  EXPECT_EQ(chevrons[0].x + chevrons[0].w, 300 - 8) << dump;
  const std::vector<Box> short_icon = boxes(dump, "svg \"icons/at-sign.svg\" ");
  const std::vector<Box> long_icon = boxes(dump, "svg \"icons/plus.svg\" ");
  ASSERT_EQ(short_icon.size(), 1U);
  ASSERT_EQ(long_icon.size(), 1U);
  EXPECT_EQ(short_icon[0].x, long_icon[0].x) << dump;
}

TEST(HintTextElement, TheOwnedFormDrawsTheSameLine) {
  const auto draw = [](bool owned) {
    quirn::TestWindow window({300, 100}, 1, [owned](quirn::ElementContext&) -> quirn::AnyElement {
      return owned ? hint_text_element_owned("code-expiration", std::string("Код действует 10 минут"))
                   : hint_text_element("code-expiration", "Код действует 10 минут");
    });
    return window.dump();
  };
  const std::string owned = draw(true);
  // The whole dumps are compared, so a difference in position, colour or text would fail, not only
  // in the id.
  EXPECT_EQ(owned, draw(false));
  EXPECT_NE(owned.find("div#code-expiration "), std::string::npos) << owned;
  EXPECT_NE(owned.find("color=#B8BAC0FF"), std::string::npos) << owned;
}

}  // namespace
}  // namespace veska::desktop::chat_preview::community_management::row_builders_test
