// Reaction chips' colours and count, the burst's geometry, the recent
// reactions and the new-activity marker.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veska/desktop/chat_preview/message_list/reactions.hpp"

namespace veska::desktop::chat_preview::message_list {
namespace {

TEST(MessageListReactionsTest, ChipColoursAndCountButton) {
  struct Case {
    const char* name;
    ChipPlace place;
    quirn::Hsla expected;
  };
  const Case cases[] = {
      {"the user's own reaction, whatever the message", {true, true, false}, quirn::rgb(0x3475AE)},
      {"the user's own reaction on a photo", {true, true, true}, quirn::rgb(0x3475AE)},
      {"over the user's own text bubble", {false, true, false}, quirn::rgb_alpha(0x0B0D12, 0.34F)},
      {"below the user's own photo", {false, true, true}, quirn::rgb(0x1A1D26)},
      {"on another person's message", {false, false, false}, quirn::rgb(0x1A1D26)},
  };
  for (const Case& c : cases) EXPECT_EQ(chip_background(c.place), c.expected) << c.name;

  // Focused: 15 % towards white, the alpha kept.
  const quirn::Rgba focused = focused_chip_background(quirn::rgb_alpha(0x000000, 0.34F)).to_rgba();
  EXPECT_NEAR(focused.r, 0.15F, 1e-4);
  EXPECT_NEAR(focused.b, 0.15F, 1e-4);
  EXPECT_NEAR(focused.a, 0.34F, 1e-4);

  // Three people loaded for a count of 3 show as avatars; a fourth reaction
  // brings the number back until the list is loaded again.
  EXPECT_TRUE(count_shows_people(3, 3));
  EXPECT_FALSE(count_shows_people(4, 3));
  EXPECT_FALSE(count_shows_people(3, std::nullopt));
  EXPECT_TRUE(count_opens_people(true));
  EXPECT_FALSE(count_opens_people(false));
}

TEST(MessageListReactionsTest, BurstGeometry) {
  EXPECT_EQ(burst_colour("\u2764\uFE0F"), quirn::rgb(0xFF4444));
  EXPECT_EQ(burst_colour("\U0001F525"), quirn::rgb(0xFFA500));
  EXPECT_EQ(burst_colour("\U0001F44D"), quirn::rgb(0x4A9FD8));
  EXPECT_EQ(burst_colour("\u2764"), quirn::rgb(0x4A9FD8)) << "the heart without its selector is another emoji";

  EXPECT_FLOAT_EQ(bounce_text_size(0), 14);
  EXPECT_FLOAT_EQ(bounce_text_size(0.5F), 19);
  EXPECT_NEAR(bounce_text_size(1), 14, 1e-5);

  struct Case {
    std::size_t index;
    float t;
    SparkPlace expected;
  };
  const Case cases[] = {
      {0, 0, {5, 7, 2, 1}},
      {0, 0.5F, {13.25F, 7, 7 - 13.25F, 0.25F}},
      {1, 0.5F, {13.25F, 7 + 13.25F, 7 - 0.6F * 13.25F, 0.25F}},
      {4, 0.5F, {13.25F, 7 - 0.85F * 13.25F, 7 + 0.75F * 13.25F, 0.25F}},
      {2, 1, {16, 7 - 16, 7 - 0.55F * 16, 0}},
  };
  for (const Case& c : cases) {
    const SparkPlace place = spark_place(c.index, c.t);
    EXPECT_FLOAT_EQ(place.distance, c.expected.distance) << c.index << " at " << c.t;
    EXPECT_FLOAT_EQ(place.left, c.expected.left) << c.index << " at " << c.t;
    EXPECT_FLOAT_EQ(place.top, c.expected.top) << c.index << " at " << c.t;
    EXPECT_FLOAT_EQ(place.opacity, c.expected.opacity) << c.index << " at " << c.t;
  }
}

TEST(MessageListReactionsTest, RecentReactionsMoveToTheFrontAndStopAtSixteen) {
  std::vector<std::string> recent{"a", "b", "a", "c"};
  push_recent_reaction(recent, "a");
  EXPECT_EQ(recent, (std::vector<std::string>{"a", "b", "c"}));
  push_recent_reaction(recent, "d");
  EXPECT_EQ(recent, (std::vector<std::string>{"d", "a", "b", "c"}));

  std::vector<std::string> full;
  for (int i = 0; i < 16; ++i) full.push_back(std::to_string(i));
  push_recent_reaction(full, "new");
  ASSERT_EQ(full.size(), 16u);
  EXPECT_EQ(full.front(), "new");
  EXPECT_EQ(full.back(), "14");
  push_recent_reaction(full, "14");
  EXPECT_EQ(full.size(), 16u);
  EXPECT_EQ(full[0], "14");
  EXPECT_EQ(full[1], "new");
}

TEST(MessageListReactionsTest, ActivityMarkersUseThePaletteColours) {
  // Red and accent in 0xRRGGBB order (not their byte-reversed forms).
  const ActivityMarkerLook reactions = activity_marker_look(ActivityKind::Reactions);
  EXPECT_EQ(reactions.colour, quirn::rgb(0xFF4444));
  EXPECT_EQ(reactions.element_id, "reaction-marker");
  EXPECT_EQ(reactions.icon, "icons/heart.svg");
  EXPECT_EQ(reactions.label, "Новые реакции");
  const ActivityMarkerLook mentions = activity_marker_look(ActivityKind::Mentions);
  EXPECT_EQ(mentions.colour, quirn::rgb(0x4A9FD8));
  EXPECT_EQ(mentions.element_id, "mention-marker");
  EXPECT_EQ(mentions.icon, "icons/at-sign.svg");
  EXPECT_EQ(mentions.label, "Новые упоминания");
}

}  // namespace
}  // namespace veska::desktop::chat_preview::message_list
