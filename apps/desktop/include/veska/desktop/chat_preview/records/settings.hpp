#pragma once

/// What the layers below the settings window ask of it, through the root: an
/// operation record the composition fills when it makes the view (see
/// `ChatPreview::install_operations`). An absent entry does nothing and
/// answers as if the settings held nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/quirn/task.hpp"

namespace veska::quirn {
class Window;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview::settings {

/// The settings' pages.
inline constexpr std::uint8_t k_account_menu_page = 0;
inline constexpr std::uint8_t k_index_page = 1;
inline constexpr std::uint8_t k_own_profile_page = 2;
inline constexpr std::uint8_t k_profile_editor_page = 3;
inline constexpr std::uint8_t k_general_page = 4;
inline constexpr std::uint8_t k_audio_video_page = 5;
inline constexpr std::uint8_t k_performance_page = 6;
inline constexpr std::uint8_t k_notifications_page = 7;
inline constexpr std::uint8_t k_appearance_page = 8;
inline constexpr std::uint8_t k_privacy_page = 9;
inline constexpr std::uint8_t k_devices_page = 10;
inline constexpr std::uint8_t k_language_page = 11;
inline constexpr std::uint8_t k_about_page = 12;
inline constexpr std::size_t k_page_count = 13;

/// The root view's member `settings_operations`.
struct SettingsOperations {
  /// Appear animations may run: no performance page state, or its
  /// animations switch on.
  std::function<bool(const ChatPreview&)> performance_animations_on;
  /// High contrast: honoured only while signed in with a performance page
  /// state whose switch is on.
  std::function<bool(const ChatPreview&)> interface_high_contrast;
  /// The clock the general page has chosen for message times.
  std::function<message_list::TimeFormat(const ChatPreview&)> chosen_time_format;
  /// The switches and volume the notifications page holds while its state
  /// exists (they are in force before they are written); none without it.
  std::function<std::optional<NotificationValues>(const ChatPreview&)> shown_notification_values;
  /// Whether the settings are open (in any window).
  std::function<bool(const ChatPreview&)> settings_shown;
  /// Whether the settings hold the general page's state, or the performance
  /// page's (the user's own edits, in force before they are written).
  std::function<bool(const ChatPreview&)> holds_general_page;
  std::function<bool(const ChatPreview&)> holds_performance_page;
  /// Preferences received from the service reach the page states built.
  std::function<void(ChatPreview&, const Preferences&, ViewContext&)> apply_preferences_to_pages;
  /// Closes the settings wherever they are open, dropping their window's record.
  std::function<void(ChatPreview&, ViewContext&)> drop_settings;
  /// Gives the example account's protection back to its directory entry and
  /// drops the privacy page's state made for the session.
  std::function<void(ChatPreview&, ViewContext&)> store_demo_security;
  /// Closes the settings wherever they are shown (an entry that leads elsewhere).
  std::function<void(ChatPreview&, ViewContext&)> leave_settings;
  /// The general page's switch that keeps the quick panel's items out of the
  /// chat list, while the page's state exists; none without it.
  std::function<std::optional<bool>(const ChatPreview&)> shown_hide_rail_items;
  /// The open settings' copied-state timer (`copy_settings_text` keeps it);
  /// null while the settings are closed.
  std::function<std::optional<quirn::Task<void>>*(ChatPreview&)> copy_feedback;
  /// The window the settings are open in; none while they are closed.
  std::function<std::optional<quirn::WindowId>(const ChatPreview&)> settings_window;
  /// Switches the settings open in the window to a page (`select_settings_page`).
  std::function<void(ChatPreview&, std::uint8_t, quirn::Window&, ViewContext&)> select_settings_page;
  /// Closes the settings open in the window and gives focus back.
  std::function<void(ChatPreview&, quirn::Window&, ViewContext&)> close_settings;
};

/// Fills the settings' entries of `view`'s operation record.
void install_settings_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::settings
