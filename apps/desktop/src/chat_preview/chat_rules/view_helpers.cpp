#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"

#include <algorithm>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/protocol/content_rules.hpp"

namespace veska::desktop::chat_preview {
namespace chat_rules {

std::string own_name_from(const PreviewProfile* profile, ViewMode mode, std::string_view account_display_name) {
  if (profile != nullptr) {
    std::string name = protocol::full_name_or(profile->first_name, profile->last_name, profile->username);
    if (!name.empty()) return name;
  }
  if (mode == ViewMode::Online && !account_display_name.empty()) return std::string(account_display_name);
  return std::string(k_fallback_own_name);
}

void cancel_reading_entry(ReadingEntry& entry) {
  const bool target_was_pending = std::exchange(entry.target_pending, false);
  if (target_was_pending) entry.target.reset();
  entry.read_marker = k_reading_undetermined;
  entry.unread_divider.reset();
  if (entry.list_anchor == k_reading_none) {
    entry.list_anchor = k_reading_undetermined;
    entry.scroll_request_pending = false;
  }
  if (entry.phase != k_reading_idle) {
    entry.phase = k_reading_abandoned;
    entry.step_target = k_reading_none;
    entry.target.reset();
    entry.scroll_request_pending = false;
  }
}

ReadingRefresh reading_refresh_step(ReadingEntry& entry) {
  entry.send_deadline.reset();
  const bool step_running = entry.phase >= 1 && entry.phase <= 3;
  if (entry.request_in_flight || entry.send_held || step_running) return ReadingRefresh::MarkStale;
  return ReadingRefresh::Send;
}

}  // namespace chat_rules

std::string chat_rules::own_display_name(const ChatPreview& view) {
  const chat_rules::ViewMode mode = view.online ? chat_rules::ViewMode::Online : chat_rules::ViewMode::LocalExample;
  const auto& own_profile = view.profiles_operations->own_profile;
  return chat_rules::own_name_from(own_profile ? own_profile(view) : nullptr, mode, account_display_name(view));
}

std::string chat_rules::account_display_name(const ChatPreview& view) {
  // The conversation with oneself names the account (the first list load).
  return view.direct_chats.account_display_name;
}

chat_rules::NotificationSettings chat_rules::notification_settings(const ChatPreview& view) {
  // While page 7's state exists its switches and volume are in force, so a
  // flip acts on the next message before the preferences are written.
  if (const auto& shown = view.settings_operations->shown_notification_values) {
    if (std::optional<chat_rules::NotificationSettings> values = shown(view)) return *values;
  }
  // Signed in, the account's preferences are in force once its files are
  // read (the service's newer copy merged into them); otherwise the defaults.
  if (!view.online || !view.shared_preferences) return chat_rules::NotificationSettings{};
  return view.shared_preferences->inspect([](const Preferences& preferences) { return preferences.notifications; });
}

void chat_rules::cancel_reading_work(ChatPreview& view, std::size_t chat) {
  const auto found = view.reading.find(chat);
  if (found != view.reading.end()) chat_rules::cancel_reading_entry(found->second);
}

}  // namespace veska::desktop::chat_preview
