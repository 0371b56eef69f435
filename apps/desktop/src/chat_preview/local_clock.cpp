/*
 * Turns instants into local dates and HH:MM labels, and local dates back into instants, asking the
 * zone for nothing but `utc_offset`. On the way in, an instant is floored to seconds, shifted by
 * its offset and split into a day and a second of the day. On the way back the offset is not known
 * in advance, so `start_of_day` tries candidates and checks them. Values outside the calendar
 * range give none and are not clamped.
 */
#include "veska/desktop/chat_preview/local_clock.hpp"

#include "chat_preview/local_clock_internal.hpp"

#include <array>
#include <utility>

namespace veska::desktop::chat_preview {
namespace {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::year_month_day;

/// The calendar range the zone tables and the labels handle, as days since
/// 1970-01-01: 0001-01-01 … 9999-12-31.
constexpr std::int64_t k_first_day = -719'162;
constexpr std::int64_t k_last_day = 2'932'896;
constexpr std::int64_t k_seconds_per_day = 86'400;

// Rounds down where C++ division rounds towards zero: floor_div(-1, 1000) is -1 and
// floor_div(-86'401, 86'400) is -2. The divisor must not be zero.
constexpr std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

/// Two decimal digits of a value 0 … 99.
void append_two_digits(std::string& out, std::int64_t value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

std::optional<seconds> local_seconds_of(year_month_day date, seconds time_of_day) {
  // `ok()` alone is not enough, because the standard calendar type also accepts year 0 and
  // negative years.
  if (!date.ok() || static_cast<int>(date.year()) < 1 || static_cast<int>(date.year()) > 9999) return std::nullopt;
  if (time_of_day < seconds(0) || time_of_day >= days(1)) return std::nullopt;
  return sys_days(date).time_since_epoch() + time_of_day;
}

std::optional<LocalStamp> LocalClock::local_stamp(TimePoint time) const {
  return local_stamp_at_millis(unix_millis(time));
}

std::optional<LocalStamp> LocalClock::local_stamp_at_millis(std::int64_t unix_ms) const {
  // Floor division throughout, so that an instant before 1970 goes to the
  // earlier second and the earlier day.
  const std::int64_t whole_seconds = floor_div(unix_ms, 1000);
  const std::int64_t utc_day = floor_div(whole_seconds, k_seconds_per_day);
  // The day is tested before `utc_offset` is called, so the zone is not asked about an instant
  // outside the range.
  if (utc_day < k_first_day || utc_day > k_last_day) return std::nullopt;

  const std::int64_t offset = utc_offset(std::chrono::sys_seconds(seconds(whole_seconds))).count();
  const std::int64_t local_seconds = whole_seconds + offset;
  const std::int64_t local_day = floor_div(local_seconds, k_seconds_per_day);
  // The floored day leaves a rest of 0 … 86'399, which `append_two_digits` relies on. With offset
  // 0, -1 ms becomes second -1, day -1 and second 86'399, labelled 23:59.
  const std::int64_t second_of_day = local_seconds - local_day * k_seconds_per_day;

  LocalStamp stamp;
  stamp.hour_minute.reserve(5);
  append_two_digits(stamp.hour_minute, second_of_day / 3600);
  stamp.hour_minute.push_back(':');
  append_two_digits(stamp.hour_minute, second_of_day % 3600 / 60);
  // Near either end of the range the offset can carry the local day past it; the label is still
  // given and only the date stays empty.
  if (local_day >= k_first_day && local_day <= k_last_day) {
    stamp.date = year_month_day(sys_days(days(local_day)));
  }
  return stamp;
}

std::optional<std::string> LocalClock::hour_minute(TimePoint time) const {
  auto stamp = local_stamp(time);
  if (!stamp) return std::nullopt;
  return std::move(stamp->hour_minute);
}

std::optional<year_month_day> LocalClock::local_date(TimePoint time) const {
  const auto stamp = local_stamp(time);
  if (!stamp) return std::nullopt;
  return stamp->date;
}

std::optional<std::int64_t> LocalClock::start_of_day(year_month_day date) const {
  if (!date.ok()) return std::nullopt;
  const std::int64_t day = sys_days(date).time_since_epoch().count();
  if (day < k_first_day || day > k_last_day) return std::nullopt;
  const std::int64_t midnight = day * k_seconds_per_day;
  // The offsets in force around the day: any instant of the local day lies
  // within a day and a half of its local midnight read as UTC.
  std::array<std::int64_t, 3> offsets{};
  // The outer probes lie 36 hours from midnight, so a change of offset near the day puts both the
  // old and the new offset among the candidates.
  const std::array<std::int64_t, 3> probes = {midnight - 129'600, midnight, midnight + 129'600};
  for (std::size_t i = 0; i < probes.size(); ++i) {
    offsets[i] = utc_offset(std::chrono::sys_seconds(seconds(probes[i]))).count();
  }
  // A zone change can skip midnight itself. If 00:00 jumps to 01:00, hour 0 finds no matching
  // instant and hour 1 becomes the start of the day.
  for (std::int64_t hour = 0; hour < 24; ++hour) {
    const std::int64_t local = midnight + hour * 3600;
    std::optional<std::int64_t> earliest;
    for (const std::int64_t offset : offsets) {
      // A local hour exists when some instant read with its own offset gives it.
      const std::int64_t instant = local - offset;
      if (utc_offset(std::chrono::sys_seconds(seconds(instant))).count() != offset) continue;
      // When clocks go back over this hour it occurs twice. With offsets 7200 and 3600 both
      // candidates pass, and local - 7200, an hour earlier, is kept.
      if (!earliest || instant < *earliest) earliest = instant;
    }
    if (earliest) return *earliest * 1000;
  }
  return std::nullopt;
}

std::expected<std::int64_t, std::string_view> LocalClock::resolve_local_datetime(year_month_day date) const {
  if (auto start = start_of_day(date)) return *start;
  return std::unexpected(std::string_view("Эта дата отсутствует в местном часовом поясе"));
}

std::optional<LocalClock::LocalDateTime> LocalClock::local_date_time(TimePoint time) const {
  const std::int64_t whole_seconds = floor_div(unix_millis(time), 1000);
  const std::int64_t utc_day = floor_div(whole_seconds, k_seconds_per_day);
  if (utc_day < k_first_day || utc_day > k_last_day) return std::nullopt;
  const std::int64_t local_seconds =
      whole_seconds + utc_offset(std::chrono::sys_seconds(seconds(whole_seconds))).count();
  const std::int64_t local_day = floor_div(local_seconds, k_seconds_per_day);
  // `local_stamp_at_millis` can leave out the date alone, but here a day outside the range refuses
  // the whole reading.
  if (local_day < k_first_day || local_day > k_last_day) return std::nullopt;
  LocalDateTime reading;
  reading.date = year_month_day(sys_days(days(local_day)));
  reading.time_of_day = seconds(local_seconds - local_day * k_seconds_per_day);
  return reading;
}

std::int64_t unix_millis(LocalClock::TimePoint time) {
  // Flooring sends a fraction of a millisecond before 1970 to the earlier one, in step with
  // `floor_div`.
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace veska::desktop::chat_preview
