// The local clock's zones from the IANA database (date's tz, reading
// /etc/localtime and the system's zoneinfo); the Windows build reads
// Windows' own rules instead (src/windows/local_clock_windows.cpp).

#include <date/tz.h>

#include <exception>

#include "chat_preview/local_clock_internal.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"

namespace veska::desktop::chat_preview {
namespace {

using std::chrono::seconds;
using std::chrono::year_month_day;

// A null `m_zone` reads as UTC throughout. The zone belongs to the date library's database and is
// not freed here.
class ZoneClock : public LocalClock {
 public:
  ZoneClock(const date::time_zone* zone, std::optional<TimePoint> fixed) : m_zone(zone), m_fixed(fixed) {}

  TimePoint now() const override { return m_fixed ? *m_fixed : std::chrono::system_clock::now(); }

  std::optional<TimePoint> unique_instant(year_month_day date, seconds time_of_day) const override {
    const std::optional<seconds> local = local_seconds_of(date, time_of_day);
    if (!local) return std::nullopt;
    if (m_zone == nullptr) return TimePoint(*local);
    try {
      const date::local_seconds local_time{*local};
      const date::local_info info = m_zone->get_info(local_time);
      // A local time that the clocks skip or repeat has no single instant, so it is refused and
      // neither reading is picked.
      if (info.result != date::local_info::unique) return std::nullopt;
      // Local time is UTC plus the offset, hence the subtraction: 12:00 at an offset of 3 h is
      // 09:00 UTC.
      return TimePoint(*local - info.first.offset);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  seconds utc_offset(std::chrono::sys_seconds time) const override {
    if (m_zone == nullptr) return seconds(0);
    try {
      return m_zone->get_info(time).offset;
    } catch (const std::exception&) {
      // The return type has no room for a failure, so a failed lookup counts as UTC.
      return seconds(0);
    }
  }

 private:
  const date::time_zone* m_zone;
  std::optional<TimePoint> m_fixed;
};

const date::time_zone* zone_or_null(std::string_view name) {
  try {
    // An empty name asks for the system's current zone.
    return name.empty() ? date::current_zone() : date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::shared_ptr<const LocalClock> LocalClock::system() {
  return std::make_shared<ZoneClock>(zone_or_null({}), std::nullopt);
}

std::shared_ptr<const LocalClock> LocalClock::fixed(TimePoint now, std::string_view zone) {
  // Here an empty name means UTC, so it must not reach `zone_or_null`, which would read the
  // machine's zone.
  return std::make_shared<ZoneClock>(zone.empty() ? nullptr : zone_or_null(zone), now);
}

}  // namespace veska::desktop::chat_preview
