// "Удалить переписку": the deletion of a direct conversation's history for
// the user. Online the server hides the history through the newest position
// the chat knew when the user confirmed; in the local example the chat is
// cleared at once.

#include <algorithm>
#include <utility>

#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The newest position chat `entry` knows of: the row's summary or its newest loaded message.
std::uint64_t newest_position(const ChatEntry& entry) {
  std::uint64_t newest = 0;
  if (entry.direct && entry.direct->last_message_id > 0) newest = static_cast<std::uint64_t>(entry.direct->last_message_id);
  for (const ChatMessage& message : entry.messages) newest = std::max(newest, message.id);
  return newest;
}

}  // namespace

void ChatPreview::delete_conversation_history(std::size_t chat, ViewContext& cx) {
  (void)dismiss_topmost_overlay(cx);
  if (!message_tools || chat >= chats.size()) return;
  ChatEntry& entry = chats[chat];
  if (entry.room || entry.favourites) return;
  if (online && online->session) {
    if (!chat_server_supports_batch_details(chat)) return;
    auto context = chat_server_context(chat);
    if (!context || !context->target.first) return;
    auto conversation = protocol::DmKey::create(*context->target.first, context->target.second);
    if (!conversation) return;
    // The position is taken now: messages that arrive while the request
    // runs stay visible after it.
    const std::uint64_t through = newest_position(entry);
    if (through == 0 || through > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;
    auto position = protocol::Position::create(static_cast<std::int64_t>(through));
    if (!position) return;
    HistoryDeletionCapture capture{chat, context->session->account_key(), context->target, *conversation, through};
    spawn_background(*this, cx,
                     client_core::message_actions::clear_dm_history(std::move(context->http), *context->session,
                                                                    *conversation, *position),
                     [capture = std::move(capture)](ChatPreview& view,
                                                    std::expected<void, client_core::ClientError> result,
                                                    ViewContext& vcx) mutable {
                       view.on_history_hidden(std::move(capture), std::move(result), vcx);
                     });
    return;
  }
  // The local example: the chat empties here and now.
  entry.messages.clear();
  entry.message_list.reset(1);
  cx.update_entity(entry.composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
    input.set_text("", ui::InputWindow{}, icx);
  });
  message_tools->forget_chat(chat);
  if (selected_chat == chat) {
    message_tools->reset_conversation_state();
    selected_chat.reset();
    ++selection_generation;
  }
  cx.notify();
}

void ChatPreview::on_history_hidden(HistoryDeletionCapture capture, std::expected<void, client_core::ClientError> result,
                                   ViewContext& cx) {
  if (!result && end_session_on_auth_error(result.error(), cx)) return;
  if (!chat_context_unchanged(capture.chat, capture.key, capture.target)) return;
  if (!result) {
    // The messages stay; the line says why.
    report_action_error(capture.chat, result.error(), cx);
    return;
  }
  if (chats[capture.chat].direct) hide_history_through(capture.chat, capture.through, cx);
  clear_cached_history(capture.conversation, capture.through, cx);
}

}  // namespace veska::desktop::chat_preview
