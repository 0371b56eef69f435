// The own saved GIFs: a GIF is added or removed through the server of the
// chat it is shown for; the answer shows as the GIF popover's status, and a
// success marks the catalog results stale and follows in their saved flag.

#include <utility>

#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

// Tells a sign-in that no longer holds from an ordinary failure: either the saved session is
// invalid, or the server answered with status 401. Any other error only becomes a status text.
bool saved_session_lost(const client_core::ClientError& error) {
  return error.kind() == client_core::ClientError::Kind::InvalidSavedSession ||
         (error.kind() == client_core::ClientError::Kind::Status && error.status_code() == 401);
}

}  // namespace

// Starts the request and returns; flags and status change only in `on_gif_saved_changed`, once the
// answer is there. Without a session or a running network nothing is sent and no status is shown.
void gifs::set_gif_saved(ChatPreview& root_view, std::size_t chat, const protocol::Uuid& gif, bool saved,
                         ViewContext& cx) {
  const std::optional<ChatServerContext> context = message_tools::server::chat_server_context(root_view, chat);
  if (!context || !context->session || detail::online_runtime(root_view) == nullptr) return;
  const client_core::session::AccountKey key = context->session->account_key();
  spawn_background(root_view, cx, client_core::message_actions::save_gif(context->http, *context->session, gif, saved),
                   [chat, key, target = context->target, gif, saved](
                       ChatPreview& view, std::expected<void, client_core::ClientError> result, ViewContext& vcx) {
                     on_gif_saved_changed(view, chat, key, target, gif, saved, std::move(result), vcx);
                   });
}

void gifs::on_gif_saved_changed(ChatPreview& view, std::size_t chat, const client_core::session::AccountKey& key,
                                const ChatTarget& target, const protocol::Uuid& gif, bool saved,
                                std::expected<void, client_core::ClientError> result, ViewContext& cx) {
  // Comes before the check of the chat: a lost session concerns the whole view, so it leads back
  // to sign-in even if the user has moved to another chat meanwhile.
  if (!result && saved_session_lost(result.error())) {
    online::return_to_sign_in(view, cx, std::string(k_connection_lost_text));
    return;
  }
  // From here on the answer concerns only the chat it was asked for, under the same account and
  // target.
  if (!view.message_tools || !message_tools::server::chat_context_unchanged(view, chat, key, target)) return;
  gifs::EmojiGifPopover& popover = *view.message_tools->gif_popover;
  if (!result) {
    popover.status = saved ? "Не удалось сохранить GIF в каталог" : "Не удалось убрать GIF из сохранённых";
  } else {
    popover.status = saved ? "GIF добавлена в сохранённые" : "GIF убрана из сохранённых";
    popover.stale = true;
    // The loaded results are corrected in place, so the grid agrees with the server before any
    // reload. The loop runs to the end, so a GIF listed twice changes in both entries. After a
    // failure the flags stay as they were.
    for (auto& entry : popover.results) {
      if (entry.file.id == gif) entry.saved = saved;
    }
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
