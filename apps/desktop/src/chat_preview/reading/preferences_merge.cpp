// The service's copy of the account preferences downloaded at session
// start, merged with the local record by their stamps: the newer side wins,
// and a local copy that wins gets a stamp above the server's so that the
// upload carries it over.

#include <algorithm>
#include <chrono>
#include <limits>

#include "veska/desktop/account_files/preferences_sync.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

constexpr std::int64_t k_one_day_ms = 86'400'000;
constexpr std::uint8_t k_most_volume = 100;
constexpr std::uint8_t k_most_level = 200;

std::int64_t merge_now_ms(const ChatPreview& view) {
  const auto since_epoch = view.online && view.online->runtime ? view.online->runtime->clock()->system_now().time_since_epoch()
                                                              : std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

/// The local record with every synchronised field the server's (within
/// the local limits); the local-only sections stay.
void take_server_values(const client_core::account::SyncedPreferences& synced, Preferences& local) {
  local.notifications.enabled = synced.notifications_enabled;
  local.notifications.volume = std::min(synced.notifications_volume, k_most_volume);
  local.general.selected = synced.general_selected;
  local.general.hide_rail_items_in_chat_list = synced.hide_rail_items_in_chat_list;
  auto& toggles = local.performance.toggles;
  toggles[0] = synced.ui_animations;
  toggles[3] = synced.ui_high_contrast;
  toggles[4] = synced.ui_focus_indicators;
  toggles[5] = synced.ui_keyboard_navigation;
  local.backgrounds = synced.backgrounds;
  local.peer_levels.clear();
  for (const auto& [peer, level] : synced.peer_levels) local.peer_levels.emplace(peer, std::min(level, k_most_level));
  local.screen_audio_level = std::min(synced.screen_audio_level, k_most_level);
  local.pinned_items = synced.pinned_items;
  local.rail_items = synced.rail_items;
  local.recent_emoji = synced.recent_emoji;
}

/// The live copies of what the server's values replaced: the call's
/// screen-share level, the open settings pages and the view's own mirrors.
void refresh_live_copies(ChatPreview& view, const Preferences& record, ViewContext& cx) {
  run_operation(view.calls_operations->set_screen_volume, view, std::min(record.screen_audio_level, k_most_level));
  const bool general_open = ask_operation(view.settings_operations->holds_general_page, false, view);
  run_operation(view.settings_operations->apply_preferences_to_pages, view, record, cx);
  if (general_open) sync_voice_overlay(view, cx);
  view.pinned_items = record.pinned_items;
  view.rail_items = record.rail_items;
  view.recent_emoji = record.recent_emoji;
  if (view.message_tools) view.message_tools->recent_emoji = view.recent_emoji;
  view.peer_levels = peer_level_list(record).peer_levels;
}

}  // namespace

std::int64_t reading::server_stamp_in_force(std::int64_t server_ms, std::int64_t now_ms) noexcept {
  const std::int64_t latest =
      now_ms > std::numeric_limits<std::int64_t>::max() - k_one_day_ms ? std::numeric_limits<std::int64_t>::max()
                                                                       : now_ms + k_one_day_ms;
  return server_ms > latest ? now_ms : server_ms;
}

void reading::on_account_preferences_loaded(
    ChatPreview& view, std::uint64_t epoch, const protocol::Uuid& account,
    std::expected<client_core::account::AccountPreferences, client_core::ClientError> result, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr || view.online->session_epoch != epoch) return;
  if (!result) {
    // A failed download says nothing; only a lost session matters.
    (void)online::end_session_on_auth_error(view, result.error(), cx);
    return;
  }
  if (view.online->session->account_id() != account || !view.shared_preferences) return;

  const std::int64_t now = merge_now_ms(view);
  // A stamp far ahead of the clock is the clock's: adopting one near the
  // largest value would leave no room above it for any later local change.
  const std::int64_t server = server_stamp_in_force(result->updated_at_ms, now);
  const Preferences local = view.shared_preferences->get();
  const std::int64_t stamp = local.synced_updated_at_ms;

  if (server > stamp) {
    Preferences merged = local;
    take_server_values(result->preferences, merged);
    merged.synced_updated_at_ms = std::max<std::int64_t>(server, 0);
    merged.remote_updated_at_ms = merged.synced_updated_at_ms;
    view.shared_preferences->modify([&](Preferences& stored) { stored = merged; });
    refresh_live_copies(view, merged, cx);
    cx.notify();
    return;
  }
  const bool local_newer = server < stamp || (stamp == 0 && peer_level_list(local) != client_core::account::SyncedPreferences{});
  if (!local_newer) return;
  // The local copy wins: its stamp goes above the server's (and the clock),
  // and the writer persists it and hands it to the upload.
  const std::int64_t next = stamp == std::numeric_limits<std::int64_t>::max() ? stamp : stamp + 1;
  const std::int64_t raised = std::max({std::int64_t{1}, next, now});
  view.shared_preferences->modify(
      [&](Preferences& stored) { stored.synced_updated_at_ms = std::max(stored.synced_updated_at_ms, raised); });
}

}  // namespace veska::desktop::chat_preview
