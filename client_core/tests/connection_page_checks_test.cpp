// The order and cursor rules of paged answers, one table per rule family.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/connection/page_checks.hpp"

namespace veska::client_core::page_checks {
namespace {

// Zero can be built as a `Position`, so the page checks have to refuse it themselves. A value that
// `create` refuses would make `value()` throw.
Position pos(std::int64_t value) { return Position::create(value).value(); }

// Evenly spaced positions: `run(100, -1, 50)` gives 100 down to 51. A negative step makes a
// falling page.
std::vector<Position> run(std::int64_t from, std::int64_t step, std::size_t count) {
  std::vector<Position> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(pos(from + step * static_cast<std::int64_t>(i)));
  return out;
}

// A cursor is allowed only on a page of exactly 50, so 49 rows with a cursor are refused.
constexpr PositionPageRule k_full{Order::Falling, 50, CursorRule::FullPageOnly};
// Here a short page may carry a cursor, because a search can stop before the page is full; an
// empty page still may not.
constexpr PositionPageRule k_search{Order::Falling, 50, CursorRule::NonEmptyPage};
// Room messages come oldest first, so the cursor that continues backwards is the first position,
// not the last.
constexpr PositionPageRule k_room{Order::Rising, 100, CursorRule::NonEmptyPage};

struct PositionCase {
  std::string name;
  PositionPageRule rule;
  std::vector<Position> positions;
  // The cursor that was sent: every position in the answer must lie strictly below it.
  std::optional<Position> before;
  // The cursor in the answer. It must equal the oldest position on the page.
  std::optional<Position> next_before;
  bool ok;
};

TEST(PageChecksTest, PositionPages) {
  const std::vector<PositionCase> cases = {
      {"full page with cursor on last", k_full, run(100, -1, 50), std::nullopt, pos(51), true},
      {"full page cursor elsewhere", k_full, run(100, -1, 50), std::nullopt, pos(52), false},
      {"49 rows with cursor", k_full, run(100, -1, 49), std::nullopt, pos(52), false},
      {"empty page with cursor", k_full, {}, std::nullopt, pos(1), false},
      {"empty page without cursor", k_full, {}, std::nullopt, std::nullopt, true},
      {"51 rows", k_full, run(100, -1, 51), std::nullopt, std::nullopt, false},
      {"first equals before", k_full, {pos(10), pos(9)}, pos(10), std::nullopt, false},
      {"first below before", k_full, {pos(9), pos(8)}, pos(10), std::nullopt, true},
      {"equal neighbours", k_full, {pos(9), pos(9)}, std::nullopt, std::nullopt, false},
      {"rising on a falling list", k_full, {pos(8), pos(9)}, std::nullopt, std::nullopt, false},
      {"position zero", k_full, {pos(2), pos(0)}, std::nullopt, std::nullopt, false},
      {"search: short page may continue", k_search, {pos(9), pos(5)}, std::nullopt, pos(5), true},
      {"search: cursor not the oldest", k_search, {pos(9), pos(5)}, std::nullopt, pos(9), false},
      {"search: empty page with cursor", k_search, {}, std::nullopt, pos(5), false},
      {"search: 99 under before 100", k_search, {pos(99)}, pos(100), std::nullopt, true},
      {"room: rising with cursor on first", k_room, {pos(5), pos(6), pos(9)}, pos(10), pos(5), true},
      {"room: cursor on another message", k_room, {pos(5), pos(6), pos(9)}, std::nullopt, pos(9), false},
      {"room: falling refused", k_room, {pos(6), pos(5)}, std::nullopt, std::nullopt, false},
      {"room: 100 messages", k_room, run(1, 1, 100), std::nullopt, std::nullopt, true},
      {"room: 101 messages", k_room, run(1, 1, 101), std::nullopt, std::nullopt, false},
      {"room: last equals before", k_room, {pos(5), pos(10)}, pos(10), std::nullopt, false},
  };
  // For a falling page of 100 to 51 the cursor must be 51. For the rising page 5, 6, 9 it must be
  // 5, and with `before` at 10 the newest, 9, still passes. Equal neighbours fail in either order,
  // since positions must change strictly.
  for (const auto& c : cases) {
    EXPECT_EQ(position_page_ok(c.positions, c.before, c.next_before, c.rule), c.ok) << c.name;
  }
}

struct FeedCase {
  std::string name;
  std::vector<Position> positions;
  std::optional<Position> after;
  // Not optional, unlike `after`: a feed answer names its cursor even when it has no events.
  Position next_after;
  bool has_more;
  bool ok;
};

TEST(PageChecksTest, CursorFeeds) {
  const std::vector<FeedCase> cases = {
      {"cursor moved back", {}, pos(10), pos(9), false, false},
      {"same cursor, nothing more", {}, pos(10), pos(10), false, true},
      {"same cursor but more", {}, pos(10), pos(10), true, false},
      {"event at the sent cursor", {pos(10)}, pos(10), pos(20), false, false},
      {"events at both ends of the range", {pos(11), pos(20)}, pos(10), pos(20), true, true},
      {"event past the answer cursor", {pos(21)}, pos(10), pos(20), false, false},
      {"no cursor: event at 0", {pos(0)}, std::nullopt, pos(5), false, false},
      {"no cursor: event at 1", {pos(1)}, std::nullopt, pos(1), false, true},
      {"no cursor: empty at 0", {}, std::nullopt, pos(0), false, true},
      {"50 events", run(1, 1, 50), pos(0), pos(50), false, true},
      {"51 events", run(1, 1, 51), pos(0), pos(51), false, false},
  };
  // Events must lie above `after` and at or below `next_after`: with 10 and 20, both 11 and 20
  // pass, while 10 and 21 fail. Without a sent cursor the lower bound is 0. A cursor that stays in
  // place is accepted only when `has_more` is false, as otherwise the client would ask for the
  // same page forever.
  for (const auto& c : cases) {
    EXPECT_EQ(cursor_feed_ok(c.positions, c.after, c.next_after, c.has_more), c.ok) << c.name;
  }
}

// Sets only the last byte, so ids made here sort by their argument.
Uuid id(std::uint8_t last) {
  Uuid::Bytes bytes{};
  bytes[15] = last;
  return Uuid(bytes);
}

TEST(PageChecksTest, IdPages) {
  // The set outlives a single call, which lets the check notice an id that was already given on an
  // earlier page.
  UuidSet seen;
  // Unique across pages: the second page repeats an id of the first.
  EXPECT_TRUE(id_page_ok(std::vector<Uuid>{id(1), id(3)}, std::nullopt, id(3), 100, IdOrder::Unique, &seen));
  EXPECT_FALSE(id_page_ok(std::vector<Uuid>{id(2), id(3)}, std::nullopt, std::nullopt, 100, IdOrder::Unique, &seen));
  UuidSet fresh;
  // The cursor must be the page's last id, here 2, not just one of its ids.
  EXPECT_FALSE(id_page_ok(std::vector<Uuid>{id(1), id(2)}, std::nullopt, id(1), 100, IdOrder::Unique, &fresh))
      << "cursor not the last id";
  EXPECT_FALSE(id_page_ok({}, std::nullopt, id(1), 100, IdOrder::Unique, &fresh)) << "cursor on an empty page";
  std::vector<Uuid> hundred_and_one;
  for (int i = 1; i <= 101; ++i) hundred_and_one.push_back(id(static_cast<std::uint8_t>(i)));
  UuidSet big;
  EXPECT_FALSE(id_page_ok(hundred_and_one, std::nullopt, std::nullopt, 100, IdOrder::Unique, &big));
  hundred_and_one.pop_back();
  // Uses the same set as the refused page of 101. Passing shows that the refusal left none of
  // these ids behind, or all of them would now count as repeats.
  EXPECT_TRUE(id_page_ok(hundred_and_one, std::nullopt, std::nullopt, 100, IdOrder::Unique, &big));

  // Ascending members: above the cursor, strictly rising.
  EXPECT_TRUE(id_page_ok(std::vector<Uuid>{id(2), id(4)}, id(1), id(4), 100, IdOrder::Ascending, nullptr));
  // The sent cursor is exclusive: a page that starts at id 1 again after cursor 1 is refused.
  EXPECT_FALSE(id_page_ok(std::vector<Uuid>{id(1), id(4)}, id(1), std::nullopt, 100, IdOrder::Ascending, nullptr));
  EXPECT_FALSE(id_page_ok(std::vector<Uuid>{id(4), id(4)}, std::nullopt, std::nullopt, 100, IdOrder::Ascending, nullptr));
  EXPECT_FALSE(id_page_ok(std::vector<Uuid>{id(4), id(3)}, std::nullopt, std::nullopt, 100, IdOrder::Ascending, nullptr));
}

TEST(PageChecksTest, BlockCursorOrder) {
  EXPECT_TRUE(cursor_moves_forward(std::nullopt, id(1)));
  EXPECT_TRUE(cursor_moves_forward(id(1), id(2)));
  // Standing still counts as failure too, since a repeated cursor would make paging loop.
  EXPECT_FALSE(cursor_moves_forward(id(2), id(2)));
  EXPECT_FALSE(cursor_moves_forward(id(2), id(1)));
  // The first byte is the most significant one.
  Uuid::Bytes high{};
  high[0] = 1;
  // 255 in the last byte is less than 1 in the first. Comparing from the other end would reverse
  // the result.
  EXPECT_TRUE(cursor_moves_forward(id(255), Uuid(high)));
}

}  // namespace
}  // namespace veska::client_core::page_checks
