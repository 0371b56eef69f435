/*
 * Checks how message text becomes something drawable: the display string with its offset map, the
 * runs cut by format spans, the block ranges, and the links, mentions and emoji found in plain
 * text. Offsets are UTF-8 bytes, so a Cyrillic letter counts two. The helpers span and run build
 * the inputs. The last test passes the links and mentions found in one text on to the function
 * that styles them as runs.
 */
#include "veska/ui/formatted_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/quirn/color.hpp"
#include "veska/ui/message_text.hpp"

namespace veska::ui {
namespace {

using protocol::ByteRange;
using protocol::FormatStyle;
using protocol::TextFormat;
using Kind = protocol::FormatStyle::Kind;

TextFormat span(std::size_t start, std::size_t end, Kind kind, std::string link = {}) {
  return TextFormat{start, end, FormatStyle{kind, std::move(link)}};
}

// Sets nothing but the length, so comparing a result with run(n) also proves that the piece kept
// the default font, background and underline.
quirn::TextRun run(std::size_t len) {
  quirn::TextRun r;
  r.len = len;
  return r;
}

TEST(DisplayText, TabsMasksAndHiddenRanges) {
  struct Case {
    const char* source;
    bool masked;
    std::vector<ByteRange> hidden;
    std::string shown;
    std::vector<std::pair<std::size_t, std::size_t>> map;  // empty: not checked
  };
  // A tab fills up to the next multiple of four columns, counted anew on each line: after "ab" it
  // gives two spaces. Masking turns each character, the tab too, into one three-byte bullet.
  // Hidden letters become three-byte blanks while the space stays, so 11 source bytes map to 2 × 3
  // + 1 + 3 × 3 = 16. The first literal is split because the hex escape would take the "a" as
  // another digit.
  const std::vector<Case> cases = {
      {"д\xFF" "a", false, {}, "д\xFF" "a", {{0, 0}, {2, 2}, {3, 3}, {4, 4}}},
      {"\tx", false, {}, "    x", {{0, 0}, {1, 4}, {2, 5}}},
      {"ab\tc\n\td", false, {}, "ab  c\n    d", {}},
      {"a\tb", true, {}, "\u2022\u2022\u2022", {{0, 0}, {1, 3}, {2, 6}, {3, 9}}},
      {"да нет", false, {{0, 11}}, "\u2800\u2800 \u2800\u2800\u2800", {{0, 0}, {2, 3}, {4, 6}, {5, 7}, {7, 10}, {9, 13}, {11, 16}}},
  };
  for (const Case& c : cases) {
    const DisplayText shown = build_display_text(c.source, c.masked, c.hidden);
    EXPECT_EQ(shown.text, c.shown) << c.source;
    if (!c.map.empty()) {
      EXPECT_EQ(shown.offsets, c.map) << c.source;
    }
  }
}

TEST(FormattedRuns, SpansCutRunsAndApplyInOrderWithTheHighlightLast) {
  const std::string text(20, 'a');
  const std::vector<quirn::TextRun> one{run(20)};

  // Bold [0,10) and italic [5,15): four pieces.
  const std::vector<TextFormat> bold_italic{span(0, 10, Kind::Bold), span(5, 15, Kind::Italic)};
  // Cuts fall at 5, 10 and 15: bold, then bold with italic, then italic alone at weight 400, then
  // five untouched bytes.
  const auto pieces = formatted_text_runs(one, text, bold_italic, std::nullopt);
  ASSERT_EQ(pieces.size(), 4U);
  EXPECT_EQ(pieces[0].len, 5U);
  EXPECT_EQ(pieces[0].font.weight, 700);
  EXPECT_EQ(pieces[1].font.style, quirn::FontStyle::Italic);
  EXPECT_EQ(pieces[1].font.weight, 700);
  EXPECT_EQ(pieces[2].font.weight, 400);
  EXPECT_EQ(pieces[3], run(5));

  // Code inside bold, a spoiler after the code, a highlight over part of it.
  const std::vector<TextFormat> code{span(0, 20, Kind::Bold), span(4, 12, Kind::Code), span(8, 12, Kind::Spoiler)};
  const auto coded = formatted_text_runs(one, text, code, ByteRange{10, 16});
  ASSERT_EQ(coded.size(), 6U);  // cut at 4, 8, 10, 12 and 16
  // From 4 to 8 the code style sets family and background but leaves the bold weight. From 8 to 10
  // the spoiler, later in the list, replaces the background. From 10 to 12 the highlight replaces
  // background and weight, yet Consolas remains.
  EXPECT_EQ(coded[1].font.family, "Consolas");
  EXPECT_EQ(coded[1].font.weight, 700);
  EXPECT_EQ(coded[1].background, quirn::rgb_alpha(0x4A9FD8, 0.20F));
  EXPECT_EQ(coded[2].background, quirn::rgb_alpha(0x4A9FD8, 0.19F));
  EXPECT_EQ(coded[3].font.family, "Consolas");
  EXPECT_EQ(coded[3].font.weight, 500);
  EXPECT_EQ(coded[3].background, quirn::rgb_alpha(0x0B0D12, 0.72F));

  // A boundary inside a character is no cut; no spans keep the runs; a
  // caller's underline survives spans that do not set one.
  const std::string cyrillic = "жж";
  // Each letter is two bytes, so offset 1 splits the first one. The span is not moved to offset 2:
  // nothing turns bold.
  const auto whole = formatted_text_runs(std::vector{run(4)}, cyrillic, std::vector{span(1, 4, Kind::Bold)}, std::nullopt);
  EXPECT_EQ(whole, std::vector{run(4)});
  quirn::TextRun underlined = run(20);
  underlined.underline = quirn::UnderlineStyle{2, std::nullopt, true};
  EXPECT_EQ(formatted_text_runs(std::vector{underlined}, text, std::vector{span(0, 20, Kind::Bold)}, std::nullopt)[0].underline,
            underlined.underline);
  EXPECT_EQ(formatted_text_runs(one, text, {}, std::nullopt), one);
}

TEST(FormattedRuns, RunsInARangeStartWithTheTailOfTheRunItStartsIn) {
  const std::vector<quirn::TextRun> runs{run(5), run(5), run(5)};
  // Takes bytes 7 to 10 from the second run and 10 to 12 from the third, hence lengths 3 and 2.
  const auto cut = runs_in_range(runs, {7, 12, BlockKind::CodeBlock});
  ASSERT_EQ(cut.size(), 2U);
  EXPECT_EQ(cut[0].len, 3U);
  EXPECT_EQ(cut[1].len, 2U);
  EXPECT_EQ(cut[0].font.family, "Consolas");
  EXPECT_TRUE(runs_in_range(runs, {20, 30, BlockKind::Plain}).empty());
}

TEST(MessageText, BlockRanges) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<TextFormat> spans;
    bool editing;
    std::vector<BlockRange> ranges;
  };
  // The line feed between two blocks belongs to neither. In reading, a quote gives up the line
  // feed at its end, so plain text starts at 2; in editing it keeps it and the next one separates,
  // so plain text starts at 3. A code span over half of "ab" makes the whole line code. Without
  // quote or code spans the list is empty, not one plain range.
  const std::vector<Case> cases = {
      {"quote then plain", "a\n\nb", {span(0, 1, Kind::Quote)}, false, {{0, 1, BlockKind::Quote}, {2, 4, BlockKind::Plain}}},
      {"quote with its line feed, reading", "a\n\nb", {span(0, 2, Kind::Quote)}, false, {{0, 1, BlockKind::Quote}, {2, 4, BlockKind::Plain}}},
      {"quote with its line feed, editing", "a\n\nb", {span(0, 2, Kind::Quote)}, true, {{0, 2, BlockKind::Quote}, {3, 4, BlockKind::Plain}}},
      {"code wins over quote", "ab", {span(0, 2, Kind::Quote), span(0, 1, Kind::CodeBlock)}, false, {{0, 2, BlockKind::CodeBlock}}},
      {"no block spans", "ab", {span(0, 2, Kind::Bold)}, false, {}},
      {"trailing empty line after code", "ab\n", {span(0, 2, Kind::CodeBlock)}, false, {{0, 2, BlockKind::CodeBlock}, {3, 3, BlockKind::Plain}}},
      {"trailing empty line after a quote, editing", "ab\n", {span(0, 3, Kind::Quote)}, true, {{0, 3, BlockKind::Quote}}},
  };
  for (const Case& c : cases) EXPECT_EQ(block_ranges(c.text, c.spans, c.editing), c.ranges) << c.what;
}

TEST(MessageText, LinksFoundAndFormatted) {
  const std::string text = "see https://a.example/x and https://b.example";
  const auto links = message_link_ranges(text, std::vector{span(0, 3, Kind::Link, "https://c.example/")});
  ASSERT_EQ(links.size(), 3U);
  EXPECT_EQ(links[0], (MessageLink{0, 3, "https://c.example/"}));
  EXPECT_EQ(links[1], (MessageLink{4, 23, "https://a.example/x"}));
  // A formatted link over a bare one replaces it; an invalid or reversed span is skipped.
  const auto over = message_link_ranges(text, std::vector{span(4, 23, Kind::Link, "https://d.example/"),
                                                          span(5, 2, Kind::Link, "https://e.example/"),
                                                          span(0, 3, Kind::Link, "javascript:x")});
  // What remains is the formatted link at 4 and the bare one on b.example.
  ASSERT_EQ(over.size(), 2U);
  EXPECT_EQ(over[0].url, "https://d.example/");
}

TEST(MessageText, Mentions) {
  struct Case {
    const char* text;
    std::vector<std::string_view> names;
  };
  // 33 letters give no mention at all, not a shortened name. The string must outlive cases, which
  // keeps only its c_str() pointer.
  const std::string long_name = "@" + std::string(33, 'a');
  const std::vector<Case> cases = {
      {"@ab hi", {"ab"}},      {"x@ab", {}},       {"(@ab)", {"ab"}}, {"@a", {}},
      {"@@ab", {}},            {"mail a.@bc", {}}, {"@Анна и @bob_1", {"Анна", "bob_1"}},
      {long_name.c_str(), {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> names;
    for (const MessageMention& m : message_mentions(c.text)) names.push_back(m.name);
    EXPECT_EQ(names, c.names) << c.text;
  }
  // Leading at signs and the trailing space of the nickname are dropped, and case is ignored. A
  // nickname of at signs alone matches nothing, and the whole name has to match.
  EXPECT_TRUE(text_mentions("привет @anna", "@@Anna "));
  EXPECT_TRUE(text_mentions("привет @АННА", "анна"));
  EXPECT_FALSE(text_mentions("привет @anna", "@@"));
  EXPECT_FALSE(text_mentions("привет @annabel", "anna"));
}

TEST(MessageText, JumboEmojiWithAFixtureSet) {
  install_emoji_set_source([] { return std::vector<std::string>{"\U0001F600", "\U0001F44D", "\u2764\uFE0F"}; });
  const std::string smile = "\U0001F600";
  const std::string thumbs_tone = "\U0001F44D\U0001F3FF";
  EXPECT_TRUE(is_emoji(smile));
  // The thumb with its skin tone counts as one emoji although the set holds only the plain thumb.
  // Spaces between emoji are not counted.
  EXPECT_EQ(jumbo_emoji_count(smile + " " + smile + " " + thumbs_tone)->size(), 3U);
  EXPECT_EQ(jumbo_emoji_count(smile + smile + smile + smile), std::nullopt);
  EXPECT_EQ(jumbo_emoji_count(smile + "."), std::nullopt);
  EXPECT_EQ(jumbo_emoji_count("ok"), std::nullopt);
  EXPECT_EQ(jumbo_emoji_count(" \u2764\uFE0F ")->front(), "\u2764\uFE0F");
  // Told apart at the first letter, Latin or Cyrillic, wherever the emoji follow.
  EXPECT_EQ(jumbo_emoji_count("\n\tПривет " + smile), std::nullopt);
  EXPECT_EQ(jumbo_emoji_count("Hi" + smile), std::nullopt);
  EXPECT_EQ(jumbo_emoji_count("\n\t" + smile)->size(), 1U);
}

TEST(MessageText, LinkAndMentionRuns) {
  const std::string text = "@anna https://a.example @bob";
  quirn::TextRun base = run(0);
  const auto links = message_link_ranges(text, {});
  auto mentions = message_mentions(text);
  mentions.push_back({6, 10, "http"});  // overlaps the link: not marked
  // The pieces are @anna, a space, the 17-byte link, a space and @bob; each gets its own length,
  // so the base length 0 never shows. "Anna" matches @anna despite the case and gets the stronger
  // background.
  const auto runs = link_mention_runs(text, base, false, "Anna", links, mentions);
  ASSERT_EQ(runs.size(), 5U);
  EXPECT_EQ(runs[0].len, 5U);
  EXPECT_EQ(runs[0].background, quirn::rgb_alpha(0x4A9FD8, 0.22F));
  EXPECT_EQ(runs[0].font.weight, 500);
  EXPECT_EQ(runs[1].len, 1U);
  EXPECT_EQ(runs[2].underline, (quirn::UnderlineStyle{1, quirn::rgb_alpha(0x4A9FD8, 0.85F), false}));
  EXPECT_EQ(runs[4].background, quirn::rgb_alpha(0x4A9FD8, 0.11F));
  EXPECT_EQ(link_mention_runs("abc", base, true, std::nullopt, {}, {}), std::vector{run(3)});
}

}  // namespace
}  // namespace veska::ui
