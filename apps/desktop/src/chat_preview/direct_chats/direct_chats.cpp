// The pure steps of the direct chats: the conversation index, a list row
// from a conversation summary, and the merges of a newest history page.

#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "veska/desktop/chat_preview/chat_rules/message_rows.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"

namespace veska::desktop::chat_preview::direct_chats {

namespace {

/// The most rows a newest page keeps together with the newer rows that
/// arrived while it was on its way.
constexpr std::size_t k_newest_page_rows = 100;

// Used for the cursors that merge_newest_page takes from a row after older rows were cut. None
// when the id is not a valid Position.
std::optional<protocol::Position> position_of(const ChatMessage& row) {
  auto position = protocol::Position::create(static_cast<std::int64_t>(row.id));
  if (!position) return std::nullopt;
  return *position;
}

/// Loaded rows newer than the page's newest row go after the page; of more
/// than 100 rows the newest 100 stay. Whether rows were cut.
bool append_newer_rows(std::vector<ChatMessage>& page, const std::vector<ChatMessage>& rows) {
  // Taken once, before the loop grows the page. Both lists ascend by id, so back() is the newest
  // and the appended rows keep that order; for an empty page 0 lets every loaded row with a
  // positive id through.
  const std::uint64_t newest = page.empty() ? 0 : page.back().id;
  for (const ChatMessage& row : rows) {
    if (row.id > newest) page.push_back(row);
  }
  if (page.size() <= k_newest_page_rows) return false;
  // A page of ids 101 to 150 joined by loaded rows 151 to 210 has 110 rows; 101 to 110 go and the
  // page then begins at 111.
  page.erase(page.begin(), page.end() - static_cast<std::ptrdiff_t>(k_newest_page_rows));
  return true;
}

}  // namespace

std::optional<std::size_t> find_chat(const DirectChatsState& state, const protocol::DmKey& key) {
  // The map does not exist until index_chat first runs.
  if (!state.conversation_index) return std::nullopt;
  const auto found = state.conversation_index->find(key);
  if (found == state.conversation_index->end()) return std::nullopt;
  return found->second;
}

void index_chat(DirectChatsState& state, const protocol::DmKey& key, std::size_t chat) {
  // A holder of the old map (the chat wait) keeps seeing it unchanged.
  auto next = state.conversation_index ? std::make_shared<ConversationIndex>(*state.conversation_index)
                                       : std::make_shared<ConversationIndex>();
  (*next)[key] = chat;
  state.conversation_index = std::move(next);
}

// The same key whichever index the chat has in the list, so late answers and retry counters can be
// tied to the conversation; none when the two members make no valid key.
std::optional<protocol::DmKey> chat_key(const DirectChat& chat) {
  auto key = protocol::DmKey::create(chat.first_member, chat.second_member);
  if (!key) return std::nullopt;
  return *key;
}

void apply_summary_to_row(DirectChat& chat, const client_core::dm::ConversationSummary& summary, bool favourites,
                          const protocol::Uuid& own, const LocalClock& clock) {
  const std::int64_t position = summary.last_position.value();
  // An equal position stops here too, so a summary never overwrites what a history page or a live
  // message already wrote for that message.
  if (position <= chat.last_message_id) return;
  chat.last_message_id = position;
  const auto kind = favourites ? chat_rules::PreviewChat::Favourites : chat_rules::PreviewChat::Ordinary;
  // A deleted last message leaves the text empty, while position, media and time still move on to
  // it.
  if (summary.preview == k_deleted_preview) {
    chat.preview.text.clear();
  } else {
    chat_rules::write_message_preview_text(summary.preview, kind, chat.preview.text);
  }
  // A summary without media keeps the media already set for this position.
  if (summary.preview_media || chat.preview_media_position != position) {
    const client_core::dm::PreviewMedia media = summary.preview_media.value_or(client_core::dm::PreviewMedia{});
    chat.preview.has_image = media.image;
    chat.preview.has_file = media.file;
    chat.preview.is_voice = media.voice;
    chat.preview_media_position = position;
  }
  chat.last_activity_label = chat_rules::clock_time_label(clock, summary.updated_at_ms);
  // Sorting time never goes back, even when a summary carries an earlier time.
  chat.last_activity_ms = std::max(chat.last_activity_ms, summary.updated_at_ms);
  if (summary.last_author_id) chat.last_message_own = *summary.last_author_id == own;
}

// Both lists must ascend by id. The caller turns the result into list updates: Unchanged leaves
// the rows alone, Overlap swaps only their tail, Replaced discards them all.
NewestMerge merge_newest_page(std::vector<ChatMessage> page, std::optional<protocol::Position> next_before,
                              bool same_request, std::vector<ChatMessage>& rows) {
  NewestMerge merge;
  merge.older_cursor = next_before;
  // After a cut the service's cursor would skip the rows just dropped, so older loading restarts
  // from the first kept row.
  if (append_newer_rows(page, rows)) merge.older_cursor = position_of(page.front());
  // Compared after the newer rows were joined, so a message that arrived during the request does
  // not by itself count as a change.
  if (same_request && page == rows) {
    merge.kind = NewestMerge::Kind::Unchanged;
    return merge;
  }
  // The loaded rows must begin before the page and reach into it. Rows 80 to 120 with a page from
  // 100 qualify; rows ending at 90 do not, since keeping them could hide a gap between 90 and 100.
  if (!page.empty() && !rows.empty() && rows.front().id < page.front().id && rows.back().id >= page.front().id) {
    merge.kind = NewestMerge::Kind::Overlap;
    // Older rows stay in front of the page, so the chat's existing cursor still fits and the
    // page's own would ask for loaded rows again.
    merge.store_cursor = false;
    const auto first_replaced = std::lower_bound(rows.begin(), rows.end(), page.front().id,
                                                 [](const ChatMessage& row, std::uint64_t id) { return row.id < id; });
    // Counted before the erase changes rows. With rows 80 to 120 and page 100 to 150, first is 20,
    // replaced 21 and inserted 51.
    const auto first = static_cast<std::size_t>(first_replaced - rows.begin());
    const std::size_t replaced = rows.size() - first;
    const std::size_t inserted = page.size();
    rows.erase(first_replaced, rows.end());
    std::move(page.begin(), page.end(), std::back_inserter(rows));
    if (rows.size() > k_direct_row_limit) {
      // Cutting the front shifts every index, so first_replaced is not set and the caller resets
      // the whole list; the cursor must move to the new oldest row.
      rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(k_direct_row_limit));
      merge.store_cursor = true;
      merge.older_cursor = position_of(rows.front());
    } else {
      merge.first_replaced = first;
      merge.replaced = replaced;
      merge.inserted = inserted;
    }
    return merge;
  }
  merge.kind = NewestMerge::Kind::Replaced;
  rows = std::move(page);
  return merge;
}

std::vector<ChatMessage> page_rows(std::vector<client_core::dm::MailboxMessage> messages,
                                   std::optional<protocol::Position> floor, const protocol::Uuid& own,
                                   const std::string& own_name, const std::string& peer_name, const LocalClock& clock) {
  // The merges and their binary searches rely on ascending ids.
  std::sort(messages.begin(), messages.end(),
            [](const client_core::dm::MailboxMessage& a, const client_core::dm::MailboxMessage& b) {
              return a.position < b.position;
            });
  const chat_rules::RowNames names{own, own_name, peer_name};
  std::vector<ChatMessage> rows;
  rows.reserve(messages.size());
  for (client_core::dm::MailboxMessage& message : messages) {
    // The message at the floor itself is left out too.
    if (floor && message.position <= *floor) continue;
    if (message.message.content == k_deleted_preview) continue;
    rows.push_back(chat_rules::build_message_row(std::move(message), names, clock));
  }
  return rows;
}

// Decides the fate of the saved newest page in load_direct_history_task: true shows the saved
// copy, false deletes it. A 503 therefore keeps old messages on screen, while a 404 forgets them.
bool passing_history_failure(const client_core::ClientError& error) {
  using Kind = client_core::ClientError::Kind;
  if (error.kind() == Kind::Transport) return true;
  if (error.kind() != Kind::Status) return false;
  const std::uint16_t status = error.status_code();
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

void install_direct_chats_operations(ChatPreview& view) {
  // The operations table must exist before this call, as the pointer is dereferenced unchecked.
  DirectChatsOperations& operations = *view.direct_chats_operations;
  operations.clear_cached_history = &clear_cached_history;
  operations.forget_cached_message = &forget_cached_message;
  operations.load_direct_history = &load_direct_history;
  operations.set_contact_state = &set_contact_state;
  operations.publish_watch_interest = &publish_watch_interest;
  operations.run_upkeep_step = &run_upkeep_step;
  operations.refresh_peer_activities = &refresh_peer_activities;
  operations.ensure_chat_composer = &ensure_chat_composer;
  operations.render_history_status_row = &render_history_status_row;
  operations.stop_typing = &stop_typing;
  operations.clear_sent_composer_parts = &clear_sent_composer_parts;
  operations.queue_direct_message = &queue_direct_message;
  operations.refresh_chat_queue_state = &refresh_chat_queue_state;
  operations.refresh_direct_conversations = &refresh_direct_conversations;
  operations.send_next_direct_message = &send_next_direct_message;
  operations.start_batch_refresh = &start_batch_refresh;
  operations.set_peer_blocked = &set_peer_blocked;
}

}  // namespace veska::desktop::chat_preview::direct_chats
