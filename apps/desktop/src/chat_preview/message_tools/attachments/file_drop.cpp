// The chat pane's file-drop overlay: while files from outside are dragged
// over a chat that takes attachments, one or two cards cover the pane, and a
// drop on a card attaches the files as photos or as documents (or replaces
// the files of the chat's edited file or photo message).

#include "veska/desktop/chat_preview/message_tools/file_drop.hpp"

#include <string>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"

namespace veska::desktop::chat_preview {

namespace {

using quirn::div;
using quirn::rgb;
using quirn::rgba;

// The last value is as_photo: 1 attaches the drop as a photo, 0 as a document.
// render_file_drop_overlay compares it with 1.
constexpr FileDropOption k_drop_as_photo{"drop-as-photo", "icons/camera.svg", "Отправить как фото",
                                         "Отобразится прямо в чате", 1};
constexpr FileDropOption k_drop_as_file{"drop-as-file", "icons/paperclip.svg", "Отправить как файл",
                                        "Без сжатия, документом", 0};
// Shares its id with k_drop_as_file, which works because file_drop_options never returns both;
// only the hint differs.
constexpr FileDropOption k_drop_as_file_alone{"drop-as-file", "icons/paperclip.svg", "Отправить как файл",
                                              "Перетащите сюда, чтобы прикрепить документ", 0};
constexpr FileDropOption k_drop_replace_photo{"drop-replace-photo", "icons/camera.svg", "Заменить фото",
                                              "Новое изображение заменит текущее фото", 1};
constexpr FileDropOption k_drop_replace_file{"drop-replace-file", "icons/paperclip.svg", "Заменить файл",
                                             "Новые файлы заменят текущие (как документ)", 0};

/// The edit kinds of `MessageEditState::attachment_kind`.
constexpr std::uint8_t k_drop_edit_files = 0;
constexpr std::uint8_t k_drop_edit_pictures = 1;

}  // namespace

// Every test can only refuse, so the overlay needs all of them to pass. render_file_drop_overlay
// asks this before it looks for cards, passing whether a file drag is active.
bool file_drop_overlay_shown(const ChatPreview& view, std::size_t chat, bool file_drag) {
  // 1. No call surface over the chat.
  if (ask_operation(view.calls_operations->shown_call_chat, std::optional<std::size_t>{}, view) == chat) return false;
  // 2. The local example, or a selected chat on a server with the batch details.
  if (view.online &&
      (!view.selected_chat || !message_tools::server::chat_server_supports_batch_details(view, *view.selected_chat))) {
    return false;
  }
  // 3. The chat takes messages from the user.
  if (chat >= view.chats.size() || !view.chats[chat].may_write) return false;
  // 4. Files from outside are dragged.
  if (!file_drag) return false;
  // 5 and 6. No chat, community, room or category is dragged inside the app.
  return !(view.item_drag && view.item_drag->active) && !(view.room_drag && view.room_drag->started);
}

// An edit in progress takes precedence over what is being dragged. The result may be empty, which
// the renderer treats as no overlay.
std::vector<FileDropOption> file_drop_options(const ChatPreview& view, std::size_t chat) {
  if (!view.message_tools) return {k_drop_as_photo, k_drop_as_file};
  // The edited message's files are the chat's pending set: a drop replaces them.
  const auto found = view.message_tools->composer_states.find(chat);
  if (found != view.message_tools->composer_states.end() && found->second.edit_state) {
    switch (found->second.edit_state->attachment_kind) {
      case k_drop_edit_files: return {k_drop_replace_file};
      case k_drop_edit_pictures: return {k_drop_replace_photo};
      // An edit of another kind has no files to replace, so no card is offered and nothing can be
      // dropped.
      default: return {};
    }
  }
  // Only 0 leaves the file card alone. Other values offer both cards, including the 2 that
  // drop_files_as sets after a drop.
  if (view.file_drag_pictures == 0) return {k_drop_as_file_alone};
  return {k_drop_as_photo, k_drop_as_file};
}

quirn::AnyElement file_drop_option_card(const FileDropOption& option,
                                        std::function<void(std::vector<std::string>, quirn::ElementContext&)> on_drop) {
  auto tile = div()
                  .flex_none()
                  .w(56)
                  .h(56)
                  .rounded(16)
                  .bg(rgb(theme::k_raised))
                  .flex()
                  .items_center()
                  .justify_center()
                  .child(quirn::svg().path(std::string(option.icon)).size(28).text_color(rgb(theme::k_accent)));
  // A zero basis with equal growth makes the cards share the overlay's column evenly, whatever the
  // length of their texts: two cards get half each, less the gap.
  auto card = div()
                  .id(std::string(option.id))
                  .accessibility(quirn::AccessibilityRole::Button, std::string(option.title))
                  .flex_1()
                  .flex_basis(quirn::px(0))
                  .w_full()
                  .rounded(16)
                  .bg(rgba(0x111318EB))
                  .border(2)
                  .border_color(rgb(theme::k_raised))
                  .flex()
                  .flex_col()
                  .items_center()
                  .justify_center()
                  .gap(10)
                  .child(std::move(tile))
                  .child(quirn::text(std::string(option.title))
                             .text_size(18)
                             .line_height_px(24)
                             .font_weight(quirn::FontWeight::Medium)
                             .text_color(rgb(0xFFFFFF)))
                  .child(quirn::text(std::string(option.hint)).text_size(13).line_height_px(18).text_color(rgb(theme::k_muted_text)));
  // Only colours change under a drag; the border keeps its width of 2, so the card doesn't shift.
  card.drag_over([](quirn::StyleEdit& edit) {
    edit.style().background = quirn::solid_background(rgba(0x4A9FD82E));
    edit.style().border_color = rgb(theme::k_accent);
  });
  // The handler gets the paths by reference while on_drop takes them by value, so the callback has
  // its own list and may move it on.
  card.on_drop_files([on_drop = std::move(on_drop)](const std::vector<std::string>& paths, quirn::ElementContext& ecx) {
    on_drop(paths, ecx);
    // The drop ends here, whatever was dropped.
    ecx.stop_propagation();
  });
  return quirn::AnyElement(std::move(card));
}

// Where a drop on any of the cards ends up. The reset and the redraw come before the test for an
// empty list, so a drop without paths still refreshes the view.
void message_tools::attachments::drop_files_as(ChatPreview& view, std::size_t chat, std::vector<std::string> paths,
                                               bool as_photo, ViewContext& cx) {
  // The overlay closes: the drag's classification starts over.
  if (view.message_tools) view.file_drag_pictures = 2;
  cx.notify();
  if (paths.empty()) return;
  // The flag is inverted on the way: the photo card passes false and the file card true.
  attach_file_paths(view, chat, std::move(paths), !as_photo, cx);
}

std::optional<quirn::AnyElement> message_tools::attachments::render_file_drop_overlay(ChatPreview& root_view,
                                                                                      std::size_t chat,
                                                                                      quirn::ElementContext& ecx,
                                                                                      ViewContext& cx) {
  if (!file_drop_overlay_shown(root_view, chat, ecx.active_file_drag() != nullptr)) return std::nullopt;
  const std::vector<FileDropOption> options = file_drop_options(root_view, chat);
  if (options.empty()) return std::nullopt;
  // Placed absolutely with zero insets, it covers its parent. The background is slightly
  // translucent, so the chat stays faintly visible behind the cards.
  auto overlay = div()
                     .id("chat-file-drop-overlay")
                     .absolute()
                     .inset_0()
                     .flex()
                     .flex_col()
                     .gap(12)
                     .p(16)
                     .bg(quirn::hsla(0.043F, 0.055F, 0.078F, 0.863F));
  for (const FileDropOption& option : options) {
    // The closure runs after this function has returned, so it copies as_photo out of the local
    // option list and holds the view weakly instead of by reference. `chat` is the index as it was
    // when the overlay was drawn.
    overlay.child(file_drop_option_card(option, [weak = cx.weak_entity(), chat, as_photo = option.as_photo == 1](
                                                    std::vector<std::string> paths, quirn::ElementContext& dcx) {
      forward_to_view(weak, dcx.app(), [&](ChatPreview& view, ViewContext& vcx) {
        drop_files_as(view, chat, std::move(paths), as_photo, vcx);
      });
    }));
  }
  return quirn::AnyElement(std::move(overlay));
}

}  // namespace veska::desktop::chat_preview
