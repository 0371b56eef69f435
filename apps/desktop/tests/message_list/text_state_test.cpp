// The row's highlight (selection, quoted excerpt, find-in-chat match) and
// its hidden spoiler ranges.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/message_list/text_state.hpp"

namespace veska::desktop::chat_preview::message_list {
namespace {

using protocol::ByteRange;

TEST(MessageListTextStateTest, HighlightSources) {
  // "Мир" starts at byte 13 and "мир" at byte 21 (Cyrillic letters take two bytes).
  const std::string text = "Привет Мир, мир!";
  struct Case {
    const char* name;
    std::string text;
    // In order: the excerpt, whether it was dismissed, the selection, the find query.
    HighlightSources sources;
    // In order: the marked bytes, whether the excerpt is active, whether the row shows as a find
    // hit.
    RowHighlight expected;
  };
  // The position is a byte offset where the excerpt is expected, and the search falls back to its
  // first occurrence when the bytes there differ.
  const auto at = [](std::size_t position, std::string_view excerpt) {
    return Excerpt{ExcerptMode::AtPosition, position, excerpt};
  };
  const auto anywhere = [](std::string_view excerpt) { return Excerpt{ExcerptMode::Anywhere, 0, excerpt}; };
  using Selection = std::pair<std::size_t, std::size_t>;
  // A non-empty selection wins, then the excerpt, then the query. Selection 12, 0 is put in order
  // as 0..12. "ир" first occurs at 15, after the two bytes of "М". The query is trimmed and
  // compared without case: " ПРИВЕТ " matches at 5, after the four bytes of "ну" and a space. An
  // excerpt that is found suppresses the find hit even when dismissed; one that is not found
  // leaves the query in charge.
  const Case cases[] = {
      {"an excerpt at its position", text, {at(21, "мир"), false, {}, {}}, {ByteRange{21, 27}, true, false}},
      {"a position inside a multibyte character falls back to the first occurrence", text,
       {at(1, "и"), false, {}, {}}, {ByteRange{4, 6}, true, false}},
      {"a position whose bytes differ falls back too", text, {at(0, "Мир"), false, {}, {}},
       {ByteRange{13, 19}, true, false}},
      {"a position past the text falls back", text, {at(400, "мир"), false, {}, {}},
       {ByteRange{21, 27}, true, false}},
      {"mode 0 equal to the whole text marks nothing", "Да", {anywhere("Да"), false, {}, {}},
       {std::nullopt, false, false}},
      {"mode 0 finds the first occurrence", text, {anywhere("ир"), false, {}, {}}, {ByteRange{15, 19}, true, false}},
      {"a dismissed excerpt still marks but is not active", text, {anywhere("ир"), true, {}, {}},
       {ByteRange{15, 19}, false, false}},
      {"a selection wins; the excerpt stays active", text, {anywhere("ир"), false, Selection{12, 0}, {}},
       {ByteRange{0, 12}, true, false}},
      {"an empty selection gives way to the excerpt", text, {anywhere("ир"), false, Selection{3, 3}, {}},
       {ByteRange{15, 19}, true, false}},
      {"a capital Cyrillic query finds the word in small letters", "ну привет всем",
       {std::nullopt, false, {}, " ПРИВЕТ "}, {ByteRange{5, 17}, false, true}},
      {"a blank query marks nothing but shows the hit", text, {std::nullopt, false, {}, "  "},
       {std::nullopt, false, true}},
      {"the excerpt hides the hit background and wins over the query", text,
       {anywhere("ир"), false, {}, "привет"}, {ByteRange{15, 19}, true, false}},
      {"an excerpt not in the text leaves the find match", text, {anywhere("нет"), false, {}, "МИР"},
       {ByteRange{13, 19}, false, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(row_highlight(c.text, c.sources), c.expected) << c.name;
}

TEST(MessageListTextStateTest, FindMatchMapsExpandedLowerCaseBackToTheText) {
  // U+0130 lowers to "i" and U+0307 (three bytes where it took two): the
  // match after it still lands on the text's own bytes.
  const std::string text = "\u0130stanbul ÄRGER";
  // "ÄRGER" is at bytes 10..16 of the text but at 11..17 once lowered, because the first letter
  // grew by a byte. Using the lowered offsets directly would start in the middle of "Ä".
  const auto range = find_in_chat_range(text, "ärger");
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(text.substr(range->start, range->end - range->start), "ÄRGER");
  // A query ending inside an expanded character ends after that character.
  const auto dotted = find_in_chat_range(text, "i");
  ASSERT_TRUE(dotted.has_value());
  EXPECT_EQ(*dotted, (ByteRange{0, 2}));
  EXPECT_EQ(find_in_chat_range(text, "berlin"), std::nullopt);
}

TEST(MessageListTextStateTest, SpoilerRangesMergeAndStayRevealed) {
  const auto spoiler = [](std::uint64_t start, std::uint64_t end) {
    return protocol::TextFormat{start, end, protocol::FormatStyle{protocol::FormatStyle::Kind::Spoiler, {}}};
  };
  // Shares the list with spoilers in the cases below to show that other styles neither count nor
  // stretch a range.
  const protocol::TextFormat bold{0, 2, protocol::FormatStyle{protocol::FormatStyle::Kind::Bold, {}}};
  struct Case {
    const char* name;
    std::vector<protocol::TextFormat> spans;
    std::vector<ByteRange> expected;
  };
  // Merging needs a real overlap: 3 < 5 joins 0..5 and 3..8, while 5 is not below 5. In the third
  // case the spans are sorted to 2..20, 4..6, 10..12, and the end has to stay the larger one, or
  // 4..6 would shrink the range to 2..6.
  const Case cases[] = {
      {"overlapping ranges merge", {spoiler(0, 5), spoiler(3, 8)}, {{0, 8}}},
      {"touching ranges stay apart", {spoiler(0, 5), spoiler(5, 8)}, {{0, 5}, {5, 8}}},
      {"sorted by start, a contained range absorbed", {spoiler(10, 12), bold, spoiler(2, 20), spoiler(4, 6)},
       {{2, 20}}},
      {"no spoiler spans", {bold}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(spoiler_ranges(c.spans), c.expected) << c.name;

  const std::vector<protocol::TextFormat> spans{spoiler(0, 5), spoiler(3, 8), spoiler(10, 12)};
  // Keys hold the merged range: 0..5 and 3..8 are revealed together as 0..8. The second key has
  // the right bytes but chat 2, so 10..12 stays hidden in chat 1.
  std::set<SpoilerKey> revealed{{1, 42, 0, 8}, {2, 42, 10, 12}};
  EXPECT_EQ(hidden_spoiler_ranges(spans, revealed, 1, 42), (std::vector<ByteRange>{{10, 12}}));
  revealed.insert({1, 42, 10, 12});
  EXPECT_TRUE(hidden_spoiler_ranges(spans, revealed, 1, 42).empty());
  // Asks about the spans alone, so it stays true after every range has been revealed.
  EXPECT_TRUE(has_spoiler_span(spans));
  EXPECT_FALSE(has_spoiler_span(std::vector<protocol::TextFormat>{bold}));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::message_list
