// A direct chat's history: its newest page (kept in the account's cache, so
// the last known messages stay on screen while the service cannot be
// reached) and older pages loaded from the service and merged into the
// loaded rows, the retry buttons under the list, and single messages applied
// to the chat's list row and rows.

#include <algorithm>
#include <expected>
#include <limits>
#include <utility>

#include "veska/base/log.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/desktop/chat_preview/chat_rules/message_rows.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/account_files/outbox.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_refreshes.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::chat_preview {

namespace {

using client_core::ClientError;
using client_core::dm::HistoryPage;
using client_core::dm::MailboxMessage;
using direct_chats::HistoryAnswer;

constexpr log::Logger k_history_log{"apps_desktop"};

/// The direct chat `chat` of the list; none (logged) for an index the list
/// does not hold or a chat that is not direct, which a late result of a
/// rebuilt list can reach.
DirectChat* direct_chat_at(ChatPreview& view, std::size_t chat, std::string_view step) {
  if (chat >= view.chats.size() || !view.chats[chat].direct) {
    k_history_log.warn(step, ": chat ", static_cast<unsigned long long>(chat), " is not a direct chat; result dropped");
    return nullptr;
  }
  return &*view.chats[chat].direct;
}

/// The peer's name for the rows of the peer's messages.
std::string peer_title(const ChatEntry& entry) { return entry.title; }

/// Fetches one history page. For the newest page the account's cache keeps
/// up: a fetched page is saved, a passing failure is answered with the
/// saved copy, any other failure removes it; a page before a cursor never
/// touches the cache. The store's own failures count as nothing done.
runtime::Async<HistoryAnswer> load_direct_history_task(client_core::ApiClient api,
                                                       client_core::session::Session session, DmKey conversation,
                                                       std::optional<Position> before,
                                                       std::optional<AccountFilesScope> store) {
  // g++12: the operation is a named local, not a temporary inside co_await.
  auto fetching = client_core::dm::fetch_history(std::move(api), std::move(session), conversation, before,
                                                 client_core::dm::Peek::No);
  std::expected<HistoryPage, ClientError> page = co_await std::move(fetching);
  HistoryAnswer answer{std::move(page), std::nullopt};
  if (before || !store) co_return answer;
  // g++12: each job and its handle are named locals built before the await.
  if (answer.page) {
    auto job = [scope = std::move(*store), conversation, copy = *answer.page]() mutable {
      return Mailbox::save_loaded_page(scope, conversation, std::move(copy));
    };
    auto handle = runtime::Runtime::spawn_blocking_here(std::move(job));
    (void)co_await runtime::wait(std::move(handle));
  } else if (direct_chats::passing_history_failure(answer.page.error())) {
    auto job = [scope = std::move(*store), conversation] { return Mailbox::find_page(scope, conversation); };
    auto handle = runtime::Runtime::spawn_blocking_here(std::move(job));
    auto found = co_await runtime::wait(std::move(handle));
    if (found.has_value() && found->has_value()) answer.cached = std::move(**found);
  } else {
    auto job = [scope = std::move(*store), conversation] { return Mailbox::forget_pages(scope, conversation); };
    auto handle = runtime::Runtime::spawn_blocking_here(std::move(job));
    (void)co_await runtime::wait(std::move(handle));
  }
  co_return answer;
}

/// Leaves out the rows the user removed for themselves (read only while
/// the message tools exist); whether any went.
bool drop_hidden_rows(const ChatPreview& view, std::size_t chat, std::vector<ChatMessage>& rows) {
  const auto& hidden = view.direct_chats.hidden_messages;
  if (!view.message_tools || hidden.empty()) return false;
  return std::erase_if(rows, [&](const ChatMessage& row) { return hidden.contains({chat, row.id}); }) > 0;
}

/// Where the reader is in the list, as a move back there: the message row
/// at the top of the view (the header item does not count) and the pixel
/// offset into it; kind 0 when no row is there.
ScrollRequest top_row_request(const ChatEntry& entry) {
  const quirn::ListOffset top = entry.message_list.logical_scroll_top();
  const std::size_t row = top.item_ix == 0 ? 0 : top.item_ix - 1;
  if (row >= entry.messages.size()) return {};
  auto position = protocol::Position::create(static_cast<std::int64_t>(entry.messages[row].id));
  if (!position) return {};
  return ScrollRequest{.kind = 1, .position = *position, .offset_px = top.item_ix == 0 ? 0.0F : top.offset_in_item};
}

/// The list row follows the newest row a newest page leaves (none: the
/// row shows no last message).
void summarise_newest_row(ChatEntry& entry) {
  DirectChat& direct = *entry.direct;
  if (entry.messages.empty()) {
    direct.preview = {};
    direct.last_activity_label.reset();
    direct.last_message_own = false;
    return;
  }
  const ChatMessage& last = entry.messages.back();
  chat_rules::write_message_preview_text(
      last.spoiler ? std::string_view("Сообщение со спойлером") : std::string_view(last.text),
      entry.favourites ? chat_rules::PreviewChat::Favourites : chat_rules::PreviewChat::Ordinary, direct.preview.text);
  const auto position = static_cast<std::int64_t>(last.id);
  if (last.media_known || direct.preview_media_position != position) {
    direct.preview.has_image = last.has_image;
    direct.preview.has_file = last.has_file;
    direct.preview.is_voice = last.has_voice;
    direct.preview_media_position = position;
  }
  direct.last_activity_label = last.time_label;
  direct.last_activity_ms = std::max(direct.last_activity_ms, last.created_at_ms);
  direct.last_message_own = last.outgoing;
  direct.last_message_id = std::max(direct.last_message_id, position);
}

}  // namespace

namespace {

/// The retry key of a chat's newest page: its conversation.
std::uint64_t history_retry_key(const DirectChat& direct) {
  const auto key = direct_chats::chat_key(direct);
  return retry_key(key ? key->to_string() : std::string());
}

}  // namespace

void direct_chats::load_direct_history(ChatPreview& root_view, std::size_t chat,
                                       std::optional<protocol::Position> before, ViewContext& cx) {
  VESKA_VERIFY(root_view.online.has_value() && root_view.online->session != nullptr);
  DirectChat* direct = direct_chat_at(root_view, chat, "history page");
  if (direct == nullptr) return;
  const auto key = direct_chats::chat_key(*direct);
  if (!key) return;
  const bool same_request = direct->history_cursor == before;
  ++direct->history_generation;
  ++direct->older_generation;
  direct->latest_loading = true;
  direct->older_loading = false;
  direct->latest_due = false;
  direct->older_failed = false;
  if (!before) direct->detached = false;
  direct->history_cursor = before;
  const std::uint64_t generation = direct->history_generation;
  spawn_background(root_view, cx,
                   load_direct_history_task(root_view.online->http_client, *root_view.online->session, *key, before,
                                            root_view.online->account_files),
                   [chat, generation, same_request](ChatPreview& view, HistoryAnswer answer, ViewContext& context) {
                     apply_direct_history_page(view, std::move(answer.page), chat, generation, same_request, context,
                                               std::move(answer.cached));
                   });
  cx.notify();
}

void direct_chats::load_older_direct_history(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  if (chat >= root_view.chats.size() || !root_view.chats[chat].direct) return;
  DirectChat& direct = *root_view.chats[chat].direct;
  if (direct.latest_loading || direct.older_loading || !direct.older_cursor) return;
  const auto key = direct_chats::chat_key(direct);
  if (!key) return;
  ++direct.older_generation;
  direct.older_loading = true;
  direct.older_failed = false;
  VESKA_VERIFY(root_view.online.has_value() && root_view.online->session != nullptr);
  const std::uint64_t generation = direct.history_generation;
  const std::uint64_t older_generation = direct.older_generation;
  spawn_background(root_view, cx,
                   client_core::dm::fetch_history(root_view.online->http_client, *root_view.online->session, *key,
                                                  direct.older_cursor, client_core::dm::Peek::No),
                   [chat, generation, older_generation](
                       ChatPreview& view, std::expected<HistoryPage, ClientError> result, ViewContext& context) {
                     apply_older_direct_history(view, std::move(result), chat, generation, older_generation, context);
                   });
}

void direct_chats::extend_history_backwards(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (view.selected_chat != chat || !view.online || view.online->session == nullptr || chat >= view.chats.size())
    return;
  const ChatEntry& entry = view.chats[chat];
  if (entry.messages.empty()) return;
  if (entry.room) {
    // A failed older page stops the scrolling from asking until the retry.
    const RoomLink link = *entry.room;
    const RoomEntry& room = view.communities[link.community].rooms[link.room];
    if (room.history && !room.history->older_page_flag)
      run_operation(view.communities_operations->load_older_room_page, view, link.community, link.room, cx);
    return;
  }
  if (!entry.direct) return;
  const DirectChat& direct = *entry.direct;
  // After a failed older page the rows stop asking; a request started by
  // other means (the retry button, a scroll to the top) clears the failure.
  if (!direct.older_cursor || direct.latest_loading || direct.older_loading || direct.older_failed) return;
  load_older_direct_history(view, chat, cx);
}

void direct_chats::apply_direct_history_page(ChatPreview& view, std::expected<HistoryPage, ClientError> result,
                                             std::size_t chat, std::uint64_t generation, bool same_request,
                                             ViewContext& cx, std::optional<HistoryPage> cached) {
  if (!view.online || view.online->session == nullptr) return;
  if (message_tools::state::reading_entry_state(view, chat) == 1) return;
  DirectChat* direct = direct_chat_at(view, chat, "history page");
  if (direct == nullptr || direct->history_generation != generation) return;
  direct->latest_loading = false;
  if (result) view.online->history_retry.succeeded();
  if (!result) {
    // The load counts as failed (the retry button shows and the upkeep
    // loads again) even when the cached page stands in.
    direct->latest_due = true;
    online::refresh_failed(view, cx, view.online->history_retry, history_retry_key(*direct), result.error());
    if (!cached) {
      chat_rules::cancel_reading_work(view, chat);
      (void)online::end_session_on_auth_error(view, result.error(), cx);
      cx.notify();
      return;
    }
    result = std::move(*cached);
  }
  ChatEntry& entry = view.chats[chat];
  const bool newest = !direct->history_cursor;
  const bool was_at_end = entry.message_list.is_following_tail();
  ScrollRequest anchor;
  if (same_request && !was_at_end && message_tools::server::chat_server_supports_reading_state(view, chat))
    anchor = top_row_request(entry);
  std::vector<ChatMessage> rows =
      direct_chats::page_rows(std::move(result->messages), direct->history_floor, view.online->session->account_id(),
                              chat_rules::own_display_name(view), peer_title(entry), *view.local_clock);
  (void)drop_hidden_rows(view, chat, rows);
  // Loaded rows hidden since they were loaded go too; the list follows.
  const bool loaded_changed = drop_hidden_rows(view, chat, entry.messages);
  // Rows the newest page lost slide out from their place before they go.
  rows = message_list::new_messages_to_animate(
      view, chat, std::move(rows), newest ? message_list::AnimateRows::Yes : message_list::AnimateRows::No, cx);
  direct_chats::NewestMerge merge;
  if (newest) {
    merge = direct_chats::merge_newest_page(std::move(rows), result->next_before, same_request, entry.messages);
  } else {
    merge.older_cursor = result->next_before;
    if (same_request && rows == entry.messages) {
      merge.kind = direct_chats::NewestMerge::Kind::Unchanged;
    } else {
      entry.messages = std::move(rows);
    }
  }
  if (merge.store_cursor) direct->older_cursor = merge.older_cursor;
  // The list holds the header item and one item per row (item = row + 1).
  switch (merge.kind) {
    case direct_chats::NewestMerge::Kind::Unchanged:
      if (loaded_changed) entry.message_list.reset(entry.messages.size() + 1);
      break;
    case direct_chats::NewestMerge::Kind::Overlap:
      if (merge.first_replaced && !loaded_changed) {
        const std::size_t first_item = *merge.first_replaced + 1;
        entry.message_list.splice(first_item, first_item + merge.replaced, merge.inserted);
      } else {
        entry.message_list.reset(entry.messages.size() + 1);
      }
      if (was_at_end) entry.message_list.scroll_to_end();
      break;
    case direct_chats::NewestMerge::Kind::Replaced:
      entry.message_list.reset(entry.messages.size() + 1);
      entry.message_list.scroll_to_end();
      break;
  }
  entry.history_at_newest = newest;
  if (newest) {
    summarise_newest_row(entry);
    if (!message_tools::server::chat_server_supports_reading_state(view, chat)) {
      const std::int64_t read = entry.messages.empty() ? direct->last_message_id
                                                       : static_cast<std::int64_t>(entry.messages.back().id);
      // Read now while the user looks at the window, else once they do.
      if (const auto position = protocol::Position::create(read); read > 0 && position) {
        if (view.window_attended) {
          reading::send_read_position(view, chat, *position, cx);
        } else {
          view.pending_read_positions[chat] = *position;
        }
      }
    }
  }
  const bool unchanged = merge.kind == direct_chats::NewestMerge::Kind::Unchanged;
  if (unchanged) anchor = ScrollRequest{};
  reading::restore_scroll_position(view, chat, anchor, cx);
  // The reading timer asks for the details of a new page's rows (quotes,
  // reactions, marks).
  reading::arm_reading_timer(view, chat, cx);
  cx.notify();
}

void direct_chats::apply_older_direct_history(ChatPreview& view, std::expected<HistoryPage, ClientError> result,
                                              std::size_t chat, std::uint64_t generation,
                                              std::uint64_t older_generation, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return;
  DirectChat* direct = direct_chat_at(view, chat, "older history page");
  if (direct == nullptr || direct->history_generation != generation || direct->older_generation != older_generation) {
    return;
  }
  direct->older_loading = false;
  if (!result) {
    // The cursor stays, so the next request asks for the same page.
    direct->older_failed = true;
    (void)online::end_session_on_auth_error(view, result.error(), cx);
    cx.notify();
    return;
  }
  ChatEntry& entry = view.chats[chat];
  std::optional<std::int64_t> cursor;
  if (result->next_before) cursor = result->next_before->value();
  std::vector<ChatMessage> rows =
      direct_chats::page_rows(std::move(result->messages), direct->history_floor, view.online->session->account_id(),
                              chat_rules::own_display_name(view), peer_title(entry), *view.local_clock);
  (void)drop_hidden_rows(view, chat, rows);
  const chat_rules::MergeResult merge = chat_rules::merge_older_rows(std::move(rows), entry.messages, cursor);
  // Keep the list steady: dropped newest rows leave its end, new older rows
  // go in right after the header item.
  const std::size_t items = entry.message_list.item_count();
  const std::size_t removed = std::min(merge.dropped, items > 0 ? items - 1 : 0);
  if (removed > 0) entry.message_list.splice(items - removed, items, 0);
  if (merge.inserted > 0) entry.message_list.splice(1, 1, merge.inserted);
  direct->older_cursor.reset();
  if (merge.cursor) {
    if (auto position = protocol::Position::create(*merge.cursor)) direct->older_cursor = *position;
  }
  if (merge.dropped > 0) {
    direct->detached = true;
    entry.history_at_newest = false;
  }
  if (merge.inserted > 0) message_tools::server::refresh_message_details(view, chat, cx);
  cx.notify();
}

// --- The retry buttons under the message list ---

void direct_chats::retry_history(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return;
  const std::uint8_t step = message_tools::state::reading_entry_state(view, chat);
  if (step >= 1 && step <= 3) return;
  // The button captured its index at the last render; a list rebuilt since
  // may hold another kind of chat there.
  const DirectChat* direct = direct_chat_at(view, chat, "retry-history");
  if (direct == nullptr) return;
  load_direct_history(view, chat, direct->history_cursor, cx);
}

void direct_chats::retry_older_history(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return;
  load_older_direct_history(view, chat, cx);
}

void direct_chats::retry_send(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return;
  if (chat < view.chats.size() && view.chats[chat].direct) {
    send_queued_direct_message(view, chat, cx);
  } else {
    send_next_direct_message(view, std::nullopt, cx);
  }
  cx.notify();
}

void direct_chats::resume_direct_history(ChatPreview& view, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr || !view.selected_chat) return;
  const std::size_t chat = *view.selected_chat;
  if (chat >= view.chats.size() || !view.chats[chat].direct) return;
  const DirectChat& direct = *view.chats[chat].direct;
  if (!direct.latest_due || direct.latest_loading || direct.older_loading) return;
  const std::uint8_t step = message_tools::state::reading_entry_state(view, chat);
  if (step >= 1 && step <= 3) return;
  // A page that keeps failing is asked for ever more rarely.
  if (!view.online->history_retry.try_ask(history_retry_key(direct), cx.app().foreground_executor().now())) return;
  load_direct_history(view, chat, direct.history_cursor, cx);
}

void direct_chats::apply_direct_message(ChatPreview& view, std::size_t chat, const MailboxMessage& message,
                                        ViewContext& cx) {
  VESKA_VERIFY(view.online.has_value() && view.online->session != nullptr);
  DirectChat* direct = direct_chat_at(view, chat, "direct message");
  if (direct == nullptr) return;
  ChatEntry& entry = view.chats[chat];
  const protocol::Position position = message.position;
  if (direct->history_floor && position <= *direct->history_floor) return;
  const protocol::Uuid& own = view.online->session->account_id();
  const bool own_message = message.message.author_id == own;
  if (position.value() > direct->last_message_id) {
    direct->last_message_id = position.value();
    chat_rules::write_message_preview_text(
        message.message.has_spoiler ? std::string_view("Сообщение со спойлером") : std::string_view(message.message.content),
        entry.favourites ? chat_rules::PreviewChat::Favourites : chat_rules::PreviewChat::Ordinary,
        direct->preview.text);
    const client_core::dm::PreviewMedia media = message.message.preview_media.value_or(client_core::dm::PreviewMedia{});
    direct->preview.has_image = media.image;
    direct->preview.has_file = media.file;
    direct->preview.is_voice = media.voice;
    direct->preview_media_position = position.value();
    direct->last_activity_label = chat_rules::clock_time_label(*view.local_clock, message.message.created_at_ms);
    direct->last_activity_ms = std::max(direct->last_activity_ms, message.message.created_at_ms);
    direct->last_message_own = own_message;
    if (message_tools::server::chat_server_supports_reading_state(view, chat))
      reading::note_arrived_message(view, chat, position);
    if (!own_message) {
      const bool seen_now = view.selected_chat == chat && !view.selected_community && view.main_window_visible &&
                            !message_tools::server::chat_server_supports_reading_state(view, chat);
      if (!seen_now && direct->unread_count < std::numeric_limits<std::uint64_t>::max()) ++direct->unread_count;
    }
  }
  // Our own confirmed message: the queue marker is settled and the composer
  // empties when it still holds exactly that text.
  if (own_message && direct->pending_key && *direct->pending_key == message.message.client_message_id) {
    direct->pending_key.reset();
    direct->head_in_flight = false;
    clear_sent_input(cx.app(), entry.composer, message.message.content);
  }
  if (view.selected_chat != chat || direct->history_cursor || direct->detached) {
    cx.notify();
    return;
  }
  const auto id = static_cast<std::uint64_t>(position.value());
  const auto place = std::lower_bound(entry.messages.begin(), entry.messages.end(), id,
                                      [](const ChatMessage& row, std::uint64_t value) { return row.id < value; });
  if (place != entry.messages.end() && place->id == id) {
    cx.notify();
    return;
  }
  const bool was_at_end = entry.message_list.is_following_tail();
  const chat_rules::RowNames names{own, chat_rules::own_display_name(view), peer_title(entry)};
  const auto row = static_cast<std::size_t>(place - entry.messages.begin());
  entry.messages.insert(place, chat_rules::build_message_row(message, names, *view.local_clock));
  entry.message_list.splice(row + 1, row + 1, 1);
  if (entry.messages.size() > direct_chats::k_direct_row_limit) {
    entry.messages.erase(entry.messages.begin());
    entry.message_list.splice(1, 2, 0);
    if (auto oldest = protocol::Position::create(static_cast<std::int64_t>(entry.messages.front().id))) {
      direct->older_cursor = *oldest;
    }
  }
  if (was_at_end || own_message) entry.message_list.scroll_to_end();
  // The new row's files, marks and quote come with its details, as a
  // page's rows do: without them a sent picture or voice message would show
  // its text alone until the history was loaded again.
  message_tools::server::refresh_message_details(view, chat, cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
