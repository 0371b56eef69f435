#pragma once

/// What the system's zone readers share: the Linux one on the IANA database,
/// the Windows one on Windows' own time-zone rules.

#include <chrono>
#include <optional>

namespace veska::desktop::chat_preview {

/// A local date and time of day as seconds since 1970-01-01 00:00 local;
/// none for an invalid date, a year outside 1 … 9999 or a time of day
/// outside 0 … 24 h.
[[nodiscard]] std::optional<std::chrono::seconds> local_seconds_of(std::chrono::year_month_day date,
                                                                   std::chrono::seconds time_of_day);

}  // namespace veska::desktop::chat_preview
