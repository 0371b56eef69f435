// The reading targets of a conversation: the opening place or first unread
// message, the newest messages, the back place, the mark, the next unseen
// mention; on a server that keeps reading state most of them first fetch
// the thread's reading state and then load the history page around the
// target. Every fetch carries the reading entry's generation, so a later
// jump (or leaving the chat) makes an older answer fall through.

#include <chrono>
#include <utility>

#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/task.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/reading/reading_requests.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace reading {

runtime::Async<std::expected<std::vector<protocol::Position>, client_core::ClientError>> find_unseen_mentions(
    client_core::ApiClient api, client_core::session::Session session,
    client_core::message_actions::ForwardThread thread, protocol::Position read_through,
    std::set<protocol::Position> seen_mentions) {
  std::vector<protocol::Position> kept;
  std::optional<protocol::Position> before;
  client_core::message_actions::SearchFilter filter;
  filter.kind = client_core::message_actions::SearchKind::Mention;
  for (std::size_t page = 0; page < k_mention_search_pages; ++page) {
    auto answer = co_await client_core::message_actions::search_messages(api, session, thread, std::string(), before,
                                                                         std::nullopt, std::nullopt, filter);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    for (const auto& hit : answer->messages) {
      // Hits come newest first: the rest lie at or below the read position.
      if (hit.position <= read_through) co_return kept;
      if (seen_mentions.contains(hit.position)) continue;
      kept.push_back(hit.position);
      if (kept.size() == 2) co_return kept;
    }
    if (!answer->next_before) co_return kept;
    // A cursor that does not move would page for ever.
    if (before && *answer->next_before >= *before) break;
    before = answer->next_before;
  }
  co_return std::unexpected(client_core::ClientError::origin());
}

}  // namespace reading

namespace {

using client_core::ClientError;
using client_core::message_actions::ReadingState;
using protocol::Position;
using reading::ReadingFetch;

constexpr quirn::Duration k_open_repaint_delay = std::chrono::milliseconds(150);

bool step_runs(const ReadingEntry& entry) { return entry.phase >= 1 && entry.phase <= 3; }

bool target_session_ended(const ClientError& error) {
  return error.kind() == ClientError::Kind::InvalidSavedSession ||
         (error.kind() == ClientError::Kind::Status && error.status_code() == 401);
}

std::optional<Position> position_of(std::uint64_t id) {
  auto position = Position::create(static_cast<std::int64_t>(id));
  if (!position) return std::nullopt;
  return *position;
}

/// 150 ms after a chat opened, one repaint when it is still selected and
/// its reading step has run long enough to show.
}  // namespace

void reading::jump_in_history(ChatPreview& view, std::size_t chat, std::uint8_t target, ViewContext& cx) {
  jump_in_history(view, chat, target, 0, cx);
}

void reading::jump_in_history(ChatPreview& root_view, std::size_t chat, std::uint8_t target, std::uint64_t parameter,
                              ViewContext& cx) {
  if (chat >= root_view.chats.size()) return;
  ChatEntry& chat_entry = root_view.chats[chat];
  quirn::ListState& list = chat_entry.message_list;
  const quirn::Instant now = cx.app().foreground_executor().now();
  auto found = root_view.reading.find(chat);
  if (target == reading::k_jump_latest) {
    if (found != root_view.reading.end() &&
        (step_runs(found->second) || !std::holds_alternative<ScrollMotion::Idle>(found->second.scroll_motion.step))) {
      return;
    }
    const bool animate = root_view.animations_allowed(cx.app());
    const bool loading_newer = found != root_view.reading.end() && found->second.loading_newer;
    if (!latest_not_loaded(root_view, chat) && !loading_newer) {
      if (animate && list.logical_scroll_top().item_ix != list.item_count() && !list.shows_end()) {
        const float distance = list.viewport_bounds().size.height;
        ReadingEntry& entry = root_view.reading[chat];
        if (distance > 0) {
          entry.scroll_motion.step = ScrollMotion::Running{now, distance};
        } else {
          entry.scroll_motion = ScrollMotion{};
        }
      }
      list.set_logical_scroll_top({list.item_count(), 0});
      cx.notify();
      return;
    }
    ReadingEntry& entry = root_view.reading[chat];
    ++entry.generation;
    entry.fetch_in_flight = false;
    entry.scroll_request.kind = 0;
    entry.scroll_to_latest = true;
    entry.loading_newer = false;
    entry.scroll_motion.step = ScrollMotion::Pending{animate};
    request_reading_page(root_view, chat, std::nullopt, cx);
    return;
  }
  if (found != root_view.reading.end() && found->second.scroll_motion.running())
    found->second.scroll_motion = ScrollMotion{};

  if (target == reading::k_jump_reaction) {
    // The next unread reaction of the chat's thread, as the inbox gives it.
    if (root_view.message_tools) {
      if (const auto key = pins::chat_thread_key(root_view, chat)) {
        const auto thread = root_view.message_tools->reaction_threads.find(*key);
        if (thread != root_view.message_tools->reaction_threads.end())
          pins::open_reaction_target(root_view, chat, thread->second.next, cx);
      }
    }
    cx.notify();
    return;
  }
  if (target == reading::k_jump_mention) {
    auto context = message_tools::server::chat_server_context(root_view, chat);
    if (!context || found == root_view.reading.end()) return;
    ReadingEntry& entry = found->second;
    if (entry.fetch_in_flight || entry.loading_newer || entry.awaited_mention || !entry.state) return;
    const ReadingState& state = *entry.state;
    if (!state.next_mention && !state.latest_mention) return;
    auto thread = forward_thread_of(context->target);
    if (!thread) return;
    entry.fetch_in_flight = true;
    ++entry.generation;
    reading::MentionSearch search{.request = {.epoch = root_view.online->session_epoch,
                                              .chat = chat,
                                              .account = context->session->account_key(),
                                              .target = context->target,
                                              .generation = entry.generation},
                                  .reference = state.latest_mention ? state.latest_mention : state.next_mention};
    spawn_background(root_view, cx,
                     reading::find_unseen_mentions(std::move(context->http), *context->session, std::move(*thread),
                                                   state.read_through, entry.seen_mentions),
                     [search = std::move(search)](
                         ChatPreview& view, std::expected<std::vector<Position>, ClientError> result,
                         ViewContext& vcx) { apply_unseen_mentions(view, search, std::move(result), vcx); });
    return;
  }

  const auto context = message_tools::server::chat_server_context(root_view, chat);
  // Only a reading fetch makes the opening a reading step: on a server
  // without reading state the newest page opens the chat as any page does.
  if (target == reading::k_jump_open && context &&
      message_tools::server::chat_server_supports_reading_state(root_view, chat)) {
    ReadingEntry& entry = root_view.reading[chat];
    entry.phase = 1;
    entry.opened_at = now;
    entry.scroll_request.kind = 0;
    entry.scroll_to_latest = false;
    message_list::start_reading_settle_timer(root_view, chat, cx);
  } else if (target != reading::k_jump_open) {
    if (found != root_view.reading.end() && step_runs(found->second)) return;
  }
  if (!message_tools::server::chat_server_supports_reading_state(root_view, chat) || !context) {
    // The reading place is used up by going back, with or without a server.
    if (target == reading::k_jump_back) {
      if (auto back = root_view.reading.find(chat); back != root_view.reading.end()) back->second.back_place.reset();
    }
    request_reading_page(root_view, chat, std::nullopt, cx);
    return;
  }
  std::optional<Position> newest_loaded;
  if (!chat_entry.messages.empty()) newest_loaded = position_of(chat_entry.messages.back().id);
  ReadingEntry& entry = root_view.reading[chat];
  ReadingFetch fetch;
  fetch.target = target;
  switch (target) {
    case reading::k_jump_open:
      if (entry.saved_place.anchored) {
        fetch.place = entry.saved_place.position;
        fetch.place_offset = entry.saved_place.offset_px;
        fetch.from = entry.saved_place.position;
      }
      break;
    case reading::k_jump_newer_window:
      if (!chat_entry.messages.empty()) {
        const std::size_t index = parameter == 0 ? 0 : static_cast<std::size_t>(parameter - 1);
        if (index < chat_entry.messages.size()) fetch.place = position_of(chat_entry.messages[index].id);
      }
      fetch.from = newest_loaded;
      break;
    case reading::k_jump_back: {
      const std::optional<ListPlace> back = std::exchange(entry.back_place, std::nullopt);
      if (!back || !back->anchored || back->position.value() < 0) {
        ++entry.generation;
        entry.fetch_in_flight = false;
        entry.scroll_request.kind = 0;
        entry.scroll_to_latest = true;
        entry.loading_newer = false;
        request_reading_page(root_view, chat, std::nullopt, cx);
        return;
      }
      fetch.place = back->position;
      fetch.place_offset = back->offset_px;
      fetch.from = back->position;
      break;
    }
    case reading::k_jump_mark:
      if (entry.state && entry.state->marked) fetch.from = entry.state->marked;
      break;
    default:
      break;
  }
  auto thread = forward_thread_of(context->target);
  if (!thread) return;
  ++entry.generation;
  entry.fetch_in_flight = true;
  entry.loading_newer = target == reading::k_jump_newer_window;
  fetch.request = {.epoch = root_view.online->session_epoch,
                   .chat = chat,
                   .account = context->session->account_key(),
                   .target = context->target,
                   .generation = entry.generation};
  const std::optional<Position> from = fetch.from;
  spawn_background(
      root_view, cx,
      client_core::message_actions::fetch_reading_state(context->http, *context->session, std::move(*thread), from),
      [fetch = std::move(fetch)](ChatPreview& view, std::expected<ReadingState, ClientError> result, ViewContext& vcx) {
        apply_reading_jump(view, fetch, std::move(result), vcx);
      });
}

void reading::apply_reading_jump(ChatPreview& view, ReadingFetch fetch, std::expected<ReadingState, ClientError> result,
                                 ViewContext& cx) {
  const reading::ReadingRequest& request = fetch.request;
  if (!view.online || view.online->session_epoch != request.epoch) return;
  if (!result && target_session_ended(result.error())) {
    online::return_to_sign_in(view, cx, std::string(k_connection_lost_text));
    return;
  }
  if (view.selected_chat != request.chat ||
      !message_tools::server::chat_context_unchanged(view, request.chat, request.account, request.target))
    return;
  const auto found = view.reading.find(request.chat);
  if (found == view.reading.end() || found->second.generation != request.generation) return;
  ReadingEntry& entry = found->second;
  entry.fetch_in_flight = false;
  if (!result) {
    entry.loading_newer = false;
    if (fetch.target == reading::k_jump_open) request_reading_page(view, request.chat, std::nullopt, cx);
    cx.notify();
    return;
  }
  const ReadingState& state = *result;
  if (fetch.place) {
    entry.scroll_request = ScrollRequest{.kind = 1, .position = *fetch.place, .offset_px = fetch.place_offset};
  } else if (fetch.from) {
    entry.scroll_request = ScrollRequest{.kind = 1, .position = *fetch.from, .offset_px = 0};
  } else if (state.first_unread) {
    entry.scroll_request = ScrollRequest{.kind = 1, .position = *state.first_unread, .offset_px = 0};
  } else {
    entry.scroll_request = ScrollRequest{};
  }
  entry.scroll_to_latest = fetch.target == reading::k_jump_open && !fetch.from && !state.first_unread;
  entry.clear_mark_when_seen = fetch.target == reading::k_jump_mark;
  if (fetch.target == reading::k_jump_open || fetch.target == reading::k_jump_first_unread) {
    entry.unread_divider = state.first_unread;
  }
  const std::optional<Position> before = state.window_before;
  apply_reading_state(view, request.chat, std::move(*result));
  request_reading_page(view, request.chat, before, cx);
  cx.notify();
}

void reading::apply_unseen_mentions(ChatPreview& view, reading::MentionSearch search,
                                    std::expected<std::vector<Position>, ClientError> result, ViewContext& cx) {
  const reading::ReadingRequest& request = search.request;
  if (!view.online || view.online->session_epoch != request.epoch) return;
  if (!result && target_session_ended(result.error())) {
    online::return_to_sign_in(view, cx, std::string(k_connection_lost_text));
    return;
  }
  if (view.selected_chat != request.chat ||
      !message_tools::server::chat_context_unchanged(view, request.chat, request.account, request.target))
    return;
  const auto found = view.reading.find(request.chat);
  if (found == view.reading.end() || found->second.generation != request.generation) return;
  ReadingEntry& entry = found->second;
  entry.fetch_in_flight = false;
  if (!result) return;
  if (result->empty()) {
    entry.mention_progress = search.reference;
  } else {
    // With one mention left the button goes once it is shown; with two it stays.
    entry.awaited_mention = AwaitedMention{.position = result->front(),
                                           .progress_when_shown = result->size() == 1 ? search.reference : std::nullopt};
    message_list::jump_to_message(view, request.chat, static_cast<std::uint64_t>(result->front().value()), cx);
  }
  cx.notify();
}

void reading::on_history_scrolled(ChatPreview& view, std::size_t chat, std::optional<std::size_t> item,
                                  ViewContext& cx) {
  if (view.selected_chat != chat) return;
  const auto found = view.reading.find(chat);
  if (found != view.reading.end() && found->second.scroll_motion.running()) {
    // Scrolling by hand stops an animated move.
    found->second.scroll_motion = ScrollMotion{};
    cx.notify();
  }
  if (!item || found == view.reading.end() || !message_tools::server::chat_server_supports_reading_state(view, chat))
    return;
  const ReadingEntry& entry = found->second;
  if (chat >= view.chats.size()) return;
  const ChatEntry& chat_entry = view.chats[chat];
  // A direct chat's window stops short of the newest messages also when a
  // reading jump loaded the page around its target.
  bool detached = chat_entry.direct && latest_not_loaded(view, chat);
  if (const auto& link = chat_entry.room; link && link->community < view.communities.size() &&
                                          link->room < view.communities[link->community].rooms.size()) {
    const RoomEntry& room = view.communities[link->community].rooms[link->room];
    detached = room.history && room.history->detached_flag;
  }
  if (!detached || entry.fetch_in_flight || entry.loading_newer || step_runs(entry)) return;
  // Only its end, once in view, continues into the newer window.
  if (!chat_entry.message_list.shows_end()) return;
  // The end of a detached window was reached: the newer window follows.
  jump_in_history(view, chat, reading::k_jump_newer_window, *item, cx);
}

}  // namespace veska::desktop::chat_preview
