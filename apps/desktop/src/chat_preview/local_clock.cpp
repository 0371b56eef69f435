#include "veska/desktop/chat_preview/local_clock.hpp"

#include <date/tz.h>

#include <exception>
#include <utility>

namespace veska::desktop::chat_preview {
namespace {

/// Earliest and latest instants the zone tables and the "%H:%M" formatting
/// handle; a stored time outside them is not shown.
constexpr std::int64_t k_min_seconds = -62'135'596'800;  // 0001-01-01
constexpr std::int64_t k_max_seconds = 253'402'300'799;  // 9999-12-31 23:59:59

class ZoneClock : public LocalClock {
 public:
  ZoneClock(const date::time_zone* zone, std::optional<TimePoint> fixed) : m_zone(zone), m_fixed(fixed) {}

  TimePoint now() const override { return m_fixed ? *m_fixed : std::chrono::system_clock::now(); }

  std::optional<std::string> hour_minute(TimePoint time) const override {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto count = seconds.time_since_epoch().count();
    if (count < k_min_seconds || count > k_max_seconds) return std::nullopt;
    try {
      if (m_zone != nullptr) return date::format("%H:%M", date::make_zoned(m_zone, seconds).get_local_time());
      return date::format("%H:%M", seconds);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

 private:
  const date::time_zone* m_zone;
  std::optional<TimePoint> m_fixed;
};

const date::time_zone* zone_or_null(std::string_view name) {
  try {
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
  return std::make_shared<ZoneClock>(zone.empty() ? nullptr : zone_or_null(zone), now);
}

std::int64_t unix_millis(LocalClock::TimePoint time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace veska::desktop::chat_preview
