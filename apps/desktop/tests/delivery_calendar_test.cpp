/*
 * Checks the delivery calendar's month grids, its rule for past days, month stepping and the date
 * and time texts, then how a zone's local times map to instants. The grid tests pull cells from a
 * CalendarCursor until it yields nothing, so a cursor is used up by its loop and a new one is
 * built for the next row. Most tests work on plain values; the navigation test opens an online
 * view because its target carries a handle to that view. The clock tests fix both the instant and
 * the zone, so the machine's own time plays no part.
 */
#include "veska/desktop/chat_preview/message_tools/delivery_modes/calendar.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "online_support.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;
using std::chrono::year_month;
using std::chrono::year_month_day;

/// Every cell of the month's whole grid, drawn row by row as the delivery
/// menu draws it: the day number, or 0 for a placeholder.
std::vector<unsigned> grid_days(year_month month) {
  std::vector<unsigned> days;
  for (unsigned week = 0; week < calendar_rows(month); ++week) {
    // One cursor covers one row. A cell's day is week * 7 + position - lead + 1: with lead 6,
    // position 6 of week 0 is day 1 and position 0 of week 1 is day 2. The day in `month / 1` only
    // completes the type.
    CalendarCursor cursor{.position = 0, .end = 7, .week = week, .lead = monday_first_offset(month), .month = month / 1};
    while (const auto cell = next_calendar_cell(cursor)) {
      // Real days start at 1, so 0 cannot be mistaken for one.
      days.push_back(cell->date ? static_cast<unsigned>(cell->date->day()) : 0);
    }
  }
  return days;
}

// The row count is lead plus length, divided by 7 and rounded up: March 2026 has 6 + 31 = 37 cells
// and needs 6 rows, while February 2027 has 0 + 28 and fills exactly 4.
TEST(DeliveryCalendar, MonthGrids) {
  struct Case {
    const char* what;
    year_month month;
    // Placeholders before day 1 when weeks start on Monday: 0 for a Monday, 6 for a Sunday.
    unsigned lead;
    unsigned length;
    unsigned rows;
  };
  const Case cases[] = {
      {"1 March 2026 is a Sunday: six blanks", 2026y / 3, 6, 31, 6},
      {"1 June 2026 is a Monday: no blank", 2026y / 6, 0, 30, 5},
      {"leap February", 2028y / 2, 1, 29, 5},
      {"common February from Monday fills four rows", 2027y / 2, 0, 28, 4},
      {"a 31-day month from Saturday needs six rows", 2026y / 8, 5, 31, 6},
      {"a 30-day month from Sunday needs six rows", 2025y / 6, 6, 30, 6},
      {"century rule: 2100 is not a leap year", 2100y / 2, 0, 28, 4},
      {"400 rule: 2000 is a leap year", 2000y / 2, 1, 29, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(monday_first_offset(c.month), c.lead);
    EXPECT_EQ(month_length(c.month), c.length);
    EXPECT_EQ(calendar_rows(c.month), c.rows);
    const std::vector<unsigned> days = grid_days(c.month);
    // The grid is made of whole rows, so it is padded after the last day too: June 2026 has 30
    // days in 35 cells. A wrong size ends the test here, before cells are compared by index.
    ASSERT_EQ(days.size(), 7 * c.rows);
    for (std::size_t index = 0; index < days.size(); ++index) {
      // For March 2026, index 6 is day 1, index 36 is day 31, and indexes 37 to 41 are
      // placeholders again.
      const bool in_month = index >= c.lead && index < c.lead + c.length;
      EXPECT_EQ(days[index], in_month ? index - c.lead + 1 : 0) << index;
    }
  }
}

TEST(DeliveryCalendar, CellsRowByRowAndPastTheMonth) {
  // Row 2 of February 2027 (lead 0) drawn alone: days 15 … 21.
  CalendarCursor row{.position = 0, .end = 7, .week = 2, .lead = 0, .month = 2027y / 2 / 10};
  std::vector<unsigned> days;
  while (const auto cell = next_calendar_cell(row)) days.push_back(static_cast<unsigned>(cell->date->day()));
  // The cursor was given the 10th as its date, yet the row starts at 2 * 7 + 1 = 15: the month
  // counts, not the day in it.
  EXPECT_EQ(days, (std::vector<unsigned>{15, 16, 17, 18, 19, 20, 21}));

  // Positions past the last day never give the next month's days, not even
  // the ones a day number ≤ 31 would name (30 and 31 February).
  CalendarCursor tail{.position = 28, .end = 35, .week = 0, .lead = 0, .month = 2027y / 2 / 1};
  while (const auto cell = next_calendar_cell(tail)) EXPECT_FALSE(cell->date.has_value());
  // With lead 0, position 28 stands for day 29, which exists in a leap February. The same position
  // was a placeholder in 2027 above.
  CalendarCursor leap{.position = 28, .end = 29, .week = 0, .lead = 0, .month = 2028y / 2 / 1};
  EXPECT_EQ(next_calendar_cell(leap), (CalendarCell{2028y / 2 / 29}));
  // `end` is exclusive. No cell at all means the range is finished, which differs from a cell
  // without a date, so a drawing loop does not stop at a placeholder.
  EXPECT_EQ(next_calendar_cell(leap), std::nullopt);

  // Lead 6: six placeholders, then day 1.
  CalendarCursor sunday_first{.position = 0, .end = 7, .week = 0, .lead = 6, .month = 2026y / 3 / 1};
  for (int blank = 0; blank < 6; ++blank) EXPECT_EQ(next_calendar_cell(sunday_first), CalendarCell{});
  // The same cursor goes on from the six calls above, now at position 6: 6 - 6 + 1 = 1.
  EXPECT_EQ(next_calendar_cell(sunday_first), (CalendarCell{2026y / 3 / 1}));
}

TEST(DeliveryCalendar, PastDaysMutedTodayAllowed) {
  const year_month_day today = 2026y / 3 / 12;
  EXPECT_TRUE(delivery_day_muted(2026y / 3 / 11, today));
  // Both the day and the month are greater than today's here, so the comparison has to start with
  // the year.
  EXPECT_TRUE(delivery_day_muted(2025y / 12 / 31, today));
  EXPECT_FALSE(delivery_day_muted(today, today));
  EXPECT_FALSE(delivery_day_muted(2026y / 3 / 13, today));
}

TEST(DeliveryCalendar, MonthShifts) {
  struct Case {
    year_month_day shown;
    std::int32_t months;
    // Empty when the shifted month falls outside the years 1 to 9999.
    std::optional<year_month_day> target;
  };
  // A day the target month lacks becomes that month's last day: 31 March back by one gives 28
  // February in 2026 and 29 February in 2028. The INT32 limits make sure that a huge shift is
  // refused and does not wrap round to a plausible month.
  const Case cases[] = {
      {9999y / 12 / 15, 1, std::nullopt},
      {1y / 1 / 15, -1, std::nullopt},
      {9999y / 1 / 1, 12, std::nullopt},
      {2026y / 3 / 31, -1, 2026y / 2 / 28},
      {2028y / 3 / 31, -1, 2028y / 2 / 29},
      {2028y / 2 / 29, 12, 2029y / 2 / 28},
      {2027y / 1 / 31, 1, 2027y / 2 / 28},
      {2026y / 1 / 10, -1, 2025y / 12 / 10},
      {2026y / 12 / 10, 1, 2027y / 1 / 10},
      {2026y / 5 / 10, -12, 2025y / 5 / 10},
      {2026y / 5 / 10, 0, 2026y / 5 / 10},
      {2026y / 5 / 10, INT32_MIN, std::nullopt},
      {2026y / 5 / 10, INT32_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shift_calendar_month(c.shown, c.months), c.target) << static_cast<int>(c.shown.year()) << " " << c.months;
  }
}

TEST(DeliveryCalendar, NavTargetCarriesTheViewAndTheSelector) {
  testing::OnlineFixture f;
  f.open(ChatPreview::create_online(f.setup()));
  f.update([&](ChatPreview&, ViewContext& cx) {
    const CalendarNavTarget next = calendar_nav_target(2026y / 1 / 31, cx, 7, 1);
    // The target holds a whole date, already shifted and shortened: 31 January plus one month is
    // 28 February.
    EXPECT_EQ(next.month, 2026y / 2 / 28);
    EXPECT_EQ(next.selector, 7);
    // The target's handle must be upgraded before use; the fixture keeps the view alive, so this
    // yields the same entity.
    EXPECT_EQ(next.view.upgrade(), *f.view);
    const CalendarNavTarget beyond = calendar_nav_target(9999y / 12 / 1, cx, 3, 12);
    // A step past year 9999 still gives a target with its selector; just the month is empty.
    EXPECT_EQ(beyond.month, std::nullopt);
    EXPECT_EQ(beyond.selector, 3);
  });
}

TEST(DeliveryCalendar, DateAndTimeTexts) {
  EXPECT_EQ(day_month_year_text(2026y / 3 / 5), "05.03.2026");
  // The year is padded to four digits, which the parser below expects as well.
  EXPECT_EQ(day_month_year_text(987y / 12 / 31), "31.12.0987");
  EXPECT_EQ(calendar_title(2026y / 3), "Март 2026");
  EXPECT_EQ(calendar_title(2026y / 12), "Декабрь 2026");

  struct DateCase {
    std::string_view text;
    std::optional<year_month_day> date;
  };
  // The form is strict: two digits, two digits, four digits, with dots and nothing after them.
  // "+5.03.2026" has the right length and dots and fails on the sign, while "31.02.2027" has the
  // right form but names no real day.
  const DateCase dates[] = {
      {"05.03.2026", 2026y / 3 / 5}, {"29.02.2028", 2028y / 2 / 29}, {"31.02.2027", std::nullopt},
      {"29.02.2027", std::nullopt},  {"5.03.2026", std::nullopt},    {"05.03.2026 ", std::nullopt},
      {"05-03-2026", std::nullopt},  {"00.03.2026", std::nullopt},   {"05.13.2026", std::nullopt},
      {"05.03.0000", std::nullopt},  {"+5.03.2026", std::nullopt},   {"", std::nullopt},
  };
  for (const DateCase& c : dates) EXPECT_EQ(parse_day_month_year(c.text), c.date) << c.text;

  struct TimeCase {
    std::string_view text;
    std::optional<std::chrono::minutes> time;
  };
  // Hours run from 00 to 23 and minutes from 00 to 59, each with two digits. The result is minutes
  // since midnight, so "23:59" gives 1439.
  const TimeCase times[] = {
      {"00:02", 2min}, {"23:59", 23h + 59min}, {"24:00", std::nullopt}, {"12:60", std::nullopt},
      {"9:30", std::nullopt}, {"09:30:00", std::nullopt}, {"09.30", std::nullopt}, {"0a:30", std::nullopt},
  };
  for (const TimeCase& c : times) EXPECT_EQ(parse_hour_minute(c.text), c.time) << c.text;
}

}  // namespace
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;

/// The instant of a UTC date and time.
LocalClock::TimePoint utc(std::chrono::year_month_day date, std::chrono::seconds time_of_day) {
  // No zone rules are used here, so the expected instants are independent of the clock being
  // tested.
  return LocalClock::TimePoint(std::chrono::sys_days(date).time_since_epoch() + time_of_day);
}

TEST(LocalZoneSeam, UniqueInstantsOfLocalTimes) {
  // The fixed instant lies in winter, yet the July case expects UTC+2: the offset must come from
  // the date asked about, not from the current time.
  const auto clock = LocalClock::fixed(utc(2026y / 3 / 12, 12h), "Europe/Berlin");
  struct Case {
    const char* what;
    std::chrono::year_month_day date;
    std::chrono::seconds time_of_day;
    std::optional<LocalClock::TimePoint> instant;
  };
  // On 30 March 2025 Berlin's clocks jump from 02:00 to 03:00, so 02:30 never happens. On 26
  // October they go back from 03:00 to 02:00, so 02:30 happens twice. Neither names one instant,
  // and the result is empty instead of a guess.
  const Case cases[] = {
      {"winter time: UTC+1", 2026y / 3 / 5, 14h + 30min, utc(2026y / 3 / 5, 13h + 30min)},
      {"summer time: UTC+2", 2026y / 7 / 1, 12h, utc(2026y / 7 / 1, 10h)},
      {"spring gap", 2025y / 3 / 30, 2h + 30min, std::nullopt},
      {"just after the gap", 2025y / 3 / 30, 3h, utc(2025y / 3 / 30, 1h)},
      {"autumn overlap", 2025y / 10 / 26, 2h + 30min, std::nullopt},
      {"just after the overlap", 2025y / 10 / 26, 3h, utc(2025y / 10 / 26, 2h)},
      {"24:00 is no time of day", 2026y / 3 / 5, 24h, std::nullopt},
      {"a negative time of day", 2026y / 3 / 5, -1s, std::nullopt},
      {"an invalid date", 2027y / 2 / 31, 12h, std::nullopt},
      {"year 0", 0y / 6 / 1, 12h, std::nullopt},
      {"year 10000", 10000y / 1 / 1, 12h, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(clock->unique_instant(c.date, c.time_of_day), c.instant) << c.what;
}

TEST(LocalZoneSeam, LocalDateTimeAndToday) {
  // 22:57:59 UTC is 23:57:59 in Berlin's winter; seconds stay, nothing rounds.
  const auto clock = LocalClock::fixed(utc(2026y / 3 / 12, 22h + 57min + 59s), "Europe/Berlin");
  EXPECT_EQ(clock->local_date_time(clock->now()),
            (LocalClock::LocalDateTime{2026y / 3 / 12, 23h + 57min + 59s}));
  EXPECT_EQ(clock->today(), 2026y / 3 / 12);
  // 23:30 UTC is already tomorrow in Berlin.
  EXPECT_EQ(clock->local_date_time(utc(2026y / 3 / 12, 23h + 30min)),
            (LocalClock::LocalDateTime{2026y / 3 / 13, 30min}));
  // An unknown zone reads UTC.
  const auto plain = LocalClock::fixed(utc(2026y / 3 / 12, 12h), "");
  EXPECT_EQ(plain->unique_instant(2025y / 3 / 30, 2h + 30min), utc(2025y / 3 / 30, 2h + 30min));
}

}  // namespace
}  // namespace veska::desktop::chat_preview
