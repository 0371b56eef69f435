#pragma once

/// The wall clock and time zone the root view writes its time labels with.
/// The program reads the system clock and the system's zone (the zone
/// library reads /etc/localtime, not TZ); tests put a fixed clock and a
/// named zone in its place.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veska::desktop::chat_preview {

/// The local reading of an instant: its clock label and its calendar date.
struct LocalStamp {
  /// "%H:%M" of the local time of day.
  std::string hour_minute;
  /// The local calendar date; none when it falls outside the calendar range
  /// (possible only at the very ends of that range).
  std::optional<std::chrono::year_month_day> date;
};

class LocalClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~LocalClock() = default;
  [[nodiscard]] virtual TimePoint now() const = 0;
  /// The zone's offset from UTC at `time` (zero when the zone cannot tell).
  [[nodiscard]] virtual std::chrono::seconds utc_offset(std::chrono::sys_seconds time) const = 0;

  /// The local label and date of `time`; none when its UTC day lies outside
  /// 0001-01-01 … 9999-12-31, the range the zone tables and labels handle.
  [[nodiscard]] std::optional<LocalStamp> local_stamp(TimePoint time) const;
  /// The same for milliseconds since the Unix epoch, over the whole signed
  /// 64-bit range (a `TimePoint` spans only about ±292 years).
  [[nodiscard]] std::optional<LocalStamp> local_stamp_at_millis(std::int64_t unix_ms) const;
  /// `time` in the zone as "%H:%M"; none outside the zone's calendar range.
  [[nodiscard]] std::optional<std::string> hour_minute(TimePoint time) const;
  /// The calendar date of `time` in the zone; none outside the calendar range.
  [[nodiscard]] std::optional<std::chrono::year_month_day> local_date(TimePoint time) const;

  // --- Local days as instants (the history search's period) ---
  /// The first whole hour of local day `date` that exists in the zone (the
  /// earlier instant of a repeated hour), in Unix milliseconds; none when
  /// no hour of that day exists (a day the zone skipped).
  [[nodiscard]] std::optional<std::int64_t> start_of_day(std::chrono::year_month_day date) const;
  /// `start_of_day`, or the error "Эта дата отсутствует в местном часовом поясе".
  [[nodiscard]] std::expected<std::int64_t, std::string_view> resolve_local_datetime(
      std::chrono::year_month_day date) const;
  // --- The zone seam of the scheduled sending (message_tools/delivery_modes) ---
  /// A local calendar date and the time of day on it, to the second.
  struct LocalDateTime {
    std::chrono::year_month_day date;
    std::chrono::seconds time_of_day{0};
    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
  };
  /// The local date and time of day of `time` (seconds dropped below, not
  /// rounded); none when the local date falls outside years 1 … 9999.
  [[nodiscard]] std::optional<LocalDateTime> local_date_time(TimePoint time) const;
  /// The instant of a local date and time of day, only when the zone maps it
  /// to exactly one instant: none inside a daylight-saving gap, inside an
  /// overlap, for an invalid date, a time of day outside 0 … 24 h, or a
  /// year outside 1 … 9999.
  [[nodiscard]] virtual std::optional<TimePoint> unique_instant(std::chrono::year_month_day date,
                                                                std::chrono::seconds time_of_day) const = 0;
  /// Today's local date (none only at the very ends of the calendar range).
  [[nodiscard]] std::optional<std::chrono::year_month_day> today() const { return local_date(now()); }

  /// The system clock in the system's zone (UTC when it cannot be read).
  [[nodiscard]] static std::shared_ptr<const LocalClock> system();
  /// A clock standing at `now` in the zone named `zone` (an IANA name; UTC
  /// when unknown).
  [[nodiscard]] static std::shared_ptr<const LocalClock> fixed(TimePoint now, std::string_view zone);
};

/// Milliseconds since the Unix epoch.
[[nodiscard]] std::int64_t unix_millis(LocalClock::TimePoint time);

}  // namespace veska::desktop::chat_preview
