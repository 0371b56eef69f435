/*
 * Builds the small elements shown between messages: a date pill, a labelled line for unread
 * messages, and captions. Each call makes a fresh element and keeps no state. High contrast turns
 * the text of both dividers white, while captions take no contrast and stay muted.
 */
#include "veska/desktop/chat_preview/dividers.hpp"

#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/color.hpp"

namespace veska::desktop::chat_preview::message_list {

namespace {

constexpr std::uint32_t k_divider_label_background = 0x1A1D26;

}  // namespace

quirn::AnyElement date_divider_pill(std::string label, Contrast contrast) {
  const quirn::Hsla text_colour = contrast == Contrast::High ? quirn::white() : quirn::rgb(theme::k_secondary_text);
  return quirn::div().w_full().flex().flex_row().justify_center().py(8).child(
      quirn::div()
          .px_(12)
          .py(2)
          .rounded(9999)
          .bg(quirn::rgb(theme::k_panel))
          .text_size(12)
          .text_color(text_colour)
          .child(quirn::text(std::move(label))));
}

quirn::AnyElement unread_divider(Contrast contrast) {
  const quirn::Hsla colour = contrast == Contrast::High ? quirn::white() : quirn::rgb(theme::k_muted_text);
  // A lambda, because the row needs two separate line elements. Both grow by flex_1 and so share
  // the free width equally, which keeps the label in the middle. Their colour derives from the
  // text colour, so high contrast changes them too.
  auto line = [&] { return quirn::div().h(1).flex_1().bg(colour.fade(0.35F)); };
  return quirn::div()
      .id("unread-divider")
      .flex()
      .flex_row()
      .items_center()
      .gap(8)
      .px_(12)
      .py(5)
      .text_size(12)
      .text_color(colour)
      .child(line())
      .child(quirn::div()
                 .rounded(9999)
                 .bg(quirn::rgb(k_divider_label_background))
                 .px_(8)
                 .py(2)
                 .child(quirn::text(std::string(k_unread_divider_label))))
      .child(line());
}

quirn::Div muted_caption(std::string_view text) {
  auto caption = quirn::div();
  // A zero minimum width lets the caption shrink below its text width inside a flex row.
  caption.min_w(0).text_size(12).line_height_px(16).text_color(quirn::rgb(theme::k_muted_text)).child(
      quirn::text(std::string(text)));
  return caption;
}

quirn::AnyElement centred_caption(std::string_view text) {
  return quirn::div().w_full().flex().flex_row().justify_center().child(
      quirn::div().rounded(9999).px_(9).py(3).bg(quirn::rgb(theme::k_panel)).child(muted_caption(text)));
}

}  // namespace veska::desktop::chat_preview::message_list
