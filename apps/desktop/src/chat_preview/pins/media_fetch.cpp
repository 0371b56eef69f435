// The picture fetch of an attachment that shows without its picture: one
// request per file of a chat at a time, a failed one retried by the next
// call, the request answered from the server's thumbnail of the file.

#include <utility>

#include "veska/client_core/message_actions/thumbnails.hpp"
#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {

void ChatPreview::fetch_media_file(std::size_t chat, std::uint64_t message, std::optional<std::size_t> number,
                                   ViewContext& cx) {
  if (!message_tools || message_tools->loaded_messages.empty()) return;
  const AttachmentItem* item = attachment_of(chat, message, number.value_or(0));
  if (item == nullptr || !item->server || item->picture) return;
  const client_core::dm::Attachment& attachment = *item->server;
  if (attachment.kind != client_core::dm::AttachmentKind::Image) return;
  const protocol::Uuid file = attachment.id;
  if (!chat_server_context(chat)) return;
  const auto key = std::pair(chat, file);
  if (const auto running = media_fetches.find(key); running != media_fetches.end() && running->second == 0) return;
  media_fetches[key] = 0;
  auto handles = session_handles();
  if (!online || !online->runtime || !handles) {
    media_fetches.erase(key);
    return;
  }
  spawn_background(*this, cx,
                   client_core::message_actions::fetch_thumbnail(std::move(handles->http), *handles->session, file,
                                                                 client_core::message_actions::AnyImageFormat::Yes),
                   [key](ChatPreview& view, std::expected<std::string, client_core::ClientError> answer,
                         ViewContext& context) {
                     // The decoded picture goes into the attachment once the
                     // viewer's result step exists; until then a finished
                     // fetch leaves and a failed one stays for a retry.
                     if (answer) {
                       view.media_fetches.erase(key);
                     } else {
                       view.media_fetches[key] = 1;
                     }
                     context.notify();
                   });
}

}  // namespace veska::desktop::chat_preview
