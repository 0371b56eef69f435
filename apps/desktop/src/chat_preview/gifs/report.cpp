// The report of a catalog GIF: one dialog at a time with its comment field;
// sending closes it at once, and the answer shows as the popover's status
// and under the chat's composer.

#include <array>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/dividers.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/records/gifs.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

// Counted in code points, not bytes. The limit is applied when the report is sent, after trimming;
// the dialog's field is created without it, so a longer comment is cut and not refused.
constexpr std::size_t k_report_comment_limit = 500;

using client_core::message_actions::GifReportReason;

// Pairs the code sent to the service with the text shown. The label also serves as the id of its
// button, so two reasons must not share a label.
struct ReportReason {
  GifReportReason reason;
  std::string_view label;
};

// The buttons of the dialog follow this order.
constexpr std::array<ReportReason, 3> k_reasons = {{
    {GifReportReason::Spam, "Спам"},
    {GifReportReason::Inappropriate, "Неприемлемый контент"},
    {GifReportReason::Other, "Другая причина"},
}};

// Builds one button of the dialog, whose click passes `step` on to the view behind `handle`. The
// id and label are copied into the button, so the views given here need to last only for the call.
ui::Button report_button(std::string_view id, std::string_view label, ui::ButtonVariant variant,
                         std::function<void(ChatPreview&, ViewContext&)> step, const RootViewHandle& handle) {
  ui::Button button;
  button.id = std::string(id);
  button.label = std::string(label);
  button.variant = variant;
  button.on_click = [handle, step = std::move(step)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), step);
  };
  return button;
}

// The first `limit` characters (code points) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  std::size_t end = 0;
  // Each pass takes one byte and then the continuation bytes (10xxxxxx) after it, so the cut never
  // falls inside a character. With "Да" (D0 94 D0 B0) and limit 1, `end` goes to 1, then to 2 over
  // 94, and stops at D0, a lead byte: the result is "Д". Text shorter than the limit comes back
  // whole.
  while (end < text.size() && count < limit) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++count;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

// Only an attachment with a server part has the id a report needs; for others the call does
// nothing.
void gifs::open_gif_report(ChatPreview& view, std::size_t chat, AttachmentItem attachment, ViewContext& cx) {
  if (attachment.server) open_gif_report(view, chat, attachment.server->id, cx);
}

// Opens the dialog in place of the GIF popover. Nothing happens when the chat's server has no GIF
// catalog.
void gifs::open_gif_report(ChatPreview& view, std::size_t chat, const protocol::Uuid& gif, ViewContext& cx) {
  if (!message_tools::server::chat_server_supports_gif_catalog(view, chat) || !view.message_tools) return;
  emoji::PopoverSlot& slot = view.message_tools->emoji_picker->gif_slot;
  // The popover closes at once, so a pending timed close is dropped together with the state
  // change.
  slot.close_timer.reset();
  slot.state = emoji::PopoverSlot::k_closed;
  auto input = cx.new_entity<ui::TextInput>([](quirn::Context<ui::TextInput>&) {
    return ui::TextInput::create("gif-report-comment", "Комментарий", "Комментарий (необязательно)");
  });
  // Assigning replaces a dialog that is still open, along with its comment field. The GIF and chat
  // are kept with the field so that sending can tell whether the typed comment belongs to its
  // report.
  view.message_tools->gif_popover->report = gifs::GifReportDialog{gif, std::move(input), chat};
  cx.notify();
}

// Gives nullopt while no dialog is open, so the caller has no layer to draw. Otherwise it builds
// the card over a dimmed layer that covers the whole parent.
std::optional<quirn::AnyElement> gifs::render_gif_report(ChatPreview& root_view, quirn::ElementContext& ecx,
                                                         ViewContext& cx) {
  if (!root_view.message_tools || !root_view.message_tools->gif_popover->report) return std::nullopt;
  const gifs::GifReportDialog& dialog = *root_view.message_tools->gif_popover->report;
  const RootViewHandle handle = cx.weak_entity();
  auto card = quirn::div()
                  .id("gif-report")
                  .accessibility(quirn::AccessibilityRole::Dialog, "Пожаловаться на GIF")
                  .w_full()
                  .max_w(360)
                  .bg(quirn::hsla(0.619F, 0.1707F, 0.0804F, 1.0F))
                  .text_color(quirn::white())
                  .rounded(12)
                  .p(14)
                  .flex()
                  .flex_col()
                  .gap(10)
                  .child(quirn::div()
                             .text_size(16)
                             .font_weight(quirn::FontWeight::Medium)
                             .child(quirn::text("Пожаловаться на GIF")))
                  .child(message_list::muted_caption("Выберите причину. Жалобы принимаются на GIF из общего каталога."))
                  .child(quirn::view(dialog.comment));
  for (const ReportReason& reason : k_reasons) {
    // The step holds its own copies of the GIF id and the chat. Sending resets the dialog they
    // come from before the request is built, so references into the dialog would dangle.
    card.child(report_button(
                   reason.label, reason.label, ui::ButtonVariant::Secondary,
                   [gif = dialog.gif, chat = dialog.chat, code = reason.reason](ChatPreview& view, ViewContext& vcx) {
                     submit_gif_report(view, chat, gif, code, vcx);
                   },
                   handle)
                   .render(ecx));
  }
  // The result is of no interest here: the click only needs the dialog gone.
  card.child(report_button(
                 "cancel-gif-report", "Отмена", ui::ButtonVariant::Ghost,
                 [](ChatPreview& view, ViewContext& vcx) { (void)close_gif_report(view, vcx); }, handle)
                 .render(ecx));
  // No press handler on the layer: a press beside the card changes nothing.
  return quirn::AnyElement(quirn::div()
                               .absolute()
                               .inset_0()
                               .bg(quirn::hsla(0, 0, 0, 150.0F / 255.0F))
                               .flex()
                               .items_center()
                               .justify_center()
                               .occlude()
                               .child(std::move(card)));
}

// Returns whether a dialog was open, so a caller can tell a real close from a call that changed
// nothing. The comment field's handle goes with the dialog, so its text has to be read before this
// call.
bool gifs::close_gif_report(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->gif_popover->report) return false;
  view.message_tools->gif_popover->report.reset();
  cx.notify();
  return true;
}

// Reads the comment, closes the dialog and then starts the request; the answer is handled later,
// when the user may already be elsewhere.
void gifs::submit_gif_report(ChatPreview& root_view, std::size_t chat, const protocol::Uuid& gif,
                             client_core::message_actions::GifReportReason reason, ViewContext& cx) {
  const std::optional<ChatServerContext> context = message_tools::server::chat_server_context(root_view, chat);
  // Checked before the close: without a session the dialog stays open and keeps its comment.
  if (!context || !context->session || !root_view.message_tools) return;
  std::string comment;
  const std::optional<gifs::GifReportDialog>& dialog = root_view.message_tools->gif_popover->report;
  // The comment goes along only if the open dialog is for this very GIF and chat. Otherwise the
  // report is sent with an empty comment.
  if (dialog && dialog->gif == gif && dialog->chat == chat) {
    // Trimming comes before the cut, so spaces around the text do not use up the limit: 10 leading
    // spaces and 500 letters still send all 500 letters.
    comment = first_characters(base::trim_white_space(cx.app().read(dialog->comment).text()), k_report_comment_limit);
  }
  // `dialog` refers to the optional emptied here and must not be read below this line.
  close_gif_report(root_view, cx);
  const client_core::session::AccountKey key = context->session->account_key();
  spawn_background(
      root_view, cx,
      client_core::message_actions::report_gif(context->http, *context->session, gif, reason, std::move(comment)),
      [chat, key, target = context->target](ChatPreview& view, std::expected<void, client_core::ClientError> result,
                                            ViewContext& vcx) {
        // The account and target from the time of sending are compared with the present ones, so a
        // late answer is not shown in a chat that now stands for something else.
        if (!view.message_tools || !message_tools::server::chat_context_unchanged(view, chat, key, target)) return;
        gifs::EmojiGifPopover& popover = *view.message_tools->gif_popover;
        // The popover's actions are closed with the answer. While they are set, the tile loader
        // starts no loads and ignores range reports.
        popover.actions.reset();
        if (result) {
          popover.status = "Жалоба отправлена";
          message_tools::state::show_conversation_hint_text(view, chat, "Жалоба отправлена", std::nullopt, vcx);
        } else {
          // Every refusal reads the same: only common-catalog GIFs are reported.
          popover.status = "Пожаловаться можно на GIF из общего каталога";
          message_tools::state::show_composer_error(view, chat, *popover.status, vcx);
        }
        vcx.notify();
      });
}

// Fills the table through which other parts of the view reach the GIF operations; its entries are
// unset until this has run, as far as this code goes.
void gifs::install_gifs_operations(ChatPreview& view) {
  view.gifs_operations->set_gif_saved = &set_gif_saved;
  // The lambda bridges the signatures: it takes the attachment by reference, while
  // `open_gif_report` takes its own copy.
  view.gifs_operations->open_gif_report = [](ChatPreview& self, std::size_t chat, const AttachmentItem& attachment,
                                             ViewContext& cx) { open_gif_report(self, chat, attachment, cx); };
}

}  // namespace veska::desktop::chat_preview
