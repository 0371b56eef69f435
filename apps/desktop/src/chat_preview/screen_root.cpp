/*
 * Builds the full-size column a screen puts its content in, setting the shared font, text colour
 * and key context. It also turns the focus-next and focus-previous actions into focus moves,
 * ignoring an event that carries no element context.
 */
#include "veska/desktop/chat_preview/screen_root.hpp"

#include <utility>

#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {

quirn::Div screen_root(std::string id, quirn::Hsla background) {
  return quirn::div()
      .id(std::move(id))
      .key_context("VeskaUi")
      .flex()
      .flex_col()
      .size_full()
      .font_family("Golos Text")
      .text_size(14)
      .line_height_px(20)
      .text_color(quirn::rgb(0xFFFFFF))
      .bg(background)
      .on_action<ui::FocusNext>([](const ui::FocusNext&, quirn::ActionEvent& event) {
        if (event.element_context() != nullptr) event.element_context()->focus_next();
      })
      .on_action<ui::FocusPrevious>([](const ui::FocusPrevious&, quirn::ActionEvent& event) {
        if (event.element_context() != nullptr) event.element_context()->focus_previous();
      });
}

}  // namespace veska::desktop::chat_preview
