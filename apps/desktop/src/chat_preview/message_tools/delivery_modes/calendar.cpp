/*
 * Pure date arithmetic behind the scheduling calendar, plus the text forms of dates and times.
 * Text typed by the user goes through the parsers, which answer nothing for bad input, and a
 * picked day goes back out in the same DD.MM.YYYY form the date parser reads. A month grid is
 * drawn from the row count and the Monday-first offset, with a cursor handing out one cell per
 * step. Moving between months stays within years 1 to 9999, the range four digits can show. No
 * state is kept here; the cell cursor belongs to the caller and is advanced in place.
 */
#include "veska/desktop/chat_preview/message_tools/delivery_modes/calendar.hpp"

#include <algorithm>
#include <array>

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month;
using std::chrono::year_month_day;

constexpr std::array<std::string_view, 12> k_month_names = {
    "Январь", "Февраль", "Март", "Апрель", "Май", "Июнь", "Июль", "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};

constexpr int k_first_year = 1;
constexpr int k_last_year = 9999;

/// The value of `count` decimal digits at the start of `text`; none when any
/// of them is not a digit.
std::optional<unsigned> digits(std::string_view text, std::size_t count) {
  // Checked before the loop, because indexing past the end of a string_view is undefined
  // behaviour.
  if (text.size() < count) return std::nullopt;
  unsigned value = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const char c = text[index];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

void append_two_digits(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

unsigned month_length(year_month month_of_year) {
  // An invalid month has length 0 and, below, offset 0, so calendar_rows gives (0 + 0 + 6) / 7 = 0
  // rows for it.
  if (!month_of_year.ok()) return 0;
  return static_cast<unsigned>(std::chrono::year_month_day_last(month_of_year.year(), std::chrono::month_day_last(month_of_year.month()))
                                   .day());
}

unsigned monday_first_offset(year_month month_of_year) {
  if (!month_of_year.ok()) return 0;
  const std::chrono::weekday first{std::chrono::sys_days(month_of_year / day(1))};
  // iso_encoding: Monday 1 … Sunday 7.
  return first.iso_encoding() - 1;
}

// Adding 6 rounds the division up to whole weeks. February 2021 starts on a Monday and has 28
// days: (0 + 28 + 6) / 7 = 4 rows. August 2026 starts on a Saturday and has 31: (5 + 31 + 6) / 7 =
// 6 rows.
unsigned calendar_rows(year_month month_of_year) {
  return (monday_first_offset(month_of_year) + month_length(month_of_year) + 6) / 7;
}

std::string_view month_name(month month_of_year) {
  if (!month_of_year.ok()) return {};
  return k_month_names[static_cast<unsigned>(month_of_year) - 1];
}

std::string calendar_title(year_month month_of_year) {
  std::string title(month_name(month_of_year.month()));
  title.push_back(' ');
  title += std::to_string(static_cast<int>(month_of_year.year()));
  return title;
}

std::string day_month_year_text(year_month_day date) {
  std::string text;
  text.reserve(10);
  append_two_digits(text, static_cast<unsigned>(date.day()));
  text.push_back('.');
  append_two_digits(text, static_cast<unsigned>(date.month()));
  text.push_back('.');
  // Clamped so that two pairs of digits can hold the year: 2025 is written as 20 and then 25, and
  // the text stays ten characters long.
  const int year_value = std::clamp(static_cast<int>(date.year()), 0, k_last_year);
  append_two_digits(text, static_cast<unsigned>(year_value / 100));
  append_two_digits(text, static_cast<unsigned>(year_value % 100));
  return text;
}

std::optional<year_month_day> parse_day_month_year(std::string_view text) {
  // The fixed length and dot positions demand leading zeros, so "1.2.2025" is refused. They also
  // make the substr offsets below valid.
  if (text.size() != 10 || text[2] != '.' || text[5] != '.') return std::nullopt;
  const auto day_value = digits(text, 2);
  const auto month_value = digits(text.substr(3), 2);
  const auto year_value = digits(text.substr(6), 4);
  if (!day_value || !month_value || !year_value) return std::nullopt;
  const year_month_day date{year(static_cast<int>(*year_value)), month(*month_value), day(*day_value)};
  // Digits alone do not make a date: "31.02.2025" gets this far and fails ok(). Year 0000 is valid
  // to chrono, so it needs the separate lower bound.
  if (!date.ok() || *year_value < k_first_year) return std::nullopt;
  return date;
}

std::optional<std::chrono::minutes> parse_hour_minute(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  const auto hour = digits(text, 2);
  const auto minute = digits(text.substr(3), 2);
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  // The result counts from midnight: "09:30" gives 570 minutes. "24:00" was refused above.
  return std::chrono::hours(*hour) + std::chrono::minutes(*minute);
}

// Yields the cells of one week row, advancing the cursor by one per call. Nothing returned means
// the row is finished, while a cell without a date is a blank before the first or after the last
// day; callers must tell the two apart.
std::optional<CalendarCell> next_calendar_cell(CalendarCursor& cursor) {
  if (cursor.position >= cursor.end) return std::nullopt;
  const std::uint64_t position = std::uint64_t{cursor.position} + 7 * std::uint64_t{cursor.week};
  ++cursor.position;
  CalendarCell cell;
  // The comparison with lead comes first because the subtraction is unsigned and would wrap. With
  // lead 5, week 0 position 5 is day 1, week 5 position 0 is 35 - 5 + 1 = day 31, and the next
  // position is blank.
  if (position >= cursor.lead && position - cursor.lead + 1 <= 31) {
    const auto day_number = static_cast<unsigned>(position - cursor.lead + 1);
    const year_month_day date{cursor.month.year(), cursor.month.month(), day(day_number)};
    // The bound of 31 suits the longest months; ok() drops days such as 30 February.
    if (date.ok()) cell.date = date;
  }
  return cell;
}

bool delivery_day_muted(year_month_day date, year_month_day earliest) { return date < earliest; }

// Counts months from year 0, so carrying over a year needs no special case. January 2024 moved by
// -1 is 2024 * 12 + 0 - 1 = 24287, which is year 2023 and month 24287 - 24276 + 1 = 12.
std::optional<year_month_day> shift_calendar_month(year_month_day shown, std::int32_t months) {
  const std::int64_t index = std::int64_t{static_cast<int>(shown.year())} * 12 +
                             (static_cast<unsigned>(shown.month()) - 1) + std::int64_t{months};
  // Floor division keeps negative month indices in the earlier year.
  const std::int64_t year_value = index >= 0 ? index / 12 : (index - 11) / 12;
  // Checked while the year is still 64-bit, before it is narrowed for chrono.
  if (year_value < k_first_year || year_value > k_last_year) return std::nullopt;
  const auto month_value = static_cast<unsigned>(index - year_value * 12 + 1);
  const year_month target{year(static_cast<int>(year_value)), month(month_value)};
  const unsigned last = month_length(target);
  const unsigned wanted = static_cast<unsigned>(shown.day());
  // The day is cut to the target month's length: 31 January 2024 moved by one month becomes 29
  // February.
  return target / day(std::min(std::max(wanted, 1U), last));
}

CalendarNavTarget calendar_nav_target(year_month_day shown, ViewContext& cx, std::uint8_t selector,
                                      std::int32_t months) {
  CalendarNavTarget target;
  target.view = cx.weak_entity();
  target.month = shift_calendar_month(shown, months);
  target.selector = selector;
  return target;
}

}  // namespace veska::desktop::chat_preview
