// The direct-conversation change feed of a server with the batch details:
// one page request at a time from the stored cursor, each page applied to
// the cached histories and the loaded chats (hidden histories, hidden and
// deleted messages), the open chat brought up to date; and the order in
// which the client keeps its chats current with the server.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "veska/base/log.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/account_files/outbox.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_refreshes.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/lookups.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

constexpr log::Logger k_log{"apps_desktop"};

using ChangePage = client_core::Events<client_core::dm::MessageChange>;
using client_core::chat_sync::SyncArea;

/// At most this many further direct conversations are looked at for the
/// prefetch order, however long the chat list is.
constexpr std::size_t k_prefetch_direct_limit = 32;

/// The conversation key of the own account and `peer`; none for a pair the
/// key cannot be made of.
std::optional<protocol::DmKey> change_conversation(const protocol::Uuid& own, const protocol::Uuid& peer) {
  auto key = protocol::DmKey::create(own, peer);
  if (!key) return std::nullopt;
  return *key;
}

/// The highest position chat `entry` knows of: the row's summary or its newest loaded row.
std::uint64_t latest_position(const ChatEntry& entry) {
  std::uint64_t latest = 0;
  if (entry.direct && entry.direct->last_message_id > 0) latest = static_cast<std::uint64_t>(entry.direct->last_message_id);
  if (!entry.messages.empty()) latest = std::max(latest, entry.messages.back().id);
  return latest;
}

/// Whether a page with more to come moved the cursor on: a page that did
/// not would be asked for again and again with the same cursor.
bool cursor_advanced(const ChangePage& page, const std::optional<protocol::Position>& sent_cursor) {
  if (!sent_cursor) return protocol::Position{} < page.next_after;
  return *sent_cursor < page.next_after;
}

}  // namespace

// --- Fetching the pages ---

void message_tools::server::fetch_dm_changes(ChatPreview& root_view, ViewContext& cx) {
  auto handles = online::session_handles(root_view);
  if (!handles || !root_view.message_tools) return;
  MessageTools& tools = *root_view.message_tools;
  if (!tools.capability_sets.batch_details.contains(handles->session->account_key())) return;
  if (tools.server->dm_changes_in_flight) {
    tools.server->dm_changes_again = true;
    return;
  }
  // One feed per session: its retry schedule has one key.
  if (!online::may_refresh_area(root_view, cx, SyncArea::DirectChanges, 0)) return;
  tools.server->dm_changes_in_flight = true;
  const std::optional<protocol::Position> cursor = tools.server->dm_changes_cursor;
  spawn_background(root_view, cx,
                   client_core::message_actions::fetch_dm_changes(std::move(handles->http), *handles->session, cursor),
                   [cursor](ChatPreview& view, std::expected<ChangePage, client_core::ClientError> page,
                            ViewContext& context) { apply_dm_changes(view, std::move(page), cursor, context); });
}

void message_tools::server::apply_dm_changes(ChatPreview& view,
                                             std::expected<ChangePage, client_core::ClientError> page,
                                             std::optional<protocol::Position> sent_cursor, ViewContext& cx) {
  if (!page && online::end_session_on_auth_error(view, page.error(), cx)) return;
  if (!view.message_tools || !view.online || view.online->session == nullptr) return;
  MessageTools& tools = *view.message_tools;
  const bool asked_again = tools.server->dm_changes_again;
  tools.server->dm_changes_in_flight = false;
  tools.server->dm_changes_again = false;
  if (!page) {
    // Asked again on the area's retry schedule.
    online::area_refresh_failed(view, cx, SyncArea::DirectChanges, 0, page.error());
    return;
  }
  online::area_refreshed(view, SyncArea::DirectChanges);
  tools.server->dm_changes_cursor = page->next_after;
  const protocol::Uuid own = view.online->session->account_id();
  const std::optional<std::size_t> selected = view.selected_chat;
  const std::optional<protocol::DmKey> selected_key =
      selected && *selected < view.chats.size() && view.chats[*selected].direct
          ? direct_chats::chat_key(*view.chats[*selected].direct)
          : std::nullopt;
  bool selected_touched = false;
  bool selected_beyond_reactions = false;
  if (selected_key) {
    // The peer is the member that is not the own account; in the favourites
    // chat both members are the own account.
    const DirectChat& direct = *view.chats[*selected].direct;
    const protocol::Uuid peer = direct.first_member == own ? direct.second_member : direct.first_member;
    selected_beyond_reactions = has_non_reaction_change(page->events, peer);
  }
  for (const client_core::dm::MessageChange& change : page->events) {
    const std::optional<protocol::DmKey> key = change_conversation(own, change.peer_id);
    if (!key) continue;
    if (selected_key && *key == *selected_key) selected_touched = true;
    if (change.kind == "history_hidden" && change.through) {
      const auto through = static_cast<std::uint64_t>(change.through->value());
      run_operation(view.direct_chats_operations->clear_cached_history, view, *key, through, cx);
      if (const auto chat = direct_chats::direct_chat_of(view, *key)) hide_history_through(view, *chat, through, cx);
    } else if (change.kind == "message_hidden" || change.kind == "message_deleted") {
      run_operation(view.direct_chats_operations->forget_cached_message, view, *key, change.message_id, cx);
      // Only the open chat shows the removal; a chat in the background
      // loads its rows from the cached pages anew when it is opened.
      const auto chat = direct_chats::direct_chat_of(view, *key);
      if (chat && view.selected_chat == chat) {
        const auto& rows = view.chats[*chat].messages;
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const ChatMessage& message) {
          return !message.server_id.is_nil() && message.server_id == change.message_id;
        });
        if (row != rows.end()) message_tools::state::remove_loaded_message(view, *chat, row->id, cx);
      }
    }
  }
  if (page->requires_snapshot && view.online->account_files) {
    // The cached pages may miss changes the feed no longer holds: all go,
    // and the histories load from the server again.
    cx.app().background_executor().spawn_detached([scope = *view.online->account_files]() {
      try {
        (void)Mailbox::drop_all_pages(scope);
      } catch (const std::exception& error) {
        k_log.warn("dropping the cached pages failed: ", error.what());
      }
    });
  }
  bool refreshed = false;
  if (view.selected_chat && (page->requires_snapshot || !sent_cursor)) {
    refresh_selected_history(view, *view.selected_chat, cx);
    refreshed = true;
  }
  if (view.selected_chat && view.selected_chat == selected && selected_touched) {
    const std::size_t chat = *view.selected_chat;
    if (!refreshed) {
      if (selected_beyond_reactions) {
        refresh_selected_history(view, chat, cx);
      } else if (const std::uint8_t state = message_tools::state::reading_entry_state(view, chat);
                 state == 0 || state == 3) {
        restart_message_details(view, chat, cx);
      }
    }
    if (view.message_tools && view.message_tools->history_search_chat == chat)
      message_tools::state::restart_history_search(view, cx);
  }
  if (page->has_more && !cursor_advanced(*page, sent_cursor)) {
    // A page that says more follow but did not move the cursor would be
    // asked for again at once, forever: the next synchronisation round
    // asks instead.
    online::mark_sync_area_stale(view, cx, SyncArea::DirectChanges);
    if (asked_again) fetch_dm_changes(view, cx);
  } else if (page->has_more || asked_again) {
    fetch_dm_changes(view, cx);
  }
  cx.notify();
}

// --- Applying a change to one chat ---

void message_tools::server::hide_history_through(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                 ViewContext& cx) {
  VESKA_VERIFY(chat < view.chats.size() && view.chats[chat].direct.has_value());
  ChatEntry& entry = view.chats[chat];
  DirectChat& direct = *entry.direct;
  const std::uint64_t latest = latest_position(entry);
  if (position <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    if (auto floor = protocol::Position::create(static_cast<std::int64_t>(position))) {
      if (!direct.history_floor || *direct.history_floor < *floor) direct.history_floor = *floor;
    }
  }
  std::erase_if(entry.messages, [position](const ChatMessage& message) { return message.id <= position; });
  // The header item, then one item per row.
  entry.message_list.reset(entry.messages.size() + 1);
  if (view.message_tools) view.message_tools->forget_chat(chat);
  if (latest > position) {
    if (view.selected_chat == chat) refresh_message_details(view, chat, cx);
    cx.notify();
    return;
  }
  // Everything is hidden: the chat is blank and leaves the prefetch order.
  if (view.message_tools) view.message_tools->server->cleared_chats.insert(chat);
  direct.preview = LastMessagePreview{};
  direct.preview_media_position.reset();
  if (view.selected_chat == chat) {
    view.selected_chat.reset();
    ++view.selection_generation;
    view.pending_focus = quirn::Entity<ui::TextInput>{};
  }
  cx.notify();
}

void message_tools::server::refresh_selected_history(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (view.selected_chat != chat || chat >= view.chats.size()) return;
  const ChatEntry& entry = view.chats[chat];
  if (const auto& room = entry.room) {
    const RoomEntry& record = view.communities[room->community].rooms[room->room];
    if (record.history)
      run_operation(view.communities_operations->refresh_room_history, view, room->community, room->room,
                    record.history->anchor, cx);
    return;
  }
  if (!entry.direct) return;
  if (const std::uint8_t state = message_tools::state::reading_entry_state(view, chat); state >= 1 && state <= 3)
    return;
  if (!view.online || view.online->session == nullptr) return;
  run_operation(view.direct_chats_operations->load_direct_history, view, chat, std::nullopt, cx);
}

// --- The prefetch order ---

std::vector<PrefetchTarget> message_tools::server::history_prefetch_order(const ChatPreview& view) {
  std::vector<PrefetchTarget> order;
  const auto handles = online::session_handles(view);
  if (!handles || !view.message_tools) return order;
  std::optional<client_core::session::AccountKey> community_server;
  for (const CommunityEntry& community : view.communities) {
    if (!community.is_local()) {
      community_server = *community.server_key;
      break;
    }
  }
  const AccountKeySet& batch = view.message_tools->capability_sets.batch_details;
  const bool primary = batch.contains(handles->session->account_key());
  const bool secondary = community_server && batch.contains(*community_server);
  if (!primary && !secondary) return order;
  auto take = [&](std::size_t chat) {
    auto context = chat_server_context(view, chat);
    if (!context) return;
    std::optional<std::uint64_t> revision;
    if (view.chats[chat].direct) revision = view.chats[chat].direct->revision;
    order.push_back(PrefetchTarget{std::move(*context), chat, revision});
  };
  std::optional<std::size_t> library_chat;
  if (view.library.shown_scope) {
    if (const auto scope = view.library.shown_scope(view); scope && scope->kind == 0) library_chat = scope->index;
  }
  auto consider = [&](std::size_t chat) {
    if (chat >= view.chats.size() || view.chats[chat].favourites || !chat_server_supports_batch_details(view, chat))
      return;
    take(chat);
  };
  if (view.selected_chat) consider(*view.selected_chat);
  // The open chat's own library is listed once.
  if (library_chat && library_chat != view.selected_chat) consider(*library_chat);
  if (!primary) return order;
  // The other direct conversations, newest first: only the first 32 are
  // looked at, so a partial sort of (latest position, list order) will do
  // and stays stable for equal positions.
  std::vector<std::pair<std::uint64_t, std::size_t>> others;
  others.reserve(view.chats.size());
  for (std::size_t chat = 0; chat < view.chats.size(); ++chat) {
    const ChatEntry& entry = view.chats[chat];
    if (entry.room || entry.favourites || !entry.direct) continue;
    if (chat == view.selected_chat || chat == library_chat) continue;
    if (view.message_tools->server->cleared_chats.contains(chat)) continue;
    others.emplace_back(latest_position(entry), chat);
  }
  const std::size_t examined = std::min(others.size(), k_prefetch_direct_limit);
  std::partial_sort(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(examined), others.end(),
                    [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  for (std::size_t i = 0; i < examined; ++i) take(others[i].second);
  return order;
}

}  // namespace veska::desktop::chat_preview
