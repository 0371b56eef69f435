// The answers of requests the conversation screen makes while the user
// writes and reads: link previews and the typing and read signals. Each
// applies only while what it was asked for still stands.

#include <utility>

#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

void message_tools::server::on_link_preview_loaded(ChatPreview& view, std::string url, LinkPreviewState state,
                                                   ViewContext& cx) {
  if (!view.message_tools) return;
  view.message_tools->link_previews.insert_or_assign(std::move(url), std::move(state));
  // The open chat's rows may show the preview: they are measured anew.
  if (view.selected_chat && *view.selected_chat < view.chats.size()) {
    quirn::ListState& list = view.chats[*view.selected_chat].message_list;
    list.splice(0, list.item_count(), list.item_count());
  }
  cx.notify();
}

void message_tools::server::on_typing_or_read_sent(ChatPreview& view,
                                                   std::expected<void, client_core::ClientError> result,
                                                   ViewContext& cx) {
  // A signal only keeps the peers informed: its failure shows nothing and
  // changes nothing, except a refused session, which ends.
  if (!result) (void)online::end_session_on_auth_error(view, result.error(), cx);
}

}  // namespace veska::desktop::chat_preview
