#pragma once

/// Page 7 ("Уведомления"): whether the desktop lets Veska notify, the
/// banner and sound switches with the volume, the switches of each kind of
/// notification and of the voice-channel sounds, and the test notification.
/// While the page state exists its switches and its volume are the
/// notification settings in force for the whole client, so a flip acts on
/// the next message before the preferences write lands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/task.hpp"
#include "veska/ui/settings_slider.hpp"

namespace veska::desktop::chat_preview::settings {

/// The switches by number; 4 has no row but is kept and saved.
inline constexpr std::size_t k_notification_switch_count = 10;
inline constexpr std::size_t k_banners_switch = 0;
inline constexpr std::size_t k_sounds_switch = 1;
inline constexpr std::size_t k_new_messages_switch = 2;
/// The page's sections: permission, general, volume, kinds, voice sounds, preview.
inline constexpr std::size_t k_notification_section_count = 6;

/// What the desktop allows: 0 never registered, 1 allowed, 2 off for
/// Veska, 3 off for the user, 4 off by the administrator, 5 unavailable,
/// 255 not read yet. Only 2 to 5 show the permission section.
inline constexpr std::uint8_t k_permission_unknown = 255;
/// The permission section's status line, none for a value that shows no section.
[[nodiscard]] std::optional<std::string_view> permission_text(std::uint8_t permission);
/// The permission a read of the desktop's setting gives: the setting plus
/// one (5 past 3), 0 for a program the desktop never registered, 5 when
/// it could not be read.
[[nodiscard]] std::uint8_t permission_of(const std::expected<std::uint8_t, platform::NotificationSettingError>& setting);

inline constexpr std::string_view k_test_button_label = "Отправить тестовое уведомление";
/// Under the permission section's button when the desktop has no program for its notification settings.
inline constexpr std::string_view k_desktop_settings_missing =
    "Не удалось открыть параметры уведомлений: программа настроек рабочего стола не найдена";

/// Page 7's state, at most one in the root view.
struct NotificationSettingsPage {
  /// Switches 0 to 8 are the nine notification kinds, switch 9 the audio controls.
  std::array<bool, k_notification_switch_count> switches{true, true, true, true, true, true, false, true, true, true};
  /// Kind 0, the notification volume.
  quirn::Entity<ui::SettingsSlider> volume;
  /// What the slider holds, kept by its observer for the readers that have no app at hand.
  std::uint8_t volume_level = 50;
  /// Each change of the volume is mirrored and saved (the save does nothing
  /// without the account's preferences).
  quirn::Subscription volume_observer = {};
  /// The values came from the account's preferences; a state the page
  /// switch built with the defaults is replaced when they come.
  bool account_backed = false;
  std::uint8_t permission = k_permission_unknown;
  /// The pending read of the permission; replacing it drops the older
  /// read's outcome, and the last value stays meanwhile.
  std::optional<quirn::Task<void>> permission_task = {};
  /// The desktop had no program for its notification settings when the
  /// button was last pressed; cleared by the next press and showing.
  bool desktop_settings_missing = false;
  /// The pending start of the desktop's notification settings.
  std::optional<quirn::Task<void>> desktop_settings_task = {};
  /// One handle per section, the page column's scroll and the section marker.
  SectionFocus sections = {};
  /// The test button's tab stop (made with the sections).
  std::optional<quirn::FocusHandle> test_focus = {};
};

/// A state with the defaults (`volume` at `volume_level`), observed so that
/// a change of the volume is mirrored and saved.
[[nodiscard]] NotificationSettingsPage make_notification_page(std::uint8_t volume, ViewContext& cx);
/// The page state, building it with the defaults when there is none.
NotificationSettingsPage& ensure_notification_page(ChatPreview& view, ViewContext& cx);
/// Reads the desktop's permission off the interface thread and stores it
/// while the page state exists; nothing without the desktop's layer.
void refresh_permission(ChatPreview& view, ViewContext& cx);
/// Each showing of the page: back to the top with no section marked, and
/// the permission read again.
void refresh_notification_page(ChatPreview& view, ViewContext& cx);
/// The permission section's button: the desktop's own notification
/// settings, started off the interface thread; where the desktop has no
/// program for them the page says so. Without the desktop's layer, the
/// platform is asked for "ms-settings:notifications" (it opens nothing where
/// the address has no handler).
void open_desktop_notification_settings(ChatPreview& view, ViewContext& cx);
/// A row's click: flips switch `index` (4 and above 9 stop the program;
/// nothing without a page state), saves and redraws.
void toggle_notification_switch(ChatPreview& view, std::size_t index, ViewContext& cx);

/// Page 7, drawn from the page state.
[[nodiscard]] quirn::AnyElement render_notification_page(ChatPreview& view, quirn::ElementContext& ecx, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::settings
