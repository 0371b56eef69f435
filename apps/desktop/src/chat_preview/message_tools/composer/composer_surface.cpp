// The block at the bottom of a conversation: the bare composer, the voice
// recording bar, or the full composer with its reply or edit bar, link card,
// sending panel, notices and mention suggestions. A render step: it reads the
// view and hooks listeners; every change happens in those listeners.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"
#include "veska/desktop/chat_preview/records/voice_messages.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_dialog.hpp"
#include "veska/desktop/chat_preview/message_tools/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/composer_surface.hpp"
#include "veska/desktop/chat_preview/message_tools/mention_options.hpp"
#include "veska/desktop/chat_preview/message_tools/menus.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::text;

// The shared background of the bars, the sending panel, the mention list and the recording bar.
constexpr std::uint32_t k_bar = 0x1A1D24;

/// The edit target's kinds.
constexpr std::uint8_t k_edit_files = 0;
// An edit of a kind other than these two gets no replace tile and no attach action.
// `render_composer` tests for kind 2 when it decides whether an edit shows a link card, so a new
// kind needs a look there too.
constexpr std::uint8_t k_edit_photo = 1;

/// Whether the attachment file picker exists (its owner flips it with its body).
constexpr bool k_file_picker_built = true;

/// The bits of `open_composer_context_menu`'s flags: formatting may be offered.
constexpr std::uint8_t k_menu_formatting = 1;

// `flex_none` keeps the icon at its full size when a long text next to it squeezes the row.
AnyElement icon(std::string_view path, float size, std::uint32_t colour) {
  return AnyElement(quirn::svg().path(std::string(path)).size(size).flex_none().text_color(rgb(colour)));
}

/// A click handler running `step` on the view (a released view ignores it).
template <typename F>
ui::ClickHandler view_click(ViewContext& cx, F step) {
  // The view is handed in at click time, long after this render has ended. Steps therefore capture
  // plain values such as the chat's index and look the state up again, rather than keep references
  // to the tools read while drawing.
  return cx.listener(
      [step = std::move(step)](ChatPreview& view, const quirn::ClickEvent&, ViewContext& vcx) { step(view, vcx); });
}

// An empty handler makes the button disabled, which is how the recording bar shows its send button
// when the view is offline.
AnyElement icon_button(std::string id, std::string label, ui::IconName name, ui::ClickHandler on_click) {
  ui::IconButton button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.icon = name;
  button.size = quirn::Size{28, 28};
  // Has to be read before the next statement moves the handler away.
  button.disabled = !on_click;
  button.on_click = std::move(on_click);
  return AnyElement(std::move(button));
}

/// A small square button drawing an icon of the embedded set.
AnyElement tile_button(std::string id, std::string label, std::string_view icon_path, float side, float icon_size,
                       ui::ClickHandler on_click) {
  // The tile is a bare `div`, so its role, name and click action are given by hand. It draws only
  // an icon, and the label reaches the user through this node alone.
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = std::move(label);
  node.actions = {quirn::AccessibilityAction::Click};
  auto tile = div()
                  .id(std::move(id))
                  .accessibility(std::move(node))
                  .w(side)
                  .h(side)
                  .flex_none()
                  .rounded(8)
                  .flex()
                  .items_center()
                  .justify_center()
                  .cursor_pointer()
                  .child(icon(icon_path, icon_size, theme::k_muted_text));
  if (on_click) tile.on_click(std::move(on_click));
  return AnyElement(std::move(tile));
}

/// The bar frame shared by the reply, edit, link and notice rows.
quirn::Div bar_row(std::string id) {
  return div().id(std::move(id)).flex().flex_row().items_center().gap(8).px_(10).py(6).rounded(12).bg(rgb(k_bar));
}

// `flex_1` with a zero minimum width lets the column shrink below the width of its text. Without
// that, a long title would push the bar's buttons out instead of ending in an ellipsis. An empty
// `second` leaves a single line.
quirn::Div text_column(std::string title, std::uint32_t title_colour, std::string second) {
  auto column = div()
                    .id("quote-preview")
                    .flex_1()
                    .min_w(0)
                    .max_w(500)
                    .flex()
                    .flex_col()
                    .text_size(12.5F)
                    .line_height_px(16)
                    .child(div().text_color(rgb(title_colour)).text_ellipsis().whitespace_nowrap().child(text(std::move(title))));
  if (!second.empty()) {
    column.child(div().text_color(rgb(theme::k_muted_text)).text_ellipsis().whitespace_nowrap().child(text(std::move(second))));
  }
  return column;
}

// A lookup that never inserts, since drawing must not change the state. Null means either no
// message tools or nothing kept for this chat, and `render_composer` handles that case separately.
const ConversationTools* tools_of(const ChatPreview& view, std::size_t chat) {
  if (!view.message_tools) return nullptr;
  const auto found = view.message_tools->composer_states.find(chat);
  return found == view.message_tools->composer_states.end() ? nullptr : &found->second;
}

// --- The bars ---

AnyElement edit_bar(const ChatPreview& view, std::size_t chat, const MessageEditState& edit, ViewContext& cx) {
  // A missing replacement list and an empty one count alike as no replacement. The title, the
  // second line and the tile all follow this one flag, so they cannot disagree about which files
  // the edit holds.
  const bool replaced = edit.replacement_attachments.has_value() && !edit.replacement_attachments->empty();
  std::string title = "Редактировать сообщение";
  if (replaced) title += edit.attachment_kind == k_edit_photo ? " · новое фото" : " · новый файл";
  std::string second;
  // The second line prefers what is about to change: the new files' names, then the original text,
  // then the current files' names. Three new files read as the first name followed by " и ещё 2".
  if (replaced) {
    second = attachment_names_line(*edit.replacement_attachments);
  } else if (!edit.original_text.empty()) {
    second = edit.original_text;
  } else if (!edit.current_attachments.empty()) {
    second = attachment_names_line(edit.current_attachments);
  } else {
    // The last resort is the message in the loaded list, found by the edit's position. If it is
    // not there, the line stays empty and `text_column` leaves it out.
    for (const ChatMessage& message : view.chats[chat].messages) {
      if (message.id == edit.position) second = message.text;
    }
  }
  // The column does not wrap, so line breaks are turned into spaces to keep a text of several
  // lines on one.
  std::replace(second.begin(), second.end(), '\n', ' ');
  auto bar = bar_row("edit-bar")
                 .child(icon("icons/pencil.svg", 16, theme::k_accent))
                 .child(text_column(std::move(title), theme::k_accent, std::move(second)));
  if (edit.attachment_kind == k_edit_files || edit.attachment_kind == k_edit_photo) {
    const bool photo = edit.attachment_kind == k_edit_photo;
    // The tile shows the files the message would have after saving: the replacement if there is
    // one, otherwise those it has now.
    const std::vector<AttachmentItem>& files = replaced ? *edit.replacement_attachments : edit.current_attachments;
    auto tile = div()
                    .id("edit-replace-media-thumb")
                    .accessibility(quirn::AccessibilityRole::Button,
                                   photo ? "Нажмите, чтобы заменить фото" : "Нажмите, чтобы заменить файл")
                    .w(36)
                    .h(36)
                    .flex_none()
                    .rounded(6)
                    .bg(rgb(0x262A33))
                    .flex()
                    .items_center()
                    .justify_center()
                    .cursor_pointer()
                    .on_click(view_click(cx, [chat](ChatPreview& self, ViewContext& vcx) {
                      message_tools::composer::pick_replacement_files(self, chat, vcx);
                    }));
    if (photo) {
      // Null when there are no files or the first has no picture yet, and the camera icon then
      // takes the picture's place.
      const quirn::ImageSource* picture =
          !files.empty() && files.front().picture != nullptr ? files.front().picture.get() : nullptr;
      if (picture != nullptr) {
        tile.child(quirn::img(*picture).w(36).h(36).rounded(6).object_fit(quirn::ObjectFit::Cover));
      } else {
        tile.child(icon("icons/camera.svg", 16, theme::k_muted_text));
      }
    } else {
      // A file shows its extension's badge instead of a picture, with a fixed word for an edit
      // that lists no files.
      const std::string badge = files.empty() ? std::string("FILE") : files.front().extension_badge();
      tile.text_size(10).font_weight(quirn::FontWeight::Medium).text_color(rgb(theme::k_muted_text)).child(text(badge));
    }
    bar.child(std::move(tile));
  }
  bar.child(icon_button("cancel-message-mode", "Отменить редактирование", ui::IconName::X,
                        view_click(cx, [chat](ChatPreview& self, ViewContext& vcx) {
                          message_tools::composer::cancel_message_edit(self, chat, vcx);
                        })));
  return AnyElement(std::move(bar));
}

// The caller must have checked that `reply_target` is set, as it is dereferenced at once.
AnyElement reply_bar(const ConversationTools& tools, std::size_t chat, ViewContext& cx) {
  const ReplyTarget& reply = *tools.reply_target;
  const bool fragment = tools.quote.has_value();
  const std::string header = (fragment ? "Ответ на фрагмент · " : "В ответ ") + reply.author;
  // A quoted fragment wins over the excerpt. The excerpt was already made one line in
  // `start_reply`; the line breaks replaced below matter for the fragment.
  std::string quoted = fragment ? tools.quote->text : reply.excerpt;
  std::replace(quoted.begin(), quoted.end(), '\n', ' ');
  auto column = div().flex_1().min_w(0).flex().flex_col();
  column.child(div().text_size(12).line_height_px(16).text_color(rgb(theme::k_secondary_text)).whitespace_nowrap().text_ellipsis().child(
      text(header)));
  column.child(div()
                   .id("quote-preview")
                   .max_w(500)
                   .text_size(12.5F)
                   .line_height_px(16)
                   .text_color(rgb(theme::k_muted_text))
                   .whitespace_nowrap()
                   .text_ellipsis()
                   .child(text(std::move(quoted))));
  auto bar = bar_row("reply-bar").child(std::move(column));
  bar.child(icon_button("cancel-message-mode", "Отменить действие с сообщением", ui::IconName::X,
                        view_click(cx, [chat](ChatPreview& self, ViewContext& vcx) {
                          message_tools::composer::cancel_message_reply(self, chat, vcx);
                        })));
  return AnyElement(std::move(bar));
}

/// The link card of the composer, when one applies.
std::optional<AnyElement> link_card(ChatPreview& view, std::size_t chat, const ConversationTools& tools,
                                    std::string_view text_value, ViewContext& cx) {
  // An edit brings its own chosen and dismissed links. While one is open the chat's `preview_link`
  // and `dismissed_link` are ignored, and they apply again when it ends.
  const MessageEditState* edit = tools.edit_state ? &*tools.edit_state : nullptr;
  std::optional<std::string> link;
  const std::vector<std::string> links = composer_links(text_value);
  if (links.empty()) return std::nullopt;
  if (edit != nullptr) {
    if (edit->chosen_link && std::find(links.begin(), links.end(), *edit->chosen_link) != links.end()) {
      link = edit->chosen_link;
    }
  } else if (tools.preview_link && std::find(links.begin(), links.end(), *tools.preview_link) != links.end()) {
    link = tools.preview_link;
  }
  // A choice counts only while the text still contains it. With A and B typed and B chosen,
  // deleting B brings the card back to A. `dismiss_composer_link_preview` repeats this rule, and
  // the two must stay alike or the cross would hide a link that is not shown.
  if (!link) link = links.front();
  const std::optional<std::string>& dismissed = edit != nullptr ? edit->dismissed_link : tools.dismissed_link;
  // `link` is set by now, so an empty `dismissed` never matches. Only the very link that was
  // dismissed hides the card; stepping to another one shows it again.
  if (dismissed == link) return std::nullopt;

  if (!view.message_tools) return std::nullopt;
  // The card reads a link as the message list's cards do: the service's open
  // label over the short display form, until a loaded preview gives its title,
  // its other text and its picture.
  const message_list::LinkDisplayParts parts = message_list::link_display_parts(*link);
  std::string first(media::library::link_open_label(parts.host).action);
  // A host without an open label shows the link itself as the title.
  if (first.empty()) first = *link;
  std::string second = parts.display;
  std::shared_ptr<const quirn::ImageSource> thumbnail;
  const auto& cache = view.message_tools->link_previews;
  if (const auto found = cache.find(*link); found != cache.end()) {
    const LinkPreviewEntry& entry = found->second;
    // An entry in a later state, or one without a preview, leaves the texts set above in place. As
    // the entry exists, the branch that asks for a preview is not taken either.
    if (entry.state_word() <= 1 && entry.preview) {
      const auto& preview = *entry.preview;
      if (preview.title) first = *preview.title;
      // The description comes before the site name, and with neither the second line stays the
      // short form of the link.
      if (preview.description) {
        second = *preview.description;
      } else if (preview.site_name) {
        second = *preview.site_name;
      }
      thumbnail = entry.image;
    }
  } else {
    // Requesting changes the view, which a render step must not do, so it waits for the next
    // frame. The view may be gone by then, hence the weak handle, and the link is copied because
    // the string here dies with this call. The lambda is `mutable` so that it can move its copy
    // on.
    cx.on_next_frame([weak = cx.weak_entity(), url = *link](quirn::App& app) mutable {
      if (auto entity = weak.upgrade()) {
        app.update_entity(*entity, [&](ChatPreview& self, ViewContext& vcx) {
          run_operation(self.message_list_operations->request_link_preview, self, std::move(url), vcx);
        });
      }
    });
  }
  auto card = bar_row("composer-link-preview").child(icon("icons/external-link.svg", 16, theme::k_accent));
  if (thumbnail != nullptr) {
    card.child(div()
                   .id("composer-link-thumbnail")
                   .w(36)
                   .h(36)
                   .flex_none()
                   .child(quirn::img(*thumbnail).w(36).h(36).rounded(6).object_fit(quirn::ObjectFit::Cover)));
  }
  card.child(
      div()
          .flex_1()
          .min_w(0)
          .max_w(500)
          .flex()
          .flex_col()
          .text_size(12.5F)
          .line_height_px(16)
          .child(div().text_color(rgb(0xFFFFFF)).whitespace_nowrap().text_ellipsis().child(text(first)))
          .child(
              div().text_color(rgb(theme::k_secondary_text)).whitespace_nowrap().text_ellipsis().child(text(second))));
  // The button needs a second link to step to: `next_composer_link` returns nothing for fewer than
  // two.
  if (message_tools::server::chat_server_supports_reading_state(view, chat) && links.size() > 1) {
    card.child(icon_button("choose-composer-link", "Следующая ссылка для предпросмотра", ui::IconName::ChevronRight,
                           view_click(cx, [chat](ChatPreview& self, ViewContext& vcx) {
                             message_tools::composer::choose_next_composer_link(self, chat, vcx);
                           })));
  }
  // The owner is fixed when the card is drawn. Should the edit end before the click lands,
  // `dismiss_composer_link_preview` finds no edit state and does nothing, instead of dismissing
  // the link of the chat's own draft.
  const message_tools::composer::LinkComposer owner =
      edit != nullptr ? message_tools::composer::LinkComposer::Edit : message_tools::composer::LinkComposer::Chat;
  card.child(icon_button("dismiss-composer-link-preview", "Убрать предпросмотр ссылки", ui::IconName::X,
                         view_click(cx, [chat, owner](ChatPreview& self, ViewContext& vcx) {
                           message_tools::composer::dismiss_composer_link_preview(self, chat, owner, vcx);
                         })));
  return AnyElement(std::move(card));
}

/// The phase of each pending item as its upload mark says it.
std::optional<std::uint8_t> phase_of(const ConversationTools& tools, const AttachmentItem& item) {
  // No client id or no mark gives no phase, which `upload_phase_text` words as queued. The key has
  // to be built from the same two values as in `remove_pending_files`, or the mark is not found.
  if (!item.client_id) return std::nullopt;
  const auto found = tools.upload_marks.find(UploadMarkKey{*item.client_id, item.inline_media});
  if (found == tools.upload_marks.end()) return std::nullopt;
  // The number goes straight into the switch of `upload_phase_text`, where 0 is uploading, 1 is
  // failed and the rest is done. The order of the `Status` values and those cases must change
  // together.
  return static_cast<std::uint8_t>(found->second.status);
}

// Adds up to two parts to `bars`: the player of a voice draft, then one panel for all other files.
// Only the first voice item is drawn.
void sending_panel(ChatPreview& view, quirn::Div& bars, const ConversationTools& tools, std::size_t chat,
                   ViewContext& cx) {
  // The voice draft plays through the same player as a message's voice.
  const auto voice = std::find_if(tools.pending_attachments.begin(), tools.pending_attachments.end(),
                                  [](const AttachmentItem& item) { return message_list::is_voice_attachment(item); });
  if (voice != tools.pending_attachments.end()) {
    // The operation may be unset, and the voice draft is then left undrawn while the files are
    // still listed.
    if (const auto& waveform = view.voice_messages_operations->render_voice_waveform) {
      bars.child(waveform(view, chat, *voice, std::nullopt, std::nullopt, cx));
    }
  }
  // Pointers into `pending_attachments`, good for this render only. The click handlers below
  // capture the chat's index and none of these.
  std::vector<const AttachmentItem*> files;
  for (const AttachmentItem& item : tools.pending_attachments) {
    if (!message_list::is_voice_attachment(item)) files.push_back(&item);
  }
  // A voice draft alone gets no panel, so there is no cross that would cancel files which are not
  // there.
  if (files.empty()) return;
  auto panel = div().id("attachment-sending").flex().flex_col().gap(2).px_(10).py(6).rounded(12).bg(rgb(k_bar));
  panel.child(
      div()
          .flex()
          .flex_row()
          .items_center()
          .gap(6)
          .text_size(12.5F)
          .text_color(rgb(0xFFFFFF))
          .child(icon("icons/paperclip.svg", 15, theme::k_muted_text))
          .child(div().flex_1().min_w(0).whitespace_nowrap().text_ellipsis().child(text(sending_summary_text(files))))
          .child(icon_button("remove-pending-file", "Отменить вложения", ui::IconName::X,
                             view_click(cx, [chat](ChatPreview& self, ViewContext& vcx) {
                               // Cancels the files as a group and leaves a voice draft waiting,
                               // which matches the panel not listing it.
                               message_tools::composer::remove_pending_files(self, chat, vcx);
                             }))));
  std::size_t row = 0;
  for (const AttachmentItem* item : files) {
    // The row number is part of the id, so that several files give distinct elements. It counts
    // the listed files, not their places in `pending_attachments`, where a voice item may stand
    // between them.
    auto line = div().id(quirn::ElementId("attachment-progress", static_cast<std::int64_t>(row))).flex().flex_row().items_center().gap(8);
    if (item->is_gif() && item->picture != nullptr) {
      line.child(div().id(quirn::ElementId("upload-gif", static_cast<std::int64_t>(row))).w(52).h(36).flex_none().child(
          quirn::img(*item->picture).w(52).h(36).rounded(4).object_fit(quirn::ObjectFit::Cover)));
    }
    line.child(div().id("name").text_size(12).text_color(rgb(0xFFFFFF)).child(text(item->display_name(36))));
    line.child(div().id("phase").text_size(12).text_color(rgb(theme::k_secondary_text)).child(text(std::string(upload_phase_text(phase_of(tools, *item))))));
    panel.child(std::move(line));
    ++row;
  }
  bars.child(std::move(panel));
}

// One failed mark is enough. The marks are looked at as they stand, without matching them to the
// pending items.
bool has_failed_phase(const ConversationTools& tools) {
  return std::any_of(tools.upload_marks.begin(), tools.upload_marks.end(),
                     [](const auto& entry) { return entry.second.status == UploadMark::Status::Failed; });
}

void notices(quirn::Div& bars, const ConversationTools& tools, std::size_t chat, bool normal_mode, ViewContext& cx) {
  // A retry is offered only when there is something to send again: an error, a failed upload and
  // items still pending. During an edit `normal_mode` is false and the button stays away, though
  // the error below is still shown.
  if (normal_mode && tools.error && has_failed_phase(tools) && !tools.pending_attachments.empty()) {
    ui::Button retry;
    retry.id = "attachment-retry";
    retry.label = "Повторить отправку";
    retry.variant = ui::ButtonVariant::Secondary;
    retry.size = ui::ButtonSize::Compact;
    retry.on_click = view_click(cx, [chat](ChatPreview& self, ViewContext& vcx) {
      message_tools::composer::retry_attachment_send(self, chat, vcx);
    });
    bars.child(div().flex().flex_row().child(std::move(retry)));
  }
  if (tools.error) {
    bars.child(bar_row("composer-attachment-error")
                   .accessibility(quirn::AccessibilityRole::Alert, *tools.error)
                   .text_size(12.5F)
                   .text_color(rgb(theme::k_alert))
                   .child(icon("icons/info.svg", 13, theme::k_alert))
                   .child(div().flex_1().min_w(0).child(text(*tools.error)))
                   .child(tile_button("dismiss-composer-attachment-error", "Скрыть уведомление", "icons/x.svg", 20, 11,
                                      view_click(cx, [chat](ChatPreview& self, ViewContext& vcx) {
                                        // The state is looked up again at click time, because the
                                        // tools may have gone since the bar was drawn.
                                        if (!self.message_tools) return;
                                        self.message_tools->conversation(chat).error.reset();
                                        vcx.notify();
                                      }))));
  }
  if (tools.hint) {
    auto notice = bar_row("composer-download-notice")
                      .accessibility(quirn::AccessibilityRole::Status, *tools.hint)
                      .text_size(12.5F)
                      .text_color(rgb(0xFFFFFF))
                      .child(icon("icons/check.svg", 13, theme::k_accent))
                      .child(div().flex_1().min_w(0).child(text(*tools.hint)));
    // The folder button appears only when the hint carries a path that is not empty; other hints
    // are text alone.
    if (tools.hint_value && !tools.hint_value->text.empty()) {
      ui::Button open;
      open.id = "open-saved-download-folder";
      open.label = "Открыть папку";
      open.variant = ui::ButtonVariant::Secondary;
      open.size = ui::ButtonSize::Compact;
      // The hint's value is the folder the file was saved in.
      open.on_click = view_click(cx, [chat](ChatPreview& self, ViewContext& vcx) {
        if (!self.message_tools) return;
        const ConversationTools& state = self.message_tools->conversation(chat);
        if (state.hint_value && !state.hint_value->text.empty())
          run_operation(self.media_operations->open_download_folder, self, state.hint_value->text, vcx);
      });
      notice.child(std::move(open));
    }
    notice.child(tile_button("dismiss-composer-download-notice", "Скрыть уведомление", "icons/x.svg", 20, 11,
                             view_click(cx, [chat](ChatPreview& self, ViewContext& vcx) {
                               if (!self.message_tools) return;
                               ConversationTools& state = self.message_tools->conversation(chat);
                               // Text and value are cleared together. A path left behind could
                               // give a later hint a folder button that does not belong to it.
                               state.hint.reset();
                               state.hint_value.reset();
                               vcx.notify();
                             })));
    bars.child(std::move(notice));
  }
}

AnyElement mention_rows(const ChatPreview& view, const std::vector<chat_rules::MentionCandidate>& candidates,
                        const std::vector<std::size_t>& matches, quirn::Entity<ui::TextInput> input) {
  auto list = div()
                  .id("mention-suggestions")
                  .accessibility(quirn::AccessibilityRole::List, "Упоминания участников")
                  .flex()
                  .flex_col()
                  .gap(2)
                  .p(4)
                  .rounded(12)
                  .bg(rgb(k_bar));
  // Rows are numbered in the order they are shown.
  std::size_t position = 0;
  // `matches` holds indices into `candidates`, so both must come from the same render. For matches
  // 4 and 9 the rows show those two people but are numbered 0 and 1.
  for (const std::size_t index : matches) list.child(mention_option_row(view, candidates[index], position++, input));
  return AnyElement(std::move(list));
}

/// The right click of the input area: the editing menu at the pointer.
ui::InputContextMenu context_menu_listener(ViewContext& cx, std::size_t chat, std::uint8_t flags) {
  // The weak handle keeps the listener from holding the view alive. `flags` says only what may be
  // offered: `open_composer_context_menu` still checks whether formatting is available for the
  // chat.
  return [weak = cx.weak_entity(), chat, flags](const quirn::Entity<ui::TextInput>&, quirn::Point anchor,
                                                quirn::ElementContext& ecx) {
    forward_composer_context_menu(weak, ecx.app(), chat, anchor, flags);
  };
}

}  // namespace

// --- The block ---

AnyElement message_tools::composer::render_composer(ChatPreview& view, std::size_t chat, float width,
                                                    quirn::ElementContext& ecx, ViewContext& cx) {
  // The index is used unchecked from here on, so one out of range must stop the program here.
  VESKA_VERIFY(chat < view.chats.size());
  // The facts are gathered into a plain struct so that `composer_shape` can decide without a view.
  // Online, the capability is asked of the selected chat's server, and no selection gives the bare
  // composer.
  ComposerShapeInputs inputs;
  inputs.message_tools = view.message_tools.has_value();
  inputs.modal_pending = ask_operation(view.profiles_operations->qr_dialog_shown, false, view);
  inputs.online = view.online.has_value();
  inputs.selected_chat = view.selected_chat;
  inputs.batch_details =
      view.selected_chat && message_tools::server::chat_server_supports_batch_details(view, *view.selected_chat);
  if (view.composer_recording) inputs.recording_chat = view.composer_recording->chat;
  const ComposerShape shape = composer_shape(inputs, chat);
  const ComposerMode mode = view.online ? ComposerMode::Online : ComposerMode::LocalExample;
  auto block = div().id("composer").flex_none().p(8).flex().flex_col().gap(4);

  if (shape == ComposerShape::Bare) {
    // The bare shape takes the chat's own input directly, not the one `chat_composer_input` would
    // choose, so an edit's or the queue's input never appears in it. Its flags are 0, and the
    // right-click menu offers no formatting.
    ui::Composer composer = chat_composer(view.chats[chat].composer, mode);
    composer.on_input_context_menu = context_menu_listener(cx, chat, 0);
    block.child(std::move(composer).render(ecx));
    return AnyElement(std::move(block));
  }
  if (shape == ComposerShape::Recording) {
    block.child(render_recording_bar(view, chat, ecx, cx));
    return AnyElement(std::move(block));
  }

  // May still be null in the full shape, for a chat the tools have no entry for. Each use below
  // checks it or follows from a check.
  const ConversationTools* tools = tools_of(view, chat);
  const MessageEditState* edit = tools != nullptr && tools->edit_state ? &*tools->edit_state : nullptr;
  const bool voice_processing = tools != nullptr && tools->voice_processing;
  // Counts as zero during an edit: files waiting in the chat's draft are neither shown nor
  // reported to the composer until the edit ends. Any count above zero therefore also means that
  // `tools` is set and no edit is open.
  const std::size_t pending = tools != nullptr && edit == nullptr ? tools->pending_attachments.size() : 0;
  // This may be the edit's or the scheduled queue's input instead of the chat's own. The composer,
  // the link card and the mention list all use this one handle, so they speak about the same text.
  const quirn::Entity<ui::TextInput> input = chat_composer_input(view, chat);

  ui::Composer composer = chat_composer(input, mode);
  // The fourth argument tells the two hover popovers apart: 0 here, 1 for the attach button below.
  // The next one says whether the pointer is over the open menu or over its button.
  composer.on_emoji_hover = [weak = cx.weak_entity(), chat](bool over_menu, bool hovered, quirn::ElementContext& hcx) {
    forward_popover_hover(weak, hcx.app(), chat, 0, over_menu ? 1 : 0, hovered);
  };
  // Gets the composer by reference to add the emoji panel, so it has to run before the composer is
  // moved into `render` at the end.
  run_operation(view.emoji_operations->add_composer_emoji_panel, view, composer, chat, width, ecx, cx);
  composer.on_input_context_menu = context_menu_listener(cx, chat, k_menu_formatting);
  composer.has_attachments = pending > 0;
  composer.voice_processing = voice_processing;

  // The record button: offered outside an edit, while no voice message is
  // processed or already waiting.
  const bool voice_pending =
      tools != nullptr &&
      std::any_of(tools->pending_attachments.begin(), tools->pending_attachments.end(),
                  [](const AttachmentItem& item) { return message_list::is_voice_attachment(item); });
  // The voice items are searched for directly and not through `pending`, which is zero in an edit.
  // One voice message at a time: the button returns once the draft is sent or removed.
  if (ask_operation(view.voice_messages_operations->may_send_voice, false, view, chat) && !voice_processing && edit == nullptr && !voice_pending) {
    composer.trailing_second = render_record_button(view, chat, cx);
  }

  // An edit turns the same composer into a save form. Where the message has a file or photo,
  // attaching means replacing it; for other kinds no attach handler is set and the text explains
  // why.
  if (edit != nullptr) {
    composer.send_label = "Сохранить изменения";
    composer.send_icon = ui::IconName::Check;
    if (edit->attachment_kind == k_edit_files || edit->attachment_kind == k_edit_photo) {
      composer.attach_label = edit->attachment_kind == k_edit_files ? "Заменить файл" : "Заменить фото";
      composer.attach_icon = ui::IconName::Replace;
      composer.on_attach =
          view_click(cx, [chat](ChatPreview& self, ViewContext& vcx) { pick_replacement_files(self, chat, vcx); });
    } else {
      composer.attach_unavailable_text = "Нельзя прикрепить файл при редактировании текстового сообщения";
    }
  } else {
    // The attach button opens the file picker (`pick_composer_files`) once
    // the picker exists; until then it stays disabled and says so.
    // The local example takes no files: its button stays disabled.
    if (k_file_picker_built && view.online) {
      composer.on_attach =
          view_click(cx, [chat](ChatPreview& self, ViewContext& vcx) { pick_composer_files(self, chat, vcx); });
      composer.on_attach_hover = [weak = cx.weak_entity(), chat](bool over_menu, bool hovered,
                                                                 quirn::ElementContext& hcx) {
        forward_popover_hover(weak, hcx.app(), chat, 1, over_menu ? 1 : 0, hovered);
      };
    }
    if (message_tools::server::chat_server_supports_delivery_modes(view, chat)) {
      // `pending > 0` implies `tools` is set, so it is not tested again. Modes 0 and 1 put the
      // composer in its scheduled look, while the ordinary mode 2 or no stored mode leaves the
      // send button as it is.
      const bool scheduled = pending > 0 && tools->upload_delivery_mode && *tools->upload_delivery_mode <= 1;
      if (scheduled) composer = std::move(composer).schedule_send_mode();
      if (view.message_tools) {
        const auto count = view.message_tools->scheduled_counts.find(chat);
        // A missing count and a count of zero both mean no clock button.
        if (count != view.message_tools->scheduled_counts.end() && count->second > 0) {
          composer.trailing_first = render_scheduled_group(view, chat, count->second, cx);
        }
      }
      composer.on_send_context_menu = [weak = cx.weak_entity(), chat](quirn::Point anchor, quirn::ElementContext& scx) {
        forward_send_menu(weak, scx.app(), chat, anchor, "send");
      };
    }
  }

  // The attach button's menu ("Фото или видео", "Файл") outside an edit.
  if (edit == nullptr) add_attach_menu(composer, view, chat, cx);

  // The bars above the composer, top to bottom.
  auto bars = div().flex().flex_col().gap(4);
  // Tracks whether `bars` received anything. An empty column would still be a child of the block
  // and take up the gap between its rows.
  bool any_bar = false;
  if (voice_processing) {
    bars.child(div().id("voice-processing").text_size(12).text_color(rgb(theme::k_secondary_text)).child(text("Обработка голосового…")));
    any_bar = true;
  }
  if (tools == nullptr) {
    // A chat the tools keep nothing for yet still previews a typed link.
    const ConversationTools untouched;
    // `link_card` reads its choices from a state, so an empty one stands in: nothing chosen,
    // nothing dismissed, and the first link is shown. No entry is created for the chat just by
    // typing.
    if (auto card = link_card(view, chat, untouched, cx.read(input).text(), cx)) {
      bars.child(std::move(*card));
      any_bar = true;
    }
  } else {
    // Edit and reply share one place, and the edit wins. `start_reply` clears any edit of the
    // chat, so a newly started reply does show.
    if (edit != nullptr) {
      bars.child(edit_bar(view, chat, *edit, cx));
      any_bar = true;
    } else if (tools->reply_target) {
      bars.child(reply_bar(*tools, chat, cx));
      any_bar = true;
    }
    // The link card and the sending panel exclude each other: with files waiting, the panel takes
    // the place. In an edit `pending` is zero, so the card is considered there, but only for kind
    // 2.
    if (pending == 0) {
      const bool card_applies = edit == nullptr || edit->attachment_kind == 2;
      if (card_applies) {
        if (auto card = link_card(view, chat, *tools, cx.read(input).text(), cx)) {
          bars.child(std::move(*card));
          any_bar = true;
        }
      }
    } else {
      sending_panel(view, bars, *tools, chat, cx);
      any_bar = true;
    }
    // `notices` does not report whether it drew anything, so the same two fields are tested here.
    // A new kind of notice must be added to this condition as well, or it would not appear when it
    // is the only bar.
    if (tools->error || tools->hint) any_bar = true;
    notices(bars, *tools, chat, edit == nullptr, cx);
  }
  if (any_bar) block.child(std::move(bars));
  // Rendering consumes the composer, so every label, handler and button has to be set above this
  // line.
  block.child(std::move(composer).render(ecx));

  // The mention suggestions of a room's members, last.
  std::vector<chat_rules::MentionCandidate> made;
  // `made` is storage handed to the operation for a list it has to build. It is declared out here
  // so that the list lasts until the rows are drawn. Without the operation it stays empty and no
  // suggestions appear.
  const auto& mention_candidates = view.communities_operations->mention_candidates;
  const std::vector<chat_rules::MentionCandidate>& candidates =
      mention_candidates ? mention_candidates(view, chat, made) : made;
  if (!candidates.empty()) {
    const ui::TextInput& field = cx.read(input);
    const auto& draft = field.draft();
    // The draft's text and selection decide the matches: "@Анн" with the cursor at its end finds a
    // candidate folded to "анна". A selected range or a read-only field gives none.
    const std::vector<std::size_t> matches =
        mention_suggestions(draft.text(), draft.selection_start(), draft.selection_end(), field.is_read_only(), candidates);
    if (!matches.empty()) block.child(mention_rows(view, candidates, matches, input));
  }
  return AnyElement(std::move(block));
}

AnyElement message_tools::composer::render_scheduled_group(ChatPreview& /*view*/, std::size_t chat, std::uint16_t count,
                                                           ViewContext& cx) {
  // Made once and used for both the tooltip and the badge, so the two show the same number.
  const std::string digits = std::to_string(count);
  ui::IconButton button;
  button.id = "scheduled-messages";
  button.label = "Отложенные сообщения";
  button.icon = ui::IconName::Clock;
  button.on_click = view_click(cx, [chat](ChatPreview& self, ViewContext& vcx) {
    message_tools::delivery_modes::open_scheduled_queue(self, chat, vcx);
  });
  // The wrapper is positioned relatively so that the badge's offsets count from the button's
  // corner: at -4 it sticks out 4 units above and to the right. The tooltip owns its text, as it
  // is built after this call has returned.
  return AnyElement(div()
                        .id("scheduled-button-tip")
                        .relative_pos()
                        .tooltip([tip = "Отложенные сообщения · " + digits](quirn::ElementContext&) { return label_tip(tip); })
                        .child(std::move(button))
                        .child(div()
                                   .id("scheduled-badge")
                                   .accessibility(quirn::AccessibilityRole::Label, "В очереди: " + digits)
                                   .absolute()
                                   .top(-4)
                                   .right(-4)
                                   .px_(4)
                                   .h(14)
                                   .rounded(9999)
                                   .bg(rgb(theme::k_accent))
                                   .text_size(10)
                                   .line_height_px(14)
                                   .text_color(rgb(0xFFFFFF))
                                   .child(text(digits))));
}

// Recording starts on the press and not on a click, because the button is held while speaking. It
// is therefore wired to mouse-down and key-down, with the role and name given by hand.
AnyElement message_tools::composer::render_record_button(ChatPreview& /*view*/, std::size_t chat, ViewContext& cx) {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = "Записать голосовое сообщение";
  node.actions = {quirn::AccessibilityAction::Click};
  return AnyElement(
      div()
          .id("record-voice")
          // A focus stop of its own, so Enter and Space reach it.
          .focusable()
          .accessibility(std::move(node))
          .w(32)
          .h(32)
          .flex_none()
          .rounded(9999)
          .flex()
          .items_center()
          .justify_center()
          .cursor_pointer()
          .tooltip([](quirn::ElementContext&) { return label_tip("Удерживайте для записи голосового сообщения"); })
          .on_mouse_down(
              quirn::MouseButton::Left,
              [weak = cx.weak_entity(), chat](const quirn::MouseDownEvent& event, quirn::ElementContext& ecx) {
                // This lambda and the one in the key handler capture by reference, so they must
                // run before `forward_to_view` returns. The key handler depends on it too: it
                // reads `taken` on the very next line.
                forward_to_view(weak, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
                  press_record_voice(view, chat, event.position.y, false, vcx);
                });
                // The press starts the recording; nothing beneath takes it.
                ecx.stop_propagation();
              })
          .on_key_down([weak = cx.weak_entity(), chat](const quirn::KeyDownEvent& event,
                                                       quirn::KeyEventControl& control) {
            // A key event is delivered in more than one phase. Acting only in the bubble phase
            // handles each press once.
            if (control.phase() != quirn::DispatchPhase::Bubble || control.element_context() == nullptr) return;
            bool taken = false;
            forward_to_view(weak, control.element_context()->app(), [&](ChatPreview& view, ViewContext& vcx) {
              taken = voice_button_key(view, chat, event, vcx);
            });
            // Only a key the button used is stopped. Others, such as Tab, go on to the handlers
            // further out.
            if (taken) control.stop_propagation();
          })
          .child(icon("icons/mic.svg", 18, theme::k_muted_text)));
}

AnyElement message_tools::composer::render_recording_bar(ChatPreview& root_view, std::size_t chat,
                                                         quirn::ElementContext&, ViewContext& cx) {
  // Requires a recording in progress. `render_composer` meets this because the recording shape
  // needs `recording_chat`, which it fills from this same field.
  const ComposerRecording& recording = *root_view.composer_recording;
  const bool locked = recording.locked;
  const quirn::Instant now = cx.app().foreground_executor().now();
  // A start time that is not yet past counts as zero, so the timer begins at 00:00. After 75
  // seconds it reads 01:15.
  const quirn::Duration elapsed = now > recording.started_at ? now - recording.started_at : quirn::Duration::zero();
  auto bar = div()
                 .id("voice-recording")
                 .accessibility(quirn::AccessibilityRole::Group, locked ? "Запись закреплена" : "Идёт запись")
                 .h(44)
                 .px_(8)
                 .gap(8)
                 .rounded(20)
                 .bg(rgb(k_bar))
                 .flex()
                 .flex_row()
                 .items_center()
                 .on_mouse_up(quirn::MouseButton::Left, cx.listener([](ChatPreview& view, const quirn::MouseUpEvent&,
                                                                       ViewContext& vcx) {
                   // A release over the bar keeps an unlocked recording as a draft.
                   if (!view.online) return;
                   // The lock is asked for again at release, since it may have changed after this
                   // bar was drawn. No value means no recording is left to finish, and a locked
                   // one goes on after the button is let go.
                   const std::optional<bool> locked =
                       ask_operation(view.voice_messages_operations->recording_locked, std::optional<bool>(), view);
                   if (!locked || *locked) return;
                   // `false` keeps the recording as a draft; the send button below passes `true`.
                   // The focus then returns to the composer, whose input the recording bar had
                   // replaced.
                   run_operation(view.voice_messages_operations->finish_voice_recording, view, false, vcx);
                   focus_composer(view, vcx);
                 }));
  bar.child(div().id("recording-indicator").w(7).h(7).flex_none().rounded(9999).bg(rgb(theme::k_alert)));
  bar.child(div().id("recording-timer").text_size(11.5F).text_color(rgb(0xFFFFFF)).child(text(recording_timer_text(elapsed))));
  auto levels = div().id("recording-levels").flex_1().h(26).flex().flex_row().items_center().gap(2);
  // Only the newest 48 levels are drawn, so the strip scrolls as the recording grows: with 60
  // levels it starts at index 12.
  const std::size_t first = recording.levels.size() > 48 ? recording.levels.size() - 48 : 0;
  for (std::size_t i = first; i < recording.levels.size(); ++i) {
    // A level is clamped to 0..1 and scaled to the strip's height of 26: 0.5 gives 13. The minimum
    // of 2 in the next line keeps silence visible as a row of dots.
    const float height = std::clamp(recording.levels[i], 0.0F, 1.0F) * 26;
    levels.child(div().w(2).h(std::max(height, 2.0F)).rounded(1).bg(rgb(theme::k_muted_text)));
  }
  bar.child(std::move(levels));
  bar.child(div().text_size(12).text_color(rgb(theme::k_secondary_text)).child(text(locked ? "Запись закреплена" : "Вверх для фиксации")));
  bar.child(tile_button("voice-record-discard", "Отменить запись", "icons/trash-2.svg", 30, 16,
                        view_click(cx, [](ChatPreview& self, ViewContext& vcx) {
                          // The recording ends before the focus moves and the redraw is asked for,
                          // so the next render can show the composer's input in place of this bar.
                          run_operation(self.voice_messages_operations->cancel_voice_recording, self, vcx);
                          focus_composer(self, vcx);
                          vcx.notify();
                        })));
  // Locked, the hand is free, so buttons for keeping a draft and for sending appear. Unlocked,
  // letting go already finishes the recording, and only a microphone and a hint to move up for the
  // lock are drawn.
  if (locked) {
    bar.child(tile_button("voice-record-pause", "К черновику", "icons/pause.svg", 30, 16,
                          view_click(cx, [](ChatPreview& self, ViewContext& vcx) {
                            run_operation(self.voice_messages_operations->finish_voice_recording, self, false, vcx);
                            focus_composer(self, vcx);
                            vcx.notify();
                          })));
    ui::ClickHandler send;
    // Offline `send` stays empty, and `icon_button` turns that into a disabled button.
    if (root_view.online) {
      send = view_click(cx, [](ChatPreview& self, ViewContext& vcx) {
        run_operation(self.voice_messages_operations->finish_voice_recording, self, true, vcx);
        focus_composer(self, vcx);
        vcx.notify();
      });
    }
    bar.child(icon_button("voice-record-send", "Отправить голосовое", ui::IconName::Send, std::move(send)));
  } else {
    bar.child(div().w(32).h(32).flex_none().rounded(8).bg(rgb(0x262A33)).flex().items_center().justify_center().child(
        icon("icons/mic.svg", 17, theme::k_muted_text)));
    // A picture only, without a handler: the lock over an upward arrow repeats what the text
    // "Вверх для фиксации" says.
    bar.child(div()
                  .id("voice-lock-hint")
                  .w(32)
                  .h(42)
                  .p(6)
                  .gap(4)
                  .rounded(8)
                  .flex_none()
                  .flex()
                  .flex_col()
                  .items_center()
                  .bg(rgb(0x262A33))
                  .child(icon("icons/lock.svg", 14, theme::k_muted_text))
                  .child(icon("icons/arrow-up.svg", 14, theme::k_muted_text)));
  }
  (void)chat;
  return AnyElement(std::move(bar));
}

}  // namespace veska::desktop::chat_preview
