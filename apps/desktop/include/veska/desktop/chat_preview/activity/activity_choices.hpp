#pragma once

/// The account's activity exclusions as the running-program detection asks
/// them, over a private copy the detection's task owns.

#include "veska/desktop/account_files/preferences.hpp"
#include "veska/platform/activity/detection.hpp"

namespace veska::desktop::activity {

/// Sharing decisions and chosen names answered from a copy of `exclusions`.
[[nodiscard]] platform::activity::ActivityChoices activity_choices(Exclusions exclusions);

}  // namespace veska::desktop::activity
