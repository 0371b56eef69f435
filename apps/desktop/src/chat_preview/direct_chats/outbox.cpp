// The direct outbox: a submitted message is checked, given a client id,
// written to the account's outbox file and only then queued; messages leave
// the queue one at a time, oldest first, and the client id travels as the
// idempotency key, so a message retried after a passing failure (or after a
// restart, from the file) is stored once.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veska/base/verify.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

using client_core::ClientError;
using client_core::dm::MailboxMessage;

// The reason goes between these two pieces: the first ends with a space, and the second opens with
// the full stop that closes the reason.
constexpr std::string_view k_queue_store_failed_text = "Не удалось сохранить сообщение в очереди. ";
constexpr std::string_view k_text_kept_ending = ". Текст остался в поле ввода.";

/// The composer's line when the outbox refused a message: what failed, the
/// storage's reason (its own closing full stop dropped, so the sentence
/// ends once) and that the text stayed.
std::string queue_store_failed_text(std::string_view reason) {
  // One full stop at most is dropped, so "Диск заполнен." and "Диск заполнен" both end up as "Диск
  // заполнен. Текст остался в поле ввода."
  if (reason.ends_with('.')) reason.remove_suffix(1);
  return std::string(k_queue_store_failed_text) + std::string(reason) + std::string(k_text_kept_ending);
}

// Empty for a chat without a direct part. An empty result equals no real key, so callers can
// compare it with a conversation directly.
std::optional<DmKey> direct_key(const ChatEntry& entry) {
  return entry.direct ? direct_chats::chat_key(*entry.direct) : std::nullopt;
}

// Failures that may pass by themselves, and those that end the session,
// leave the message queued for another attempt with the same client id.
bool is_passing_failure(const ClientError& error) {
  switch (error.kind()) {
    case ClientError::Kind::Transport:
    case ClientError::Kind::RealtimeDisconnected:
    case ClientError::Kind::DifferentInstallation:
    case ClientError::Kind::InvalidSavedSession: return true;
    // For example, 503 and 429 keep the message queued, while 400 or 404 falls through to a
    // rejection.
    case ClientError::Kind::Status: {
      const std::uint16_t status = error.status_code();
      return status == 401 || status == 408 || status == 429 || (status >= 500 && status <= 599);
    }
    default: return false;
  }
}

// Compares what the user composed, not the key, the conversation or the rejected mark; the caller
// has already matched the conversation. A field that sets two messages apart has to be compared
// here, or the second is taken for a repeat of the first.
bool same_message(const Queued& entry, const client_core::dm::OutgoingMessage& message) {
  return entry.content == message.content && entry.reply == message.reply_to &&
         entry.attachments == message.attachments && entry.link_preview == message.link_preview &&
         entry.silent == message.silent && entry.extras == message.extras;
}

void show_composer_notice(ViewContext& cx, const quirn::Entity<ui::TextInput>& input, std::string text) {
  cx.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
    field.set_error_text(std::move(text));
    icx.notify();
  });
}

// The outbox write of a new message.
runtime::Async<StoreResult<void>> store_queued_message_task(AccountFilesScope scope, Queued entry) {
  // The parameters are taken by value so that the coroutine owns them; references could dangle
  // once the caller has returned.
  co_return co_await Mailbox::enqueue_job(std::move(scope), std::move(entry));
}

// Sends the queued message and settles its outbox entry by how the attempt ended.
runtime::Async<DirectSendOutcome> send_direct_message_task(
    client_core::ApiClient api, client_core::session::Session session,
    std::expected<client_core::dm::PreparedDirectMessage, ClientError> request, AccountFilesScope scope, Uuid key) {
  // The error is only a placeholder, since the outcome has no value yet; both branches below
  // overwrite it.
  DirectSendOutcome result{.outcome = std::unexpected(ClientError::origin())};
  if (request) {
    result.outcome = co_await client_core::dm::send_message(std::move(api), std::move(session), std::move(*request));
  } else {
    // A request that could not be prepared is treated like a failed send, so its error is also
    // sorted into passing or final.
    result.outcome = std::unexpected(std::move(request).error());
  }
  bool rejected = false;
  if (!result.outcome) {
    // Returning before finish_send leaves the entry in the outbox file, where a later attempt or a
    // restart finds it under the same key.
    if (is_passing_failure(result.outcome.error())) co_return result;
    rejected = true;
  }
  result.rejected = rejected;
  // g++12: the job and its handle are named locals built before the await.
  auto job = [scope = std::move(scope), key, rejected] { return Mailbox::finish_send(scope, key, rejected); };
  auto handle = runtime::Runtime::spawn_blocking_here(std::move(job));
  auto settled = co_await runtime::wait(std::move(handle));
  // Two results are nested here: whether the job ran to its end, and whether its write succeeded.
  // Both must hold before the queue in memory may follow the file.
  result.queue_updated = settled.has_value() && settled->has_value();
  co_return result;
}

}  // namespace

void direct_chats::queue_direct_message(ChatPreview& root_view, std::size_t chat, DmKey conversation,
                                        client_core::dm::OutgoingMessage message, ViewContext& cx) {
  VESKA_VERIFY(root_view.online.has_value() && root_view.online->session != nullptr);
  VESKA_VERIFY(chat < root_view.chats.size());
  OnlineState& state = *root_view.online;
  // A conversation has at most one message on its way to the outbox.
  if (state.pending_queue_writes.contains(conversation)) return;
  // The same message again sends the conversation's queued one (a rejected
  // head included) instead of queueing a copy.
  auto newest = std::find_if(state.outgoing_queue.rbegin(), state.outgoing_queue.rend(),
                             [&](const Queued& entry) { return entry.conversation == conversation; });
  // Only the conversation's newest entry is compared: with A and then B queued, submitting A again
  // queues a third entry.
  if (newest != state.outgoing_queue.rend() && same_message(*newest, message)) {
    send_queued_direct_message(root_view, chat, cx);
    return;
  }
  // The key is drawn once per message and kept in its queue entry; every attempt reads it from
  // there. A fresh key per attempt would defeat the protection against storing a message twice.
  const Uuid key = client_core::message_actions::random_uuid();
  // Only the error of this trial run is used. The request that is sent is built again from the
  // queue entry in send_next_direct_message.
  auto checked = client_core::dm::prepare_message(*state.session, conversation, key, message.content,
                                                  message.reply_to, message.attachments);
  if (!checked) {
    show_composer_notice(cx, message_tools::composer::chat_composer_input(root_view, chat),
                         client_error_text(checked.error()));
    cx.notify();
    return;
  }
  if (!state.account_files) return;
  Queued entry{.conversation = conversation,
               .key = key,
               .content = std::move(message.content),
               .reply = message.reply_to,
               .attachments = std::move(message.attachments),
               .link_preview = message.link_preview,
               .silent = message.silent,
               .extras = std::move(message.extras)};
  // The mark is set after the last early return, because only apply_queued_message_stored removes
  // it. Set earlier, a refused message would block its conversation from queueing anything more.
  state.pending_queue_writes.insert(conversation);
  // The write task consumes one copy; the completion needs the other to fill the queue in memory.
  Queued kept = entry;
  spawn_background(
      root_view, cx, store_queued_message_task(*state.account_files, std::move(entry)),
      [chat, kept = std::move(kept)](ChatPreview& view, StoreResult<void> result, ViewContext& context) mutable {
        apply_queued_message_stored(view, std::move(result), chat, std::move(kept), context);
      });
}

void direct_chats::apply_queued_message_stored(ChatPreview& view, StoreResult<void> result, std::size_t chat,
                                               Queued entry, ViewContext& cx) {
  VESKA_VERIFY(view.online.has_value());
  OnlineState& state = *view.online;
  // Removed before the result is looked at, so a failed write also lets the conversation submit
  // again.
  state.pending_queue_writes.erase(entry.conversation);
  // The index must still name the conversation the message was written for.
  const bool same_chat = chat < view.chats.size() && direct_key(view.chats[chat]) == entry.conversation;
  if (!result) {
    if (same_chat) {
      show_composer_notice(cx, message_tools::composer::chat_composer_input(view, chat),
                           queue_store_failed_text(result.error().message));
    }
    cx.notify();
    return;
  }
  // This has to run while entry still holds its parts, as it is moved into the queue just below.
  if (same_chat && (entry.reply || !entry.attachments.empty())) {
    clear_sent_composer_parts(view, chat, entry.reply, entry.attachments, cx);
    clear_input_if_unchanged(cx.app(), message_tools::composer::chat_composer_input(view, chat), entry.content);
  }
  // Appending keeps the queue oldest first, the order that the searches from the front rely on.
  state.outgoing_queue.push_back(std::move(entry));
  // Needed even though sending refreshes too: when another message is in flight,
  // send_next_direct_message returns at once, and this call alone records the new entry in the
  // chat.
  if (same_chat) refresh_chat_queue_state(view, chat);
  send_next_direct_message(view, std::nullopt, cx);
  cx.notify();
}

// Targets the conversation's oldest entry, even a rejected one. If the chat has no pending key,
// the call becomes an ordinary one for the first unrejected entry of any conversation.
void direct_chats::send_queued_direct_message(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  VESKA_VERIFY(chat < view.chats.size());
  const ChatEntry& entry = view.chats[chat];
  send_next_direct_message(view, entry.direct ? entry.direct->pending_key : std::nullopt, cx);
}

// Without a target the oldest unrejected entry is taken; a target is matched by key alone. With A
// rejected and B and C waiting, no target picks B, while target A tries A again.
void direct_chats::send_next_direct_message(ChatPreview& root_view, std::optional<Uuid> target, ViewContext& cx) {
  VESKA_VERIFY(root_view.online.has_value() && root_view.online->session != nullptr);
  OnlineState& state = *root_view.online;
  // One key gates all conversations, so a single message is in flight at a time. A target passed
  // meanwhile is not remembered.
  if (state.sending_key) return;
  auto next = std::ranges::find_if(state.outgoing_queue, [&](const Queued& entry) {
    return target ? entry.key == *target : !entry.rejected;
  });
  if (next == state.outgoing_queue.end() || !state.account_files) return;
  auto request = client_core::dm::prepare_message(*state.session, next->conversation, next->key, next->content,
                                                  next->reply, next->attachments);
  if (request) {
    // prepare_message does not take these three, so they are copied by hand; a new message option
    // of this sort must be added here as well.
    request->message.link_preview = next->link_preview;
    request->message.silent = next->silent;
    request->message.extras = next->extras;
  }
  // Set before the refresh below, which compares it with the head entry to tell whether that one
  // is in flight.
  state.sending_key = next->key;
  // Copied out because next points into the queue, which may change while the send runs.
  const DmKey conversation = next->conversation;
  const Uuid key = next->key;
  if (auto chat = direct_chat_of(root_view, conversation)) refresh_chat_queue_state(root_view, *chat);
  spawn_background(
      root_view, cx,
      send_direct_message_task(state.http_client, *state.session, std::move(request), *state.account_files, key),
      [conversation, key](ChatPreview& view, DirectSendOutcome outcome, ViewContext& context) {
        on_direct_message_sent(view, std::move(outcome), conversation, key, context);
      });
}

void direct_chats::on_direct_message_sent(ChatPreview& view, DirectSendOutcome outcome, DmKey conversation, Uuid key,
                                          ViewContext& cx) {
  VESKA_VERIFY(view.online.has_value());
  OnlineState& state = *view.online;
  // Cleared first, since both the refresh and the next send below read it.
  state.sending_key.reset();
  // The row is looked up anew by conversation, as indexes may have shifted during the send.
  // Without a row the queue is still settled, just with nothing to show.
  const std::optional<std::size_t> chat = direct_chat_of(view, conversation);
  if (outcome.outcome) {
    // The stored message is shown as any message of the conversation is:
    // once, in its place, with the queue marker and the composer settled.
    if (chat) apply_direct_message(view, *chat, *outcome.outcome, cx);
    // If the file could not be updated, the entry stays here too, and sending it again carries the
    // same key.
    if (outcome.queue_updated) std::erase_if(state.outgoing_queue, [&](const Queued& entry) { return entry.key == key; });
  } else {
    // Nothing may use state after the session has ended, as it refers into view.online.
    if (online::end_session_on_auth_error(view, outcome.outcome.error(), cx)) return;
    // A rejected entry stays in the queue but is passed over by untargeted sends, so it does not
    // hold up later messages.
    if (outcome.rejected) {
      auto first = std::ranges::find_if(state.outgoing_queue, [&](const Queued& entry) { return entry.key == key; });
      if (first != state.outgoing_queue.end()) first->rejected = true;
    }
    if (chat)
      show_composer_notice(cx, message_tools::composer::chat_composer_input(view, *chat),
                           client_error_text(outcome.outcome.error()));
  }
  if (chat) refresh_chat_queue_state(view, *chat);
  // Going on without an updated file could pick the same entry again at once and turn an outage
  // into a tight loop of requests. The queue then waits for a later call, such as
  // resume_direct_work.
  if (outcome.queue_updated) send_next_direct_message(view, std::nullopt, cx);
  cx.notify();
}

void direct_chats::refresh_chat_queue_state(ChatPreview& view, std::size_t chat) {
  VESKA_VERIFY(view.online.has_value() && chat < view.chats.size() && view.chats[chat].direct.has_value());
  const OnlineState& state = *view.online;
  DirectChat& direct = *view.chats[chat].direct;
  const std::optional<DmKey> conversation = direct_key(view.chats[chat]);
  // Rejected entries count as well, so the pending key can name a message that only a targeted
  // send will try again.
  auto first = std::ranges::find_if(state.outgoing_queue,
                                    [&](const Queued& entry) { return entry.conversation == conversation; });
  if (first == state.outgoing_queue.end()) {
    direct.pending_key.reset();
    direct.head_in_flight = false;
    return;
  }
  direct.pending_key = first->key;
  // False while a later message of the conversation is being sent past a rejected head.
  direct.head_in_flight = state.sending_key == first->key;
}

void direct_chats::resume_direct_work(ChatPreview& view, ViewContext& cx) {
  // Checked here because send_next_direct_message treats a missing session as a broken
  // precondition.
  if (!view.online || view.online->session == nullptr) return;
  send_next_direct_message(view, std::nullopt, cx);
  resume_direct_history(view, cx);
}

// Removes only what the stored message carried; a reply target or attachment chosen during the
// write stays in the composer.
void direct_chats::clear_sent_composer_parts(ChatPreview& view, std::size_t chat, std::optional<Uuid> reply,
                                             const std::vector<Uuid>& attachments, ViewContext& cx) {
  if (!view.message_tools) return;
  auto found = view.message_tools->composer_states.find(chat);
  if (found == view.message_tools->composer_states.end()) return;
  ConversationTools& tools = found->second;
  if (reply && tools.reply_target && tools.reply_target->message_id == reply) tools.reply_target.reset();
  // With a and b sent and a, b and c pending, c remains. Items that have no client id yet are kept
  // too.
  std::erase_if(tools.pending_attachments, [&](const AttachmentItem& item) {
    return item.client_id && std::ranges::find(attachments, *item.client_id) != attachments.end();
  });
  cx.notify();
}

void direct_chats::move_delivery_month(ChatPreview& view, std::chrono::year_month_day shown, int direction,
                                       ViewContext& cx) {
  if (!view.message_tools) return;
  const SendModePage page = view.message_tools->send_mode_page;
  if (page != SendModePage::DeliveryCalendar && page != SendModePage::ScheduledDateDialog) return;
  // Zero counts as forward, and the size of direction is ignored: each call moves one month.
  const std::chrono::months step{direction < 0 ? -1 : 1};
  // Adding months keeps the day number, so 31 January 2024 becomes the invalid 31 February, which
  // is then set to 29 February. The original day is not remembered: the next step forward gives 29
  // March.
  std::chrono::year_month_day moved = shown + step;
  // Calendar month arithmetic: the 31st of a shorter month is its last day.
  if (!moved.ok()) {
    const std::chrono::year_month_day_last last(moved.year(), std::chrono::month_day_last(moved.month()));
    moved = std::chrono::year_month_day(last);
  }
  view.message_tools->delivery_month = moved;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
