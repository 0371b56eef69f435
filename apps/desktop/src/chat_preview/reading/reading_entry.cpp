// A chat's reading entry and list places: the place a chat's list keeps
// when the user leaves it, the list put back when a history page arrives,
// the server's reading state stored, the history step of a reading jump and
// the 3 s highlight of a jump's target.

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_refreshes.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The list holds the header item, then loaded message i as item i + 1.
constexpr std::size_t k_header_items = 1;

/// How long a jump's target stays highlighted after its page arrived.
constexpr quirn::Duration k_reading_highlight_time = std::chrono::seconds(3);

/// The place chat `entry`'s list shows: the first shown message and the
/// pixels of its row above the viewport; not anchored at the newest end.
ListPlace current_place(const ChatEntry& entry) {
  const quirn::ListState& list = entry.message_list;
  const quirn::ListOffset top = list.logical_scroll_top();
  if (top.item_ix >= list.item_count() || list.shows_end()) return {};
  // The header item counts as the first message.
  const std::size_t row = top.item_ix < k_header_items ? 0 : top.item_ix - k_header_items;
  if (row >= entry.messages.size()) return {};
  auto position = protocol::Position::create(static_cast<std::int64_t>(entry.messages[row].id));
  if (!position) return {};
  return ListPlace{.anchored = true,
                   .position = *position,
                   .offset_px = top.item_ix >= k_header_items ? top.offset_in_item : 0.0F};
}

/// The loaded message at or after `position` (the last one when none is),
/// and whether its position is exactly `position`. Messages are sorted.
std::pair<std::size_t, bool> message_at_or_after(const std::vector<ChatMessage>& messages,
                                                 protocol::Position position) {
  const auto wanted = static_cast<std::uint64_t>(position.value());
  const auto found = std::lower_bound(messages.begin(), messages.end(), wanted,
                                      [](const ChatMessage& row, std::uint64_t id) { return row.id < id; });
  const std::size_t index = std::min(static_cast<std::size_t>(found - messages.begin()), messages.size() - 1);
  return {index, messages[index].id == wanted};
}

bool message_loaded(const std::vector<ChatMessage>& messages, protocol::Position position) {
  if (messages.empty()) return false;
  return message_at_or_after(messages, position).second;
}

/// Ends a reading step's pending moves (no details refresh follows).
void end_reading_step(ReadingEntry& entry) {
  entry.loading_newer = false;
  if (entry.phase == 0) return;
  entry.phase = 0;
  entry.opened_at.reset();
  entry.scroll_request.kind = 0;
  entry.scroll_to_latest = false;
}

/// Waits until `until` on the interface's clock (however late the task
/// starts), then ends the highlight of chat `chat` that runs until then (a
/// later jump moved it on: nothing happens).
quirn::Task<void> end_reading_highlight_at(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                           std::size_t chat, quirn::Instant until) {
  const quirn::Instant now = app.foreground().now();
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto pause = app.foreground().timer(until > now ? until - now : quirn::Duration::zero());
  co_await pause;
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [chat, until](ChatPreview& preview, ViewContext& cx) {
    reading::finish_highlight(preview, chat, until, cx);
  });
}

/// A room's badge and read position follow the server's reading state of
/// its thread: the read position only ever rises, the count is the server's.
void follow_room_reading(ChatPreview& view, const RoomLink& link,
                         const client_core::message_actions::ReadingState& state) {
  if (link.community >= view.communities.size() || link.room >= view.communities[link.community].rooms.size()) return;
  RoomEntry& room = view.communities[link.community].rooms[link.room];
  if (!room.history) return;
  room.read_through = std::max(room.read_through, state.read_through);
  constexpr auto k_largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  room.unread = static_cast<std::int64_t>(std::min<std::uint64_t>(state.unread_count, k_largest));
}

/// Leaving a room's chat: its history requests in flight become stale and
/// its window flags go; the loaded rows stay for the next visit.
void unload_room_window(ChatPreview& view, const RoomLink& link) {
  if (link.community >= view.communities.size() || link.room >= view.communities[link.community].rooms.size()) return;
  RoomEntry& room = view.communities[link.community].rooms[link.room];
  if (!room.history) return;
  RoomHistory& history = *room.history;
  ++history.page_generation;
  ++history.refresh_generation;
  history.older_page_in_flight = false;
  history.older_page_flag = false;
  history.detached_flag = false;
}

}  // namespace

void reading::save_reading_place(ChatPreview& view, std::size_t next_chat) {
  if (!view.selected_chat || *view.selected_chat == next_chat) return;
  const std::size_t chat = *view.selected_chat;
  if (chat >= view.chats.size()) return;
  ChatEntry& entry = view.chats[chat];
  const auto found = view.reading.find(chat);
  const bool saving = message_tools::server::chat_server_supports_reading_state(view, chat) ||
                      (found != view.reading.end() && found->second.phase != 0);
  if (saving) {
    const ListPlace place = current_place(entry);
    ReadingEntry& state = view.reading[chat];
    if (state.phase == 0 && !entry.messages.empty()) state.saved_place = place;
    state.scroll_request.kind = 0;
    state.highlight_until = HighlightTimer{};
    state.back_place.reset();
    ++state.generation;
    state.fetch_in_flight = false;
    state.awaited_mention.reset();
    state.scroll_to_latest = false;
    state.loading_newer = false;
    state.scroll_motion = ScrollMotion{};
    state.phase = 0;
    state.opened_at.reset();
  }
  // The chat's view state goes: its next visit loads its pages again.
  if (entry.direct) {
    DirectChat& direct = *entry.direct;
    ++direct.history_generation;
    ++direct.older_generation;
    direct.detached = false;
    direct.history_cursor.reset();
    direct.latest_loading = false;
    direct.older_loading = false;
    direct.latest_due = false;
    direct.older_failed = false;
    entry.history_at_newest = true;
    entry.messages.clear();
    entry.message_list.reset(k_header_items);
    entry.message_list.remeasure();
  } else if (entry.room) {
    unload_room_window(view, *entry.room);
  }
}

void reading::restore_scroll_position(ChatPreview& view, std::size_t chat, ScrollRequest& request, ViewContext& cx) {
  const auto found = view.reading.find(chat);
  if (found == view.reading.end()) return;
  VESKA_VERIFY(chat < view.chats.size());
  ReadingEntry& state = found->second;
  ChatEntry& entry = view.chats[chat];
  quirn::ListState& list = entry.message_list;
  const ScrollRequest taken = std::exchange(state.scroll_request, ScrollRequest{});
  if (std::exchange(state.scroll_to_latest, false)) {
    list.set_logical_scroll_top({list.item_count(), 0});
    if (const auto* pending = std::get_if<ScrollMotion::Pending>(&state.scroll_motion.step)) {
      const float height = list.viewport_bounds().size.height;
      if (pending->animate && height > 0) {
        state.scroll_motion.step = ScrollMotion::Running{cx.app().foreground_executor().now(), height};
      } else {
        state.scroll_motion = ScrollMotion{};
      }
    }
    return;
  }
  const bool from_entry = taken.kind == 1;
  if (from_entry) {
    request = taken;
  } else if (request.kind != 1) {
    return;
  }
  if (entry.messages.empty()) return;
  const auto [index, exact] = message_at_or_after(entry.messages, request.position);
  float offset = request.offset_px;
  if (!exact) {
    if (!from_entry) return;
    offset = 0;
  }
  const std::size_t item = index + k_header_items;
  if (item >= list.item_count()) {
    list.set_logical_scroll_top({list.item_count(), 0});
  } else {
    list.set_logical_scroll_top({item, offset});
  }
}

void reading::apply_reading_state(ChatPreview& view, std::size_t chat,
                                  client_core::message_actions::ReadingState state) {
  ReadingEntry& entry = view.reading[chat];
  // An older answer never replaces a newer one.
  if (entry.state && entry.state->read_through > state.read_through) return;
  if (!entry.unread_divider) entry.unread_divider = state.first_unread;
  std::erase_if(entry.seen_mentions, [&](protocol::Position seen) { return seen <= state.read_through; });
  if (chat < view.chats.size()) {
    const ChatEntry& chat_entry = view.chats[chat];
    if (chat_entry.direct) {
      view.chats[chat].direct->unread_count = state.unread_count;
    } else if (chat_entry.room) {
      follow_room_reading(view, *chat_entry.room, state);
    }
  }
  entry.state = std::move(state);
}

void reading::note_arrived_message(ChatPreview& view, std::size_t chat, protocol::Position position) {
  const auto found = view.reading.find(chat);
  if (found == view.reading.end() || !found->second.state) return;
  client_core::message_actions::ReadingState& state = *found->second.state;
  // A state with an unread message already reads on from that one; one that
  // counted everything read would otherwise read nothing of what arrived
  // since, until the next state fetch that nothing else asks for.
  if (state.first_unread || position <= state.read_through) return;
  state.first_unread = position;
}

void reading::request_reading_page(ChatPreview& view, std::size_t chat, std::optional<protocol::Position> before,
                                   ViewContext& cx) {
  if (auto found = view.reading.find(chat); found != view.reading.end() && step_running(found->second)) {
    ReadingEntry& entry = found->second;
    // An answer still on its way is then ignored.
    if (std::exchange(entry.fetch_in_flight, false)) ++entry.generation;
    entry.phase = 2;
  }
  if (chat < view.chats.size() && view.chats[chat].room) {
    run_operation(view.communities_operations->reload_room_history, view, view.chats[chat].room->community,
                  view.chats[chat].room->room, before, cx);
    return;
  }
  if (chat >= view.chats.size() || !view.chats[chat].direct) return;
  if (!before && !message_tools::server::chat_server_supports_reading_state(view, chat))
    view.chats[chat].direct->unread_count = 0;
  if (!view.online || view.online->session == nullptr) return;
  run_operation(view.direct_chats_operations->load_direct_history, view, chat, before, cx);
}

void reading::arm_reading_timer(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  const auto found = root_view.reading.find(chat);
  ReadingEntry* entry = found == root_view.reading.end() ? nullptr : &found->second;
  if (entry != nullptr && std::holds_alternative<HighlightTimer::Pending>(entry->highlight_until.step)) {
    const quirn::Instant until = cx.app().foreground_executor().now() + k_reading_highlight_time;
    entry->highlight_until.step = HighlightTimer::Until{until};
    cx.spawn([chat, until](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
        return end_reading_highlight_at(std::move(view), std::move(app), chat, until);
      }).detach();
  }
  const std::vector<ChatMessage>* messages = chat < root_view.chats.size() ? &root_view.chats[chat].messages : nullptr;
  if (entry != nullptr && entry->awaited_mention &&
      (messages == nullptr || !message_loaded(*messages, entry->awaited_mention->position))) {
    entry->awaited_mention.reset();
  }
  if (entry != nullptr && step_running(*entry)) {
    if (message_tools::server::chat_server_supports_batch_details(root_view, chat) && messages != nullptr &&
        !messages->empty()) {
      entry->phase = 3;
      message_tools::server::restart_message_details(root_view, chat, cx);
    } else {
      end_reading_step(*entry);
    }
    return;
  }
  if (entry != nullptr) end_reading_step(*entry);
  message_tools::server::refresh_message_details(root_view, chat, cx);
}

void reading::finish_highlight(ChatPreview& view, std::size_t chat, quirn::Instant until, ViewContext& cx) {
  const auto found = view.reading.find(chat);
  if (found == view.reading.end()) return;
  const auto* running = std::get_if<HighlightTimer::Until>(&found->second.highlight_until.step);
  if (running == nullptr || running->instant != until) return;
  found->second.highlight_until = HighlightTimer{};
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
