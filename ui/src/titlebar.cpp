/*
 * Builds the window's title bar: caller's content or a brand strip on the left, an optional unread
 * badge in the centre, and the minimize, maximize and close buttons at the right. Each render asks
 * the TitlebarWindow for the maximized state and shares that object with the buttons, whose clicks
 * go back through it to the platform window or the app. A caller can put its own TitlebarWindow in
 * place before rendering, and can replace what the close button does with a callback. The areas
 * marked for dragging, minimizing, maximizing and closing also tell the platform what each part of
 * the bar is.
 */
#include "veska/ui/titlebar.hpp"

#include <algorithm>
#include <utility>

#include "veska/quirn/app.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/avatar.hpp"

namespace veska::ui {

namespace {

const quirn::Hsla k_caption = quirn::rgb(0xB8BAC0);

}  // namespace

// Without a window the answer is false, and the three commands below do nothing.
bool TitlebarWindow::is_maximized(quirn::ElementContext& cx) const {
  return cx.window() != nullptr && cx.window()->platform_window().is_maximized();
}
void TitlebarWindow::minimize(quirn::ElementContext& cx) {
  if (cx.window() != nullptr) cx.window()->platform_window().minimize();
}
void TitlebarWindow::zoom(quirn::ElementContext& cx) {
  if (cx.window() != nullptr) cx.window()->platform_window().zoom();
}
void TitlebarWindow::remove(quirn::ElementContext& cx) {
  // Closing goes through the app by window id, unlike minimize and zoom, which act on the platform
  // window directly.
  if (cx.window() != nullptr && cx.app() != nullptr) cx.app()->close_window(cx.window()->id());
}

// The number comes after the noun so that one wording fits any count, without the Russian plural
// forms.
std::string unread_badge_label(std::uint64_t count) { return "Непрочитанных сообщений: " + std::to_string(count); }

// Keeps the content clear of the badge, which is centred in the bar, by ending it 100 before the
// middle: a viewport of 1000 gives 400. Below 200 the difference would be negative, so it is held
// at 0.
float Titlebar::content_max_width(float viewport_width) { return std::max(0.0f, viewport_width / 2 - 100); }

// Shared by button_nodes and caption_button, so a button's description has the same shape in both.
quirn::AccessibilityNode caption_button_node(std::string_view id, std::string_view label) {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = std::string(label);
  node.automation_id = std::string(id);
  return node;
}

// Lists the buttons in the order render adds them. The ids and labels are written out in both
// places and must be changed together.
std::vector<quirn::AccessibilityNode> Titlebar::button_nodes(bool maximized) {
  return {caption_button_node("window-minimize", "Свернуть"),
          caption_button_node("window-maximize", maximized ? "Восстановить" : "Развернуть"),
          caption_button_node("window-close", "Закрыть")};
}

// Builds one button whose `area` decides the hover colour, the platform's role for it and the
// action of a click. `on_close` matters only for the Close area; the other buttons pass nullptr.
quirn::AnyElement caption_button(std::string id, std::string_view label, std::string_view icon,
                                 WindowControlArea area, CloseAction on_close,
                                 std::shared_ptr<TitlebarWindow> window) {
  // The label is the accessible name only: no tooltip shows it.
  quirn::AccessibilityNode node = caption_button_node(id, label);
  // Close turns red under the pointer, while the others get a faint white at 6 percent opacity.
  const quirn::Hsla hover =
      area == WindowControlArea::Close ? quirn::rgb(0xFF4444) : quirn::rgb_alpha(0xFFFFFF, 0.06f);
  // The icon's colour follows the hover of the whole group, so it turns white anywhere over the 46
  // by 32 button, not just over the 12-pixel icon.
  auto glyph = quirn::div()
                   .size(12)
                   .flex_none()
                   .text_color(k_caption)
                   .group_hover(std::string(k_caption_button_group),
                                [](quirn::StyleEdit& s) { s.text_color(quirn::rgb(0xFFFFFF)); })
                   .child(quirn::svg().path(std::string(icon)).size(12));
  return quirn::AnyElement(
      quirn::div()
          .id(std::move(id))
          .accessibility(std::move(node))
          .group(std::string(k_caption_button_group))
          .w(46)
          .h(32)
          .flex_none()
          .flex()
          .items_center()
          .justify_center()
          .hover([hover](quirn::StyleEdit& s) { s.bg(hover); })
          .window_control_area(area)
          .on_click([area, on_close = std::move(on_close), window = std::move(window)](const quirn::ClickEvent&,
                                                                                      quirn::ElementContext& cx) {
            switch (area) {
              case WindowControlArea::Minimize:
                window->minimize(cx);
                break;
              case WindowControlArea::Maximize:
                // One call serves both maximizing and restoring; only the label and the icon
                // differ between the two states.
                window->zoom(cx);
                break;
              case WindowControlArea::Close:
                // A callback replaces the removal instead of preceding it, so the window stays
                // open unless the callback closes it.
                if (on_close) {
                  on_close(cx);
                } else {
                  window->remove(cx);
                }
                break;
              // Drag has no click action and is listed so that the switch covers the area.
              case WindowControlArea::Drag:
                break;
            }
            // Taken: a platform that acts on a caption button's release
            // itself (Windows' own title bar) must not act a second time.
            cx.stop_propagation();
          })
          .child(std::move(glyph)));
}

// Runs on an expiring Titlebar because it moves the content, the trailing element and the close
// callback out; a Titlebar is therefore rendered once.
quirn::AnyElement Titlebar::render(quirn::ElementContext& cx) && {
  // A default is made when the caller supplied none. The buttons share ownership, as their click
  // handlers run after this Titlebar is gone.
  if (!window) window = std::make_shared<TitlebarWindow>();
  const bool maximized = window->is_maximized(cx);
  auto root = quirn::div()
                  .id("window-titlebar")
                  .accessibility(quirn::AccessibilityRole::Toolbar, std::string(k_titlebar_label))
                  .w_full()
                  .h(32)
                  .flex_none()
                  .flex()
                  .flex_row()
                  .items_center()
                  .bg(quirn::rgb(0x0B0D12))
                  .relative_pos();
  // Content given by the caller replaces the whole brand strip, including the note for `local`.
  if (content) {
    auto box = quirn::div().min_w(0.0f).child(std::move(*content));
    // The width is limited only while the badge is shown; with no unread messages the content may
    // use the space up to the drag area.
    if (unread_count != 0) box.max_w(content_max_width(cx.viewport_size().width));
    // The box may shrink to nothing, but the drag area beside it keeps at least 24, so long
    // content still leaves a place to move the window by.
    root.child(quirn::div()
                   .flex_1()
                   .min_w(0.0f)
                   .h_full()
                   .flex()
                   .flex_row()
                   .items_center()
                   .child(std::move(box))
                   .child(quirn::div()
                              .id("window-drag")
                              .flex_1()
                              .min_w(24.0f)
                              .h_full()
                              .window_control_area(WindowControlArea::Drag)));
  } else {
    // The entire strip is a drag area, brand mark and texts included.
    auto strip = quirn::div()
                     .id("window-drag")
                     .window_control_area(WindowControlArea::Drag)
                     .flex_1()
                     .h_full()
                     .flex()
                     .flex_row()
                     .items_center()
                     .gap(8)
                     .pl(12)
                     .child(BrandMark{14}.render())
                     .child(quirn::div().text_size(12).text_color(k_caption).child(quirn::text("Veska")));
    if (local) {
      strip.child(quirn::div()
                      .text_size(12)
                      .text_color(quirn::rgb(0x8B8D94))
                      .child(quirn::text("Локально · до закрытия окна")));
    }
    root.child(std::move(strip));
  }
  if (unread_count != 0) {
    // The overlay is out of the row's flow and spans the whole bar, so the badge is centred on the
    // window and not on the space left between the content and the buttons.
    root.child(quirn::div()
                   .absolute()
                   .inset_0()
                   .flex()
                   .items_center()
                   .justify_center()
                   .child(quirn::div()
                              .id("titlebar-unread")
                              .accessibility(quirn::AccessibilityRole::Status, unread_badge_label(unread_count))
                              .window_control_area(WindowControlArea::Drag)
                              .h(22)
                              .px_(8)
                              .rounded(6)
                              .bg(quirn::rgb(0x111318))
                              .flex()
                              .flex_row()
                              .items_center()
                              .gap(6)
                              .text_size(12)
                              .line_height(16.0f / 12.0f)
                              .child(quirn::div().text_color(k_caption).child(quirn::text("Непрочитано")))
                              .child(quirn::div()
                                         .font_weight(quirn::FontWeight::Medium)
                                         .text_color(quirn::rgb(0xFFFFFF))
                                         .child(quirn::text(std::to_string(unread_count))))));
  }
  // Added before the caption buttons, so it sits to their left and the buttons keep the right
  // edge.
  if (trailing) root.child(std::move(*trailing));
  root.child(caption_button("window-minimize", "Свернуть", "icons/minus.svg", WindowControlArea::Minimize, nullptr,
                            window));
  root.child(caption_button("window-maximize", maximized ? "Восстановить" : "Развернуть",
                            maximized ? "icons/copy.svg" : "icons/square.svg", WindowControlArea::Maximize, nullptr,
                            window));
  // The last use of `on_close`, which is why it can be moved; the other two buttons pass nullptr.
  root.child(caption_button("window-close", "Закрыть", "icons/x.svg", WindowControlArea::Close, std::move(on_close),
                            window));
  return quirn::AnyElement(std::move(root));
}

}  // namespace veska::ui
