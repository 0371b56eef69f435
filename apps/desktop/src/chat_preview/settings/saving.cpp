/*
 * Carries settings both ways between the account's shared preferences and the states behind the
 * settings pages. build_page_states creates those states from the stored values and
 * apply_preferences_to_pages refills them from received ones, both through fill_pages;
 * save_preferences_if_changed goes the other way, gathering the pages and storing them only if
 * something differs. gather_groups and fill_pages have to mirror each other, or a value would
 * change on its way there and back. The audio devices and share options bypass the page states and
 * are written straight from the view.
 */
#include "veska/desktop/chat_preview/settings/saving.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/platform/desktop_integration.hpp"

namespace veska::desktop::chat_preview::settings {

namespace {

bool can_publish(const ChatPreview& view) {
  return view.online && view.online->session && view.shared_preferences;
}

/// The four groups the settings pages edit, as gathered from their states.
struct GatheredGroups {
  PerformanceValues performance;
  GeneralValues general;
  std::array<std::uint64_t, 2> backgrounds{};
  NotificationValues notifications;
};

// Reads all four states without checking, so the caller makes sure they exist. density and family
// are not gathered here; store_if_changed fills them in.
GatheredGroups gather_groups(const SettingsSurface& pages, std::uint8_t volume) {
  GatheredGroups groups;
  const PerformancePage& performance = *pages.performance;
  groups.performance.noise_suppression = performance.noise_suppression;
  // The page has no font size or the second and third toggles of its own:
  // their fixed values are written, whatever another device synced.
  groups.performance.font_size = 14;
  const auto& switches = performance.switches;
  // Four switches go to toggles 0, 3, 4 and 5: switches {on, off, on, off} become {on, off, off,
  // off, on, off}. fill_pages picks the same positions back.
  groups.performance.toggles = {switches[0], false, false, switches[1], switches[2], switches[3]};
  groups.performance.pause_unfocused_preview = performance.pause_unfocused_preview;
  groups.general = pages.general->preference_values();
  groups.backgrounds = pages.appearance->stored_indices();
  const NotificationSettingsPage& notifications = *pages.notifications;
  // The page keeps audio_controls in slot 9 of the same switches array, so enabled has to end
  // before index 9 or the two would share a slot.
  for (std::size_t i = 0; i < groups.notifications.enabled.size(); ++i) {
    groups.notifications.enabled[i] = notifications.switches[i];
  }
  groups.notifications.audio_controls = notifications.switches[9];
  groups.notifications.volume = volume;
  return groups;
}

/// Stores the groups unless all four equal the stored ones; the density and
/// the font family are no page's and stay as stored.
bool store_if_changed(Preferences& stored, GatheredGroups& groups) {
  // Copied in before the comparison, because the values left in the gathered group could otherwise
  // count as a change and overwrite the stored ones.
  groups.performance.density = stored.performance.density;
  groups.performance.family = stored.performance.family;
  if (groups.performance == stored.performance && groups.general == stored.general &&
      groups.backgrounds == stored.backgrounds && groups.notifications == stored.notifications) {
    return false;
  }
  stored.performance = groups.performance;
  stored.general = groups.general;
  stored.backgrounds = groups.backgrounds;
  stored.notifications = groups.notifications;
  return true;
}

// The default entry and no choice at all both come out as nullopt; other names are kept as they
// are.
std::optional<std::string> chosen_device(const std::optional<std::string>& name, std::string_view default_name) {
  if (name && *name == default_name) return std::nullopt;
  return name;
}

// Needs all four states to exist. The volume is left out: build_page_states passes it to
// make_notification_page, and apply_preferences_to_pages sets it on the slider afterwards.
void fill_pages(SettingsSurface& pages, const GeneralValues& general, const PerformanceValues& performance,
                const std::array<std::uint64_t, 2>& backgrounds, const NotificationValues& notifications) {
  pages.general->apply_values(general);
  pages.performance->noise_suppression = noise_suppression_mode(performance.noise_suppression);
  // The capture chain follows the account's mode.
  platform::noise_suppression_mode.store(pages.performance->noise_suppression, std::memory_order_relaxed);
  pages.performance->account_backed = true;
  const auto& toggles = performance.toggles;
  pages.performance->switches = {toggles[0], toggles[3], toggles[4], toggles[5]};
  pages.performance->pause_unfocused_preview = performance.pause_unfocused_preview;
  pages.appearance->apply_stored(backgrounds);
  for (std::size_t i = 0; i < notifications.enabled.size(); ++i) pages.notifications->switches[i] = notifications.enabled[i];
  pages.notifications->switches[9] = notifications.audio_controls;
}

}  // namespace

void build_page_states(ChatPreview& view, ViewContext& cx) {
  // A state page 7 built with the defaults before the preferences came is replaced.
  if (!can_publish(view) || (view.settings->notifications && view.settings->notifications->account_backed)) return;
  // The lambda returns copies, so building the pages below holds no reference into the shared
  // preferences.
  const auto [general, performance, backgrounds, notifications] = view.shared_preferences->inspect(
      [](const Preferences& p) { return std::tuple(p.general, p.performance, p.backgrounds, p.notifications); });
  SettingsSurface& pages = *view.settings;
  // A fresh general state for the account replaces the one held, and starts counting the storage.
  pages.general.emplace(GeneralSettings::build_selectors(cx.app()));
  pages.general->refresh_storage(cx);
  pages.performance.emplace(PerformancePage::create(cx.app()));
  pages.appearance.emplace(AppearancePage::create(cx.app()));
  // The desktop's permission a default state read stays.
  const std::uint8_t permission = pages.notifications ? pages.notifications->permission : k_permission_unknown;
  // emplace destroys the previous state, which is why its permission is read beforehand and put
  // back below. A stored volume above 100 is capped, so 130 becomes 100.
  pages.notifications.emplace(make_notification_page(std::min<std::uint8_t>(notifications.volume, 100), cx));
  // This flag makes the check at the top return on later calls, so an account's pages are not
  // rebuilt over.
  pages.notifications->account_backed = true;
  pages.notifications->permission = permission;
  fill_pages(pages, general, performance, backgrounds, notifications);
}

void apply_preferences_to_pages(ChatPreview& view, const Preferences& received, ViewContext& cx) {
  SettingsSurface& pages = *view.settings;
  if (!pages.general || !pages.performance || !pages.appearance || !pages.notifications) return;
  // Has to run before the slider changes: its observer saves the pages, and with the old switches
  // still in them it would store those over the received ones.
  fill_pages(pages, received.general, received.performance, received.backgrounds, received.notifications);
  // Last: its observer saves what the pages now hold.
  cx.update_entity(pages.notifications->volume, [&](ui::SettingsSlider& slider, ui::SettingsSlider::Cx& scx) {
    slider.set_capped_value(received.notifications.volume, scx);
  });
}

void save_preferences_if_changed(ChatPreview& view, ViewContext& cx) {
  if (!can_publish(view)) return;
  const SettingsSurface& pages = *view.settings;
  if (!pages.notifications || !pages.general || !pages.performance || !pages.appearance) return;
  GatheredGroups groups = gather_groups(pages, pages.notifications->volume.read(cx.app()).value());
  view.shared_preferences->modify_if([&](Preferences& stored) { return store_if_changed(stored, groups); });
}

void apply_audio_devices(ChatPreview& view) {
  if (!can_publish(view)) return;
  auto input = chosen_device(view.selected_input_device, k_default_microphone);
  auto output = chosen_device(view.selected_output_device, k_default_speakers);
  // Both devices are written on each call without a comparison, so a choice that came out as
  // nullopt clears the stored name.
  view.shared_preferences->modify([&](Preferences& stored) {
    stored.audio_input_device = std::move(input);
    stored.audio_output_device = std::move(output);
  });
}

// With no share settings in the view the stored options stay untouched.
void publish_share_options(ChatPreview& view) {
  if (!can_publish(view) || !view.share_settings) return;
  const ShareOptions options = *view.share_settings;
  view.shared_preferences->modify([&](Preferences& stored) { stored.share_options = options; });
}

}  // namespace veska::desktop::chat_preview::settings
