// The name rule of new communities and rooms and the uses limit of an
// invitation link, on hostile and borderline input.

#include "veska/desktop/chat_preview/community_management/name_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "veska/base/text.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::community_management::name_rules_test {
namespace {

// These texts are compared by content with what the rule returns, so a changed wording fails the
// test. Too short has two answers: an empty name gives k_empty where the minimum is 1, while
// spaces trimmed to nothing give k_short where it is 2.
constexpr std::string_view k_short = "Минимум 2 символа";
constexpr std::string_view k_empty = "Введите название";
constexpr std::string_view k_long = "Название слишком длинное";
constexpr std::string_view k_characters = "Только буквы, цифры, пробелы и дефисы";

// The count is of pieces, not bytes: "я" 100 times is 200 bytes of UTF-8 but 100 UTF-16 units,
// which is the length the rule measures.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t n = 0; n < times; ++n) out += piece;
  return out;
}

TEST(CommunityNameRule, CountsUtf16UnitsAndAllowsOnlyLettersDigitsSpacesAndHyphens) {
  struct Case {
    std::string_view name;
    // An owning string, because several rows build their text with repeated() and a view would
    // outlive that temporary.
    std::string text;
    std::size_t min;
    std::size_t max;
    std::optional<std::string_view> error;
  };
  // Rows that break two rules pin the order of the checks. In the astral row 46 letters plus 4 × 2
  // units make 54, over the limit of 50, so the length is reported although there are only 50
  // characters.
  const Case cases[] = {
      {"two letters are a community name", "Ок", 2, 100, std::nullopt},
      {"one letter is too short", "О", 2, 100, k_short},
      {"an empty room name", "", 1, 50, k_empty},
      {"only spaces trim to nothing", "   \u00A0\u3000 ", 2, 100, k_short},
      {"Ё, ё, digits, spaces, hyphens, low lines", "Ёжик и ёлка-2_test", 2, 100, std::nullopt},
      {"an accented Latin letter", "café", 2, 100, k_characters},
      {"an emoji counts two units, then fails the characters", "\U0001F600", 2, 100, k_characters},
      {"100 units are the most", repeated("я", 100), 2, 100, std::nullopt},
      {"101 units", repeated("я", 101), 2, 100, k_long},
      {"51 units of a room name", repeated("a", 51), 1, 50, k_long},
      {"four astral characters make 50 characters 54 units", repeated("a", 46) + repeated("\U0001D400", 4), 1, 50,
       k_long},
      {"the length is told before the characters", repeated("é", 60), 1, 50, k_long},
      {"a right-to-left override", "abc\u202Eexe", 2, 100, k_characters},
      {"a left-to-right isolate", "\u2066имя\u2069", 2, 100, k_characters},
      {"a zero-width joiner", "им\u200Dя", 2, 100, k_characters},
      {"a zero-width space", "им\u200Bя", 2, 100, k_characters},
      {"a byte that is not UTF-8", "им\xFFя", 2, 100, k_characters},
      {"a Latin look-alike of Cyrillic", "\u0456мя", 2, 100, k_characters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every caller hands over the trimmed name.
    EXPECT_EQ(validate_community_name(base::trim_white_space(c.text), c.min, c.max), c.error);
  }
}

TEST(InviteUsesLimit, TakesOneToHundredWithAPlusAndLeadingZeros) {
  constexpr std::string_view k_refused = "Проверьте числовое ограничение";
  struct Case {
    std::string_view text;
    // Two layers: the outer error means the text was refused, while an empty inner value means it
    // was accepted and sets no limit, as blank input does.
    std::expected<std::optional<std::uint16_t>, std::string_view> limit;
  };
  // "0100" is read as decimal 100, not as octal. 65536 would wrap to 0 in 16 bits and the 20-digit
  // number exceeds a signed 64-bit integer, so the range has to be checked before narrowing.
  const Case cases[] = {
      {"", std::nullopt},
      {"  \t ", std::nullopt},
      {" 7 ", std::optional<std::uint16_t>(7)},
      {"+5", std::optional<std::uint16_t>(5)},
      {"0100", std::optional<std::uint16_t>(100)},
      {"1", std::optional<std::uint16_t>(1)},
      {"0", std::unexpected(k_refused)},
      {"101", std::unexpected(k_refused)},
      {"-1", std::unexpected(k_refused)},
      {"1e2", std::unexpected(k_refused)},
      {"+", std::unexpected(k_refused)},
      {"++5", std::unexpected(k_refused)},
      {"5 5", std::unexpected(k_refused)},
      {"65536", std::unexpected(k_refused)},
      {"12345678901234567890", std::unexpected(k_refused)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_invite_max_uses(c.text), c.limit);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::community_management::name_rules_test
