// The picture fetch of an attachment that shows without its picture: one
// request per file of a chat at a time, a failed one retried by the next
// call, the request answered from the media cache or else from the server's
// thumbnail of the file (kept in the cache), and the answer stored in the
// loaded message with its row laid out again.

#include <algorithm>
#include <utility>

#include "veska/client_core/message_actions/thumbnails.hpp"
#include "veska/desktop/chat_preview/message_list/attachments.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The message's rows come after this many leading items of the chat's list.
constexpr std::size_t k_leading_items = 1;

}  // namespace

// Starts one picture request for the given attachment, where a missing number means the first. The
// map of fetches steers it: 0 is a request under way and blocks another, 1 is a failed one and
// lets a new one start, and no entry means that nothing is pending.
void pins::fetch_media_file(ChatPreview& root_view, std::size_t chat, std::uint64_t message,
                            std::optional<std::size_t> number, ViewContext& cx) {
  if (!root_view.message_tools || root_view.message_tools->loaded_messages.empty()) return;
  const AttachmentItem* item = chat_rules::attachment_of(root_view, chat, message, number.value_or(0));
  if (item == nullptr || !message_list::has_fetchable_picture(*item)) return;
  const client_core::dm::Attachment& attachment = *item->server;
  const protocol::Uuid file = attachment.id;
  // Animations and videos come in any format and are never cached.
  const auto bypass = attachment.media_type == "video/mp4" || item->animated ? client_core::message_actions::BypassCache::Yes
                                                                               : client_core::message_actions::BypassCache::No;
  const auto context = message_tools::server::chat_server_context(root_view, chat);
  if (!context) return;
  // The key is the chat and the file, so the same file shown by two messages of a chat shares one
  // request, while another chat makes its own.
  const auto key = std::pair(chat, file);
  if (const auto running = root_view.media_fetches.find(key);
      running != root_view.media_fetches.end() && running->second == 0)
    return;
  root_view.media_fetches[key] = 0;
  auto handles = online::session_handles(root_view);
  if (!root_view.online || !root_view.online->runtime || !handles) {
    // The running mark set above must be taken back when the request cannot start; left in place,
    // it would block later calls for this file.
    root_view.media_fetches.erase(key);
    return;
  }
  // Records who asked and for what by value, so that the answer can be matched against the view as
  // it is then. No pointer to the attachment is kept, since the loaded messages may change while
  // the request runs.
  MediaFileRequest request{root_view.online->session_epoch,
                           context->session->account_key(),
                           context->target,
                           chat,
                           message,
                           number.value_or(0),
                           file};
  spawn_background(root_view, cx,
                   client_core::message_actions::fetch_cached_thumbnail(
                       *root_view.online->runtime, std::move(handles->http), *handles->session,
                       ask_operation(root_view.media_operations->thumbnail_cache,
                                     std::shared_ptr<client_core::message_actions::MediaCache>(), root_view),
                       file, attachment.sha256, bypass),
                   [request = std::move(request)](
                       ChatPreview& view, std::expected<std::string, client_core::ClientError> answer,
                       ViewContext& context) { apply_media_file_result(view, request, std::move(answer), context); });
}

// Takes the answer back on the view's side. It is stored only if session, chat, server context,
// message and file all still match the request.
void pins::apply_media_file_result(ChatPreview& view, const MediaFileRequest& request,
                                   std::expected<std::string, client_core::ClientError> answer, ViewContext& cx) {
  // An answer from an earlier session is dropped before it can change anything in the present one.
  if (!view.online || !view.online->session || view.online->session_epoch != request.epoch) return;
  // Some failures mean that the session itself is over. They lead back to sign-in and are not
  // recorded as a failed picture.
  if (!answer && ask_operation(view.media_operations->fetch_ends_session, false, view, answer.error())) {
    online::return_to_sign_in(view, cx, std::string(k_connection_lost_text));
    return;
  }
  // Evaluated before the mark is cleared but applied after it: an answer for a chat that has been
  // left is not stored, yet the file becomes free to be requested again.
  const bool current = view.selected_chat == request.chat && message_tools::server::chat_context_unchanged(
                                                                 view, request.chat, request.server, request.target);
  if (!view.message_tools) return;
  const auto key = std::pair(request.chat, request.file);
  view.media_fetches.erase(key);
  if (current) {
    const auto loaded = view.message_tools->loaded_messages.find({request.chat, request.position});
    AttachmentItem* item = nullptr;
    if (loaded != view.message_tools->loaded_messages.end()) {
      LoadedMessage& message = loaded->second;
      // Number 0 is the inline attachment when there is one; the list counts on after it.
      const std::size_t shift = message.first_attachment ? 1 : 0;
      // With an inline attachment and two more, number 0 is the inline one, 1 is the first of the
      // list and 2 the second; without an inline one, 0 is the first of the list. Number 0 with an
      // inline attachment is settled here, so the unsigned subtraction below cannot wrap.
      if (request.number == 0 && message.first_attachment) {
        item = &*message.first_attachment;
      } else if (request.number - shift < message.more_attachments.size()) {
        item = &message.more_attachments[request.number - shift];
      }
    }
    // The attachment at this number may have been replaced meanwhile, so the file id has to agree
    // before the picture is stored.
    if (item != nullptr && item->server && item->server->id == request.file) {
      if (answer) {
        std::vector<std::uint8_t> bytes(answer->begin(), answer->end());
        run_operation(view.media_operations->set_fetched_picture, view, *item, std::move(bytes));
        ChatEntry& entry = view.chats[request.chat];
        // The binary search relies on the messages being sorted by ascending id. It yields the
        // first id not below the one sought, hence the equality test that follows.
        const auto row = std::ranges::lower_bound(entry.messages, request.position, {}, &ChatMessage::id);
        if (row != entry.messages.end() && row->id == request.position) {
          // The third message has offset 2 and so is item 3 of the list. Splicing one item over
          // the range from 3 to 4 keeps the count and makes just that row count as changed, since
          // its height may differ with the picture.
          const auto index = static_cast<std::size_t>(row - entry.messages.begin()) + k_leading_items;
          entry.message_list.splice(index, index + 1, 1);
        }
      } else {
        // Marks the failure in place of the entry erased above; fetch_media_file lets this value
        // through, so the next call tries again.
        view.media_fetches[key] = 1;
      }
    }
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
