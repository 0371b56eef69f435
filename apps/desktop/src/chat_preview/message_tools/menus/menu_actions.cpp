// The menu entries' listeners and the small elements the message menu and
// the search lists share.

#include <utility>

#include "veska/desktop/chat_preview/message_tools/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/records/gifs.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// A menu entry's listener: the open menu closes first, then `operation`
/// runs, even when it finds nothing to act on.
quirn::Handler<quirn::ClickEvent> closing_listener(RootViewHandle handle,
                                                   std::function<void(ChatPreview&, ViewContext&)> operation) {
  // The listener owns its handle and operation, so it can run long after the builder that made it
  // has returned.
  return [handle = std::move(handle), operation = std::move(operation)](const quirn::ClickEvent&,
                                                                        quirn::ElementContext& ecx) {
    // Closing and operating share one forwarded call, so the operation sees the view with the
    // overlay already dismissed.
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) {
      (void)message_tools::menus::dismiss_topmost_overlay(view, cx);
      // The check is required: dismiss_overlay_listener passes nullptr, and calling an empty
      // std::function throws std::bad_function_call.
      if (operation) operation(view, cx);
    });
  };
}

}  // namespace

// With no operation given, a click does nothing beyond closing the topmost overlay.
quirn::Handler<quirn::ClickEvent> dismiss_overlay_listener(RootViewHandle handle) {
  return closing_listener(std::move(handle), nullptr);
}

// The target is handed on unchanged; save_attachment_menu_item passes 1 for its save_as variant
// and 0 otherwise.
quirn::Handler<quirn::ClickEvent> menu_save_attachment(RootViewHandle handle, std::size_t chat, std::uint64_t position,
                                                       std::size_t attachment, std::uint8_t target) {
  // Captures by value, because these parameters are gone by the time the click arrives.
  return closing_listener(std::move(handle), [=](ChatPreview& view, ViewContext& cx) {
    run_operation(view.media_operations->save_attachment, view, chat, position, attachment, target, cx);
  });
}

quirn::Handler<quirn::ClickEvent> menu_save_gif(RootViewHandle handle, std::size_t chat, AttachmentItem attachment) {
  // The whole attachment is kept in the listener, so the click works on the item as it was when
  // the row was built.
  return closing_listener(std::move(handle), [chat, attachment = std::move(attachment)](ChatPreview& view,
                                                                                      ViewContext& cx) {
    // The row shows for server attachments only; a GIF's file id is its catalog id.
    if (attachment.server) run_operation(view.gifs_operations->set_gif_saved, view, chat, attachment.server->id, true, cx);
  });
}

quirn::Handler<quirn::ClickEvent> menu_report_gif(RootViewHandle handle, std::size_t chat, AttachmentItem attachment) {
  return closing_listener(std::move(handle),
                          [chat, attachment = std::move(attachment)](ChatPreview& view, ViewContext& cx) {
                            // Unlike the saving entry, this passes the whole attachment on without
                            // checking for a server record.
                            run_operation(view.gifs_operations->open_gif_report, view, chat, attachment, cx);
                          });
}

// Gives a 32 by 32 button with no content and no click handler; the caller adds both. The
// oversized radius turns the square into a circle.
quirn::Div round_icon_button(std::string element_id, std::string label) {
  return quirn::div()
      .id(quirn::ElementId(std::move(element_id)))
      .accessibility(quirn::AccessibilityRole::Button, std::move(label))
      .w(32)
      .h(32)
      .flex_none()
      .flex()
      .items_center()
      .justify_center()
      .rounded(9999)
      .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.06F)); })
      .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); });
}

quirn::Text caption_label(std::string text) {
  return quirn::text(std::move(text))
      .pt(8)
      .pr(10)
      .pb(4)
      .pl(10)
      .text_size(12)
      .line_height_px(16)
      .font_weight(quirn::FontWeight::Medium)
      .text_color(quirn::hsla(0.6296F, 0.0404F, 0.5627F, 1.0F));
}

// Maps progress from 0 to 1 onto a curve that starts fast and slows down: 0 gives 0, 0.5 gives 1 -
// 0.125 = 0.875, and 1 gives 1. The input is not clamped, so callers keep it in that range. The
// editor menu's appear animation uses it as its easing.
float ease_out_cubic(float progress) {
  const float rest = 1.0F - progress;
  return 1.0F - rest * rest * rest;
}

}  // namespace veska::desktop::chat_preview
