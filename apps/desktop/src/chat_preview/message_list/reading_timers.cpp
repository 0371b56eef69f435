// The settle timer of a jump in the history: 150 ms after the jump the list
// is redrawn once, when the chat is still the selected one and no newer jump
// came. The read deadline's timer is `finish_highlight` (reading_entry.cpp).

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"

namespace veska::desktop::chat_preview {
namespace {

quirn::Task<void> settle_after_jump(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, std::size_t chat) {
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto pause = app.foreground().timer(quirn::Duration{message_list::k_jump_settle_time});
  co_await pause;
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [chat](ChatPreview& preview, ViewContext& cx) {
    message_list::on_reading_settle_timer(preview, chat, cx);
  });
}

}  // namespace

void message_list::start_reading_settle_timer(ChatPreview& /*view*/, std::size_t chat, ViewContext& cx) {
  cx.spawn([chat](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
      return settle_after_jump(std::move(view), std::move(app), chat);
    }).detach();
}

void message_list::on_reading_settle_timer(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (view.selected_chat != chat || !reading_jump_settled(view, chat, cx.app().foreground_executor().now())) return;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
