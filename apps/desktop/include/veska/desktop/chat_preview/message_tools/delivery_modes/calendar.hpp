#pragma once

/// The month calendars of the chat screen: the scheduled-sending dialog's
/// date calendar and the history search's period calendar share the month
/// arithmetic, the Monday-first grid, the day cells' dates and the target of
/// the month navigation buttons kept here. Drawing the cells belongs to the
/// two dialogs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veska/quirn/entity.hpp"

namespace veska::quirn {
template <typename T>
class Context;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview {

class ChatPreview;

/// The number of days of a month: 31, 30, or 28/29 for February by the leap
/// year rule; 0 for an invalid year or month.
[[nodiscard]] unsigned month_length(std::chrono::year_month month);

/// The weekday of the month's 1st counted from Monday = 0 (Sunday = 6): the
/// number of empty cells before day 1 in a Monday-first grid.
[[nodiscard]] unsigned monday_first_offset(std::chrono::year_month month);

/// The rows of seven cells a Monday-first grid of the month needs:
/// ceil((offset + length) / 7), 4 … 6.
[[nodiscard]] unsigned calendar_rows(std::chrono::year_month month);

/// The Russian nominative month name ("Январь" … "Декабрь"); empty for an
/// invalid month.
[[nodiscard]] std::string_view month_name(std::chrono::month month);

/// The calendar title: the month name and the year separated by one space
/// ("Март 2026").
[[nodiscard]] std::string calendar_title(std::chrono::year_month month);

/// The date as the date inputs show it, "%d.%m.%Y" ("05.03.2026").
[[nodiscard]] std::string day_month_year_text(std::chrono::year_month_day date);

/// Parses "%d.%m.%Y" exactly: two-digit day, two-digit month, four-digit
/// year, a date that exists. None for anything else (a surrounding space
/// included: the caller trims).
[[nodiscard]] std::optional<std::chrono::year_month_day> parse_day_month_year(std::string_view text);

/// Parses "%H:%M" exactly: two-digit hour 00…23, two-digit minute 00…59.
[[nodiscard]] std::optional<std::chrono::minutes> parse_hour_minute(std::string_view text);

/// The iterator state of one calendar grid: each step yields the cell of the
/// next grid position. A grid drawn row by row sets `week` to the row and
/// `end` to 7; one drawn at once leaves `week` 0 and sets `end` to
/// 7 × `calendar_rows`.
struct CalendarCursor {
  /// The next grid position, counted from 0.
  std::uint32_t position = 0;
  /// The number of positions to produce.
  std::uint32_t end = 0;
  /// The grid row being produced: its positions are offset by 7 per row.
  std::uint32_t week = 0;
  /// The empty positions before the month's first day.
  std::uint32_t lead = 0;
  /// A date inside the shown month.
  std::chrono::year_month_day month{};
};

/// One grid cell: a day of the shown month, or an empty placeholder of the
/// same size (no date).
struct CalendarCell {
  std::optional<std::chrono::year_month_day> date;
  friend bool operator==(const CalendarCell&, const CalendarCell&) = default;
};

/// The next cell, or none when the cursor is finished. Position p (with the
/// row's offset) holds day p − lead + 1 when p ≥ lead, that number is at most
/// 31 and the shown month has that day; any other position is a placeholder
/// (never a day of the next month).
[[nodiscard]] std::optional<CalendarCell> next_calendar_cell(CalendarCursor& cursor);

/// Whether a delivery calendar's day is drawn muted and refuses clicks: it
/// lies before the earliest date (today); the earliest date itself is allowed.
[[nodiscard]] bool delivery_day_muted(std::chrono::year_month_day date, std::chrono::year_month_day earliest);

/// Moves a date by `months` calendar months, the day clamped to the target
/// month's length (31 January + 1 gives 28 or 29 February). None when the
/// result's year leaves 1 … 9999.
[[nodiscard]] std::optional<std::chrono::year_month_day> shift_calendar_month(std::chrono::year_month_day shown,
                                                                            std::int32_t months);

/// What a month navigation button's click carries: the view it updates, the
/// month to show after it (none when the move leaves the supported range)
/// and a byte of the dialog passed through unchanged.
struct CalendarNavTarget {
  quirn::WeakEntity<ChatPreview> view;
  std::optional<std::chrono::year_month_day> month;
  std::uint8_t selector = 0;
};

/// The target of a navigation button drawn in the render of `cx` (the view
/// being rendered): `shift_calendar_month(shown, months)` with the view's
/// weak handle and `selector`. The dialogs call it with −12, −1, +1 and +12.
[[nodiscard]] CalendarNavTarget calendar_nav_target(std::chrono::year_month_day shown,
                                                    quirn::Context<ChatPreview>& cx, std::uint8_t selector,
                                                    std::int32_t months);

}  // namespace veska::desktop::chat_preview
