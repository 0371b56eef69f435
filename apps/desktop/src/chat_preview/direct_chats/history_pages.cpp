// A direct chat's history: its newest page and older pages loaded from the
// service and merged into the loaded rows, and single messages applied to
// the chat's list row and rows.

#include <algorithm>
#include <expected>
#include <limits>
#include <utility>

#include "veska/base/log.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/desktop/chat_preview/chat_rules/message_rows.hpp"
#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {

namespace {

using client_core::ClientError;
using client_core::dm::HistoryPage;
using client_core::dm::MailboxMessage;

constexpr log::Logger k_log{"apps_desktop"};

/// The direct chat `chat` of the list; none (logged) for an index the list
/// does not hold or a chat that is not direct, which a late result of a
/// rebuilt list can reach.
DirectChat* direct_chat_at(ChatPreview& view, std::size_t chat, std::string_view step) {
  if (chat >= view.chats.size() || !view.chats[chat].direct) {
    k_log.warn(step, ": chat ", static_cast<unsigned long long>(chat), " is not a direct chat; result dropped");
    return nullptr;
  }
  return &*view.chats[chat].direct;
}

/// The peer's name for the rows of the peer's messages.
std::string peer_title(const ChatEntry& entry) { return entry.title; }

}  // namespace

void ChatPreview::load_direct_history(std::size_t chat, std::optional<protocol::Position> before, ViewContext& cx) {
  VESKA_VERIFY(online.has_value() && online->session != nullptr);
  DirectChat* direct = direct_chat_at(*this, chat, "history page");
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
  spawn_background(*this, cx,
                   client_core::dm::fetch_history(online->http_client, *online->session, *key, before,
                                                  client_core::dm::Peek::No),
                   [chat, generation, same_request](ChatPreview& view, std::expected<HistoryPage, ClientError> result,
                                                    ViewContext& context) {
                     view.apply_direct_history_page(std::move(result), chat, generation, same_request, context);
                   });
  cx.notify();
}

void ChatPreview::load_older_direct_history(std::size_t chat, ViewContext& cx) {
  if (chat >= chats.size() || !chats[chat].direct) return;
  DirectChat& direct = *chats[chat].direct;
  if (direct.latest_loading || direct.older_loading || !direct.older_cursor) return;
  const auto key = direct_chats::chat_key(direct);
  if (!key) return;
  ++direct.older_generation;
  direct.older_loading = true;
  direct.older_failed = false;
  VESKA_VERIFY(online.has_value() && online->session != nullptr);
  const std::uint64_t generation = direct.history_generation;
  const std::uint64_t older_generation = direct.older_generation;
  spawn_background(*this, cx,
                   client_core::dm::fetch_history(online->http_client, *online->session, *key, direct.older_cursor,
                                                  client_core::dm::Peek::No),
                   [chat, generation, older_generation](ChatPreview& view,
                                                        std::expected<HistoryPage, ClientError> result,
                                                        ViewContext& context) {
                     view.apply_older_direct_history(std::move(result), chat, generation, older_generation, context);
                   });
}

void ChatPreview::apply_direct_history_page(std::expected<HistoryPage, ClientError> result, std::size_t chat,
                                            std::uint64_t generation, bool same_request, ViewContext& cx) {
  if (!online || online->session == nullptr) return;
  if (const auto reading_entry = reading.find(chat); reading_entry != reading.end() && reading_entry->second.reading_step == 1) {
    return;
  }
  DirectChat* direct = direct_chat_at(*this, chat, "history page");
  if (direct == nullptr || direct->history_generation != generation) return;
  direct->latest_loading = false;
  if (!result) {
    direct->latest_due = true;
    cancel_reading_work(chat);
    (void)end_session_on_auth_error(result.error(), cx);
    cx.notify();
    return;
  }
  ChatEntry& entry = chats[chat];
  const bool newest = !direct->history_cursor;
  std::vector<ChatMessage> rows =
      direct_chats::page_rows(std::move(result->messages), direct->history_floor, online->session->account_id(),
                              own_display_name(), peer_title(entry), *local_clock);
  const bool was_at_end = entry.message_list.is_following_tail();
  if (newest) {
    const direct_chats::NewestMerge merge =
        direct_chats::merge_newest_page(std::move(rows), result->next_before, same_request, entry.messages);
    if (merge.store_cursor) direct->older_cursor = merge.older_cursor;
    if (merge.kind == direct_chats::NewestMerge::Kind::Unchanged) {
      cx.notify();
      return;
    }
    // The list holds the header item and one item per row.
    entry.message_list.reset(entry.messages.size() + 1);
    if (merge.kind == direct_chats::NewestMerge::Kind::Replaced || was_at_end) entry.message_list.scroll_to_end();
  } else {
    direct->older_cursor = result->next_before;
    entry.messages = std::move(rows);
    entry.message_list.reset(entry.messages.size() + 1);
    entry.message_list.scroll_to_end();
  }
  entry.history_at_newest = newest;
  if (newest && !entry.messages.empty()) {
    // The list row follows the newest loaded message.
    const ChatMessage& last = entry.messages.back();
    const auto position = static_cast<std::int64_t>(last.id);
    if (position > direct->last_message_id) {
      direct->last_message_id = position;
      direct->preview.text = chat_rules::message_preview_text(
          last.spoiler ? std::string_view("Сообщение со спойлером") : std::string_view(last.text),
          entry.favourites ? chat_rules::PreviewChat::Favourites : chat_rules::PreviewChat::Ordinary);
      direct->last_activity_label = last.time_label;
      direct->last_activity_ms = std::max(direct->last_activity_ms, last.created_at_ms);
      direct->last_message_own = last.outgoing;
    }
  }
  cx.notify();
}

void ChatPreview::apply_older_direct_history(std::expected<HistoryPage, ClientError> result, std::size_t chat,
                                             std::uint64_t generation, std::uint64_t older_generation,
                                             ViewContext& cx) {
  if (!online || online->session == nullptr) return;
  DirectChat* direct = direct_chat_at(*this, chat, "older history page");
  if (direct == nullptr || direct->history_generation != generation || direct->older_generation != older_generation) {
    return;
  }
  direct->older_loading = false;
  if (!result) {
    // The cursor stays, so the next request asks for the same page.
    direct->older_failed = true;
    (void)end_session_on_auth_error(result.error(), cx);
    cx.notify();
    return;
  }
  ChatEntry& entry = chats[chat];
  std::optional<std::int64_t> cursor;
  if (result->next_before) cursor = result->next_before->value();
  std::vector<ChatMessage> rows =
      direct_chats::page_rows(std::move(result->messages), direct->history_floor, online->session->account_id(),
                              own_display_name(), peer_title(entry), *local_clock);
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
  cx.notify();
}

void ChatPreview::apply_direct_message(std::size_t chat, const MailboxMessage& message, ViewContext& cx) {
  VESKA_VERIFY(online.has_value() && online->session != nullptr);
  DirectChat* direct = direct_chat_at(*this, chat, "direct message");
  if (direct == nullptr) return;
  ChatEntry& entry = chats[chat];
  const protocol::Position position = message.position;
  if (direct->history_floor && position <= *direct->history_floor) return;
  const protocol::Uuid& own = online->session->account_id();
  const bool own_message = message.message.author_id == own;
  if (position.value() > direct->last_message_id) {
    direct->last_message_id = position.value();
    direct->preview.text = chat_rules::message_preview_text(
        message.message.has_spoiler ? std::string_view("Сообщение со спойлером") : std::string_view(message.message.content),
        entry.favourites ? chat_rules::PreviewChat::Favourites : chat_rules::PreviewChat::Ordinary);
    const client_core::dm::PreviewMedia media = message.message.preview_media.value_or(client_core::dm::PreviewMedia{});
    direct->preview.has_image = media.image;
    direct->preview.has_file = media.file;
    direct->preview.is_voice = media.voice;
    direct->preview_media_position = position.value();
    direct->last_activity_label = chat_rules::clock_time_label(*local_clock, message.message.created_at_ms);
    direct->last_activity_ms = std::max(direct->last_activity_ms, message.message.created_at_ms);
    direct->last_message_own = own_message;
    if (!own_message) {
      const bool seen_now = selected_chat == chat && !selected_community && main_window_visible &&
                            !chat_server_supports_reading_state(chat);
      if (!seen_now && direct->unread_count < std::numeric_limits<std::uint64_t>::max()) ++direct->unread_count;
    }
  }
  // Our own confirmed message: the queue marker is settled and the composer
  // empties when it still holds exactly that text.
  if (own_message && direct->pending_key && *direct->pending_key == message.message.client_message_id) {
    direct->pending_key.reset();
    direct->head_in_flight = false;
    const std::string content = message.message.content;
    cx.update_entity(entry.composer, [&content](ui::TextInput& field, ui::TextInput::Cx& icx) {
      if (!field.is_read_only() && field.text() == content) field.set_text("", ui::InputWindow{}, icx);
      field.set_error_text({});
      icx.notify();
    });
  }
  if (selected_chat != chat || direct->history_cursor || direct->detached) {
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
  const chat_rules::RowNames names{own, own_display_name(), peer_title(entry)};
  const auto row = static_cast<std::size_t>(place - entry.messages.begin());
  entry.messages.insert(place, chat_rules::build_message_row(message, names, *local_clock));
  entry.message_list.splice(row + 1, row + 1, 1);
  if (entry.messages.size() > direct_chats::k_direct_row_limit) {
    entry.messages.erase(entry.messages.begin());
    entry.message_list.splice(1, 2, 0);
    if (auto oldest = protocol::Position::create(static_cast<std::int64_t>(entry.messages.front().id))) {
      direct->older_cursor = *oldest;
    }
  }
  if (was_at_end || own_message) entry.message_list.scroll_to_end();
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
