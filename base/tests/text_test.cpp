/*
 * Runs tables of literal inputs through the trimming and UTF-8 helpers and compares each result
 * with the one written beside it. Byte sequences are spelled as hex escapes, so a row shows
 * exactly which bytes go in. The validator and the decoder meet several of the same ill-formed
 * sequences: the first must refuse them, the second must turn them into U+FFFD. The encoder's
 * output goes back through the validator, which ties the two directions together.
 */
#include "veska/base/text.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace veska::base {
namespace {

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  // In the fourth row U+0085 and U+00A0 stand before the text and seven wider spaces and
  // separators, from U+1680 to U+3000, after it, while the plain space inside "a b" must stay. The
  // literals are split after the escapes because a hex escape takes in every hex digit that
  // follows: "\xA0a" would read as one number.
  const Case cases[] = {
      {"0.4.15\n", "0.4.15"},
      {"\r\n 0.4.15 \r\n", "0.4.15"},
      {"\t\v\f0.4.15", "0.4.15"},
      {"\xC2\x85\xC2\xA0" "a b" "\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "a b"},
      {"\xEF\xBB\xBF" "0.4.15", "\xEF\xBB\xBF" "0.4.15"},  // a byte-order mark is not white space
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},            // nor is U+200B
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(IsValidUtf8, AcceptsWellFormedTextAndRefusesEveryIllFormedSequence) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  // The rows sit on both sides of the limits: F4 8F BF BF is U+10FFFF, the last code point, and F4
  // 90 80 80 would be the one after it.
  const Case cases[] = {
      {"", true},
      {"0.4.15", true},
      {"\xD0\x92\xD0\xB5\xD1\x81\xD0\xBA\xD0\xB0", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xFF", false},
      {"\xC0\xAF", false},              // overlong
      {"\xE0\x80\xAF", false},          // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xD0", false},                  // cut short
      {"\xE2\x82", false},
      {"a\x80", false},                 // stray continuation byte
  };
  // PrintToString writes unprintable bytes as escapes, so an ill-formed row can still be read in
  // the failure message.
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

// Long ASCII runs are skipped a block at a time: a sequence anywhere in the
// text, across a block's edge or in the tail after the last block, is still
// checked.
TEST(IsValidUtf8, ChecksASequenceAtEveryPlaceInLongText) {
  struct Case {
    std::string_view sequence;
    bool valid;
  };
  const Case cases[] = {
      {"\xD0\x92", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xFF", false},
      {"\x80", false},
      {"\xED\xA0\x80", false},
      {"\xE2\x82", false},
  };
  for (const auto& c : cases) {
    // The bound is inclusive: 0 puts the sequence before all 100 letters and 100 puts it after the
    // last. There the cut-short E2 82 meets the end of the text instead of an "a", and must be
    // refused just the same.
    for (std::size_t at = 0; at <= 100; ++at) {
      std::string text(100, 'a');
      text.insert(at, c.sequence);
      EXPECT_EQ(is_valid_utf8(text), c.valid) << testing::PrintToString(std::string(c.sequence)) << " at " << at;
    }
  }
}

TEST(DecodeUtf8, DecodesWellFormedCharactersAndGivesOneReplacementByteForEachIllFormedOne) {
  struct Case {
    std::string_view bytes;
    std::u32string_view decoded;
  };
  const Case cases[] = {
      {"a/", U"a/"},
      {"\xD0\x92\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u0412\u20AC\U0001F600"},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong "/"
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},            // overlong "/"
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82"
       "a",
       U"\uFFFD\uFFFDa"},  // cut short: the next character survives
      {"\x80\xFF", U"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    std::u32string decoded;
    // The loop has no step of its own: next_code_point moves `at` past what it read, so it must
    // advance by at least one byte even on ill-formed input. For E2 82 "a" it stops at 0, 1 and 2
    // and gives U+FFFD, U+FFFD, "a".
    for (std::size_t at = 0; at < c.bytes.size();) decoded += next_code_point(c.bytes, at);
    EXPECT_EQ(decoded, c.decoded) << testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace veska::base

namespace veska::base {
namespace {

TEST(AppendUtf8, EncodesEachLengthAtItsBoundaries) {
  struct Case {
    char32_t code_point;
    std::string_view bytes;
  };
  // Each length appears with its last code point next to the first of the following length, such
  // as 0x7FF in two bytes and 0x800 in three.
  const Case cases[] = {
      {U'A', "A"},           {0x7F, "\x7F"},         {0x80, "\xC2\x80"},          {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    // The text already there shows that append_utf8 adds to the string and does not replace it.
    std::string out = "x";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << static_cast<std::uint32_t>(c.code_point);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

}  // namespace
}  // namespace veska::base
