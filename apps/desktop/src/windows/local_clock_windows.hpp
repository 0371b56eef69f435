#pragma once

/// The local clock on Windows' own time-zone rules: Windows has no IANA
/// database, so the system's zone is the one `GetDynamicTimeZoneInformation`
/// reports, with the year-by-year rules Windows keeps for a dynamic zone.

#include <windows.h>

#include <memory>
#include <optional>

#include "veska/desktop/chat_preview/local_clock.hpp"

namespace veska::desktop::chat_preview {

/// A clock in `zone`, standing at `fixed` when given, else the system clock.
[[nodiscard]] std::shared_ptr<const LocalClock> windows_zone_clock(const DYNAMIC_TIME_ZONE_INFORMATION& zone,
                                                                   std::optional<LocalClock::TimePoint> fixed);

}  // namespace veska::desktop::chat_preview
