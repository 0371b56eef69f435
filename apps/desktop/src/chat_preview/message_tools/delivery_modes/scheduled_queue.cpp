// The scheduled queue page of a chat: opening and closing it, its list and
// the chat's count of waiting messages with their shared throttle, a row's
// edit and cancel, the edit's time and save, and writing a new scheduled
// message on the page. Every answer applies only while its chat keeps its
// server context and its generation or page instance is still current.

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "veska/base/text.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/message_tools/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/schedule_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::message_actions::EditSchedule;
using client_core::message_actions::ScheduledMessage;
using client_core::message_actions::ScheduleTime;
using namespace std::chrono_literals;

constexpr std::string_view k_list_failed = "Не удалось загрузить отложенные сообщения.";
constexpr std::string_view k_message_unavailable = "Сообщение уже отправлено или недоступно.";
constexpr std::string_view k_save_failed = "Не удалось сохранить. Проверьте текст и время отправки.";
constexpr std::string_view k_cancel_failed = "Не удалось отменить отправку.";
constexpr std::string_view k_compose_placeholder = "Запланировать сообщение…";
constexpr std::string_view k_edit_placeholder = "Текст сообщения";
constexpr std::string_view k_input_limit_text = "Лимит сообщения — 16 КиБ.";

/// A count request holds the chat's count back this long; a list request
/// (whose answer counts as well) a little less.
constexpr auto k_count_throttle = 4s;
// The deadline is tested only in `refresh_scheduled_count`. After a list request at second 10, a
// refresh for that chat returns early until second 13; a direct call of `request_scheduled_count`
// or `load_scheduled_list` does not look at it.
constexpr auto k_list_throttle = 3s;

quirn::Instant now_of(ViewContext& cx) { return cx.app().foreground_executor().now(); }

// Other statuses and errors without a status do not match, so a failed save is treated as a lost
// message only on a 404 answer.
bool is_not_found(const ClientError& error) {
  return error.kind() == ClientError::Kind::Status && error.status_code() == 404;
}

// An empty `text` removes the error. The notify goes to the input's own context, so the field
// redraws without the whole view being notified here.
void set_error_of(ViewContext& cx, const quirn::Entity<ui::TextInput>& input, std::optional<std::string> text) {
  cx.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
    field.set_error_text(std::move(text));
    icx.notify();
  });
}

/// The subscription of a page input: Enter runs `submit`, a change clears
/// the input's error, a refused insertion says why.
template <typename F>
quirn::Subscription subscribe_page_input(const quirn::Entity<ui::TextInput>& input, ViewContext& cx, F submit) {
  // `submit` moves into the handler, which lives with the returned subscription; both callers
  // store that subscription beside the input it belongs to. An error set after a failed save
  // therefore stays until the next change of the text or until other code clears it.
  return cx.subscribe<ui::TextInputEvent>(
      input, [submit = std::move(submit)](ChatPreview& view, const quirn::Entity<ui::TextInput>& source,
                                          const ui::TextInputEvent& event, ViewContext& vcx) {
        switch (event) {
          case ui::TextInputEvent::Submitted: submit(view, vcx); return;
          case ui::TextInputEvent::Changed: set_error_of(vcx, source, std::nullopt); return;
          case ui::TextInputEvent::Rejected: set_error_of(vcx, source, std::string(k_input_limit_text)); return;
        }
      });
}

}  // namespace

// --- The page ---

void message_tools::delivery_modes::open_scheduled_queue(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  // The chat has to be the selected one and its index has to be in range before
  // `conversation(chat)` is touched below.
  if (!root_view.message_tools || !root_view.online || root_view.selected_chat != chat ||
      chat >= root_view.chats.size())
    return;
  if (!message_tools::server::chat_server_supports_delivery_modes(root_view, chat)) return;
  ConversationTools& tools = root_view.message_tools->conversation(chat);
  // The compose input is made once for each chat and kept with the conversation, not with the
  // page. Closing the page leaves it alone, so unsent text is there again on the next opening, and
  // the handlers are not subscribed a second time.
  if (!tools.queue_input) {
    auto input = cx.new_entity<ui::TextInput>([&](quirn::Context<ui::TextInput>&) {
      return ui::TextInput::new_message_input("scheduled-compose-" + std::to_string(chat),
                                              std::string(k_compose_placeholder));
    });
    subscribe_text_input(input, cx);
    tools.queue_subscription = subscribe_page_input(
        input, cx, [chat](ChatPreview& view, ViewContext& vcx) { submit_scheduled_compose(view, chat, vcx); });
    tools.queue_input = std::move(input);
  }
  root_view.message_tools->delivery_menu = std::monostate{};
  // Opening replaces any page already there with an empty one that has its own focus handle. The
  // id of that handle marks the page instance: row answers carry it and are dropped when it no
  // longer matches.
  root_view.message_tools->scheduled_queue.emplace(ScheduledQueue{.messages = {},
                                                                  .focus = cx.app().focus_handle(),
                                                                  .chat = chat,
                                                                  .error = std::nullopt,
                                                                  .busy = false,
                                                                  .loading = false,
                                                                  .loaded = false});
  root_view.pending_focus = message_tools::composer::chat_composer_input(root_view, chat);
  // This has to follow the emplace above, because `load_scheduled_list` returns at once unless the
  // queue is open for the chat.
  load_scheduled_list(root_view, chat, cx);
  cx.notify();
}

void message_tools::delivery_modes::close_scheduled_queue(ChatPreview& view, ViewContext& cx) {
  // Running requests are not stopped. Their handlers look for an open page when they arrive, so
  // list and row answers find nothing to change once it is closed.
  if (view.message_tools) view.message_tools->scheduled_queue.reset();
  message_tools::composer::focus_composer(view, cx);
  cx.notify();
}

void message_tools::delivery_modes::cancel_scheduled_edit(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!view.message_tools) return;
  const auto found = view.message_tools->composer_states.find(chat);
  if (found == view.message_tools->composer_states.end()) return;
  std::optional<ScheduledEdit>& edit = found->second.scheduled_edit;
  // While a save runs the edit cannot be dropped, since the save's answer looks for this edit to
  // clear its `saving` flag or show the failure.
  if (!edit || edit->saving) return;
  edit.reset();
  message_tools::composer::focus_composer(view, cx);
  cx.notify();
}

// Null means either that the tools do not exist or that the chat has no open edit; callers need
// not tell the two apart.
const ScheduledEdit* message_tools::delivery_modes::scheduled_edit_for(const ChatPreview& view, std::size_t chat) {
  return view.message_tools ? view.message_tools->scheduled_edit_of(chat) : nullptr;
}

// --- The list and the count ---

void message_tools::delivery_modes::refresh_scheduled_count(ChatPreview& view, ViewContext& cx) {
  // The throttled entry point, for the selected chat only. It decides whether to ask at all and
  // leaves the choice between a count and a list to `request_scheduled_count`.
  if (!view.message_tools || !view.online || !view.selected_chat) return;
  const std::size_t chat = *view.selected_chat;
  if (chat >= view.chats.size() || !message_tools::server::chat_server_supports_delivery_modes(view, chat)) return;
  const auto& deadline = view.message_tools->scheduled_refresh_deadline;
  // There is one deadline with the chat it belongs to, not one for each chat. After a count
  // request for chat 2 at second 10, chat 2 waits until second 14, while a refresh for chat 5 goes
  // through and then replaces the pair.
  if (deadline && deadline->first == chat && now_of(cx) < deadline->second) return;
  // A busy page brings its own result: the list answer sets the count, and a finished cancel asks
  // again.
  if (view.message_tools->scheduled_queue_open_for(chat) && view.message_tools->scheduled_list_busy()) return;
  request_scheduled_count(view, chat, cx);
}

// Skips the throttle, so that a cancel or a failed save can have the number corrected at once. It
// still obeys `may_refresh_area`, which may hold the request back after failures.
void message_tools::delivery_modes::request_scheduled_count(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  if (!root_view.message_tools || !root_view.online) return;
  auto context = message_tools::server::chat_server_context(root_view, chat);
  if (!context) return;
  // With the page open a bare count would leave the rows out of date, so the list is loaded
  // instead. If the refresh is not allowed now, nothing is sent, not even the count.
  if (root_view.message_tools->scheduled_queue_open_for(chat)) {
    // The list's answer counts the chat as well.
    if (online::may_refresh_area(root_view, cx, SyncArea::ScheduledCount, retry_key_of(context->target))) {
      load_scheduled_list(root_view, chat, cx);
    }
    return;
  }
  auto thread = forward_thread_of(context->target);
  // Both refusals come before the deadline is set; otherwise a request that was never sent would
  // hold back the following refreshes.
  if (!thread) return;
  if (!online::may_refresh_area(root_view, cx, SyncArea::ScheduledCount, retry_key_of(context->target))) return;
  root_view.message_tools->scheduled_refresh_deadline = std::pair{chat, now_of(cx) + k_count_throttle};
  // The capture is filled before the request takes parts out of `context`. Raising the generation
  // here makes an older count answer stale: with 7 on its way, this request gets 8 and the answer
  // carrying 7 is dropped.
  ScheduledCapture capture{.chat = chat,
                           .key = context->session->account_key(),
                           .target = context->target,
                           .generation = ++root_view.message_tools->schedules->scheduled_count_generation,
                           .page = std::nullopt,
                           .message = {}};
  spawn_background(root_view, cx,
                   client_core::message_actions::count_scheduled_messages(std::move(context->http), *context->session,
                                                                          std::move(*thread)),
                   [capture = std::move(capture)](ChatPreview& view, std::expected<std::uint16_t, ClientError> result,
                                                  ViewContext& vcx) mutable {
                     on_scheduled_count_loaded(view, std::move(capture), std::move(result), vcx);
                   });
}

void message_tools::delivery_modes::load_scheduled_list(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  if (!root_view.message_tools) return;
  auto context = message_tools::server::chat_server_context(root_view, chat);
  if (!context) return;
  auto thread = forward_thread_of(context->target);
  if (!thread) return;
  // A busy page is waiting for a row's answer. A list read now could still show the row being
  // cancelled, and `on_scheduled_cancelled` asks for a new list anyway.
  if (!root_view.message_tools->scheduled_queue_open_for(chat) || root_view.message_tools->scheduled_queue->busy)
    return;
  // Set only after the last early return, because only an answer or a row request clears it. No
  // check of the throttle or of `may_refresh_area` is made here, so opening the page loads in any
  // case.
  root_view.message_tools->scheduled_queue->loading = true;
  root_view.message_tools->scheduled_refresh_deadline = std::pair{chat, now_of(cx) + k_list_throttle};
  // A count answer still on its way is older than this list.
  ++root_view.message_tools->schedules->scheduled_count_generation;
  // The list has its own generation, apart from the count's. Row requests raise it too, which is
  // how they outdate a list that is still loading.
  ScheduledCapture capture{.chat = chat,
                           .key = context->session->account_key(),
                           .target = context->target,
                           .generation = ++root_view.message_tools->schedules->scheduled_list_generation,
                           .page = std::nullopt,
                           .message = {}};
  spawn_background(
      root_view, cx,
      client_core::message_actions::list_scheduled_messages(std::move(context->http), *context->session,
                                                            std::move(*thread)),
      [capture = std::move(capture)](
          ChatPreview& view, std::expected<std::vector<ScheduledMessage>, ClientError> result,
          ViewContext& vcx) mutable { on_scheduled_list_loaded(view, std::move(capture), std::move(result), vcx); });
}

void message_tools::delivery_modes::on_scheduled_list_loaded(
    ChatPreview& view, ScheduledCapture capture, std::expected<std::vector<ScheduledMessage>, ClientError> result,
    ViewContext& cx) {
  // The session check comes before the stale checks, so an authorization failure is acted on even
  // if its page has been closed or a newer list was requested.
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  if (!view.message_tools ||
      !message_tools::server::chat_context_unchanged(view, capture.chat, capture.key, capture.target))
    return;
  if (capture.generation != view.message_tools->schedules->scheduled_list_generation) return;
  if (!view.message_tools->scheduled_queue_open_for(capture.chat)) return;
  ScheduledQueue& queue = *view.message_tools->scheduled_queue;
  // Read before the flag is set below, since the first answer has to be drawn even when it brings
  // no rows and equals the empty list of a new page.
  const bool was_loaded = queue.loaded;
  queue.loading = false;
  // A failed load counts as loaded too: the page then has an error to show instead of a wait.
  queue.loaded = true;
  if (!result) {
    // A failure repeated on a page that already shows the same text needs no redraw.
    const bool shown = was_loaded && queue.error == k_list_failed;
    queue.error = k_list_failed;
    online::area_refresh_failed(view, cx, SyncArea::ScheduledCount, retry_key_of(capture.target), result.error());
    if (!shown) cx.notify();
    return;
  }
  online::area_refreshed(view, SyncArea::ScheduledCount);
  // The stored number is capped and not wrapped: 70000 rows are kept as 65535, where a plain cast
  // would give 4464.
  view.message_tools->scheduled_counts[capture.chat] =
      static_cast<std::uint16_t>(std::min<std::size_t>(result->size(), std::numeric_limits<std::uint16_t>::max()));
  // Only the list's own failure goes with a good list: a row action's
  // failure (its reload comes right after it) stays readable.
  const bool had_error = queue.error == k_list_failed;
  if (had_error) queue.error.reset();
  // The comparison has to come before the move below, which leaves `result` without its rows.
  if (queue.messages == *result) {
    // The same rows: nothing to draw anew unless a flag of the page changed.
    if (had_error || !was_loaded) cx.notify();
    return;
  }
  queue.messages = std::move(*result);
  cx.notify();
}

// Unlike the list's answer, this one needs no open page; it updates the stored number for the
// captured chat and leaves the page's rows and error alone.
void message_tools::delivery_modes::on_scheduled_count_loaded(
    ChatPreview& view, ScheduledCapture capture, std::expected<std::uint16_t, client_core::ClientError> result,
    ViewContext& cx) {
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  if (!view.message_tools ||
      !message_tools::server::chat_context_unchanged(view, capture.chat, capture.key, capture.target))
    return;
  // Only the newest request's answer counts, whichever arrives last.
  if (capture.generation != view.message_tools->schedules->scheduled_count_generation) return;
  if (!result) {
    // No line: the count is asked again on its retry schedule, or not at
    // all for a conversation whose count the server does not know.
    online::area_refresh_failed(view, cx, SyncArea::ScheduledCount, retry_key_of(capture.target), result.error());
    return;
  }
  online::area_refreshed(view, SyncArea::ScheduledCount);
  // A first answer is drawn even when it is 0, because the chat had no entry before. With 3
  // stored, another 3 changes nothing and returns without a redraw, while a 2 replaces it.
  const auto [entry, added] = view.message_tools->scheduled_counts.try_emplace(capture.chat, *result);
  if (!added) {
    if (entry->second == *result) return;
    entry->second = *result;
  }
  cx.notify();
}

// --- A row's actions ---

namespace {

/// Starts a row's request on message `message` of chat `chat` when its page
/// is open and idle: the page turns busy (a running list answer goes
/// stale) and the answer reaches `apply` with the page instance captured.
/// `request` makes the operation from the chat's server context and thread.
template <typename Request, typename Apply>
void start_row_request(ChatPreview& view, std::size_t chat, protocol::Uuid message, Request request, Apply apply,
                       ViewContext& cx) {
  if (!view.message_tools || !view.online || view.online->session == nullptr) return;
  auto context = message_tools::server::chat_server_context(view, chat);
  if (!context) return;
  auto thread = forward_thread_of(context->target);
  if (!thread || !view.message_tools->scheduled_queue_open_for(chat)) return;
  ScheduledQueue& page = *view.message_tools->scheduled_queue;
  // One row request at a time for the whole page, not for each row: a second edit or cancel is
  // ignored until the first answer clears `busy`.
  if (page.busy) return;
  page.busy = true;
  // The raised generation below makes a running list answer return before it resets `loading`, so
  // the flag has to be cleared here or it would stay set.
  page.loading = false;
  page.error.reset();
  // The generation is raised for its effect on the list; the row handlers do not compare it. They
  // rely on the `page` id and on `message`, the row the answer is about.
  message_tools::delivery_modes::ScheduledCapture capture{
      .chat = chat,
      .key = context->session->account_key(),
      .target = context->target,
      .generation = ++view.message_tools->schedules->scheduled_list_generation,
      .page = page.focus.id(),
      .message = message};
  // `request` is called here and now to build the operation; only its result is handed to the
  // background. `apply` runs later with the view as it is then, so it must look up the page again
  // and not keep a reference from this call.
  spawn_background(view, cx, request(std::move(context->http), *context->session, std::move(*thread), message),
                   [capture = std::move(capture), apply](ChatPreview& self, auto result, ViewContext& vcx) mutable {
                     apply(self, std::move(capture), std::move(result), vcx);
                   });
  cx.notify();
}

/// The page a row's answer belongs to: the same instance, still open.
ScheduledQueue* page_of(ChatPreview& view, const message_tools::delivery_modes::ScheduledCapture& capture) {
  // The returned pointer leads into the optional that holds the page. It is valid only until the
  // page is closed or opened anew, so handlers use it within one call.
  if (!view.message_tools || !view.message_tools->scheduled_queue_open_for(capture.chat)) return nullptr;
  ScheduledQueue& page = *view.message_tools->scheduled_queue;
  return capture.page == page.focus.id() ? &page : nullptr;
}

}  // namespace

void message_tools::delivery_modes::start_scheduled_edit(ChatPreview& root_view, std::size_t chat,
                                                         protocol::Uuid message, ViewContext& cx) {
  // The edit starts from the server's copy and not from the row on the page, so a message already
  // sent shows up as a failure before any input is made.
  start_row_request(
      root_view, chat, message, &client_core::message_actions::fetch_scheduled_message,
      [](ChatPreview& view, ScheduledCapture capture, std::expected<EditSchedule, ClientError> result,
         ViewContext& vcx) { on_scheduled_edit_fetched(view, std::move(capture), std::move(result), vcx); },
      cx);
}

void message_tools::delivery_modes::on_scheduled_edit_fetched(ChatPreview& root_view, ScheduledCapture capture,
                                                              std::expected<EditSchedule, ClientError> result,
                                                              ViewContext& cx) {
  if (!result && online::end_session_on_auth_error(root_view, result.error(), cx)) return;
  if (!root_view.message_tools ||
      !message_tools::server::chat_context_unchanged(root_view, capture.chat, capture.key, capture.target))
    return;
  ScheduledQueue* page = page_of(root_view, capture);
  if (page == nullptr) return;
  // Cleared before the result is examined, because both outcomes must free the page. Left set, it
  // would block later row requests and list loads.
  page->busy = false;
  if (!result) {
    // Every failure that did not end the session gets this text, a network failure included. The
    // row stays in the list.
    page->error = k_message_unavailable;
    cx.notify();
    return;
  }
  const std::size_t chat = capture.chat;
  // A new input for each fetch. Its entity id later tells this edit from another one, even if the
  // same message is opened twice.
  auto input = cx.new_entity<ui::TextInput>([&](quirn::Context<ui::TextInput>&) {
    return ui::TextInput::new_message_input("scheduled-edit-" + capture.message.to_string(),
                                            std::string(k_edit_placeholder));
  });
  cx.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
    field.replace_text_quietly(result->content, icx);
  });
  subscribe_text_input(input, cx);
  // Enter goes through the general `submit_composer` path and not straight to
  // `save_scheduled_edit`. The handler captures only the chat index and finds the edit when it
  // runs.
  quirn::Subscription subscription = subscribe_page_input(
      input, cx, [chat](ChatPreview& view, ViewContext& vcx) { submit_composer(view, chat, 2, vcx); });
  // A newer fetch replaces an open edit of the chat, its input with it.
  root_view.message_tools->conversation(chat).scheduled_edit.emplace(
      ScheduledEdit{.when = result->when,
                    .id = capture.message,
                    .input = input,
                    .subscription = std::move(subscription),
                    .saving = false});
  // The edit takes over the composer's place, so open menus are closed and the typing signal is
  // stopped before focus moves to the new input. The queue page itself is not closed here.
  root_view.message_tools->delivery_menu = std::monostate{};
  root_view.composer_menu.reset();
  run_operation(root_view.direct_chats_operations->stop_typing, root_view, chat, cx);
  root_view.pending_focus = input;
  cx.notify();
}

void message_tools::delivery_modes::cancel_scheduled_message(ChatPreview& root_view, std::size_t chat,
                                                             protocol::Uuid message, ViewContext& cx) {
  // The row stays visible while the request runs and leaves the list only on success, so a failed
  // cancel has nothing to put back.
  start_row_request(
      root_view, chat, message, &client_core::message_actions::delete_scheduled_message,
      [](ChatPreview& view, ScheduledCapture capture, std::expected<void, ClientError> result, ViewContext& vcx) {
        on_scheduled_cancelled(view, std::move(capture), std::move(result), vcx);
      },
      cx);
}

void message_tools::delivery_modes::on_scheduled_cancelled(ChatPreview& view, ScheduledCapture capture,
                                                           std::expected<void, ClientError> result, ViewContext& cx) {
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  if (!view.message_tools ||
      !message_tools::server::chat_context_unchanged(view, capture.chat, capture.key, capture.target))
    return;
  ScheduledQueue* page = page_of(view, capture);
  if (page == nullptr) return;
  if (result) {
    // The row is removed by id, so it does not matter if its position changed. The count follows
    // from the rows left: with 5 shown, cancelling one stores 4 without waiting for the server.
    std::erase_if(page->messages, [&](const ScheduledMessage& row) { return row.id == capture.message; });
    view.message_tools->scheduled_counts[capture.chat] = static_cast<std::uint16_t>(
        std::min<std::size_t>(page->messages.size(), std::numeric_limits<std::uint16_t>::max()));
    page->error.reset();
  } else {
    // The text outlives the reload started below, because a good list clears only `k_list_failed`.
    page->error = k_cancel_failed;
  }
  // Has to come before the count request: with the page open that call ends in
  // `load_scheduled_list`, which refuses a busy page, and the reload would be lost.
  page->busy = false;
  // The server's list replaces the local one when it comes.
  request_scheduled_count(view, capture.chat, cx);
  cx.notify();
}

// --- The edit's time and save ---

void message_tools::delivery_modes::edit_scheduled_time(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!view.message_tools) return;
  const ScheduledEdit* edit = view.message_tools->scheduled_edit_of(chat);
  if (edit == nullptr || edit->saving) return;
  const auto* at = std::get_if<ScheduleTime::At>(&edit->when.value);
  // A message that waits for the recipient has no instant, so 0 goes along with `WhenOnline`. The
  // current choice is passed in so that the form opens on it and not on a new proposal.
  ScheduleForm form = new_schedule_form(view, chat, false, at != nullptr ? ScheduleKind::At : ScheduleKind::WhenOnline,
                                        at != nullptr ? at->at_ms : 0, cx);
  // The date input is the fallback whenever the form is not on its when-online side or has no
  // focus handle of its own.
  if (form.when_online && form.focus) {
    view.pending_focus_handle = *form.focus;
  } else {
    view.pending_focus = form.date_input;
  }
  // The form is moved only after its focus target has been read from it.
  view.message_tools->delivery_menu = std::move(form);
  cx.notify();
}

// Changes the edit in memory only; nothing reaches the server until `save_scheduled_edit` sends
// text and time together. During a save it is refused, as the request already carries the earlier
// time.
void message_tools::delivery_modes::apply_scheduled_edit_time(ChatPreview& view, std::size_t chat,
                                                              const ScheduleTime& when, ViewContext& cx) {
  if (!view.message_tools) return;
  ScheduledEdit* edit = view.message_tools->scheduled_edit_of(chat);
  if (edit == nullptr || edit->saving) return;
  edit->when = when;
  // The last save may have failed because of the time, so its message no longer fits once a new
  // time is chosen.
  set_error_of(cx, edit->input, std::nullopt);
  cx.notify();
}

void message_tools::delivery_modes::save_scheduled_edit(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  if (!root_view.message_tools || root_view.selected_chat != chat) return;
  ScheduledEdit* edit = root_view.message_tools->scheduled_edit_of(chat);
  if (edit == nullptr || edit->saving) return;
  auto context = message_tools::server::chat_server_context(root_view, chat);
  if (!context) return;
  auto thread = forward_thread_of(context->target);
  if (!thread) return;
  // A copy, because the user can go on typing while the request runs. It is sent untrimmed;
  // trimming serves only the blank check.
  std::string text(cx.read(edit->input).text());
  // A blank message is no message: the edit stays as it is.
  if (base::trim_white_space(text).empty()) return;
  // Set after the last early return, since only the save's answer clears it. From here a second
  // save, a cancel and a change of time are all refused.
  edit->saving = true;
  // `sent_text` is copied before `text` is moved into the request, and the input's id records
  // which edit was saved.
  ScheduledSaveCapture capture{.chat = chat,
                               .key = context->session->account_key(),
                               .target = context->target,
                               .input = edit->input.id(),
                               .sent_text = text};
  spawn_background(
      root_view, cx,
      client_core::message_actions::edit_scheduled_message(std::move(context->http), *context->session,
                                                           std::move(*thread), edit->id, std::move(text), edit->when),
      [capture = std::move(capture)](ChatPreview& view, std::expected<void, ClientError> result,
                                     ViewContext& vcx) mutable {
        on_scheduled_edit_saved(view, std::move(capture), std::move(result), vcx);
      });
  cx.notify();
}

void message_tools::delivery_modes::on_scheduled_edit_saved(ChatPreview& view, ScheduledSaveCapture capture,
                                                            std::expected<void, ClientError> result, ViewContext& cx) {
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  if (!view.message_tools ||
      !message_tools::server::chat_context_unchanged(view, capture.chat, capture.key, capture.target))
    return;
  // Determined while the edit still exists, because it may be reset below. Focus goes back to the
  // composer only if the user was in this input, not if they have moved to another one.
  const auto active = active_composer_input(view, cx);
  const bool was_active = active && active->id() == capture.input;
  const auto found = view.message_tools->composer_states.find(capture.chat);
  if (found == view.message_tools->composer_states.end()) return;
  std::optional<ScheduledEdit>& edit = found->second.scheduled_edit;
  // Another edit replaced the saved one: its answer is not this edit's.
  if (!edit || edit->input.id() != capture.input) return;
  // Cleared for success and failure alike, so an edit that stays open can be saved again.
  edit->saving = false;
  // If "Hello" was sent and the field now reads "Hello all", the edit stays open and the list is
  // not reloaded here; a further save sends the longer text. With the text unchanged the edit
  // closes and an open page loads its list again.
  if (result) {
    // Typed on while the save ran: the edit stays with the newer text.
    if (cx.read(edit->input).text() == capture.sent_text) {
      edit.reset();
      if (was_active) view.pending_focus = message_tools::composer::chat_composer_input(view, capture.chat);
      if (view.message_tools->scheduled_queue_open_for(capture.chat)) load_scheduled_list(view, capture.chat, cx);
    }
    cx.notify();
    return;
  }
  // A 404 means the server no longer has the scheduled message, so the stored count is out of date
  // and is asked for again. Any other failure leaves the count alone. In both cases the edit stays
  // open with the user's text.
  const bool gone = is_not_found(result.error());
  set_error_of(cx, edit->input, std::string(gone ? k_message_unavailable : k_save_failed));
  if (gone) request_scheduled_count(view, capture.chat, cx);
  cx.notify();
}

// --- Writing on the page ---

void message_tools::delivery_modes::submit_scheduled_compose(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  // The order matters: the first two tests guard the accesses that follow. An open edit or a
  // schedule request already listed for the chat blocks a new one.
  const bool allowed =
      view.message_tools && view.online && view.selected_chat == chat &&
      view.message_tools->scheduled_queue_open_for(chat) && view.message_tools->scheduled_edit_of(chat) == nullptr &&
      !view.message_tools->scheduling_chats.contains(chat) && can_choose_delivery_mode(view, chat, false, cx);
  if (allowed) {
    // Enter sends nothing yet. It opens the time form, marked as coming from the queue page, and
    // the text stays in the compose input. When not allowed, no form opens and the text is kept
    // too.
    ScheduleForm form = new_schedule_form(view, chat, false, ScheduleKind::None, 0, cx);
    form.from_queue = true;
    view.pending_focus = form.date_input;
    view.message_tools->delivery_menu = std::move(form);
  }
  cx.notify();
}

// The second step of writing on the page: the time is known and the text is read only now, so
// changes made while the form was open are included.
void message_tools::delivery_modes::schedule_queue_text(ChatPreview& view, std::size_t chat, const ScheduleTime& when,
                                                        ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->scheduled_queue_open_for(chat)) return;
  const auto found = view.message_tools->composer_states.find(chat);
  if (found == view.message_tools->composer_states.end() || !found->second.queue_input) return;
  // The handle is copied out of the composer state, so it does not depend on that entry while the
  // menu is closed and the request is started.
  const quirn::Entity<ui::TextInput> input = *found->second.queue_input;
  auto context = message_tools::server::chat_server_context(view, chat);
  if (!context) return;
  const ui::TextInput& field = cx.read(input);
  client_core::dm::OutgoingMessage message;
  message.content = std::string(field.text());
  // The page writes no reply: of the extras only the text's formats go.
  if (message_tools::server::chat_server_supports_reading_state(view, chat))
    message.extras.formats = field.draft().spans();
  // Formats that do not fit the text are dropped as a whole and the message goes out plain,
  // instead of being refused.
  if (!message.extras.is_valid_for(message.content)) message.extras = {};
  (void)close_delivery_menu(view, cx);
  // Tested after the menu is closed, so a blank text closes the form and sends nothing.
  if (base::trim_white_space(message.content).empty()) return;
  // The input goes along with the message because this function does not clear it; the text is
  // still in the field when the request starts.
  start_schedule_request(view, chat, context->target, std::move(message), when, input, cx);
}

}  // namespace veska::desktop::chat_preview
