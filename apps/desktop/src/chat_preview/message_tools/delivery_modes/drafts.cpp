// Drafts: the unsent text of each composer, kept under a key naming its
// conversation, saved after every edit, put back into a new composer,
// copied into the account's preferences file and kept in step with the
// service (one debounced PUT per key, the service's list merged in).
//
// Everything here runs on the interface thread; only the requests run on
// the network runtime (`spawn_background`).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/base/text.hpp"
#include "veska/client_core/drafts/drafts.hpp"
#include "veska/desktop/chat_preview/message_tools/composer.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::session::AccountKey;
using client_core::session::Session;
using protocol::Uuid;

/// The typing pause after which a changed draft goes to the service.
constexpr quirn::Duration k_draft_upload_pause = std::chrono::milliseconds(650);
/// A key saved here this recently is being edited: a merge leaves it alone.
constexpr quirn::Duration k_draft_edit_window = std::chrono::seconds(3);
/// An unforced drafts synchronisation waits this long after the last one started.
constexpr quirn::Duration k_drafts_sync_interval = std::chrono::seconds(15);

constexpr std::string_view k_room_prefix = chat_rules::k_room_draft_prefix;
constexpr std::string_view k_dm_prefix = chat_rules::k_dm_draft_prefix;

bool blank(std::string_view text) { return base::trim_white_space(text).empty(); }

bool holds(const std::vector<AccountKey>& accounts, const AccountKey& account) {
  return std::find(accounts.begin(), accounts.end(), account) != accounts.end();
}

void add_account(std::vector<AccountKey>& accounts, const AccountKey& account) {
  if (!holds(accounts, account)) accounts.push_back(account);
}

/// Removes `account`; whether it was there.
bool take_account(std::vector<AccountKey>& accounts, const AccountKey& account) {
  return std::erase(accounts, account) > 0;
}

/// The UUID after a key's prefix; none when it does not parse or is nil.
std::optional<Uuid> key_uuid(std::string_view rest) {
  auto id = Uuid::parse(rest);
  if (!id || id->is_nil()) return std::nullopt;
  return *id;
}

/// The server's refusal of drafts as a feature: HTTP 404, 405 or 501.
bool drafts_refused(const ClientError& error) {
  if (error.kind() != ClientError::Kind::Status) return false;
  const std::uint16_t status = error.status_code();
  return status == 404 || status == 405 || status == 501;
}

/// The retry key of an account's draft synchronisation.
std::uint64_t drafts_retry_key(const AccountKey& account) {
  return retry_key(account.base_url + "/" + account.account_id.to_string());
}

/// A failure the next synchronisation round should repair: no connection,
/// HTTP 408, 429 or any 5xx.
bool drafts_failure_transient(const ClientError& error) {
  if (error.kind() == ClientError::Kind::Transport) return true;
  if (error.kind() != ClientError::Kind::Status) return false;
  const std::uint16_t status = error.status_code();
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

/// The own role in a community: the first member marked as self in the
/// local example community (member when none is), else the community's own role.
std::uint8_t own_role(const CommunityEntry& community) {
  return std::min(static_cast<std::uint8_t>(effective_own_role(community)), static_cast<std::uint8_t>(k_role_member));
}

/// A local room's own-role view rule. The rooms carry no private flag yet,
/// so "no explicit rule" lets every role in.
bool local_room_visible(const RoomEntry& room, std::uint8_t role) { return room.permissions[role].view != 0; }

/// What one draft upload sends and to whom.
struct DraftPut {
  client_core::message_actions::ForwardThread thread;
  std::shared_ptr<const Session> session;
  std::string text;
  DraftUpload when = DraftUpload::AfterPause;
  DraftUploadCapture capture;
};

/// The upload's request, started when the task's wait is over and its
/// session still runs.
void send_draft_put(ChatPreview& view, DraftPut put, ViewContext& cx) {
  if (!view.online || view.online->session_epoch != put.capture.epoch) return;
  auto operation = client_core::drafts::put_draft(view.online->http_client, *put.session, std::move(put.thread),
                                                  std::move(put.text), put.capture.updated_at_ms);
  spawn_background(view, cx, std::move(operation),
                   [capture = std::move(put.capture)](ChatPreview& self, std::expected<void, ClientError> result,
                                                      ViewContext& rcx) {
                     on_draft_uploaded(self, capture, std::move(result), rcx);
                   });
}

quirn::Task<void> run_draft_upload(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, DraftPut put) {
  if (put.when == DraftUpload::AfterPause) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto pause = app.foreground().timer(k_draft_upload_pause);
    co_await pause;
  }
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [&put](ChatPreview& self, ViewContext& cx) { send_draft_put(self, std::move(put), cx); });
}

/// The interface-thread task of one upload: the pause (unless the upload
/// goes at once), then the PUT. Dropping its handle before the pause ends
/// cancels it unsent.
quirn::Task<void> upload_draft_task(ViewContext& cx, DraftPut put) {
  return cx.spawn([put = std::move(put)](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) mutable {
    return run_draft_upload(std::move(view), std::move(app), std::move(put));
  });
}

/// The interface thread's spare drafts map: the map the shared block let
/// go of at the last publication, when nothing else held it, whose nodes
/// and strings the next copy of the view's drafts reuses instead of
/// allocating and freeing them anew on every keystroke.
std::map<std::string, SavedDraft>& spare_drafts_copy() {
  static thread_local std::map<std::string, SavedDraft> spare;
  return spare;
}

/// The view's drafts to change: a map of their own once the shared block
/// holds the published one (copied into the spare's nodes).
std::map<std::string, SavedDraft>& own_drafts(ChatPreview& view) {
  return view.drafts.edit_reusing(spare_drafts_copy());
}

/// Puts `text` into chat `chat`'s composer without a change event; nothing
/// while a composition runs or when it already holds that text.
void put_text_quietly(ChatPreview& view, std::size_t chat, std::string_view text, ViewContext& cx) {
  restore_input_text_quietly(cx.app(), message_tools::composer::chat_composer_input(view, chat), text);
}

}  // namespace

// --- Keys and lookups ---

std::optional<std::string> message_tools::delivery_modes::draft_key(const ChatPreview& view, std::size_t chat) {
  if (chat >= view.chats.size()) return std::nullopt;
  const ChatEntry& entry = view.chats[chat];
  if (entry.room) {
    const RoomLink link = *entry.room;
    if (link.community >= view.communities.size() || link.room >= view.communities[link.community].rooms.size()) {
      return std::nullopt;
    }
    const RoomEntry& room = view.communities[link.community].rooms[link.room];
    if (!room.server_room) return "local-room:" + std::to_string(link.community) + ":" + std::to_string(link.room);
    // The canonical lower-case form, so local and server drafts meet under one key.
    const auto id = Uuid::parse(*room.server_room);
    if (!id) return std::nullopt;
    return std::string(k_room_prefix) + id->to_string();
  }
  if (!view.online) return "local-chat:" + std::to_string(chat);
  const Session* session = view.online->session.get();
  if (entry.favourites) {
    if (session == nullptr) return std::nullopt;
    return std::string(k_dm_prefix) + session->account_id().to_string();
  }
  if (session == nullptr || !entry.direct) return std::nullopt;
  const Uuid& own = session->account_id();
  // The other participant, whichever half of the conversation key it is.
  if (entry.direct->first_member == own) return std::string(k_dm_prefix) + entry.direct->second_member.to_string();
  if (entry.direct->second_member == own) return std::string(k_dm_prefix) + entry.direct->first_member.to_string();
  return std::nullopt;
}

bool message_tools::delivery_modes::chat_accepts_input(const ChatPreview& view, std::size_t chat) {
  if (chat >= view.chats.size() || !view.chats[chat].may_write) return false;
  const auto& link = view.chats[chat].room;
  if (!link) return true;
  if (link->community >= view.communities.size()) return false;
  const CommunityEntry& community = view.communities[link->community];
  if (community.hidden || link->room >= community.rooms.size()) return false;
  // (A deleted server community leaves the list; no deletion time is kept.)
  const std::uint8_t role = own_role(community);
  const RoomEntry& room = community.rooms[link->room];
  if (room.deleted) return false;
  if (!room.server_room && !local_room_visible(room, role)) return false;
  return !room.voice;
}

std::optional<std::int64_t> message_tools::delivery_modes::draft_activity_time(const ChatPreview& view,
                                                                               std::size_t chat) {
  // The list's order asks this of every chat on every frame: without a
  // draft held, no key is worth making.
  if (view.drafts.empty() || !chat_accepts_input(view, chat) || draft_is_stored(view, chat)) return std::nullopt;
  const auto key = draft_key(view, chat);
  if (!key) return std::nullopt;
  const auto found = view.drafts.find(*key);
  if (found == view.drafts.end() || blank(found->second.text)) return std::nullopt;
  return found->second.updated_at_ms;
}

std::optional<std::size_t> message_tools::delivery_modes::chat_for_draft_key(const ChatPreview& view,
                                                                             std::string_view key) {
  if (key.starts_with(k_room_prefix)) {
    const auto id = key_uuid(key.substr(k_room_prefix.size()));
    if (!id) return std::nullopt;
    for (const CommunityEntry& community : view.communities) {
      if (community.hidden) continue;
      for (const RoomEntry& room : community.rooms) {
        if (room.deleted || !room.server_room) continue;
        const auto room_id = Uuid::parse(*room.server_room);
        if (room_id && *room_id == *id) return room.chat_index;
      }
    }
    return std::nullopt;
  }
  if (key.starts_with(k_dm_prefix)) {
    if (!view.online || view.online->session == nullptr) return std::nullopt;
    const auto id = key_uuid(key.substr(k_dm_prefix.size()));
    if (!id) return std::nullopt;
    const Uuid& own = view.online->session->account_id();
    for (std::size_t chat = 0; chat < view.chats.size(); ++chat) {
      const ChatEntry& entry = view.chats[chat];
      if (entry.room) continue;
      if (entry.favourites && *id == own) return chat;
      if (!entry.direct) continue;
      const Uuid& first = entry.direct->first_member;
      const Uuid& second = entry.direct->second_member;
      if ((first == own && second == *id) || (second == own && first == *id)) return chat;
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, SavedDraft>> message_tools::delivery_modes::unsynced_drafts(
    const ChatPreview& view, const AccountKey& account) {
  std::vector<std::pair<std::string, SavedDraft>> out;
  for (const auto& [key, draft] : view.drafts) {
    if (view.draft_sync->drafts_on_server.contains(key) || view.draft_sync->draft_uploads.contains(key)) continue;
    if (blank(draft.text) && !(draft.pending_clear && draft.updated_at_ms > 0)) continue;
    if (!chat_rules::draft_key_belongs_to(view, key, account)) continue;
    out.emplace_back(key, draft);
  }
  return out;
}

bool message_tools::delivery_modes::draft_key_busy(const ChatPreview& view, const std::string& key, ViewContext& cx) {
  if (view.draft_sync->draft_uploads.contains(key)) return true;
  if (const auto edited = view.draft_edit_instants.find(key); edited != view.draft_edit_instants.end()) {
    const quirn::Instant now = cx.app().foreground_executor().now();
    // An instant in the future counts as recent.
    if (edited->second > now || now - edited->second < k_draft_edit_window) return true;
  }
  const auto chat = chat_for_draft_key(view, key);
  return chat && *chat < view.chats.size() &&
         cx.read(message_tools::composer::chat_composer_input(view, *chat)).draft().marked();
}

// --- Saving and restoring ---

void message_tools::delivery_modes::save_draft(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (chat >= view.chats.size()) return;
  const std::string& text = cx.read(message_tools::composer::chat_composer_input(view, chat)).text();
  const bool is_blank = blank(text);
  if (is_blank && view.message_tools) {
    if (const auto tools = view.message_tools->composer_states.find(chat);
        tools != view.message_tools->composer_states.end()) {
      tools->second.preview_link.reset();
    }
  }
  if (!chat_accepts_input(view, chat)) return;
  auto key = draft_key(view, chat);
  if (!key) return;

  // Every save of a key carries a larger time than the record it replaces,
  // even when the wall clock stands still or went back.
  const std::int64_t now_ms = unix_millis(view.local_clock->now());
  const auto prev = view.drafts.find(*key);
  std::int64_t time = std::max<std::int64_t>(now_ms, 1);
  if (prev != view.drafts.end()) {
    const std::int64_t last = prev->second.updated_at_ms;
    time = std::max(now_ms, last == std::numeric_limits<std::int64_t>::max() ? last : last + 1);
  }
  const quirn::Instant now = cx.app().foreground_executor().now();

  if (!is_blank) {
    if (prev != view.drafts.end() && prev->second.text == text) return;
    if (prev == view.drafts.end() && view.selected_chat == chat &&
        !ask_operation(view.settings_operations->settings_shown, false, view)) {
      const auto& room = view.chats[chat].room;
      if (room ? view.selected_community == room->community : !view.selected_community) view.stored_drafts.insert(*key);
    }
    view.draft_sync->drafts_on_server.erase(*key);
    std::string copy = text;
    own_drafts(view).insert_or_assign(*key, SavedDraft{copy, time, false});
    view.draft_edit_instants.insert_or_assign(*key, now);
    publish_drafts(view);
    schedule_draft_upload(view, chat, std::move(*key), std::move(copy), time, DraftUpload::AfterPause, cx);
    return;
  }

  if (prev != view.drafts.end() && prev->second.pending_clear) return;
  const bool removed = prev != view.drafts.end();
  if (removed) own_drafts(view).erase(*key);
  view.stored_drafts.erase(*key);
  view.draft_sync->draft_uploads.erase(*key);
  if (!removed && !view.draft_sync->drafts_on_server.contains(*key)) return;
  view.draft_sync->drafts_on_server.erase(*key);
  // A tombstone only where a service account will take the clear.
  std::shared_ptr<const Session> account;
  if (view.chats[chat].room) {
    if (auto target = chat_rules::server_room_target(view, chat)) account = std::move(target->session);
  } else if (view.online && view.online->session != nullptr &&
             (view.chats[chat].direct || view.chats[chat].favourites)) {
    account = view.online->session;
  }
  if (account && !holds(view.draft_sync->drafts_unsupported_accounts, account->account_key())) {
    own_drafts(view).insert_or_assign(*key, SavedDraft{std::string(), time, true});
  }
  view.draft_edit_instants.insert_or_assign(*key, now);
  publish_drafts(view);
  schedule_draft_upload(view, chat, std::move(*key), std::string(), time, DraftUpload::Now, cx);
}

void message_tools::delivery_modes::restore_draft(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!chat_accepts_input(view, chat)) return;
  const auto key = draft_key(view, chat);
  if (!key) return;
  const auto found = view.drafts.find(*key);
  if (found == view.drafts.end()) return;
  // The user's text wins over the stored draft.
  if (!cx.read(message_tools::composer::chat_composer_input(view, chat)).text().empty()) return;
  if (blank(found->second.text)) return;
  put_text_quietly(view, chat, found->second.text, cx);
}

void subscribe_text_input(const quirn::Entity<ui::TextInput>& input, ViewContext& cx) {
  // The mention suggestions follow the text: a text with "@" renders again.
  cx.subscribe<ui::TextInputEvent>(input,
                                   [](ChatPreview&, const quirn::Entity<ui::TextInput>& source, const ui::TextInputEvent&,
                                      ViewContext& vcx) {
                                     if (vcx.read(source).text().find('@') != std::string::npos) vcx.notify();
                                   })
      .detach();
}

// --- Upload ---

void message_tools::delivery_modes::schedule_draft_upload(ChatPreview& view, std::size_t chat, std::string key,
                                                          std::string text, std::int64_t updated_at_ms,
                                                          DraftUpload immediate, ViewContext& cx) {
  if (!view.online || chat >= view.chats.size()) return;
  DraftPut put;
  if (view.chats[chat].room) {
    auto target = chat_rules::server_room_target(view, chat);
    if (!target) return;
    put.thread = client_core::message_actions::ForwardThread::room(target->room_id);
    put.session = std::move(target->session);
  } else {
    if (view.online->session == nullptr || !view.chats[chat].direct) return;
    auto dm = protocol::DmKey::create(view.chats[chat].direct->first_member, view.chats[chat].direct->second_member);
    if (!dm) return;
    put.thread = client_core::message_actions::ForwardThread::dm(*dm);
    put.session = view.online->session;
  }
  const AccountKey account = put.session->account_key();
  if (holds(view.draft_sync->drafts_unsupported_accounts, account)) return;
  put.capture = DraftUploadCapture{.key = key,
                                   .updated_at_ms = updated_at_ms,
                                   .clearing = blank(text),
                                   .account = account,
                                   .epoch = view.online->session_epoch};
  put.text = std::move(text);
  put.when = immediate;
  // Replacing the key's handle cancels its waiting upload: a burst of
  // edits makes one PUT, and a clear overtakes the upload of the old text.
  view.draft_sync->draft_uploads.insert_or_assign(std::move(key), upload_draft_task(cx, std::move(put)));
}

void on_draft_uploaded(ChatPreview& view, const DraftUploadCapture& upload, std::expected<void, ClientError> result,
                       ViewContext& cx) {
  if (!view.online || view.online->session_epoch != upload.epoch) return;
  const auto found = view.drafts.find(upload.key);
  // Saved again since: the newer upload settles the key.
  if (found == view.drafts.end() || found->second.updated_at_ms != upload.updated_at_ms) return;
  view.draft_sync->draft_uploads.erase(upload.key);
  if (result) {
    if (upload.clearing) {
      view.draft_sync->drafts_on_server.erase(upload.key);
      own_drafts(view).erase(upload.key);
      message_tools::delivery_modes::publish_drafts(view);
    } else {
      view.draft_sync->drafts_on_server.insert(upload.key);
    }
    return;
  }
  if (drafts_refused(result.error())) {
    add_account(view.draft_sync->drafts_unsupported_accounts, upload.account);
    if (upload.clearing) {
      own_drafts(view).erase(upload.key);
      message_tools::delivery_modes::publish_drafts(view);
    }
    return;
  }
  // The next synchronisation sends it again, on the drafts' retry schedule.
  if (drafts_failure_transient(result.error())) {
    online::area_refresh_failed(view, cx, SyncArea::Drafts, drafts_retry_key(upload.account), result.error());
  }
}

// --- The local copy ---

void message_tools::delivery_modes::publish_drafts(ChatPreview& view) {
  if (!view.online || !view.shared_preferences) return;
  // The block shares the view's map (the view's next change copies it);
  // the lock covers only the exchange, and the map the block held leaves
  // after it, kept as the spare of that copy when nothing else holds it.
  SavedDrafts replaced = view.drafts;
  view.shared_preferences->modify([&replaced](Preferences& preferences) { std::swap(preferences.drafts, replaced); });
  std::move(replaced).release_into(spare_drafts_copy());
}

void message_tools::delivery_modes::reset_drafts(ChatPreview& view) {
  view.drafts.clear();
  view.stored_drafts.clear();
  view.draft_sync->drafts_on_server.clear();
  view.draft_edit_instants.clear();
  view.draft_sync->draft_uploads.clear();
  view.draft_sync->drafts_unsupported_accounts.clear();
  view.draft_sync->drafts_sync_in_flight.clear();
  view.draft_sync->drafts_resync_requested.clear();
  view.draft_sync->drafts_last_sync.clear();
  view.shared_preferences.reset();
  // The ended session's texts leave memory with it.
  spare_drafts_copy().clear();
}

// --- Synchronisation ---

void message_tools::delivery_modes::sync_drafts(ChatPreview& root_view, const Session& session, DraftSync when,
                                                ViewContext& cx) {
  if (!root_view.online) return;
  const AccountKey account = session.account_key();
  if (holds(root_view.draft_sync->drafts_unsupported_accounts, account)) return;
  if (holds(root_view.draft_sync->drafts_sync_in_flight, account)) {
    // A forced request meanwhile is served by one rerun when the flight ends.
    if (when == DraftSync::Now) add_account(root_view.draft_sync->drafts_resync_requested, account);
    return;
  }
  const quirn::Instant now = cx.app().foreground_executor().now();
  const auto last =
      std::find_if(root_view.draft_sync->drafts_last_sync.begin(), root_view.draft_sync->drafts_last_sync.end(),
                   [&](const auto& entry) { return entry.first == account; });
  if (when == DraftSync::WhenDue && last != root_view.draft_sync->drafts_last_sync.end()) {
    // A clock reading before the stored start counts as too early as well.
    if (now < last->second || now - last->second < k_drafts_sync_interval) return;
  }
  if (!online::may_refresh_area(root_view, cx, SyncArea::Drafts, drafts_retry_key(account))) return;
  add_account(root_view.draft_sync->drafts_sync_in_flight, account);
  if (last != root_view.draft_sync->drafts_last_sync.end()) {
    last->second = now;
  } else {
    root_view.draft_sync->drafts_last_sync.emplace_back(account, now);
  }
  const std::uint64_t epoch = root_view.online->session_epoch;
  auto operation = client_core::drafts::fetch_drafts(root_view.online->http_client, session);
  spawn_background(
      root_view, cx, std::move(operation),
      [account, epoch](ChatPreview& view,
                       std::expected<std::vector<client_core::drafts::DraftEntry>, ClientError> result,
                       ViewContext& rcx) { apply_drafts_sync(view, account, epoch, std::move(result), rcx); });
}

void message_tools::delivery_modes::apply_drafts_sync(
    ChatPreview& view, const AccountKey& account, std::uint64_t epoch,
    std::expected<std::vector<client_core::drafts::DraftEntry>, ClientError> result, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr || view.online->session_epoch != epoch) return;
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  take_account(view.draft_sync->drafts_sync_in_flight, account);
  const bool rerun = take_account(view.draft_sync->drafts_resync_requested, account);
  bool stale = false;
  if (!result) {
    if (drafts_refused(result.error())) {
      add_account(view.draft_sync->drafts_unsupported_accounts, account);
    } else {
      online::area_refresh_failed(view, cx, SyncArea::Drafts, drafts_retry_key(account), result.error());
    }
  } else {
    // Drafts that still wait for their upload keep the schedule of its failures.
    if (unsynced_drafts(view, account).empty()) online::area_refreshed(view, SyncArea::Drafts);
    bool changed = false;
    std::set<std::string> listed;
    // 1. The service's drafts: a newer one replaces the local record unless
    // the key is busy; an equal one confirms it.
    for (client_core::drafts::DraftEntry& entry : *result) {
      std::string key = std::string(entry.scope == client_core::drafts::DraftScope::Room ? k_room_prefix : k_dm_prefix) +
                        entry.thread_id.to_string();
      listed.insert(key);
      const auto local = view.drafts.find(key);
      const std::int64_t local_time = local == view.drafts.end() ? 0 : local->second.updated_at_ms;
      if (entry.updated_at_ms == local_time) {
        view.draft_sync->drafts_on_server.insert(key);
        continue;
      }
      if (entry.updated_at_ms < local_time) continue;
      if (draft_key_busy(view, key, cx)) {
        stale = true;
        continue;
      }
      const auto chat = chat_for_draft_key(view, key);
      if (chat && chat_accepts_input(view, *chat)) put_text_quietly(view, *chat, entry.content, cx);
      own_drafts(view).insert_or_assign(key, SavedDraft{std::move(entry.content), entry.updated_at_ms, false});
      view.draft_sync->drafts_on_server.insert(key);
      view.stored_drafts.erase(key);
      changed = true;
    }
    // 2. Drafts the service held and no longer lists were deleted elsewhere.
    // The walk resumes after the key it gave, which is erased below.
    chat_rules::DraftKeyWalk walk{&view, &view.draft_sync->drafts_on_server, account, &listed};
    while (const auto next = chat_rules::next_unlisted_draft_key(walk)) {
      const std::string& key = *next;
      if (draft_key_busy(view, key, cx)) {
        stale = true;
        continue;
      }
      view.draft_sync->drafts_on_server.erase(key);
      if (view.drafts.contains(key)) own_drafts(view).erase(key);
      view.stored_drafts.erase(key);
      const auto chat = chat_for_draft_key(view, key);
      if (chat && chat_accepts_input(view, *chat))
        clear_input_quietly(cx.app(), message_tools::composer::chat_composer_input(view, *chat));
      changed = true;
    }
    // 3. Local drafts the service has not confirmed go out at once.
    for (auto& [key, draft] : unsynced_drafts(view, account)) {
      if (const auto chat = chat_for_draft_key(view, key)) {
        schedule_draft_upload(view, *chat, key, std::move(draft.text), draft.updated_at_ms, DraftUpload::Now, cx);
      }
    }
    if (changed) {
      publish_drafts(view);
      cx.notify();
    }
  }
  if (stale) online::mark_sync_area_stale(view, cx, SyncArea::Drafts);
  if (rerun && view.online && view.online->session != nullptr && view.online->session->account_key() == account) {
    const std::shared_ptr<const Session> session = view.online->session;
    sync_drafts(view, *session, DraftSync::Now, cx);
  }
}

}  // namespace veska::desktop::chat_preview
