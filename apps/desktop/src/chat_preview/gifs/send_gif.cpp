// Sending a catalog GIF: the service registers it under a new file id (and
// posts it for a room); for a direct conversation that file goes out as a
// message of the conversation's queue, once the conversation takes messages.

#include <algorithm>
#include <utility>

#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/delayed_step.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

// The pause between two looks at the conversation's pending outbox write.
constexpr quirn::Duration k_direct_send_retry =
    std::chrono::duration_cast<quirn::Duration>(std::chrono::milliseconds(60));

}  // namespace

// Closes the popover and returns to the composer without waiting for the service. The answer then
// either shows an error or, for a direct conversation, leads on to `send_gif_to_direct_chat`.
void gifs::send_gif(ChatPreview& root_view, std::size_t chat, const protocol::Uuid& gif, ViewContext& cx) {
  const std::optional<ChatServerContext> context = message_tools::server::chat_server_context(root_view, chat);
  if (!context || !context->session || !root_view.message_tools) return;
  gifs::EmojiGifPopover& popover = *root_view.message_tools->gif_popover;
  // Only a GIF among the popover's present results is sent. A click that arrives after the results
  // were replaced does nothing.
  if (!std::ranges::any_of(popover.results, [&](const auto& e) { return e.file.id == gif; })) return;
  popover.stale = true;
  emoji::PopoverSlot& slot = root_view.message_tools->emoji_picker->gif_slot;
  // As the popover closes right here, a close still waiting on the timer must not follow.
  slot.close_timer.reset();
  slot.state = emoji::PopoverSlot::k_closed;
  // The overlay goes first and the focus moves afterwards, so the composer is focused with the
  // overlay already dismissed.
  message_tools::menus::dismiss_topmost_overlay(root_view, cx);
  message_tools::composer::focus_composer(root_view, cx);
  std::optional<protocol::DmKey> conversation;
  client_core::message_actions::GifTarget target;
  // A set `first` marks a direct conversation: the two ids form its key, and `target` keeps its
  // default value. Otherwise `second` is the room, and `conversation` stays empty, which later
  // tells the answer handler that nothing is left to send.
  if (context->target.first) {
    conversation = protocol::DmKey::create(*context->target.first, context->target.second).value_or(protocol::DmKey());
  } else {
    target.value = client_core::message_actions::GifTarget::Room{context->target.second};
  }
  const client_core::session::AccountKey key = context->session->account_key();
  spawn_background(
      root_view, cx, client_core::message_actions::send_gif(context->http, *context->session, gif, target),
      [chat, key, chat_target = context->target, conversation](
          ChatPreview& view, std::expected<protocol::Uuid, client_core::ClientError> result, ViewContext& vcx) {
        // Also stops the second half of a direct send: if the chat was switched before the answer
        // came, no message is queued.
        if (!message_tools::server::chat_context_unchanged(view, chat, key, chat_target)) return;
        if (!result) {
          message_tools::server::report_action_error(view, chat, result.error(), vcx);
          return;
        }
        // `*result` is the new file id given by the service, not the catalog id of the GIF; the
        // message has to refer to the new one.
        if (conversation) send_gif_to_direct_chat(view, chat, key, chat_target, *conversation, *result, vcx);
      });
  cx.notify();
}

// Queues the message, or puts itself off while the conversation has an outbox write pending. Each
// retry enters here again with the same arguments, so the wait ends when the key leaves
// `pending_queue_writes` or when the chat's context changes. The number of tries is not limited.
void gifs::send_gif_to_direct_chat(ChatPreview& root_view, std::size_t chat,
                                   const client_core::session::AccountKey& key, const ChatTarget& target,
                                   const protocol::DmKey& conversation, const protocol::Uuid& file, ViewContext& cx) {
  if (root_view.online && root_view.online->runtime != nullptr &&
      root_view.online->pending_queue_writes.contains(conversation)) {
    // The conversation's outbox write answers soon; its GIF waits for it.
    // The step holds the view weakly, so it may outlive its handle.
    start_delayed_step(
        k_direct_send_retry,
        [chat, key, target, conversation, file](ChatPreview& view, ViewContext& vcx) {
          // Asked again at every try, because the user can change the chat or the account during
          // the pause.
          if (message_tools::server::chat_context_unchanged(view, chat, key, target)) {
            send_gif_to_direct_chat(view, chat, key, target, conversation, file, vcx);
          }
        },
        cx)
        .detach();
    return;
  }
  // The message has no text, only the registered file as its attachment.
  client_core::dm::OutgoingMessage message;
  message.attachments = {file};
  run_operation(root_view.direct_chats_operations->queue_direct_message, root_view, chat, conversation, std::move(message),
                cx);
}

}  // namespace veska::desktop::chat_preview
