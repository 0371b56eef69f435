/*
 * Checks the text forms of UUIDs, two-participant keys and history positions by parsing strings
 * and comparing the value, the rewritten text or the exact error. UUID parsing is lenient and its
 * output has one form, while keys and positions are accepted only in the form they are written in.
 * The key tests build on the UUID ones, since a key is two UUIDs joined by a colon, lower one
 * first.
 */
#include "veska/protocol/identifiers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/protocol/uuid.hpp"
#include "veska/testing/expected_matchers.hpp"

namespace veska::protocol {
namespace {

using veska::testing::HasError;
using veska::testing::HasValue;

// Both constants are already canonical, and k_a is lower than k_b. The key tests rely on that
// order: swapping the values would turn the accepted key into a refused one.
constexpr std::string_view k_a = "0123abcd-4567-89ef-0123-456789abcdef";
constexpr std::string_view k_b = "f0000000-0000-0000-0000-000000000001";

TEST(UuidTest, AcceptsEveryStandardFormAndWritesLowerHyphenated) {
  const std::string_view forms[] = {
      "0123abcd-4567-89ef-0123-456789abcdef",
      "0123ABCD-4567-89EF-0123-456789ABCDEF",
      "0123abcd456789ef0123456789abcdef",
      "{0123abcd-4567-89ef-0123-456789abcdef}",
      "urn:uuid:0123abcd-4567-89ef-0123-456789abcdef",
      "URN:UUID:0123ABCD-4567-89ef-0123-456789abcdef",
  };
  for (auto form : forms) {
    auto parsed = Uuid::parse(form);
    ASSERT_TRUE(parsed.has_value()) << form;
    EXPECT_EQ(parsed->to_string(), k_a) << form;
  }
}

// Positions in the messages count from 1. The non-ASCII letter takes two bytes yet is reported
// whole, at the place where it starts. In the fourth case the first hyphen comes one place early,
// so the total length is still 36 and only the group check can tell.
TEST(UuidTest, DescribesWhyATextIsNotAUuid) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"0123abcd456789ef0123456789abcde", "invalid length: expected length 32 for simple format, found 31"},
      {"0123abcd-4567-89ef-0123", "invalid group count: expected 5, found 4"},
      {"0123abc-d4567-89ef-0123-456789abcdef", "invalid group length in group 0: expected 8, found 7"},
      {"0123abcd-4567-89ef-0123-456789abcdeg",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 36"},
      {"{0123abcd-4567-89ef-0123-456789abcdef",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{` at 1"},
      {"0123abcd-4567-89ef-0123-456789abcdeф",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `ф` at 36"},
  };
  for (const auto& [text, reason] : cases) {
    EXPECT_THAT(Uuid::parse(text), HasError(std::string(reason))) << text;
  }
}

TEST(UuidTest, EveryByteInEveryDigitPlace) {
  // The digits are decoded sixteen at a time: check each place against each byte.
  for (std::size_t place = 0; place < 36; ++place) {
    // Hyphen places are left out because another byte there changes the grouping, not a digit.
    if (place == 8 || place == 13 || place == 18 || place == 23) continue;
    for (int byte = 0; byte < 256; ++byte) {
      std::string text(k_a);
      text[place] = static_cast<char>(byte);
      const char c = static_cast<char>(byte);
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      auto parsed = Uuid::parse(text);
      ASSERT_EQ(parsed.has_value(), hex) << place << " " << byte;
      if (hex) {
        // Valid only because hex is already known to be true. Setting bit 0x20 lowers the letter,
        // so 'B' becomes 'b' and gives 11.
        const int value = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        // Subtracts the hyphens before this place. Place 9 is digit 8, which is the high half of
        // byte 4; place 35 is digit 31, the low half of byte 15.
        const std::size_t digit = place - (place > 8) - (place > 13) - (place > 18) - (place > 23);
        const auto stored = parsed->bytes()[digit / 2];
        EXPECT_EQ(digit % 2 == 0 ? stored >> 4 : stored & 0xF, value) << place << " " << byte;
      }
    }
  }
}

TEST(UuidTest, OrdersAsBigEndianNumbers) {
  // The first bytes decide, 0x01 against 0xf0. Comparing from the last byte would give the
  // opposite answer, 0xef against 0x01.
  EXPECT_LT(*Uuid::parse(k_a), *Uuid::parse(k_b));
  EXPECT_TRUE(Uuid().is_nil());
}

TEST(DmKeyTest, AcceptsOnlyTheCanonicalText) {
  const std::string canonical = std::string(k_a) + ":" + std::string(k_b);
  auto key = parse_dm_key(canonical);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->to_string(), canonical);
  EXPECT_EQ(key->to_string().size(), 73u);
  EXPECT_EQ(key->low().to_string(), k_a);

  // Equal halves are allowed, so the order rule is low <= high, not strictly lower.
  const std::string same = std::string(k_a) + ":" + std::string(k_a);
  EXPECT_THAT(parse_dm_key(same), HasValue());
  EXPECT_THAT(parse_dm_key_owned(same), HasValue());

  const std::string nil = "00000000-0000-0000-0000-000000000000";
  // Several of these halves are forms that Uuid::parse accepts by itself; the key refuses them so
  // that one pair has just one text. All refusals share one error text.
  const std::string refused[] = {
      std::string(k_b) + ":" + std::string(k_a),                        // higher first
      "0123ABCD-4567-89EF-0123-456789ABCDEF:" + std::string(k_b),       // upper case
      "{" + std::string(k_a) + "}:" + std::string(k_b),                 // braced
      "urn:uuid:" + std::string(k_a) + ":" + std::string(k_b),          // URN
      "0123abcd456789ef0123456789abcdef:" + std::string(k_b),           // 32 digits
      nil + ":" + std::string(k_a),                                     // nil low
      std::string(k_a) + ":" + nil,                                     // nil high
      std::string(k_a) + std::string(k_b),                              // no colon
      std::string(k_a) + ":" + std::string(k_b) + ":" + std::string(k_b),  // extra colon
      std::string(k_a) + ":" + std::string(k_b) + " ",
      "",
  };
  for (const auto& text : refused) {
    EXPECT_THAT(parse_dm_key(text), HasError(k_invalid_dm_key_text)) << text;
  }
}

TEST(DmKeyTest, CreateOrdersTheParticipants) {
  // The arguments are given higher first on purpose: create sorts them, whereas the text parser
  // refuses that order. A nil participant is refused by both.
  auto key = DmKey::create(*Uuid::parse(k_b), *Uuid::parse(k_a));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->low().to_string(), k_a);
  EXPECT_THAT(DmKey::create(Uuid(), *Uuid::parse(k_a)), HasError(k_invalid_dm_key_text));
}

TEST(PositionTest, ParsesOnlyCanonicalDecimal) {
  const std::pair<std::string, std::int64_t> accepted[] = {
      {"0", 0}, {"7", 7}, {"9223372036854775807", INT64_MAX}, {"1000", 1000}};
  for (const auto& [text, value] : accepted) {
    auto position = parse_position(text);
    ASSERT_TRUE(position.has_value()) << text;
    EXPECT_EQ(position->value(), value);
    EXPECT_EQ(position->to_string(), text);
  }
  // 9223372036854775808 is one more than INT64_MAX, so it must be refused and not wrap. Signs,
  // spaces and leading zeros are refused because they would not survive the round trip checked
  // above.
  const std::string refused[] = {"", "+7", "-1", "-0", "007", "00", " 7", "7 ", "9223372036854775808",
                                 "99999999999999999999", "7a", "0x7"};
  for (const auto& text : refused) {
    EXPECT_THAT(parse_position(text), HasError(k_invalid_position_text)) << text;
  }
}

TEST(PositionTest, TextOfAnyValue) {
  EXPECT_EQ(position_to_string(0), "0");
  EXPECT_EQ(position_to_string(-5), "-5");
  // The magnitude of INT64_MIN does not fit in int64_t, so negating the value before writing
  // digits would overflow.
  EXPECT_EQ(position_to_string(INT64_MIN), "-9223372036854775808");
}

}  // namespace
}  // namespace veska::protocol
