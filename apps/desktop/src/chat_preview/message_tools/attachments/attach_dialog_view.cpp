// The attachment dialog's drawing: the card over a scrim with the title, the
// previews (one picture, a two-column grid or a file list), the option row,
// the notice, the emoji panel, the caption's mention suggestions, the
// caption and the add, cancel and send buttons. Also the composer's attach
// menu ("Фото или видео", "Файл") shown while its button or it is hovered.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_dialog.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/composer_surface.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/button.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_modal.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"

namespace veska::desktop::chat_preview {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::text;

constexpr std::uint32_t k_error = 0xF87171;
// Used both for the panel's padding and for the picker's list height, which have to agree.
constexpr float k_emoji_panel_padding = 8;
/// The picker's search field and the gap under it.
constexpr float k_picker_search_row = 42;

// The faint white used for hover tints and the menu's border over the dark surfaces.
quirn::Hsla white_alpha(float alpha) { return quirn::hsla(0, 0, 1.0F, alpha); }


/// A click that runs `step` on the view (a released view ignores it).
template <typename F>
quirn::Handler<quirn::ClickEvent> on_view(const RootViewHandle& handle, F step) {
  // The step runs on a later click, long after the drawing that made it has ended, so callers
  // capture positions and chats by value. The handle comes from `weak_entity`, so an element
  // holding this handler does not keep the view alive.
  return [handle, step = std::move(step)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) { step(view, cx); });
  };
}

// `flex_none` keeps the icon at its size when the row around it gets narrow.
AnyElement icon(std::string_view path, float size, std::uint32_t colour) {
  return AnyElement(quirn::svg().path(std::string(path)).size(size).flex_none().text_color(rgb(colour)));
}

/// The round or square remove control of a file.
AnyElement remove_control(quirn::ElementId id, std::string label, float side, float icon_size, float radius,
                          quirn::Handler<quirn::ClickEvent> click) {
  // The control shows nothing but a cross, so its spoken name has to come from `label`.
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = std::move(label);
  node.actions = {quirn::AccessibilityAction::Click};
  return AnyElement(div()
                        .id(std::move(id))
                        .accessibility(std::move(node))
                        .focusable()
                        .w(side)
                        .h(side)
                        .flex_none()
                        .rounded(radius)
                        .cursor_pointer()
                        .flex()
                        .items_center()
                        .justify_center()
                        .hover([](quirn::StyleEdit& s) { s.bg(white_alpha(0.06F)); })
                        .on_click(std::move(click))
                        .child(icon("icons/x.svg", icon_size, theme::k_muted_text)));
}

/// "Переместить раньше" and "Переместить позже" of file `position` of `count`.
AnyElement order_controls(const RootViewHandle& handle, std::size_t position, std::size_t count) {
  // Both controls are built by one lambda that appends to this row, so the order of the two calls
  // below is the order on screen.
  auto row = div().flex().flex_row().flex_none().gap(2);
  const auto control = [&](std::string id, std::string label, std::string_view path, bool enabled,
                           std::size_t other) {
    quirn::AccessibilityNode node;
    node.role = quirn::AccessibilityRole::Button;
    node.name = std::move(label);
    node.states.disabled = !enabled;
    // The id joins the control's name with the file's position, which keeps the controls of
    // different files apart.
    auto button = div()
                      .id(quirn::ElementId(std::move(id), static_cast<std::int64_t>(position)))
                      .accessibility(std::move(node))
                      .w(22)
                      .h(22)
                      .rounded(6)
                      .flex()
                      .items_center()
                      .justify_center()
                      .child(icon(path, 12, theme::k_muted_text));
    // A disabled control gets no pointer, hover or click handler at all. It keeps its place at
    // reduced opacity, so the buttons do not shift between the first, middle and last files.
    if (enabled) {
      button.cursor_pointer()
          .hover([](quirn::StyleEdit& s) { s.bg(white_alpha(0.06F)); })
          .on_click(on_view(handle, [position, other](ChatPreview& view, ViewContext& cx) {
            // The swap answers whether anything changed, and only then is a redraw asked for.
            if (swap_dialog_attachments(view, position, other)) cx.notify();
          }));
    } else {
      button.opacity(0.35F);
    }
    row.child(std::move(button));
  };
  // For the first file `position - 1` wraps to the largest `size_t`, but the control is disabled
  // then and its handler, the only user of that value, is not installed. With three files,
  // position 2 fails `3 < 3` and cannot move later.
  control("attachment-earlier", "Переместить раньше", "icons/arrow-up.svg", position > 0, position - 1);
  control("attachment-later", "Переместить позже", "icons/arrow-down.svg", position + 1 < count, position + 1);
  return AnyElement(std::move(row));
}

/// The picture an item shows: its decoded picture, else its preview.
std::shared_ptr<const quirn::ImageSource> item_picture(const AttachmentItem& item) {
  // The result is null when the item has neither picture, so both callers test it and draw a
  // substitute.
  return item.picture != nullptr ? item.picture : item.preview_image;
}

// Fills its parent, which decides the size. Without a picture a plain raised box takes the same id
// and corners, so the layout stays the same whether or not there is something to show.
AnyElement picture_element(const AttachmentItem& item, quirn::ElementId id, quirn::ObjectFit fit, float radius) {
  if (const auto picture = item_picture(item)) {
    return AnyElement(
        div().id(std::move(id)).size_full().child(quirn::img(*picture).size_full().object_fit(fit).rounded(radius)));
  }
  return AnyElement(div().id(std::move(id)).size_full().rounded(radius).bg(rgb(theme::k_raised)));
}

/// One photo, large, with "Убрать фото".
AnyElement single_photo(const AttachModal& modal, float limit, const RootViewHandle& handle) {
  // Needs at least one file; `render_attach_modal` calls this only when there is exactly one.
  const AttachmentItem& item = modal.files.front();
  // A single photo is held to 276 even where the dialog's limit reaches 320. The returned frame
  // may differ from the picture's proportions because of its minimum sides, which is why the
  // picture is drawn with `Contain` and not cropped.
  const auto [width, height] = media_preview_size(item.pixel_size, std::min(limit, 276.0F));
  return AnyElement(
      div()
          .self_center()
          .w(width)
          .h(height)
          .flex_none()
          .child(picture_element(item, "attachment-preview", quirn::ObjectFit::Contain, 12))
          .child(div().absolute().top(8).right(8).rounded(9999).bg(quirn::rgb_alpha(0x000000, 0.55F)).child(
              remove_control("attach-modal-remove-0", "Убрать фото", 28, 14, 9999,
                             on_view(handle, [](ChatPreview& view, ViewContext& cx) {
                               remove_dialog_attachment(view, 0, cx);
                             })))));
}

/// Several photos: rows of two tiles.
AnyElement photo_grid(const AttachModal& modal, float limit, const RootViewHandle& handle) {
  const std::size_t count = modal.files.size();
  // The grid scrolls by itself above `limit`. Two rows take 136 + 8 + 136 = 280, three take 424
  // and exceed the largest limit of 320.
  auto grid = div().id("attach-modal-photo-grid").flex_none().flex().flex_col().gap(8).max_h(limit).overflow_y_scroll();
  // Five photos make rows starting at 0, 2 and 4. The inner `std::min` stops the last row after
  // one tile, which `flex_1` then stretches over the full width.
  for (std::size_t row_start = 0; row_start < count; row_start += 2) {
    auto row = div().flex().flex_row().gap(8).flex_none();
    for (std::size_t i = row_start; i < std::min(row_start + 2, count); ++i) {
      // Element ids take a signed number, while the handlers keep the unsigned index `i` for the
      // list itself.
      const auto position = static_cast<std::int64_t>(i);
      row.child(div()
                    .flex_1()
                    .min_w(0)
                    .h(136)
                    .rounded(10)
                    .overflow_hidden()
                    .child(picture_element(modal.files[i], quirn::ElementId("attachment-preview", position),
                                           quirn::ObjectFit::Cover, 10))
                    .child(div().absolute().left(6).bottom(6).rounded(6).bg(quirn::rgb_alpha(0x000000, 0.55F)).child(
                        order_controls(handle, i, count)))
                    .child(div().absolute().top(6).right(6).rounded(9999).bg(quirn::rgb_alpha(0x000000, 0.55F)).child(
                        remove_control(quirn::ElementId("attach-modal-remove-photo", position), "Убрать фото", 24, 12,
                                       9999, on_view(handle, [i](ChatPreview& view, ViewContext& cx) {
                                         // `i` is captured by value because the loop has moved on
                                         // by the time of the click. It names the photo's place
                                         // when drawn, and the removal checks it against the list
                                         // again.
                                         remove_dialog_attachment(view, i, cx);
                                       })))));
    }
    grid.child(std::move(row));
  }
  return AnyElement(std::move(grid));
}

/// One file row: thumbnail or badge, name and size, order, remove.
AnyElement file_row(const AttachmentItem& item, std::size_t position, std::size_t count,
                    const RootViewHandle& handle) {
  // Part of the ids of the row and its remove control, so that rows built by the same code stay
  // distinct.
  const auto id = static_cast<std::int64_t>(position);
  auto thumb = div().w(44).h(44).flex_none().rounded(8).overflow_hidden();
  // Any item with a picture shows it here, including photos sent as documents; the others get a
  // tinted square with the badge for their extension.
  if (const auto picture = item_picture(item)) {
    thumb.child(quirn::img(*picture).size_full().object_fit(quirn::ObjectFit::Cover).rounded(8));
  } else {
    thumb.bg(quirn::rgb_alpha(theme::k_accent, 0.18F))
        .flex()
        .items_center()
        .justify_center()
        .child(div()
                   .text_size(11)
                   .font_weight(quirn::FontWeight::Semibold)
                   .text_color(rgb(theme::k_accent))
                   .child(text(item.extension_badge())));
  }
  // The text column takes the remaining width, and its `min_w(0)` lets it shrink below the length
  // of the name. Without that a long name would push the order and remove controls out of the row
  // instead of ending in an ellipsis.
  auto row = div()
                 .id(quirn::ElementId("attach-modal-file", id))
                 .w_full()
                 .flex_none()
                 .rounded(10)
                 .bg(rgb(theme::k_raised))
                 .p(8)
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(10)
                 .child(std::move(thumb))
                 .child(div()
                            .flex_1()
                            .min_w(0)
                            .flex()
                            .flex_col()
                            .gap(2)
                            .child(div()
                                       .text_size(13)
                                       .line_height_px(17)
                                       .text_color(quirn::white())
                                       .whitespace_nowrap()
                                       .text_ellipsis()
                                       .child(text(item.display_name(34))))
                            .child(div()
                                       .text_size(12)
                                       .line_height_px(16)
                                       .text_color(rgb(theme::k_muted_text))
                                       .child(text(message_list::file_size_text(item.size)))));
  // A lone file has nothing to change places with, so it gets no order controls.
  if (count >= 2) row.child(order_controls(handle, position, count));
  row.child(remove_control(quirn::ElementId("attach-modal-remove-file", id), "Убрать файл", 28, 14, 7,
                           on_view(handle, [position](ChatPreview& view, ViewContext& cx) {
                             remove_dialog_attachment(view, position, cx);
                           })));
  return AnyElement(std::move(row));
}

// Each row receives its index and the total, from which it decides on its order controls and what
// its handlers act on. The list scrolls by itself once it is higher than `limit`.
AnyElement file_list(const AttachModal& modal, float limit, const RootViewHandle& handle) {
  auto list = div().id("attach-modal-file-list").flex_none().flex().flex_col().gap(6).max_h(limit).overflow_y_scroll();
  for (std::size_t i = 0; i < modal.files.size(); ++i) list.child(file_row(modal.files[i], i, modal.files.size(), handle));
  return AnyElement(std::move(list));
}

/// The option row: the GIF switch, "Отправить как файл", or the documents line.
AnyElement option_row(const ChatPreview& view, const AttachModal& modal, const RootViewHandle& handle) {
  // Three cases are tried in order: a lone video in a chat with the GIF catalog, a set made only
  // of photo candidates, and everything else. The first two offer a choice, the last only states
  // that the files go as documents.
  const std::size_t count = modal.files.size();
  // A lone video without catalog support falls through to the documents line, since a video is no
  // photo candidate.
  if (count == 1 && modal.files.front().video &&
      message_tools::server::chat_server_supports_gif_catalog(view, modal.chat)) {
    // The label and colour follow the effective state, so a file that counts as GIF through its
    // server item shows as one too.
    const bool gif = attach_sends_as_gif(modal.files.front());
    ui::Button button;
    button.id = "attach-video-as-gif";
    button.label = gif ? "GIF" : "Отправить как GIF";
    button.variant = gif ? ui::ButtonVariant::Primary : ui::ButtonVariant::Secondary;
    button.size = ui::ButtonSize::Compact;
    button.on_click = on_view(handle, [](ChatPreview& v, ViewContext& cx) { toggle_dialog_video_as_gif(v, cx); });
    return AnyElement(
        div()
            .flex()
            .flex_row()
            .items_center()
            .justify_between()
            .gap(8)
            .child(div().text_size(12).text_color(rgb(theme::k_muted_text)).child(text("GIF без звука · до 15 сек.")))
            .child(std::move(button)));
  }
  // Tests the files and not `attach_photo_layout`, which turns false as soon as the box is ticked.
  // With that test the checkbox would vanish on the first click and could not be cleared again.
  if (std::ranges::all_of(modal.files, photo_candidate)) {
    quirn::AccessibilityNode node;
    node.role = quirn::AccessibilityRole::CheckBox;
    node.name = "Отправить как файл";
    // The tick is only drawn, so the state has to be given to assistive tools separately.
    node.states.checked = modal.as_document;
    node.actions = {quirn::AccessibilityAction::Click};
    auto box = div()
                   .w(19)
                   .h(19)
                   .flex_none()
                   .rounded(5)
                   .border(1)
                   .border_color(modal.as_document ? rgb(theme::k_accent) : rgb(theme::k_muted_text))
                   .flex()
                   .items_center()
                   .justify_center();
    // Unticked, the box shows just its border, with no fill and no icon inside.
    if (modal.as_document) box.bg(rgb(theme::k_accent)).child(icon("icons/check.svg", 13, 0xFFFFFF));
    return AnyElement(div()
                          .id("attach-modal-as-document")
                          .accessibility(std::move(node))
                          .focusable()
                          .cursor_pointer()
                          .flex()
                          .flex_row()
                          .items_center()
                          .gap(8)
                          .on_click(on_view(handle, [](ChatPreview& v, ViewContext& cx) { toggle_dialog_as_document(v, cx); }))
                          .child(std::move(box))
                          .child(div().text_size(13.5F).child(text("Отправить как файл"))));
  }
  // Reached by mixed sets and by a single file that offers no choice. Two or more files get the
  // plural text, one file the text about sending without compression.
  return AnyElement(div()
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(6)
                        .text_size(12)
                        .text_color(rgb(theme::k_muted_text))
                        .child(icon("icons/paperclip.svg", 13, theme::k_muted_text))
                        .child(text(count >= 2 ? "Все вложения будут отправлены как файлы"
                                               : "Отправка документом без сжатия")));
}

/// The caption's emoji panel: 280 px and 8 columns with the GIF catalog, else
/// 220 px and 7. It holds the emoji picker whose search field the panel's
/// button focuses; a picked emoji goes into the caption at its cursor.
AnyElement emoji_panel(ChatPreview& view, const AttachModal& modal, quirn::ElementContext& ecx, ViewContext& cx) {
  // The same catalog test picks the panel's side here and the number of columns below, so the two
  // change together.
  const bool catalog = message_tools::server::chat_server_supports_gif_catalog(view, modal.chat);
  const float side = catalog ? 280.0F : 220.0F;
  // The list fills what the panel's padding and the picker's search row leave.
  const float list_height = std::max(side - 2 * k_emoji_panel_padding - k_picker_search_row, 1.0F);
  auto panel = div()
                   .id("attach-modal-emoji-panel")
                   .flex_none()
                   .w(side)
                   .max_w(quirn::relative(1))
                   .h(side)
                   .rounded(10)
                   .bg(rgb(theme::k_raised))
                   .p(k_emoji_panel_padding)
                   .overflow_hidden();
  // The picker is drawn through a hook. While none is set, the panel stays an empty box of the
  // same size. For the list height, the larger panel leaves 280 - 16 - 42 = 222 and the smaller
  // one 220 - 16 - 42 = 162.
  if (const auto& picker = view.emoji_operations->render_emoji_picker) {
    panel.child(picker(view, modal.chat, std::nullopt, list_height, catalog ? 8 : 7, false, ecx, cx));
  }
  return AnyElement(std::move(panel));
}

/// The members matching the @mention typed before the caption's cursor.
std::optional<AnyElement> caption_mentions(const ChatPreview& view, const AttachModal& modal, ViewContext& cx) {
  // Storage for the hook, which may fill it and return a reference to it. It is declared first so
  // that it outlives `candidates`; without a hook `candidates` is this empty vector itself.
  std::vector<chat_rules::MentionCandidate> made;
  const auto& mention_candidates = view.communities_operations->mention_candidates;
  const std::vector<chat_rules::MentionCandidate>& candidates =
      mention_candidates ? mention_candidates(view, modal.chat, made) : made;
  if (candidates.empty()) return std::nullopt;
  const ui::TextInput& caption = cx.read(modal.caption_input);
  const auto& draft = caption.draft();
  // The result holds indexes into `candidates`, not copies, so the loop below must read the same
  // vector. Both ends of the selection are passed along with the text, as the match depends on
  // where the cursor stands.
  const std::vector<std::size_t> matches =
      mention_suggestions(draft.text(), draft.selection_start(), draft.selection_end(), false, candidates);
  // With no match nothing is returned, so the card gets neither an empty box nor an extra gap
  // above the caption.
  if (matches.empty()) return std::nullopt;
  auto list = div()
                  .id("mention-suggestions")
                  .accessibility(quirn::AccessibilityRole::List, "Упоминания участников")
                  .flex()
                  .flex_col()
                  .gap(2)
                  .p(4)
                  .rounded(10)
                  .bg(rgb(theme::k_raised));
  for (const std::size_t index : matches) {
    const chat_rules::MentionCandidate& candidate = candidates[index];
    // A display name "Admin" with the user name "root" reads "Admin · @root"; without a display
    // name the entry is just "@root".
    std::string label = candidate.display_name.empty() ? "@" + candidate.user_name
                                                       : candidate.display_name + " · @" + candidate.user_name;
    quirn::AccessibilityNode node;
    node.role = quirn::AccessibilityRole::Button;
    // Copied here because `label` is moved into the visible text at the end of the entry.
    node.name = label;
    node.actions = {quirn::AccessibilityAction::Click};
    list.child(div()
                   .id(quirn::ElementId("mention-option", static_cast<std::int64_t>(index)))
                   .accessibility(std::move(node))
                   .px_(8)
                   .py(4)
                   .rounded(8)
                   .cursor_pointer()
                   .text_size(13)
                   .hover([](quirn::StyleEdit& s) { s.bg(white_alpha(0.06F)); })
                   .on_click([input = modal.caption_input, mention = candidate.user_name](const quirn::ClickEvent&,
                                                                                       quirn::ElementContext& ecx) {
                     // Works on captured copies of the input handle and the user name, since the
                     // candidate list belongs to this drawing and may be gone by the click. The
                     // visible label is not used: the mention is built from the user name alone.
                     mention_pick(input, mention, ecx);
                   })
                   .child(text(std::move(label))));
  }
  return AnyElement(std::move(list));
}

/// Add, cancel and send.
AnyElement action_row(ChatPreview& view, const AttachModal& modal, const RootViewHandle& handle) {
  // At the limit the add button is marked disabled, dimmed and left without focus or click
  // handler, so the file picker cannot be opened from here.
  const bool full = modal.files.size() >= k_attach_modal_file_limit;
  quirn::AccessibilityNode add_node;
  add_node.role = quirn::AccessibilityRole::Button;
  add_node.name = "Добавить ещё";
  add_node.states.disabled = full;
  auto add = div()
                 .id("attach-modal-add")
                 .accessibility(std::move(add_node))
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(6)
                 .px_(10)
                 .h(32)
                 .rounded(8)
                 .text_size(13)
                 .child(icon("icons/plus.svg", 14, 0xFFFFFF))
                 .child(text("Добавить"));
  if (full) {
    add.opacity(0.45F);
  } else {
    add.focusable()
        .cursor_pointer()
        .hover([](quirn::StyleEdit& s) { s.bg(white_alpha(0.06F)); })
        .on_click(on_view(handle, [chat = modal.chat](ChatPreview& v, ViewContext& cx) {
          // The chat is the dialog's own, captured when drawn, and not whichever chat is selected
          // at the time of the click.
          message_tools::attachments::pick_attachment_files(v, chat, 0, 1, cx);
        }));
  }
  ui::Button cancel;
  cancel.id = "attach-modal-cancel";
  cancel.label = "Отмена";
  cancel.variant = ui::ButtonVariant::Ghost;
  // Cancel takes the same path as a press on the backdrop, so both ways of leaving the dialog
  // behave alike.
  cancel.on_click =
      on_view(handle, [](ChatPreview& v, ViewContext& cx) { message_tools::menus::dismiss_topmost_overlay(v, cx); });
  ui::Button send;
  send.id = "attach-modal-send";
  send.label = "Отправить";
  send.variant = ui::ButtonVariant::Primary;
  // Uses the same mode as submitting the caption. The button is not disabled while an earlier send
  // runs: `send_with_attachments` checks for that and answers with a notice in the dialog.
  send.on_click = on_view(
      handle, [](ChatPreview& v, ViewContext& cx) { message_tools::attachments::send_with_attachments(v, 2, cx); });
  // The holder carries the right press for the delivery menu, while the button inside keeps its
  // ordinary click.
  auto send_holder = div().flex_none().child(std::move(send));
  // Without support for delivery modes no handler is added, and a right press on the button just
  // ends at the card.
  if (message_tools::server::chat_server_supports_delivery_modes(view, modal.chat)) {
    send_holder.on_mouse_down(quirn::MouseButton::Right,
                              [handle, chat = modal.chat](const quirn::MouseDownEvent& event, quirn::ElementContext& ecx) {
                                // The press is used up here, so it does not travel on to the card
                                // and the backdrop, which have right press handlers of their own.
                                ecx.stop_propagation();
                                // Trigger 1: the menu's modes send the dialog's files.
                                forward_to_view(handle, ecx.app(), [&](ChatPreview& v, ViewContext& vcx) {
                                  message_tools::delivery_modes::open_delivery_menu(v, chat, 1, event.position,
                                                                                    "attach", vcx);
                                });
                              });
  }
  // The empty stretching element in the middle pushes cancel and send to the right edge and leaves
  // the add button on the left.
  return AnyElement(div()
                        .flex_none()
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(8)
                        .child(std::move(add))
                        .child(div().flex_1())
                        .child(std::move(cancel))
                        .child(std::move(send_holder)));
}

/// One entry of the attach menu.
AnyElement attach_menu_entry(const RootViewHandle& handle, std::size_t chat, std::string id, std::string_view path,
                             std::string label, std::uint8_t kind) {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  // A copy, because `label` itself is moved into the visible text in the last line of the entry.
  node.name = label;
  node.actions = {quirn::AccessibilityAction::Click};
  return AnyElement(div()
                        .id(std::move(id))
                        .accessibility(std::move(node))
                        .focusable()
                        .min_h(34)
                        .py(6)
                        .px_(10)
                        .rounded(8)
                        .cursor_pointer()
                        .hover([](quirn::StyleEdit& s) { s.bg(white_alpha(0.06F)); })
                        .focus_visible([](quirn::StyleEdit& s) { s.bg(white_alpha(0.1F)); })
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(10)
                        .on_click([handle, chat, kind](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                          // The entry lies within the composer's area, so the click ends here and
                          // does not also act on what surrounds the menu.
                          ecx.stop_propagation();
                          forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) {
                            // Closed by hand because the pointer still rests on the entry: the
                            // hover tracking would see no leave and keep the menu open while files
                            // are being picked.
                            if (view.message_tools) view.message_tools->attach_menu.reset();
                            // Kind 1 picks photos and videos, kind 2 files sent as documents.
                            message_tools::attachments::pick_attachment_files(view, chat, kind, 0, cx);
                          });
                        })
                        .child(icon(path, 16, theme::k_accent))
                        .child(div().text_size(13).font_weight(quirn::FontWeight::Medium).child(text(std::move(label)))));
}

}  // namespace

// Draws the dialog from the state in `MessageTools` and changes none of it; the controls act later
// through their handlers. `std::nullopt` means there is nothing to draw now, which does not imply
// that the dialog is closed.
std::optional<AnyElement> render_attach_modal(ChatPreview& view, float height, quirn::ElementContext& ecx,
                                              ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->attach_modal) return std::nullopt;
  const AttachModal& modal = *view.message_tools->attach_modal;
  // A dialog belonging to another chat is kept and just not drawn, so it shows again when its chat
  // is selected. The index is also checked against the current chat list before anything uses it.
  if (view.selected_chat != modal.chat || modal.chat >= view.chats.size()) return std::nullopt;
  // The batch support test applies only while online; offline the dialog is drawn without it.
  if (view.online && !message_tools::server::chat_server_supports_batch_details(view, modal.chat)) return std::nullopt;
  const RootViewHandle handle = cx.weak_entity();
  // The limit is the height less 290, held between 160 and 320: a height of 700 gives 320, 500
  // gives 210 and 400 gives 160.
  const float limit = attach_preview_limit(height);
  const float inset = attach_card_inset(height);
  const std::string title = attach_modal_title(modal);

  // The only part of the card that may shrink. `min_h(0)` lets it go below the height of its
  // content and scroll, so in a low window the title, the notice, the caption and the buttons stay
  // in view.
  auto scroll = div().id("attach-modal-scroll").flex_shrink().min_h(0).overflow_y_scroll().flex().flex_col().gap(12);
  // The same test decides the title and the inline flags at sending, so what is shown matches how
  // the files leave.
  if (attach_photo_layout(modal)) {
    scroll.child(modal.files.size() == 1 ? single_photo(modal, limit, handle) : photo_grid(modal, limit, handle));
  } else {
    scroll.child(file_list(modal, limit, handle));
  }
  scroll.child(option_row(view, modal, handle));

  ui::IconButton emoji;
  emoji.id = "attach-modal-emoji";
  emoji.label = "Вставить эмодзи";
  emoji.icon = ui::IconName::Smile;
  emoji.size = quirn::Size{32, 32};
  // The button stays highlighted while the panel is open, as the same button also closes it.
  emoji.selected = modal.emoji_panel_open;
  emoji.on_click = on_view(handle, [](ChatPreview& v, ViewContext& vcx) { toggle_dialog_emoji_picker(v, vcx); });

  // The height is what the two insets leave: 1000 gives 1000 - 2 * 80 = 840. The floor of 1 keeps
  // the value positive when the window reports no height.
  auto card = div()
                  .id("attach-modal-card")
                  .accessibility(quirn::AccessibilityRole::Dialog, title)
                  .w_full()
                  .max_w(420)
                  .max_h(std::max(height - 2 * inset, 1.0F))
                  .flex()
                  .flex_col()
                  .gap(12)
                  .p(16)
                  .rounded(14)
                  .bg(rgb(theme::k_panel))
                  .shadow(quirn::BoxShadow{quirn::hsla(0, 0, 0, 0.1F), {0, 10}, 15, -3})
                  .shadow(quirn::BoxShadow{quirn::hsla(0, 0, 0, 0.1F), {0, 4}, 6, -4});
  // Presses inside the card stop here. Otherwise they would reach the backdrop, whose handler
  // dismisses the dialog.
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    card.on_mouse_down(button, [](const quirn::MouseDownEvent&, quirn::ElementContext& e) { e.stop_propagation(); });
  }
  // Files dropped on the card go to the dialog's chat. The event is stopped even for an empty
  // list, so nothing behind the dialog handles the same drop.
  card.on_drop_files([handle, chat = modal.chat](const std::vector<std::string>& paths, quirn::ElementContext& ecx) {
    ecx.stop_propagation();
    if (paths.empty()) return;
    forward_to_view(handle, ecx.app(), [&](ChatPreview& v, ViewContext& vcx) {
      message_tools::attachments::attach_file_paths(v, chat, paths, false, vcx);
    });
  });
  card.child(div()
                 .flex_none()
                 .text_size(16)
                 .line_height_px(22)
                 .font_weight(quirn::FontWeight::Medium)
                 .child(text(title)))
      .child(std::move(scroll));
  // Notice, emoji panel and mentions are added only when present, in this order between the
  // previews and the caption, so the suggestions sit directly above the text they complete.
  if (modal.notice) card.child(div().flex_none().text_size(12).text_color(rgb(k_error)).child(text(*modal.notice)));
  if (modal.emoji_panel_open) card.child(emoji_panel(view, modal, ecx, cx));
  if (auto mentions = caption_mentions(view, modal, cx)) card.child(std::move(*mentions));
  // The caption's editing menu: a right press on it, Shift+F10 or the menu key.
  auto caption = div().flex_1().min_w(0).child(quirn::view(modal.caption_input));
  // The opener gets nothing but the anchor point, so it does not depend on which of the triggers
  // called it.
  const CaptionMenuOpener open_caption_menu = [handle](quirn::Point anchor, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [anchor](ChatPreview& v, ViewContext& vcx) {
      message_tools::composer::open_caption_context_menu(v, anchor, vcx);
    });
  };
  // Has to come before the caption is moved into the card below, because it attaches its handlers
  // to this element.
  on_caption_menu(caption, modal.caption_input, open_caption_menu);
  // Aligned at the bottom, so the emoji button stays beside the last line when the caption grows
  // to several lines.
  card.child(div()
                 .flex_none()
                 .flex()
                 .flex_row()
                 .items_end()
                 .gap(8)
                 .child(std::move(caption))
                 .child(std::move(emoji)))
      .child(action_row(view, modal, handle));

  // Covers the whole view, and `occlude` keeps the pointer from reaching the chat underneath. The
  // vertical padding is the same inset that was subtracted from the card's height, so the centred
  // card does not touch the edges.
  auto backdrop = div()
                      .id("attach-modal-backdrop")
                      .absolute()
                      .inset_0()
                      .flex()
                      .items_center()
                      .justify_center()
                      .pt(inset)
                      .pb(inset)
                      .pl(16)
                      .pr(16)
                      .occlude()
                      .bg(quirn::rgb_alpha(theme::k_backdrop, 0.72F));
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    backdrop.on_mouse_down(button, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& e) {
      // Only presses outside the card arrive here. They go through the common dismissal and not
      // straight to the dialog, so an overlay opened above it gets its turn.
      forward_to_view(handle, e.app(),
                      [](ChatPreview& v, ViewContext& vcx) { message_tools::menus::dismiss_topmost_overlay(v, vcx); });
      e.stop_propagation();
    });
  }
  backdrop.child(std::move(card));
  (void)ecx;
  return AnyElement(std::move(backdrop));
}

// Registers the drawing in the view's table of overlays. The layers count from 1 and the slots
// from 0, hence the subtraction. The callback is given the frame's viewport height, so limits and
// insets follow the window when it is resized.
void install_attach_dialog_layer(ChatPreview& view) {
  view.overlay_slots[static_cast<std::size_t>(OverlayLayer::AttachmentDialog) - 1] =
      [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx, ViewContext& cx) {
        return render_attach_modal(self, frame.viewport.height, ecx, cx);
      };
}

// --- The composer's attach menu ---

void attach_menu_hover(ChatPreview& view, std::size_t chat, bool over_menu, bool hovered, ViewContext& cx) {
  // Keeps one menu state with a flag for each hovered part. Entering the button opens it; with
  // button on, menu on, button off it stays, and when the menu goes off too it closes.
  if (!view.message_tools) return;
  // A reference to the stored optional, so the assignment and the reset below act on the view's
  // state directly.
  std::optional<AttachMenuHover>& menu = view.message_tools->attach_menu;
  if (!menu || menu->chat != chat) {
    // A late leave from a menu that is already gone, or from another chat's composer, must not
    // create a state or replace the current one. An enter does replace it, so at most one chat has
    // the menu open.
    if (!hovered) return;
    menu = AttachMenuHover{chat, false, false};
  }
  (over_menu ? menu->menu : menu->button) = hovered;
  // The emoji features' close timer takes over once they land; until then
  // the menu closes as soon as neither part is hovered.
  if (!menu->button && !menu->menu) menu.reset();
  cx.notify();
}

// Only draws the menu; whether it is shown is decided by `add_attach_menu`. The two entries differ
// in the kind they pass on, 1 for photos and videos and 2 for files.
AnyElement attach_hover_menu(std::size_t chat, ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  return AnyElement(div()
                        .id("attach-hover-menu")
                        .accessibility(quirn::AccessibilityRole::Menu, "Прикрепить к сообщению")
                        .w(196)
                        .p(6)
                        .rounded(12)
                        .bg(rgb(theme::k_raised))
                        .border(1)
                        .border_color(white_alpha(0.1F))
                        .shadow(quirn::BoxShadow{quirn::hsla(0, 0, 0, 0.1F), {0, 10}, 15, -3})
                        .shadow(quirn::BoxShadow{quirn::hsla(0, 0, 0, 0.1F), {0, 4}, 6, -4})
                        .flex()
                        .flex_col()
                        .gap(2)
                        .child(attach_menu_entry(handle, chat, "attach-hover-media", "icons/camera.svg",
                                                 "Фото или видео", 1))
                        .child(attach_menu_entry(handle, chat, "attach-hover-file", "icons/paperclip.svg", "Файл", 2)));
}

void add_attach_menu(ui::Composer& composer, ChatPreview& view, std::size_t chat, ViewContext& cx) {
  // A disabled attach button (the local example takes no files) opens no
  // menu on hover: its entries would pick nothing, and the button itself
  // tells why.
  if (composer.on_attach) {
    // The callback captures the chat by value and the view weakly, so it can outlast this drawing.
    // Both the button and the menu report through it, told apart by `over_menu`.
    composer.on_attach_hover = [weak = cx.weak_entity(), chat](bool over_menu, bool hovered,
                                                               quirn::ElementContext& hcx) {
      forward_to_view(weak, hcx.app(), [&](ChatPreview& v, ViewContext& vcx) {
        attach_menu_hover(v, chat, over_menu, hovered, vcx);
      });
    };
  }
  // The state names the chat it was opened for, so the menu appears only at that chat's composer
  // and not at the one selected after a switch.
  if (view.message_tools && view.message_tools->attach_menu && view.message_tools->attach_menu->chat == chat) {
    composer.attach_menu = attach_hover_menu(chat, cx);
  }
}

}  // namespace veska::desktop::chat_preview
