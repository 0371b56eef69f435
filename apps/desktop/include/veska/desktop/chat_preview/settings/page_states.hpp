#pragma once

/// The kept page states as far as the preference gathering reads them: the
/// values each page edits that go into the account's synced preferences.
/// The pages' screens build these states and grow them with their controls;
/// until a page is built its slot in `SettingsSurface` stays empty.

#include <array>
#include <cstdint>

#include "veska/desktop/chat_preview/settings/appearance.hpp"
#include "veska/desktop/chat_preview/settings/general_settings.hpp"
#include "veska/desktop/chat_preview/settings/performance_settings.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/ui/settings_slider.hpp"

namespace veska::desktop::chat_preview::settings {

/// Page 7.
struct NotificationSettingsPage {
  /// Switches 0 to 8 are the nine notification kinds, switch 9 the audio controls.
  std::array<bool, 10> switches{true, true, true, true, true, true, false, true, true, true};
  /// Kind 0, the notification volume.
  quirn::Entity<ui::SettingsSlider> volume;
  /// Each change of the volume saves the preferences (none for a state
  /// the page switch builds with defaults).
  quirn::Subscription volume_observer = {};
};

}  // namespace veska::desktop::chat_preview::settings
