#include "windows/local_clock_windows.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

#include "chat_preview/local_clock_internal.hpp"

namespace veska::desktop::chat_preview {
namespace {

using std::chrono::seconds;
using std::chrono::year_month_day;

/// Seconds from 1601-01-01, where FILETIME and SYSTEMTIME begin, to 1970-01-01.
constexpr std::int64_t k_filetime_epoch_seconds = 11'644'473'600;
constexpr std::int64_t k_ticks_per_second = 10'000'000;
constexpr std::int64_t k_seconds_per_day = 86'400;

std::int64_t ticks_of(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

/// The rules Windows keeps for `year` of a dynamic zone (its registry entry's
/// year-by-year data); a zone without them, or with them turned off, has the
/// same rules every year.
///
/// This is what SystemTimeToTzSpecificLocalTimeEx does in one call, done in
/// two because Wine 8 leaves that call unimplemented: a program calling it
/// there is stopped.
TIME_ZONE_INFORMATION year_rules(const DYNAMIC_TIME_ZONE_INFORMATION& zone, USHORT year) {
  TIME_ZONE_INFORMATION rules{};
  if (!zone.DynamicDaylightTimeDisabled && zone.TimeZoneKeyName[0] != L'\0' &&
      GetTimeZoneInformationForYear(year, const_cast<DYNAMIC_TIME_ZONE_INFORMATION*>(&zone), &rules)) {
    return rules;
  }
  rules = TIME_ZONE_INFORMATION{};
  rules.Bias = zone.Bias;
  rules.StandardBias = zone.StandardBias;
  rules.DaylightBias = zone.DaylightBias;
  rules.StandardDate = zone.StandardDate;
  rules.DaylightDate = zone.DaylightDate;
  return rules;
}

class WindowsZoneClock : public LocalClock {
 public:
  WindowsZoneClock(std::optional<DYNAMIC_TIME_ZONE_INFORMATION> zone, std::optional<TimePoint> fixed)
      : m_zone(zone), m_fixed(fixed) {}

  TimePoint now() const override { return m_fixed ? *m_fixed : std::chrono::system_clock::now(); }

  seconds utc_offset(std::chrono::sys_seconds time) const override {
    if (!m_zone) return seconds(0);
    const std::int64_t since_1601 = time.time_since_epoch().count() + k_filetime_epoch_seconds;
    // Before 1601 Windows has no calendar: the zone's standard time holds.
    if (since_1601 < 0) return seconds(-60 * (std::int64_t{m_zone->Bias} + m_zone->StandardBias));
    const auto ticks = static_cast<std::uint64_t>(since_1601) * k_ticks_per_second;
    FILETIME utc_file{static_cast<DWORD>(ticks & 0xFFFF'FFFFu), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    FILETIME local_file{};
    if (!FileTimeToSystemTime(&utc_file, &utc)) return seconds(0);
    const TIME_ZONE_INFORMATION rules = rules_of_year(utc.wYear);
    if (!SystemTimeToTzSpecificLocalTime(&rules, &utc, &local) || !SystemTimeToFileTime(&local, &local_file)) {
      return seconds(0);
    }
    return seconds((ticks_of(local_file) - ticks_of(utc_file)) / k_ticks_per_second);
  }

  std::optional<TimePoint> unique_instant(year_month_day date, seconds time_of_day) const override {
    const std::optional<seconds> local = local_seconds_of(date, time_of_day);
    if (!local) return std::nullopt;
    // Windows maps a local time to one instant even inside a gap or an
    // overlap, so the instants are found from the offsets instead: those in
    // force a day either side cover any change near the local time, and an
    // instant counts when its own offset gives the local time back. None
    // counts in a gap, two in an overlap.
    const std::int64_t local_seconds = local->count();
    const std::array<std::int64_t, 2> offsets = {
        utc_offset(std::chrono::sys_seconds(seconds(local_seconds - k_seconds_per_day))).count(),
        utc_offset(std::chrono::sys_seconds(seconds(local_seconds + k_seconds_per_day))).count()};
    std::optional<std::int64_t> found;
    for (const std::int64_t offset : offsets) {
      const std::int64_t instant = local_seconds - offset;
      if (utc_offset(std::chrono::sys_seconds(seconds(instant))).count() != offset) continue;
      if (found && *found != instant) return std::nullopt;
      found = instant;
    }
    if (!found) return std::nullopt;
    return TimePoint(seconds(*found));
  }

 private:
  /// The zone's rules of `year`, read once: a label reads them for every
  /// instant it shows. At most 64 years are kept.
  TIME_ZONE_INFORMATION rules_of_year(USHORT year) const {
    const std::scoped_lock lock(m_years_mutex);
    if (const auto found = m_years.find(year); found != m_years.end()) return found->second;
    if (m_years.size() >= 64) m_years.clear();
    return m_years.emplace(year, year_rules(*m_zone, year)).first->second;
  }

  std::optional<DYNAMIC_TIME_ZONE_INFORMATION> m_zone;
  std::optional<TimePoint> m_fixed;
  mutable std::mutex m_years_mutex;
  mutable std::map<USHORT, TIME_ZONE_INFORMATION> m_years;
};

}  // namespace

std::shared_ptr<const LocalClock> windows_zone_clock(const DYNAMIC_TIME_ZONE_INFORMATION& zone,
                                                     std::optional<LocalClock::TimePoint> fixed) {
  return std::make_shared<WindowsZoneClock>(zone, fixed);
}

std::shared_ptr<const LocalClock> LocalClock::system() {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) {
    return std::make_shared<WindowsZoneClock>(std::nullopt, std::nullopt);
  }
  return windows_zone_clock(zone, std::nullopt);
}

// Zones are named by their IANA names, which Windows has no database of: a
// fixed clock reads UTC whatever its name.
std::shared_ptr<const LocalClock> LocalClock::fixed(TimePoint now, std::string_view) {
  return std::make_shared<WindowsZoneClock>(std::nullopt, now);
}

}  // namespace veska::desktop::chat_preview
