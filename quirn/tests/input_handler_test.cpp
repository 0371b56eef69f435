#include "veska/quirn/input_handler.hpp"

#include <gtest/gtest.h>

#include "test_editor.hpp"

namespace veska::quirn {
namespace {

using test_support::Editor;

TEST(Utf16, ConvertsOffsetsAcrossSurrogatePairs) {
  // "a" (1 byte, 1 unit), "я" (2, 1), "€" (3, 1), "😀" (4, 2), "b".
  const std::string text = "a\xD1\x8F\xE2\x82\xAC\xF0\x9F\x98\x80" "b";
  EXPECT_EQ(utf16_length(text), 6u);
  struct Case {
    std::size_t byte;
    std::size_t unit;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{3, 2}, Case{6, 3}, Case{10, 5}, Case{11, 6}}) {
    EXPECT_EQ(utf8_to_utf16_offset(text, c.byte), c.unit) << c.byte;
    EXPECT_EQ(utf16_to_utf8_offset(text, c.unit), c.byte) << c.unit;
  }
  EXPECT_EQ(utf8_to_utf16_offset(text, 2), 1u);   // inside "я": from its start
  EXPECT_EQ(utf8_to_utf16_offset(text, 99), 6u);  // past the end: clamped
  EXPECT_EQ(utf16_to_utf8_offset(text, 4), 10u);  // between the surrogate halves: after the pair
  EXPECT_EQ(utf16_to_utf8_offset(text, 99), 11u);
  EXPECT_EQ(utf16_to_utf8_range(text, {3, 5}), (Utf8Range{6, 10}));
  EXPECT_EQ(utf8_to_utf16_range(text, 1, 10), (Utf16Range{1, 5}));

  EXPECT_EQ(utf16_to_utf8(u"a\u044F\u20AC\U0001F600b"), text);
  const char16_t lone[] = {u'x', 0xD83D, u'y', 0xDE00, 0};
  EXPECT_EQ(utf16_to_utf8(lone), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

TEST(InputHandlerSeam, ACompositionMarksUpdatesCommitsAndCancels) {
  Editor e;
  e.text = "😀 ";
  e.selection = {5, 5};
  // Mark, update (the mark is replaced), then commit.
  e.replace_and_mark_text_in_range(std::nullopt, "k", std::nullopt);
  EXPECT_EQ(e.marked_text_range(), (Utf16Range{3, 4}));
  e.replace_and_mark_text_in_range(std::nullopt, "かな", Utf16Range{1, 1});
  EXPECT_EQ(e.text, "😀 かな");
  EXPECT_EQ(e.marked_text_range(), (Utf16Range{3, 5}));
  EXPECT_EQ(e.selected_text_range()->range, (Utf16Range{4, 4}));
  e.replace_text_in_range(std::nullopt, "仮名");
  EXPECT_EQ(e.text, "😀 仮名");
  EXPECT_FALSE(e.marked_text_range());
  EXPECT_EQ(e.text_length(), 5u);
  // A cancelled composition: the marked text is replaced with nothing.
  e.replace_and_mark_text_in_range(std::nullopt, "x", std::nullopt);
  e.replace_text_in_range(std::nullopt, "");
  EXPECT_EQ(e.text, "😀 仮名");
  Utf16Range adjusted;
  EXPECT_EQ(e.text_for_range({1, 4}, &adjusted), " 仮");  // starts between surrogates: moved to after the pair
  EXPECT_EQ(adjusted, (Utf16Range{2, 4}));
}

}  // namespace
}  // namespace veska::quirn
