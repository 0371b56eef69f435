#include "veska/protocol/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veska::protocol {
namespace {

using Stops = std::vector<std::size_t>;

// "e" with a combining acute (3 bytes), a family emoji joined by ZWJ
// (4 + 3 + 4 + 3 + 4 = 18 bytes), a flag of two regional indicators (8 bytes).
const std::string k_clusters = "e\xCC\x81x\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                               "\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA";

TEST(UnicodeTest, GraphemeClusters) {
  EXPECT_EQ(grapheme_stops(""), (Stops{0}));
  EXPECT_EQ(grapheme_stops(k_clusters), (Stops{0, 3, 4, 22, 30}));
  struct Case {
    std::size_t offset;
    std::size_t next;
    std::size_t previous;
    std::size_t floor;
  };
  const Case cases[] = {
      {0, 3, 0, 0},    {1, 3, 0, 0},     {3, 4, 0, 3},    {4, 22, 3, 4},
      {10, 22, 4, 4},  {22, 30, 4, 22},  {30, 30, 22, 30}, {99, 30, 22, 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_grapheme_boundary(k_clusters, c.offset), c.next) << c.offset;
    EXPECT_EQ(prev_grapheme_boundary(k_clusters, c.offset), c.previous) << c.offset;
    EXPECT_EQ(grapheme_floor(k_clusters, c.offset), c.floor) << c.offset;
  }
}

TEST(UnicodeTest, WordSegments) {
  EXPECT_EQ(word_segment_starts(""), Stops{});
  // "hello, мир  ok": hello | , | space | мир (6 bytes) | two spaces | ok
  EXPECT_EQ(word_segment_starts("hello, \xD0\xBC\xD0\xB8\xD1\x80  ok"), (Stops{0, 5, 6, 7, 13, 15}));
  // Letters joined by an apostrophe and digits with a decimal point stay one word.
  EXPECT_EQ(word_segment_starts("don't 3.14"), (Stops{0, 5, 6}));
}

TEST(UnicodeTest, IllFormedBytesGiveCharacterBoundaries) {
  const std::string text = "a\x80\x80\xE2\x82z";
  for (const auto stop : grapheme_stops(text)) EXPECT_EQ(floor_char_boundary(text, stop), stop);
  for (const auto start : word_segment_starts(text)) EXPECT_EQ(floor_char_boundary(text, start), start);
  EXPECT_EQ(floor_char_boundary(text, 2), 0u);
  EXPECT_EQ(floor_char_boundary(text, 4), 3u);
  EXPECT_EQ(to_lower_full("A\xFF"), "a\xEF\xBF\xBD");
}

TEST(UnicodeTest, CharacterProperties) {
  struct Case {
    char32_t c;
    bool alphabetic;
    bool numeric;
  };
  const Case cases[] = {
      {U'a', true, false},      {U'Ж', true, false},     {U'7', false, true},  {U'\u0663', false, true},
      {U'\u2167', true, true},  {U'\u00BD', false, true}, {U' ', false, false}, {U'_', false, false},
      {U'\U0001F600', false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(is_numeric(c.c), c.numeric) << static_cast<std::uint32_t>(c.c);
  }
}

TEST(UnicodeTest, FullLowerCasing) {
  EXPECT_EQ(to_lower_full(""), "");
  EXPECT_EQ(to_lower_full("ПРИВЕТ, Мир!"), "привет, мир!");
  // The dotted capital I becomes i and a combining dot: one character, two.
  EXPECT_EQ(to_lower_full("\xC4\xB0" "A"), "i\xCC\x87" "a");
  std::string dotted;
  std::string lowered;
  for (int i = 0; i < 1000; ++i) {
    dotted += "\xC4\xB0";
    lowered += "i\xCC\x87";
  }
  EXPECT_EQ(to_lower_full(dotted), lowered);
}

TEST(UnicodeTest, FullUpperCasing) {
  EXPECT_EQ(to_upper_full(""), "");
  EXPECT_EQ(to_upper_full("ёлка, straße!"), "ЁЛКА, STRASSE!");
  EXPECT_EQ(to_upper_full("a\xFF"), "A\xEF\xBF\xBD");
  // U+0390 grows threefold (two bytes, three characters of two): past the first guess.
  std::string greek;
  std::string upper;
  for (int i = 0; i < 1000; ++i) {
    greek += "\xCE\x90";
    upper += "\xCE\x99\xCC\x88\xCC\x81";
  }
  EXPECT_EQ(to_upper_full(greek), upper);
}

TEST(UnicodeTest, LossyUtf8) {
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"plain ёж 😀", "plain ёж 😀"},
      // Windows-1251 "Привет": every byte is ill-formed on its own.
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      // A cut sequence is one replacement; a bad second byte ends it.
      {"a\xE2\x82" "b", "a\uFFFD" "b"},
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},  // overlong: E0 needs A0..BF next
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xC0\xAF\x80", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace veska::protocol
