// The answers of requests the conversation screen makes while the user
// writes and reads: link previews and the typing and read signals. Each
// applies only while what it was asked for still stands.

#include <utility>

#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {

void ChatPreview::on_link_preview_loaded(std::string url, LinkPreviewState state, ViewContext& cx) {
  if (!message_tools) return;
  message_tools->link_previews.insert_or_assign(std::move(url), std::move(state));
  // The open chat's rows may show the preview: they are measured anew.
  if (selected_chat && *selected_chat < chats.size()) {
    quirn::ListState& list = chats[*selected_chat].message_list;
    list.splice(0, list.item_count(), list.item_count());
  }
  cx.notify();
}

void ChatPreview::on_typing_or_read_sent(std::expected<void, client_core::ClientError> result, ViewContext& cx) {
  // A signal only keeps the peers informed: its failure shows nothing and
  // changes nothing, except a refused session, which ends.
  if (!result) (void)end_session_on_auth_error(result.error(), cx);
}

}  // namespace veska::desktop::chat_preview
