#pragma once

/// Which program the user is in: from a desktop snapshot it picks the
/// foreground program the catalog knows or the user shared, else the latest
/// earlier pick still running, else the newest candidate process; then it
/// applies the user's choices and draws the program's icon once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "veska/platform/activity/installed_catalog.hpp"
#include "veska/platform/activity/probes.hpp"
#include "veska/platform/activity/program_identity.hpp"

namespace veska::platform::activity {

/// The user's activity choices as the detection asks them (the account's
/// exclusions, answered by their owner).
struct ActivityChoices {
  /// Whether the program with this path key and identity may be shown.
  std::function<bool(std::string_view path_key, ProgramIdentity identity, std::string_view name)> is_shared;
  /// The name stored with the user's choice under a path key, if any.
  std::function<std::optional<std::string>(std::string_view path_key)> chosen_name;
};

struct DetectedProgram {
  std::string name;
  std::optional<std::string> short_name;
  /// `Absent` here means a program the catalog does not know that the user
  /// chose to share.
  ProgramIdentity identity;
  IconBuffer icon;
  std::optional<std::int64_t> started_at;
};

/// The icon cache is emptied before a lookup when it holds more than this.
inline constexpr std::size_t k_icon_cache_limit = 95;

/// Blocking; the caller holds the catalog for the whole call. Changes the
/// catalog's `recent_foreground` and `icon_cache` and refreshes it.
[[nodiscard]] std::optional<DetectedProgram> detect_current_program(InstalledCatalog& catalog,
                                                                    const ActivityChoices& choices,
                                                                    const DesktopProbe& probe);

}  // namespace veska::platform::activity
