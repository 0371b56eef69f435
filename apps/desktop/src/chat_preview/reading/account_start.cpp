// The account's local files at session start: the reading job, and the step
// that merges what it read into the root view and starts the session's
// preference writer, its upload and its desktop-notification task.

#include "veska/desktop/chat_preview/reading/account_start.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>
#include <utility>

#include "veska/client_core/account/preferences_sync.hpp"
#include "veska/desktop/account_files/preferences_sync.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/reading/toasts.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/desktop/chat_preview/records/reading.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace reading {
namespace {

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

/// The third performance switch lets screen sharing use the graphics hardware.
constexpr std::size_t k_hardware_video_toggle = 2;

}  // namespace

runtime::Async<AccountFilesResult> open_account_files_task(AccountFilesScope scope, std::string toast_group) {
  // g++12: the job and its handle are named locals built before the await.
  auto job = [scope] { return AccountFiles::load_session_files(scope); };
  auto handle = runtime::Runtime::spawn_blocking_here(std::move(job));
  auto files = co_await runtime::wait(std::move(handle));
  AccountFilesResult result;
  result.scope = std::move(scope);
  result.toast_group = std::move(toast_group);
  // A job that ended abnormally read nothing.
  if (files) {
    result.preferences = std::move(files->preferences);
    result.outbox = std::move(files->mailbox);
  }
  co_return result;
}

bool draft_worth_restoring(std::string_view key, const SavedDraft& draft) {
  if (!key.starts_with("dm:") && !key.starts_with("room:")) return false;
  return !blank(draft.text) || (draft.pending_clear && draft.updated_at_ms > 0);
}

// A new key's node moves into `drafts` whole, a newer text moves over the
// view's. Both maps are in key order, so one walk through each finds every
// saved key's place in `drafts` (no search per key).
void merge_saved_drafts(std::map<std::string, SavedDraft>& drafts, std::map<std::string, SavedDraft> saved,
                        const std::map<std::string, quirn::Instant>& edit_instants, quirn::Instant now) {
  auto held = drafts.begin();
  for (auto entry = saved.begin(); entry != saved.end();) {
    const auto next = std::next(entry);
    const std::string& key = entry->first;
    const bool edited_here = [&] {
      if (edit_instants.empty()) return false;
      const auto edited = edit_instants.find(key);
      return edited != edit_instants.end() && now >= edited->second && now - edited->second < k_draft_edit_guard;
    }();
    if (draft_worth_restoring(key, entry->second) && !edited_here) {
      // The first held key not before this one; a node inserted before it
      // leaves it in place for the next key.
      int order = 1;
      while (held != drafts.end() && (order = held->first.compare(key)) < 0) ++held;
      if (held == drafts.end() || order != 0) {
        // A new key: its node moves over whole.
        drafts.insert(held, saved.extract(entry));
      } else if (held->second.updated_at_ms < entry->second.updated_at_ms) {
        held->second = std::move(entry->second);
      }
    }
    entry = next;
  }
}

std::uint16_t capped_voice_rate(std::uint16_t percent) { return std::min(percent, k_voice_rate_limit); }

bool mute_in_force(const PeerMute& mute, std::int64_t now_ms) {
  return mute.kind == PeerMute::Kind::Indefinite || mute.until_ms > now_ms;
}

}  // namespace reading

namespace {

using reading::AccountFilesResult;

std::int64_t wall_ms(const runtime::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
}

}  // namespace

void start_session_files_load(ChatPreview& view, ViewContext& cx, const SessionFilesLocation& location) {
  VESKA_VERIFY(view.online.has_value() && view.online->session != nullptr);
  const client_core::session::Session& session = *view.online->session;
  AccountFilesScope scope{.folder = location.account_folder,
                          .account_id = session.account_id(),
                          .session_id = session.identity().session_id};
  // The account's toasts are listed under its id.
  std::string group = session.account_id().to_string();
  const std::uint64_t epoch = view.online->session_epoch;
  spawn_background(view, cx, reading::open_account_files_task(std::move(scope), std::move(group)),
                   [epoch](ChatPreview& preview, AccountFilesResult result, ViewContext& context) {
                     reading::apply_account_files(preview, epoch, std::move(result), context);
                   });
}

void reading::apply_account_files(ChatPreview& root_view, std::uint64_t epoch, AccountFilesResult result,
                                  ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr || root_view.online->session_epoch != epoch) return;
  if (result.outcome == AccountFilesResult::Outcome::Failed) {
    online::return_to_sign_in(root_view, cx, std::string(k_connection_lost_text));
    return;
  }
  OnlineState& state = *root_view.online;
  // A file that did not read is never rewritten: the defaults serve this
  // session in memory only, and neither the writer nor the upload starts.
  const bool preferences_read = result.preferences.has_value();
  if (!preferences_read) state.status_message = std::string(reading::k_preferences_unreadable_text);
  Preferences preferences = preferences_read ? std::move(*result.preferences) : Preferences{};

  root_view.pinned_items = preferences.pinned_items;
  root_view.rail_items = preferences.rail_items;
  root_view.recent_emoji = preferences.recent_emoji;
  root_view.emoji_tones = preferences.emoji_tones;
  root_view.emoji_panel_docked = preferences.emoji_panel_docked;
  // The picker shows the account's recent emoji, tones and docking.
  if (root_view.message_tools) {
    root_view.message_tools->recent_emoji = root_view.recent_emoji;
    root_view.message_tools->emoji_picker->tones = root_view.emoji_tones;
    root_view.message_tools->side_panel = root_view.emoji_panel_docked;
  }

  reading::merge_saved_drafts(root_view.drafts.edit(), std::move(preferences.drafts).take(),
                              root_view.draft_edit_instants, cx.app().foreground_executor().now());
  // The shared block and the writer's copy share the view's map; the view's
  // next change of its drafts copies it.
  preferences.drafts = root_view.drafts;

  // While the settings hold the user's own edits of these, they stay.
  platform::hardware_video_enabled.store(preferences.performance.toggles[reading::k_hardware_video_toggle],
                                         std::memory_order_relaxed);
  if (!ask_operation(root_view.settings_operations->holds_performance_page, false, root_view)) {
    root_view.performance_toggles = preferences.performance.toggles;
    root_view.voice_playback_rate_percent = reading::capped_voice_rate(preferences.voice_playback_rate_percent);
  }
  set_selected_input_device(root_view, preferences.audio_input_device);
  set_selected_output_device(root_view, preferences.audio_output_device);
  // The account's screen-share choices, which the audio page's hardware switch edits.
  root_view.share_settings = preferences.share_options;
  SyncedState synced{peer_level_list(preferences), preferences.synced_updated_at_ms, preferences.remote_updated_at_ms};
  root_view.peer_levels = synced.preferences.peer_levels;

  // The shared block replaces the previous one (its writer then ends); the
  // writer keeps its own copy as what the file holds (the drafts shared).
  const bool write = preferences_read && state.runtime;
  std::optional<Preferences> written;
  if (write) written = preferences;
  auto [sender, receiver] = runtime::Watch<Preferences>::channel(std::move(preferences));
  root_view.shared_preferences.emplace(std::move(sender));
  if (write) {
    auto [synced_sender, synced_receiver] = runtime::Watch<SyncedState>::channel(std::move(synced));
    state.runtime->spawn(PreferencesSync::run(std::move(*written), result.scope, std::move(receiver),
                                              std::move(synced_sender), state.runtime->clock()));
    state.runtime->spawn(client_core::account::PreferencesSync::push_to_server(state.http_client, *state.session,
                                                                               std::move(synced_receiver)));
  }

  // A new session's task; the previous one ends when its channel closes,
  // leaving its entries listed.
  auto [toasts, batches] = reading::ToastChannel::channel(reading::k_toast_batches);
  root_view.toasts_live = std::make_shared<std::atomic<bool>>(true);
  root_view.toast_sender.emplace(std::move(toasts));
  root_view.toast_group = result.toast_group;
  root_view.listed_toasts.clear();
  if (state.runtime) {
    root_view.toast_tag = reading::first_toast_tag(*state.runtime->clock());
    state.runtime->spawn(reading::run_toast_task(root_view.desktop_integration, std::move(result.toast_group),
                                                 std::move(batches), root_view.toasts_live, root_view.toast_tag));
  }

  if (state.account_files) state.account_files->live->store(false, std::memory_order_relaxed);
  state.account_files = std::move(result.scope);
  if (result.outbox) {
    state.outgoing_queue = std::move(result.outbox->queue);
  } else {
    // The file is kept as it is: it may hold queued messages.
    state.status_message = std::string(reading::k_outbox_unreadable_text);
  }
  for (std::size_t chat = 0; chat < root_view.chats.size(); ++chat) {
    if (root_view.chats[chat].direct) run_operation(root_view.direct_chats_operations->refresh_chat_queue_state, root_view, chat);
  }

  run_operation(root_view.profiles_operations->load_own_avatar, root_view, cx);
  if (notification_banner::connected(root_view)) {
    const std::uint64_t started = state.session_epoch;
    const protocol::Uuid account = state.session->account_id();
    spawn_background(
        root_view, cx, client_core::account::fetch_preferences(state.http_client, *state.session),
        [started, account](ChatPreview& view,
                           std::expected<client_core::account::AccountPreferences, client_core::ClientError> answer,
                           ViewContext& context) {
          reading::on_account_preferences_loaded(view, started, account, std::move(answer), context);
        });
  }
  // The conversation list's result asks for the server's features.
  run_operation(root_view.direct_chats_operations->refresh_direct_conversations, root_view, cx);
  run_operation(root_view.direct_chats_operations->send_next_direct_message, root_view, std::optional<protocol::Uuid>{},
                cx);
  cx.notify();
}

void reading::set_selected_input_device(ChatPreview& view, std::optional<std::string> name) {
  view.selected_input_device = std::move(name);
}

void reading::set_selected_output_device(ChatPreview& view, std::optional<std::string> name) {
  view.selected_output_device = std::move(name);
}

bool reading::peer_muted_now(const ChatPreview& view, const protocol::Uuid& peer) {
  if (peer.is_nil() || !view.shared_preferences) return false;
  // The shared block exists only online, on the network runtime's clock.
  if (!view.online || !view.online->runtime) return false;
  const std::int64_t now_ms = wall_ms(*view.online->runtime->clock());
  return view.shared_preferences->inspect([&](const Preferences& preferences) {
    const auto found = preferences.muted_peers.find(peer);
    return found != preferences.muted_peers.end() && reading::mute_in_force(found->second, now_ms);
  });
}

void reading::install_reading_operations(ChatPreview& view) {
  view.reading_operations->peer_muted_now = &peer_muted_now;
  view.reading_operations->select_chat = &select_chat;
  view.reading_operations->set_reading_mark = &set_reading_mark;
  view.reading_operations->request_reading_page = &request_reading_page;
  view.reading_operations->jump_in_history = [](ChatPreview& self, std::size_t chat, std::uint8_t target,
                                                ViewContext& cx) { jump_in_history(self, chat, target, cx); };
  view.reading_operations->apply_pin_change = &apply_pin_change;
}

}  // namespace veska::desktop::chat_preview
