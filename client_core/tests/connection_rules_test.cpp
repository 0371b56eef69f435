/*
 * Exercises three pure checks on what a server offers: whether a feature version is supported,
 * whether an animated emoji manifest is valid, and which manifest item matches an emoji. Most rows
 * change one value of an accepted input, so a failure points at a single rule.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "veska/client_core/connection/animated_emoji_rules.hpp"
#include "veska/client_core/connection/feature_rules.hpp"

namespace veska::client_core {
namespace {

const std::string k_digest(64, 'a');
// It has 64 characters like k_digest, so letter case alone is what makes it refused.
const std::string k_upper_digest = std::string(32, 'F') + std::string(32, '0');

TEST(ConnectionRules, TellsWhetherAFeatureIsSupported) {
  // The first argument must be 1. After that the offered version must reach the wanted one: 2
  // satisfies 1 and 2 but not 3. A wanted version of 0 is refused, and an offered 0 does not
  // satisfy 1.
  const FeatureMap features = {{"chat.websocket", 2}, {"chat.ui_watch", 0}};
  EXPECT_TRUE(supports_feature(1, features, "chat.websocket", 1));
  EXPECT_TRUE(supports_feature(1, features, "chat.websocket", 2));
  EXPECT_FALSE(supports_feature(1, features, "chat.websocket", 3));
  EXPECT_FALSE(supports_feature(1, features, "chat.websocket", 0));
  EXPECT_FALSE(supports_feature(1, features, "chat.ui_watch", 1));
  EXPECT_FALSE(supports_feature(1, features, "Chat.websocket", 1));
  EXPECT_FALSE(supports_feature(2, features, "chat.websocket", 1));
  EXPECT_FALSE(supports_feature(0, features, "chat.websocket", 1));
}

TEST(ConnectionRules, ChecksTheAnimatedEmojiManifest) {
  using Items = std::map<std::string, AnimatedEmojiItem>;
  const AnimatedEmojiItem item{k_digest, 1000};
  const Items one = {{"1f600", item}};
  struct Case {
    std::string_view name;
    std::uint16_t version;
    std::string pack_hash;
    std::uint16_t cell_px;
    Items items;
    bool expected;
  };
  Items many;
  // The keys run from 100000 to 104096, all six digits long and valid as emoji keys, so the count
  // is the only thing wrong with this map. Dropping one key gives the 4096 that are still allowed.
  for (int i = 0; i < 4097; ++i) many.emplace(std::to_string(100000 + i), item);
  Items most = many;
  most.erase(most.begin());
  // A cell size of 0 passes in the row without items, whereas 31 and 257 are refused once there is
  // one. File sizes run from 1 to 524288 bytes, which is 512 * 1024.
  const Case cases[] = {
      {"valid", 1, "0a", 32, one, true},
      {"empty, any cell size", 1, "", 0, {}, true},
      {"version 2", 2, "", 64, one, false},
      {"cell 256", 1, "", 256, one, true},
      {"cell 31", 1, "", 31, one, false},
      {"cell 257", 1, "", 257, one, false},
      {"64-character pack hash", 1, std::string(64, 'f'), 64, one, true},
      {"65-character pack hash", 1, std::string(65, 'f'), 64, one, false},
      {"upper-case pack hash", 1, "0A", 64, one, false},
      {"4096 items", 1, "", 64, most, true},
      {"4097 items", 1, "", 64, many, false},
      {"bad key", 1, "", 64, {{"1F600", item}}, false},
      {"upper-case digest", 1, "", 64, {{"1f600", {k_upper_digest, 1}}}, false},
      {"short digest", 1, "", 64, {{"1f600", {std::string(63, 'a'), 1}}}, false},
      {"empty file", 1, "", 64, {{"1f600", {k_digest, 0}}}, false},
      {"largest file", 1, "", 64, {{"1f600", {k_digest, 524288}}}, true},
      {"file too large", 1, "", 64, {{"1f600", {k_digest, 524289}}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_animated_emoji_manifest(c.version, c.pack_hash, c.cell_px, c.items), c.expected) << c.name;
  }
}

TEST(ConnectionRules, FindsTheAnimatedEmojiVariant) {
  const AnimatedEmojiItem heart{std::string(64, '1'), 1};
  const AnimatedEmojiItem smile{std::string(64, '2'), 2};
  // One key carries the variation selector fe0f and the other does not. The lookup bridges both
  // differences: a bare heart finds `2764_fe0f`, and a smile followed by the selector finds
  // `1f600`. The variant returned holds the key as stored. A leading space is ignored.
  const std::map<std::string, AnimatedEmojiItem> items = {{"2764_fe0f", heart}, {"1f600", smile}};
  EXPECT_EQ(lookup_emoji_variant(items, "\xE2\x9D\xA4"), (EmojiVariant{"2764_fe0f", heart}));
  EXPECT_EQ(lookup_emoji_variant(items, " \xE2\x9D\xA4\xEF\xB8\x8F"), (EmojiVariant{"2764_fe0f", heart}));
  EXPECT_EQ(lookup_emoji_variant(items, "\xF0\x9F\x98\x80\xEF\xB8\x8F"), (EmojiVariant{"1f600", smile}));
  EXPECT_EQ(lookup_emoji_variant(items, "\xF0\x9F\x98\x81"), std::nullopt);
  EXPECT_EQ(lookup_emoji_variant(items, ""), std::nullopt);
}

}  // namespace
}  // namespace veska::client_core
