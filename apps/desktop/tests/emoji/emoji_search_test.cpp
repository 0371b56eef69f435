// Emoji search and skin tones: normalisation, ranks of the picker's
// queries, the order of categories, tone readings and recent emoji.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/emoji/search.hpp"
#include "veska/desktop/chat_preview/emoji/tones.hpp"

namespace veska::desktop::chat_preview::emoji {
namespace {

/// The rank `emoji` gets for `query`, or none when it is not listed.
std::optional<std::uint8_t> rank_of(std::string_view query_text, std::string_view emoji,
                                    const EmojiTones& tones = {}) {
  // A query that normalises to nothing and holds no symbols comes back empty and is passed on as a
  // null pointer, which lists the whole catalogue at rank 6. A blank query text would therefore
  // give 6 here, not none.
  const std::optional<EmojiQuery> query = make_emoji_query(query_text);
  for (const CategoryMatches& category : search_emoji(query ? &*query : nullptr, tones)) {
    for (const EmojiMatch& match : category.matches) {
      if (match.row->emoji == emoji) return match.rank;
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> labels_of(const std::vector<CategoryMatches>& found) {
  std::vector<std::string_view> labels;
  for (const CategoryMatches& category : found) labels.push_back(category.category->label);
  return labels;
}

TEST(NormalizeSearchText, CasesYoAndSeparators) {
  EXPECT_EQ(normalize_search_text("sweat_smile"), "sweat smile");
  EXPECT_EQ(normalize_search_text(":D"), "d");
  // Ё is lower-cased and folded into е, and the "!" goes, so "Ёлка!" and "елка" are the same query
  // text.
  EXPECT_EQ(normalize_search_text("Ёлка!"), "елка");
  // An emoji leaves no letters behind, so it can't be found through its normalised text. The
  // queries at rank 0 below depend on the raw symbols instead.
  EXPECT_EQ(normalize_search_text("👍"), "");
  EXPECT_EQ(normalize_search_text("  woman-girl-boy "), "woman girl boy");
}

TEST(EmojiSearch, RanksOfTheQueries) {
  struct Case {
    std::string_view query;
    std::string_view emoji;
    // None means that the emoji must not be listed at all, which is stronger than a poor rank.
    std::optional<std::uint8_t> rank;
  };
  // A lower rank is a better match: 0 for the emoji itself, 1 for its full name. "D" reaches 😀
  // because its keyword ":D" also normalises to "d". A bare U+2764 finds ❤️ although the row
  // carries U+FE0F. The "ЁЛКА" case compares two spellings with each other and fixes no particular
  // number.
  const Case cases[] = {
      {"grinning face", "😀", 1}, {"смех", "😀", 3},  {"привет", "👋", 2},   {"D", "😀", 3},
      {"XD", "😆", 3},            {":)", "🙂", 2},    {":)", "😀", std::nullopt},
      {"серд", "❤️", 5},          {"red heart", "❤️", 1}, {"кот", "🐯", 4},     {"кот", "🐆", 4},
      {"кот", "🐾", 4},           {"медведь", "🧸", 4}, {"👍", "👍", 0},       {"👍🏽", "👍", 0},
      {"\u2764", "❤️", 0},        {"\u2764", "💔", std::nullopt}, {"\u2764", "❤️\u200D🔥", 0},
      {"ЁЛКА", "🎄", rank_of("елка", "🎄")}, {"Привет", "👋", 2},
  };
  for (const Case& each : cases) EXPECT_EQ(rank_of(each.query, each.emoji), each.rank) << each.query << " " << each.emoji;
}

TEST(EmojiSearch, ShownFormsAndWholeCategories) {
  // No query: every category whole, in the fixed order.
  const std::vector<CategoryMatches> all = search_emoji(nullptr, {});
  EXPECT_EQ(labels_of(all), (std::vector<std::string_view>{"Люди", "Природа", "Еда", "Активность", "Путешествия",
                                                          "Объекты", "Символы", "Флаги"}));
  EXPECT_EQ(all[0].matches.size(), 529u);
  // Rank 6 marks a row that is shown without matching anything itself.
  EXPECT_EQ(all[0].matches[0].rank, 6);
  EXPECT_EQ(make_emoji_query("  \t "), std::nullopt);

  // A typed tone variant is shown in that tone; the base in the user's.
  const auto toned = make_emoji_query("👍🏽");
  const auto found = search_emoji(&*toned, {});
  // Categories without a match are left out of the result, so one emoji leaves one category.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].matches.at(0).display, "👍🏽");
  const auto plain = make_emoji_query("👍");
  // The first member is the user's default tone: 2 stands for 🏼, as 1 does for 🏻 and 3 for 🏽.
  EXPECT_EQ(search_emoji(&*plain, EmojiTones{2, {}})[0].matches.at(0).display, "👍🏼");

  // ":)" has symbols and an empty normalised form: no category is whole.
  const auto smile = make_emoji_query(":)");
  for (const CategoryMatches& category : search_emoji(&*smile, {})) {
    // An empty text is a prefix of any label, so it could open whole categories. Their unmatched
    // rows would show up here with rank 6.
    for (const EmojiMatch& match : category.matches) EXPECT_EQ(match.rank, 2) << match.row->emoji;
  }

  // "пут" opens the whole places category, the rows that match first.
  const auto travel = make_emoji_query("пут");
  const auto places = search_emoji(&*travel, {});
  // The category's place depends on its best rank, so it is looked up by label and not by index.
  const auto section = std::ranges::find(places, std::string_view("Путешествия"),
                                         [](const CategoryMatches& each) { return each.category->label; });
  ASSERT_NE(section, places.end());
  // 218 is the full size of the places category in the catalogue, so no row was dropped.
  EXPECT_EQ(section->matches.size(), 218u);
  EXPECT_LT(section->matches.front().rank, 6);
  EXPECT_EQ(section->matches.back().rank, 6);

  // Categories follow their best rank: "grinning face" puts people first.
  const auto name = make_emoji_query("face");
  EXPECT_EQ(search_emoji(&*name, {}).front().category->key, "people");
}

TEST(EmojiTones, ReadingsAndShownForms) {
  EXPECT_EQ(tone_of_text("👋🏽"), (ToneReading{true, 3}));
  EXPECT_EQ(tone_of_text("🤝🏻"), (ToneReading{true, 1}));
  // The flag is false when the tones within one emoji differ, and the number is then the first
  // tone: 🏻 with 🏼 reads as 1. Without a modifier the number is 0.
  EXPECT_EQ(tone_of_text("🫱🏻\u200D🫲🏼"), (ToneReading{false, 1}));
  EXPECT_EQ(tone_of_text("👋"), (ToneReading{true, 0}));

  struct Case {
    std::string_view base;
    EmojiTones tones;
    std::string_view shown;
  };
  // The map holds choices for single emoji and goes before the default tone. Choosing the bare 👋
  // keeps it untoned under default 3, while 🍇 is no form of 👋 and is ignored, giving 👋🏽. An emoji
  // without variants stays as it is, and a pair takes the tone on both people.
  const Case cases[] = {
      {"👋", {3, {}}, "👋🏽"},
      {"🤝", {3, {}}, "🤝🏽"},
      {"🍇", {3, {}}, "🍇"},
      {"👋", {3, {{"👋", "👋"}}}, "👋"},
      {"👋", {3, {{"👋", "🍇"}}}, "👋🏽"},
      {"👋", {0, {{"👋", "👋🏿"}}}, "👋🏿"},
      {"🧑\u200D🤝\u200D🧑", {2, {}}, "🧑🏼\u200D🤝\u200D🧑🏼"},
      {"👩", {1, {}}, "👩🏻"},
      {"👋", {0, {}}, "👋"},
  };
  for (const Case& each : cases) EXPECT_EQ(apply_emoji_tone(each.base, each.tones), each.shown) << each.base;
}

TEST(EmojiTones, RecentEmojiResolveToRows) {
  const std::vector<std::string> recent = {"👍🏽", "🍇", "not an emoji"};
  RecentEmojiWalk walk(recent);
  const auto first = next_recent_emoji(walk);
  ASSERT_TRUE(first);
  // The row is the untoned base, while the display text keeps the tone that was stored.
  EXPECT_EQ(first->row->emoji, "👍");
  EXPECT_EQ(first->display, "👍🏽");
  const auto second = next_recent_emoji(walk);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->row->emoji, "🍇");
  // The third text is in no table, so the walk passes over it and ends.
  EXPECT_FALSE(next_recent_emoji(walk));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::emoji
