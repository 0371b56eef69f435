#pragma once

/// The wall clock and time zone the root view writes its time labels with.
/// The program reads the system clock and the system's zone (the zone
/// library reads /etc/localtime, not TZ); tests put a fixed clock and a
/// named zone in its place.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veska::desktop::chat_preview {

class LocalClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~LocalClock() = default;
  [[nodiscard]] virtual TimePoint now() const = 0;
  /// `time` in the zone as "%H:%M"; none outside the zone's calendar range.
  [[nodiscard]] virtual std::optional<std::string> hour_minute(TimePoint time) const = 0;

  /// The system clock in the system's zone (UTC when it cannot be read).
  [[nodiscard]] static std::shared_ptr<const LocalClock> system();
  /// A clock standing at `now` in the zone named `zone` (an IANA name; UTC
  /// when unknown).
  [[nodiscard]] static std::shared_ptr<const LocalClock> fixed(TimePoint now, std::string_view zone);
};

/// Milliseconds since the Unix epoch.
[[nodiscard]] std::int64_t unix_millis(LocalClock::TimePoint time);

}  // namespace veska::desktop::chat_preview
