// What the user sees decides what is read: the message list's report of the
// rows shown turns into the thread's read-through position, the clearing of
// a mark that was jumped to, the recording of a mention shown and the report
// of a highlighted reaction seen; and the reading-state requests' results,
// each dropped once its session, chat or reading generation moved on.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/reading/reading_requests.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::message_actions::ReadingState;
using protocol::Position;
using reading::ReadingRequest;
using ReadingAnswer = std::expected<ReadingState, ClientError>;

constexpr quirn::Duration k_refresh_interval_attended = std::chrono::seconds(5);
constexpr quirn::Duration k_refresh_interval_away = std::chrono::seconds(15);
/// Read-through positions of one chat go out at most once a second, the
/// newest of that second winning: scrolling through a long history reads it
/// with a handful of requests, not one per wheel notch.
constexpr quirn::Duration k_read_interval = std::chrono::seconds(1);

/// Whether an answer ends the session: the sign-in screen follows.
bool session_ended(const ClientError& error) {
  return error.kind() == ClientError::Kind::InvalidSavedSession ||
         (error.kind() == ClientError::Kind::Status && error.status_code() == 401);
}

/// The common first steps of every reading answer; false: dropped.
bool answer_current(ChatPreview& view, const ReadingRequest& request, const ReadingAnswer& result, ViewContext& cx) {
  if (!view.online || view.online->runtime == nullptr || view.online->session_epoch != request.epoch) return false;
  if (!result && session_ended(result.error())) {
    online::return_to_sign_in(view, cx, std::string(k_connection_lost_text));
    return false;
  }
  return message_tools::server::chat_context_unchanged(view, request.chat, request.account, request.target);
}

/// The next request number; the interface threads of several apps (tests)
/// may ask at once.
std::uint64_t next_request_token() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

/// Clears the in-flight flag `flag` of chat `chat` when the request `token`
/// still owns it. Runs first on every ending path of the request, the
/// dropped ones too: a chat whose answer was dropped (its community hidden
/// and shown meanwhile, its session moved on) would never send again.
void end_request(ChatPreview& view, std::size_t chat, std::uint64_t token, bool ReadingEntry::*flag,
                 std::uint64_t ReadingEntry::*owner) {
  const auto found = view.reading.find(chat);
  if (found == view.reading.end() || found->second.*owner != token) return;
  found->second.*flag = false;
  found->second.*owner = 0;
}

/// The request record of chat `chat` for its server `context`.
ReadingRequest request_for(const ChatPreview& view, std::size_t chat, const ChatServerContext& context,
                           std::uint64_t generation) {
  return ReadingRequest{.epoch = view.online->session_epoch,
                        .chat = chat,
                        .account = context.session->account_key(),
                        .target = context.target,
                        .generation = generation};
}

/// PUT of the read position, then (on success) the fresh reading state.
runtime::Async<ReadingAnswer> read_through_task(client_core::ApiClient api, client_core::session::Session session,
                                                client_core::message_actions::ForwardThread thread, Position position) {
  auto marked = co_await client_core::message_actions::mark_read(api, session, thread, position);
  if (!marked) co_return std::unexpected(std::move(marked).error());
  co_return co_await client_core::message_actions::fetch_reading_state(std::move(api), std::move(session),
                                                                         std::move(thread), std::nullopt);
}

void apply_reading_refresh(ChatPreview& view, const ReadingRequest& request, ReadingAnswer result, ViewContext& cx) {
  if (!answer_current(view, request, result, cx)) return;
  const auto found = view.reading.find(request.chat);
  if (found == view.reading.end() || found->second.read_request_in_flight ||
      found->second.generation != request.generation) {
    return;
  }
  if (!result) {
    // Fetched again on the area's retry schedule; nothing is shown.
    online::area_refresh_failed(view, cx, SyncArea::ReadingState, retry_key_of(request.target), result.error());
    return;
  }
  online::area_refreshed(view, SyncArea::ReadingState);
  reading::apply_reading_state(view, request.chat, std::move(*result));
  cx.notify();
}

void flush_read_through(ChatPreview& view, std::size_t chat, ViewContext& cx);

quirn::Task<void> flush_read_through_at(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, std::size_t chat,
                                        quirn::Instant at) {
  const quirn::Instant now = app.foreground().now();
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto pause = app.foreground().timer(at > now ? at - now : quirn::Duration::zero());
  co_await pause;
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [chat](ChatPreview& preview, ViewContext& cx) {
    const auto found = preview.reading.find(chat);
    if (found == preview.reading.end()) return;
    found->second.read_through_flush_armed = false;
    flush_read_through(preview, chat, cx);
  });
}

/// Sends the chat's newest read-through position unless a request of the
/// chat runs (its answer sends it) or the last one went out less than a
/// second ago (a task sends it then).
void flush_read_through(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  const auto found = view.reading.find(chat);
  if (found == view.reading.end()) return;
  ReadingEntry& entry = found->second;
  if (!entry.read_through_unsent || !entry.read_through_seen || entry.read_request_in_flight ||
      entry.read_through_flush_armed) {
    return;
  }
  if (entry.state && *entry.read_through_seen <= entry.state->read_through) {
    entry.read_through_unsent = false;
    return;
  }
  const quirn::Instant now = cx.app().foreground_executor().now();
  if (entry.read_through_not_before && now < *entry.read_through_not_before) {
    entry.read_through_flush_armed = true;
    cx.spawn([chat, at = *entry.read_through_not_before](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) {
        return flush_read_through_at(std::move(weak), std::move(app), chat, at);
      }).detach();
    return;
  }
  entry.read_through_unsent = false;
  entry.read_through_not_before = now + k_read_interval;
  reading::mark_read_through(view, chat, *entry.read_through_seen, cx);
}

void apply_read_through(ChatPreview& view, const ReadingRequest& request, ReadingAnswer result, ViewContext& cx) {
  end_request(view, request.chat, request.token, &ReadingEntry::read_request_in_flight,
              &ReadingEntry::read_request_token);
  if (!answer_current(view, request, result, cx)) return;
  const auto found = view.reading.find(request.chat);
  if (found == view.reading.end()) return;
  ReadingEntry& entry = found->second;
  if (!result) {
    // Sent again with the next report of shown rows, not on its own.
    entry.read_through_unsent = entry.read_through_seen.has_value();
    return;
  }
  reading::apply_reading_state(view, request.chat, std::move(*result));
  cx.notify();
  // What was seen while this request ran goes out next.
  flush_read_through(view, request.chat, cx);
}

void apply_reading_mark(ChatPreview& view, const ReadingRequest& request, ReadingAnswer result, ViewContext& cx) {
  end_request(view, request.chat, request.token, &ReadingEntry::mark_request_in_flight,
              &ReadingEntry::mark_request_token);
  if (!answer_current(view, request, result, cx)) return;
  if (!view.reading.contains(request.chat)) return;
  if (!result) return;
  reading::apply_reading_state(view, request.chat, std::move(*result));
  cx.notify();
}

/// The loaded message run that starts at `first_unread` and stays shown:
/// the last shown position of it; none when the first one is not shown.
std::optional<Position> read_through_of(const std::vector<ChatMessage>& messages, Position first_unread,
                                        const std::set<std::uint64_t>& seen) {
  const auto wanted = static_cast<std::uint64_t>(first_unread.value());
  auto at = std::lower_bound(messages.begin(), messages.end(), wanted,
                             [](const ChatMessage& row, std::uint64_t id) { return row.id < id; });
  if (at == messages.end() || at->id != wanted) return std::nullopt;
  std::optional<std::uint64_t> last;
  for (; at != messages.end() && seen.contains(at->id); ++at) last = at->id;
  if (!last) return std::nullopt;
  auto position = Position::create(static_cast<std::int64_t>(*last));
  if (!position) return std::nullopt;
  return *position;
}

}  // namespace

reading::SessionMarker reading::session_marker(const ChatPreview& view) {
  if (!view.online) return {};
  return reading::SessionMarker{.online = true, .epoch = view.online->session_epoch};
}

bool reading::seen_rows_wanted(const ChatPreview& view, std::size_t chat) {
  if (view.message_tools && view.message_tools->reaction_highlight &&
      view.message_tools->reaction_highlight->first == chat) {
    return true;
  }
  if (!message_tools::server::chat_server_supports_reading_state(view, chat)) return false;
  const auto found = view.reading.find(chat);
  if (found == view.reading.end() || !found->second.state) return false;
  return !step_running(found->second) && std::holds_alternative<ScrollMotion::Idle>(found->second.scroll_motion.step);
}

void reading::on_messages_shown(ChatPreview& view, std::size_t chat, std::set<std::uint64_t> seen,
                                reading::SessionMarker marker, ViewContext& cx) {
  if (marker != session_marker(view) || view.selected_chat != chat || chat >= view.chats.size()) return;
  if (auto found = view.reading.find(chat); found != view.reading.end()) {
    const ReadingEntry& entry = found->second;
    if (step_running(entry) || !std::holds_alternative<ScrollMotion::Idle>(entry.scroll_motion.step)) return;
  }
  // Nothing counts as read while something covers the conversation.
  if (ask_operation(view.settings_operations->settings_shown, false, view) || !view.profile_stack.cards.empty()) return;
  if (view.message_tools) {
    const MessageTools& tools = *view.message_tools;
    if (view.library_count_key || tools.scheduled_queue_open_for(chat)) return;
    if (tools.chat_popup && tools.chat_popup->kind == ChatPopupKind::ChatActions) return;
    if (const auto state = tools.composer_states.find(chat);
        state != tools.composer_states.end() && state->second.edit_state) {
      return;
    }
  }
  const auto& room = view.chats[chat].room;
  if (room ? view.selected_community != room->community : view.selected_community.has_value()) return;

  acknowledge_seen_reactions(view, chat, seen, cx);

  const auto found = view.reading.find(chat);
  if (found == view.reading.end() || !found->second.state) return;
  ReadingEntry& entry = found->second;
  const ReadingState& state = *entry.state;
  if (entry.awaited_mention && seen.contains(static_cast<std::uint64_t>(entry.awaited_mention->position.value()))) {
    const AwaitedMention shown = *std::exchange(entry.awaited_mention, std::nullopt);
    entry.seen_mentions.insert(shown.position);
    entry.mention_progress = shown.progress_when_shown;
    cx.notify();
  }
  std::optional<Position> clear_mark;
  if (entry.clear_mark_when_seen && !entry.mark_request_in_flight && state.marked &&
      seen.contains(static_cast<std::uint64_t>(state.marked->value()))) {
    clear_mark = state.marked;
  }
  std::optional<Position> read_through;
  if (!entry.fetch_in_flight && state.first_unread) {
    // What this device read already counts even before the server's state
    // says so: the run starts at the loaded message after it.
    std::optional<Position> start = state.first_unread;
    const std::vector<ChatMessage>& messages = view.chats[chat].messages;
    if (entry.read_through_seen && *entry.read_through_seen >= *start) {
      const auto after = std::upper_bound(
          messages.begin(), messages.end(), static_cast<std::uint64_t>(entry.read_through_seen->value()),
          [](std::uint64_t id, const ChatMessage& row) { return id < row.id; });
      start.reset();
      if (after != messages.end()) start = Position::create(static_cast<std::int64_t>(after->id)).value_or(*state.first_unread);
    }
    if (start) read_through = read_through_of(messages, *start, seen);
  }
  if (clear_mark) {
    entry.clear_mark_when_seen = false;
    set_reading_mark(view, chat, std::nullopt, clear_mark, cx);
  }
  if (!read_through) return;
  // One read request in flight per chat, the newest position winning.
  if (!entry.read_through_seen || *entry.read_through_seen < *read_through) {
    entry.read_through_seen = read_through;
    entry.read_through_unsent = true;
  }
  flush_read_through(view, chat, cx);
}

void reading::mark_read_through(ChatPreview& root_view, std::size_t chat, Position position, ViewContext& cx) {
  auto context = message_tools::server::chat_server_context(root_view, chat);
  if (!context) return;
  auto thread = forward_thread_of(context->target);
  if (!thread) return;
  const auto found = root_view.reading.find(chat);
  VESKA_VERIFY(found != root_view.reading.end());
  found->second.read_request_in_flight = true;
  ReadingRequest request = request_for(root_view, chat, *context, found->second.generation);
  request.token = next_request_token();
  found->second.read_request_token = request.token;
  spawn_background(root_view, cx,
                   read_through_task(std::move(context->http), *context->session, std::move(*thread), position),
                   [request = std::move(request)](ChatPreview& view, ReadingAnswer result, ViewContext& vcx) {
                     apply_read_through(view, request, std::move(result), vcx);
                   });
}

void reading::set_reading_mark(ChatPreview& root_view, std::size_t chat, std::optional<Position> position,
                               std::optional<Position> expected, ViewContext& cx) {
  auto context = message_tools::server::chat_server_context(root_view, chat);
  if (!context) return;
  auto thread = forward_thread_of(context->target);
  if (!thread) return;
  ReadingEntry& entry = root_view.reading[chat];
  if (entry.mark_request_in_flight) return;
  entry.mark_request_in_flight = true;
  ReadingRequest request = request_for(root_view, chat, *context, entry.generation);
  request.token = next_request_token();
  entry.mark_request_token = request.token;
  spawn_background(root_view, cx,
                   client_core::message_actions::reading_mark_task(std::move(context->http), *context->session,
                                                                   std::move(*thread), position, expected),
                   [request = std::move(request)](ChatPreview& view, ReadingAnswer result, ViewContext& vcx) {
                     apply_reading_mark(view, request, std::move(result), vcx);
                   });
}

void reading::refresh_selected_reading_state(ChatPreview& view, ViewContext& cx) {
  if (!view.selected_chat || !message_tools::server::chat_server_supports_reading_state(view, *view.selected_chat))
    return;
  const std::size_t chat = *view.selected_chat;
  ReadingEntry& entry = view.reading[chat];
  if (chat_rules::reading_refresh_step(entry) == chat_rules::ReadingRefresh::MarkStale) {
    online::mark_sync_area_stale(view, cx, client_core::chat_sync::SyncArea::ReadingState);
    return;
  }
  refresh_reading_state(view, chat, cx);
}

void reading::refresh_reading_state(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  if (!message_tools::server::chat_server_supports_reading_state(root_view, chat)) return;
  if (auto found = root_view.reading.find(chat); found != root_view.reading.end() && step_running(found->second))
    return;
  auto context = message_tools::server::chat_server_context(root_view, chat);
  if (!context) return;
  auto thread = forward_thread_of(context->target);
  if (!thread) return;
  ReadingEntry& entry = root_view.reading[chat];
  const quirn::Instant now = cx.app().foreground_executor().now();
  if (entry.fetch_in_flight || entry.read_request_in_flight) return;
  if (entry.refresh_not_before && now < *entry.refresh_not_before) return;
  if (!online::may_refresh_area(root_view, cx, SyncArea::ReadingState, retry_key_of(context->target))) return;
  // Someone looking at the window reads sooner.
  const bool attended = root_view.online && root_view.banners_suppressed;
  entry.refresh_not_before = now + (attended ? k_refresh_interval_attended : k_refresh_interval_away);
  ++entry.generation;
  ReadingRequest request = request_for(root_view, chat, *context, entry.generation);
  spawn_background(root_view, cx,
                   client_core::message_actions::fetch_reading_state(std::move(context->http), *context->session,
                                                                     std::move(*thread), std::nullopt),
                   [request = std::move(request)](ChatPreview& view, ReadingAnswer result, ViewContext& vcx) {
                     apply_reading_refresh(view, request, std::move(result), vcx);
                   });
}

void reading::refresh_listed_reading_states(ChatPreview& root_view, ViewContext& cx) {
  // The conversation list carries no unread counts: a row's badge for what
  // was written before the sign-in comes only from its reading state, and
  // arrivals count on top of it from here on.
  for (const PrefetchTarget& target : message_tools::server::history_prefetch_order(root_view)) {
    const std::size_t chat = target.chat;
    if (chat < root_view.chats.size() && root_view.chats[chat].direct && !root_view.chats[chat].room) {
      refresh_reading_state(root_view, chat, cx);
    }
  }
}

void reading::send_read_position(ChatPreview& root_view, std::size_t chat, Position position, ViewContext& cx) {
  if (!root_view.online || chat >= root_view.chats.size() || root_view.chats[chat].favourites ||
      root_view.chats[chat].room)
    return;
  if (!message_tools::server::chat_server_supports_batch_details(root_view, chat)) return;
  auto context = message_tools::server::chat_server_context(root_view, chat);
  if (!context) return;
  auto thread = forward_thread_of(context->target);
  if (!thread) return;
  spawn_background(root_view, cx,
                   client_core::message_actions::mark_read(std::move(context->http), *context->session,
                                                           std::move(*thread), position),
                   [](ChatPreview& view, std::expected<void, ClientError> result, ViewContext& vcx) {
                     if (!result && session_ended(result.error())) {
                       online::return_to_sign_in(view, vcx, std::string(k_connection_lost_text));
                     }
                   });
}

void reading::acknowledge_seen_reactions(ChatPreview& root_view, std::size_t chat, const std::set<std::uint64_t>& seen,
                                         ViewContext& cx) {
  auto handles = online::session_handles(root_view);
  if (!handles || !root_view.message_tools) return;
  MessageTools& tools = *root_view.message_tools;
  if (!tools.reaction_highlight || tools.reaction_highlight->first != chat || tools.reaction_seen_pending) return;
  const client_core::message_actions::ReactionTarget target = tools.reaction_highlight->second;
  if (target.message.is_nil() || !seen.contains(static_cast<std::uint64_t>(target.position.value()))) return;
  // Reported once: the highlight's turn passes to the report in flight.
  tools.reaction_seen_pending = *std::exchange(tools.reaction_highlight, std::nullopt);
  const client_core::session::AccountKey session = handles->session->account_key();
  spawn_background(
      root_view, cx,
      client_core::message_actions::acknowledge_reaction(std::move(handles->http), *handles->session, target),
      [session](ChatPreview& view, std::expected<void, ClientError> answer, ViewContext& vcx) {
        pins::on_reaction_inbox_acknowledged(view, std::move(answer), session, vcx);
      });
}

void reading::apply_pin_change(ChatPreview& view, ReadingRequest request, ReadingAnswer result, ViewContext& cx) {
  if (!answer_current(view, request, result, cx)) return;
  if (result) {
    apply_reading_state(view, request.chat, std::move(*result));
  } else {
    message_tools::server::report_action_error(view, request.chat, result.error(), cx);
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
