#include "windows/local_clock_windows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;

LocalClock::TimePoint utc(std::chrono::year_month_day date, std::chrono::seconds time_of_day) {
  return LocalClock::TimePoint(std::chrono::sys_days(date).time_since_epoch() + time_of_day);
}

/// A zone of fixed yearly rules, as Windows describes one: `bias` minutes
/// west of UTC, daylight time `daylight_minutes` ahead from the `week`-th
/// (5: last) Sunday of `daylight_month` at `daylight_hour` to that of
/// `standard_month` at `standard_hour`; no daylight time when
/// `daylight_minutes` is 0.
DYNAMIC_TIME_ZONE_INFORMATION rules(LONG bias, LONG daylight_minutes, WORD daylight_month, WORD daylight_week,
                                    WORD daylight_hour, WORD standard_month, WORD standard_week,
                                    WORD standard_hour) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  zone.Bias = bias;
  zone.DynamicDaylightTimeDisabled = TRUE;
  if (daylight_minutes == 0) return zone;
  zone.DaylightBias = -daylight_minutes;
  zone.DaylightDate = SYSTEMTIME{0, daylight_month, 0, daylight_week, daylight_hour, 0, 0, 0};
  zone.StandardDate = SYSTEMTIME{0, standard_month, 0, standard_week, standard_hour, 0, 0, 0};
  return zone;
}

const DYNAMIC_TIME_ZONE_INFORMATION k_central_europe = rules(-60, 60, 3, 5, 2, 10, 5, 3);
const DYNAMIC_TIME_ZONE_INFORMATION k_moscow = rules(-180, 0, 0, 0, 0, 0, 0, 0);
// Daylight time from the first Sunday of October to the first of April.
const DYNAMIC_TIME_ZONE_INFORMATION k_sydney = rules(-600, 60, 10, 1, 2, 4, 1, 3);

TEST(WindowsLocalClock, UniqueInstantsOfLocalTimes) {
  struct Case {
    const char* what;
    const DYNAMIC_TIME_ZONE_INFORMATION& zone;
    std::chrono::year_month_day date;
    std::chrono::seconds time_of_day;
    std::optional<LocalClock::TimePoint> instant;
  };
  const Case cases[] = {
      {"winter time: UTC+1", k_central_europe, 2026y / 3 / 5, 14h + 30min, utc(2026y / 3 / 5, 13h + 30min)},
      {"summer time: UTC+2", k_central_europe, 2026y / 7 / 1, 12h, utc(2026y / 7 / 1, 10h)},
      {"spring gap", k_central_europe, 2025y / 3 / 30, 2h + 30min, std::nullopt},
      {"just before the gap", k_central_europe, 2025y / 3 / 30, 1h + 59min, utc(2025y / 3 / 30, 59min)},
      {"just after the gap", k_central_europe, 2025y / 3 / 30, 3h, utc(2025y / 3 / 30, 1h)},
      {"autumn overlap", k_central_europe, 2025y / 10 / 26, 2h + 30min, std::nullopt},
      {"just after the overlap", k_central_europe, 2025y / 10 / 26, 3h, utc(2025y / 10 / 26, 2h)},
      {"before Windows' calendar: standard time", k_central_europe, 1500y / 7 / 1, 12h, utc(1500y / 7 / 1, 11h)},
      {"the last day of the range", k_central_europe, 9999y / 12 / 31, 23h + 59min, utc(9999y / 12 / 31, 22h + 59min)},
      {"no daylight time: UTC+3", k_moscow, 2025y / 3 / 30, 2h + 30min, utc(2025y / 3 / 29, 23h + 30min)},
      {"southern summer: UTC+11", k_sydney, 2026y / 1 / 15, 12h, utc(2026y / 1 / 15, 1h)},
      {"southern winter: UTC+10", k_sydney, 2026y / 7 / 15, 12h, utc(2026y / 7 / 15, 2h)},
      {"southern spring gap", k_sydney, 2026y / 10 / 4, 2h + 30min, std::nullopt},
      {"24:00 is no time of day", k_central_europe, 2026y / 3 / 5, 24h, std::nullopt},
      {"an invalid date", k_central_europe, 2027y / 2 / 31, 12h, std::nullopt},
      {"year 10000", k_central_europe, 10000y / 1 / 1, 12h, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_zone_clock(c.zone, std::nullopt)->unique_instant(c.date, c.time_of_day), c.instant) << c.what;
  }
}

TEST(WindowsLocalClock, LabelsAndDaysAcrossTheChanges) {
  const auto clock = windows_zone_clock(k_central_europe, utc(2026y / 3 / 12, 22h + 57min + 59s));
  EXPECT_EQ(clock->utc_offset(std::chrono::sys_days(2026y / 1 / 10)), 1h);
  EXPECT_EQ(clock->utc_offset(std::chrono::sys_days(2026y / 8 / 10)), 2h);
  // The spring change at 01:00 UTC: 01:59 is followed by 03:00.
  EXPECT_EQ(clock->hour_minute(utc(2026y / 3 / 29, 59min + 59s)), "01:59");
  EXPECT_EQ(clock->hour_minute(utc(2026y / 3 / 29, 1h)), "03:00");
  // The autumn change at 01:00 UTC: 02:59 summer time is followed by 02:00.
  EXPECT_EQ(clock->hour_minute(utc(2026y / 10 / 25, 59min)), "02:59");
  EXPECT_EQ(clock->hour_minute(utc(2026y / 10 / 25, 1h)), "02:00");
  EXPECT_EQ(clock->local_date_time(clock->now()), (LocalClock::LocalDateTime{2026y / 3 / 12, 23h + 57min + 59s}));
  EXPECT_EQ(clock->local_date(utc(2026y / 3 / 12, 23h + 30min)), 2026y / 3 / 13);
  // The local day of the spring change starts at 23:00 UTC the day before.
  EXPECT_EQ(clock->start_of_day(2026y / 3 / 29),
            std::chrono::floor<std::chrono::milliseconds>(utc(2026y / 3 / 28, 23h).time_since_epoch()).count());
}

TEST(WindowsLocalClockStress, ThreadsSharingOneClockReadTheSameOffsets) {
  // One clock read by four threads at once, over more years than it keeps
  // the rules of, so that the rules are looked up, dropped and looked up
  // again while others read them.
  const auto shared = windows_zone_clock(k_central_europe, std::nullopt);
  const auto alone = windows_zone_clock(k_central_europe, std::nullopt);
  std::vector<std::chrono::sys_seconds> instants;
  for (int year = 1900; year < 2100; ++year) {
    for (const unsigned month : {1U, 7U}) {
      instants.push_back(std::chrono::sys_days(std::chrono::year(year) / month / 15));
    }
  }
  std::vector<std::chrono::seconds> expected;
  for (const auto instant : instants) expected.push_back(alone->utc_offset(instant));
  const veska::testing::BusyCores busy;
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < instants.size(); ++i) {
          const std::size_t at = (i * 7 + static_cast<std::size_t>(t) * 101) % instants.size();
          if (shared->utc_offset(instants[at]) != expected[at]) ++mismatches;
        }
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(expected.front(), 1h);
  EXPECT_EQ(expected[1], 2h);
}

TEST(WindowsLocalClock, TheSystemClockReadsTheSystemsZone) {
  // The minute the system shows, read on either side of the clock's own
  // reading; one more try when the minute turned in between.
  const auto clock = LocalClock::system();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SYSTEMTIME before{};
    GetLocalTime(&before);
    const std::optional<std::string> label = clock->hour_minute(clock->now());
    SYSTEMTIME after{};
    GetLocalTime(&after);
    if (before.wMinute != after.wMinute) continue;
    ASSERT_TRUE(label.has_value());
    const std::string expected{static_cast<char>('0' + before.wHour / 10), static_cast<char>('0' + before.wHour % 10),
                               ':', static_cast<char>('0' + before.wMinute / 10),
                               static_cast<char>('0' + before.wMinute % 10)};
    EXPECT_EQ(*label, expected);
    return;
  }
  FAIL() << "the minute turned twice";
}

TEST(WindowsLocalClock, AFixedClockReadsUtcWhateverItsName) {
  const auto clock = LocalClock::fixed(utc(2026y / 7 / 1, 12h), "Europe/Berlin");
  EXPECT_EQ(clock->hour_minute(clock->now()), "12:00");
  EXPECT_EQ(clock->unique_instant(2025y / 3 / 30, 2h + 30min), utc(2025y / 3 / 30, 2h + 30min));
}

}  // namespace
}  // namespace veska::desktop::chat_preview
