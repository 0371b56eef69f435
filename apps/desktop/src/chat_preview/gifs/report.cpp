// The report of a catalog GIF: one dialog at a time with its comment field;
// sending closes it at once, and the answer shows as the popover's status
// and under the chat's composer.

#include <utility>

#include "veska/base/text.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {

namespace {

constexpr std::size_t k_report_comment_limit = 500;

// The first `limit` characters (code points) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  std::size_t end = 0;
  while (end < text.size() && count < limit) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++count;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

void ChatPreview::open_gif_report(std::size_t chat, AttachmentItem attachment, ViewContext& cx) {
  if (attachment.server) open_gif_report(chat, attachment.server->id, cx);
}

void ChatPreview::open_gif_report(std::size_t chat, const protocol::Uuid& gif, ViewContext& cx) {
  if (!chat_server_supports_gif_catalog(chat) || !message_tools) return;
  emoji::PopoverSlot& slot = message_tools->emoji_picker.gif_slot;
  slot.close_timer.reset();
  slot.state = emoji::PopoverSlot::k_closed;
  auto input = cx.new_entity<ui::TextInput>([](quirn::Context<ui::TextInput>&) {
    return ui::TextInput::create("gif-report-comment", "Комментарий", "Комментарий (необязательно)");
  });
  message_tools->gif_popover.report = gifs::GifReportDialog{gif, std::move(input), chat};
  cx.notify();
}

bool ChatPreview::close_gif_report(ViewContext& cx) {
  if (!message_tools || !message_tools->gif_popover.report) return false;
  message_tools->gif_popover.report.reset();
  cx.notify();
  return true;
}

void ChatPreview::submit_gif_report(std::size_t chat, const protocol::Uuid& gif,
                                    client_core::message_actions::GifReportReason reason, ViewContext& cx) {
  const std::optional<ChatServerContext> context = chat_server_context(chat);
  if (!context || !context->session || !message_tools) return;
  std::string comment;
  const std::optional<gifs::GifReportDialog>& dialog = message_tools->gif_popover.report;
  if (dialog && dialog->gif == gif && dialog->chat == chat) {
    comment = first_characters(base::trim_white_space(cx.app().read(dialog->comment).text()), k_report_comment_limit);
  }
  close_gif_report(cx);
  const client_core::session::AccountKey key = context->session->account_key();
  spawn_background(*this, cx,
                   client_core::message_actions::report_gif(context->http, *context->session, gif, reason,
                                                            std::move(comment)),
                   [chat, key, target = context->target](ChatPreview& view,
                                                         std::expected<void, client_core::ClientError> result,
                                                         ViewContext& vcx) {
                     if (!view.message_tools || !view.chat_context_unchanged(chat, key, target)) return;
                     gifs::EmojiGifPopover& popover = view.message_tools->gif_popover;
                     popover.actions.reset();
                     if (result) {
                       popover.status = "Жалоба отправлена";
                       view.show_conversation_hint_text(chat, "Жалоба отправлена", std::nullopt, vcx);
                     } else {
                       // Every refusal reads the same: only common-catalog GIFs are reported.
                       popover.status = "Пожаловаться можно на GIF из общего каталога";
                       view.show_composer_error(chat, *popover.status, vcx);
                     }
                     vcx.notify();
                   });
}

}  // namespace veska::desktop::chat_preview
