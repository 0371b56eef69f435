// The banners' waiting line, the banner window's bounds and the card's
// initials and accessible name, as tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"

namespace veska::desktop::chat_preview::notification_banner {
namespace {

// Kind 0 is compared by `target.id` alone, so repeating a chat number is enough to make a second
// record for the same target, whatever its title.
InAppNotification message(std::uint64_t chat, std::string title) {
  InAppNotification record;
  record.kind = 0;
  record.target.id = chat;
  record.title = std::move(title);
  return record;
}

InAppNotification test_banner(std::string title) {
  InAppNotification record;
  record.title = std::move(title);
  return record;
}

// Reads the line front first, so index 0 of the result is the banner on show and the rest are
// those waiting, in order.
std::vector<std::string> titles(const BannerLine& line) {
  std::vector<std::string> out;
  for (const auto& item : line.items()) out.push_back(item.title);
  return out;
}

TEST(BannerLine, Pushes) {
  using P = BannerLine::Pushed;
  struct Step {
    InAppNotification record;
    P pushed;
    std::vector<std::string> line;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Each step states the whole line after its push, not just the change. With a, b, c in a full
  // line, pushing d removes b, the oldest one waiting; a stays because the front is not displaced
  // by a new target. The result is a, c, d.
  const Case cases[] = {
      {"four targets: the second is dropped, never more than three",
       {{message(1, "a"), P::BecameFront, {"a"}},
        {message(2, "b"), P::Waiting, {"a", "b"}},
        {message(3, "c"), P::Waiting, {"a", "b", "c"}},
        {message(4, "d"), P::Waiting, {"a", "c", "d"}}}},
      {"same target as the front replaces it",
       {{message(1, "a"), P::BecameFront, {"a"}},
        {message(2, "b"), P::Waiting, {"a", "b"}},
        {message(1, "a2"), P::ReplacedFront, {"a2", "b"}}}},
      {"same target as a waiting one moves it to the back",
       {{message(1, "a"), P::BecameFront, {"a"}},
        {message(2, "b"), P::Waiting, {"a", "b"}},
        {message(3, "c"), P::Waiting, {"a", "b", "c"}},
        {message(2, "b2"), P::Waiting, {"a", "c", "b2"}}}},
      {"test banners are never merged",
       {{test_banner("t"), P::BecameFront, {"t"}},
        {test_banner("t"), P::Waiting, {"t", "t"}},
        {test_banner("t"), P::Waiting, {"t", "t", "t"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Steps of one case build on each other, so the line is made once per case and not once per
    // step.
    BannerLine line;
    for (const auto& step : c.steps) {
      EXPECT_EQ(line.push(step.record), step.pushed) << step.record.title;
      EXPECT_EQ(titles(line), step.line);
    }
  }
}

TEST(BannerLine, SameTargetByKind) {
  const protocol::Uuid one(protocol::Uuid::Bytes{1});
  const protocol::Uuid two(protocol::Uuid::Bytes{2});
  auto of = [](std::uint8_t kind, BannerTarget target) {
    InAppNotification record;
    record.kind = kind;
    record.target = target;
    return record;
  };
  struct Case {
    const char* name;
    InAppNotification a, b;
    bool same;
  };
  // The pairs differ in a field their kind must ignore, or match in all but one that counts. Kind
  // 0 stays equal with two different uuids, kind 1 with ids 5 and 6, while kind 3 fails on the
  // uuid although both ids are 5.
  const Case cases[] = {
      {"kind 0 by id", of(0, {.id = 5, .uuid = one}), of(0, {.id = 5, .uuid = two}), true},
      {"kind 1 by uuid", of(1, {.id = 5, .uuid = one}), of(1, {.id = 6, .uuid = one}), true},
      {"kind 3 needs both", of(3, {.id = 5, .uuid = one}), of(3, {.id = 5, .uuid = two}), false},
      {"kinds differ", of(0, {.id = 5}), of(1, {.id = 5}), false},
      {"kind 2, absent equals absent", of(2, {.second = one, .fifth = 1}), of(2, {.second = one, .fifth = 1}), true},
      {"kind 2, absent is not present", of(2, {.first = one, .second = one}), of(2, {.second = one}), false},
      {"kind 4 never", of(4, {}), of(4, {}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_target(c.a, c.b), c.same) << c.name;
}

TEST(BannerWindow, Bounds) {
  struct Case {
    float x, y, width, height;
    BannerBounds bounds;
  };
  // The card is 344 by 78 with a margin of 14, hence 92 up from the bottom. At width 372 the card
  // and both margins fit exactly. At 300 the width shrinks to 300 - 28 = 272. At 20 that would be
  // negative, so the width stops at 1 and x becomes 20 - 1 - 14 = 5.
  const Case cases[] = {
      {0, 0, 1920, 1040, {1920 - 344 - 14, 1040 - 92, 344, 78}},
      {100, 50, 372, 600, {100 + 14, 50 + 600 - 92, 344, 78}},
      {0, 0, 300, 600, {14, 600 - 92, 272, 78}},
      {0, 0, 20, 100, {5, 8, 1, 78}},
  };
  for (const auto& c : cases) EXPECT_EQ(banner_bounds(c.x, c.y, c.width, c.height), c.bounds) << c.width;
}

TEST(NoticeCard, InitialsAndName) {
  // At most two words count, and the no-break and ideographic spaces split words too. Uppercasing
  // may lengthen a letter: a leading ß gives SS, so the result can't be assumed to hold one
  // character per word.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"анна петрова иванова", "АП"}, {"  иван  ", "И"},   {" \t ", ""}, {"", ""},
      {"straße weg", "SW"},           {"ßen", "SS"},       {"\u3000ёлка\u00A0дом", "ЁД"},
      {"яна рыбакова", "ЯР"},         {"Жанна user5", "ЖU"}, {"џем ѐж", "ЏЀ"},
      {"ѣлка 9", "Ѣ9"},               {"Ωмега élan", "ΩÉ"},
  };
  for (const auto& [title, initials] : cases) EXPECT_EQ(notice_initials(title), initials) << title;
  // The separator is kept even when the body is empty, so the name ends in a full stop and a
  // space.
  InAppNotification record = message(1, "Анна");
  EXPECT_EQ(notice_accessible_name(record), "Анна. ");
  record.body = "Привет";
  EXPECT_EQ(notice_accessible_name(record), "Анна. Привет");
}

}  // namespace
}  // namespace veska::desktop::chat_preview::notification_banner
