// "Удалить переписку": the deletion of a direct conversation's history for
// the user. Online the server hides the history through the newest position
// the chat knew when the user confirmed; in the local example the chat is
// cleared at once.

#include <algorithm>
#include <utility>

#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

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

void message_tools::server::delete_conversation_history(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  (void)message_tools::menus::dismiss_topmost_overlay(root_view, cx);
  if (!root_view.message_tools || chat >= root_view.chats.size()) return;
  ChatEntry& entry = root_view.chats[chat];
  if (entry.room || entry.favourites) return;
  if (root_view.online && root_view.online->session) {
    if (!chat_server_supports_batch_details(root_view, chat)) return;
    auto context = chat_server_context(root_view, chat);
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
    spawn_background(
        root_view, cx,
        client_core::message_actions::clear_dm_history(std::move(context->http), *context->session, *conversation,
                                                       *position),
        [capture = std::move(capture)](ChatPreview& view, std::expected<void, client_core::ClientError> result,
                                       ViewContext& vcx) mutable {
          on_history_hidden(view, std::move(capture), std::move(result), vcx);
        });
    return;
  }
  // The local example: the chat empties here and now.
  entry.messages.clear();
  entry.message_list.reset(1);
  cx.update_entity(entry.composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
    input.set_text("", ui::InputWindow{}, icx);
  });
  root_view.message_tools->forget_chat(chat);
  if (root_view.selected_chat == chat) {
    root_view.message_tools->reset_conversation_state();
    root_view.selected_chat.reset();
    ++root_view.selection_generation;
  }
  cx.notify();
}

void message_tools::server::on_history_hidden(ChatPreview& view, HistoryDeletionCapture capture,
                                              std::expected<void, client_core::ClientError> result, ViewContext& cx) {
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  if (!chat_context_unchanged(view, capture.chat, capture.key, capture.target)) return;
  if (!result) {
    // The messages stay; the line says why.
    report_action_error(view, capture.chat, result.error(), cx);
    return;
  }
  if (view.chats[capture.chat].direct) hide_history_through(view, capture.chat, capture.through, cx);
  run_operation(view.direct_chats_operations->clear_cached_history, view, capture.conversation, capture.through, cx);
}

}  // namespace veska::desktop::chat_preview
