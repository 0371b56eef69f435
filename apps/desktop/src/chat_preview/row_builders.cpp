/*
 * Builds the clickable rows and the small hint texts of the community management screens. The
 * builders return elements without click handlers, so the caller attaches the behaviour to the row
 * it gets back. card_row is an open base holding just an icon, and management_nav_row extends it
 * with a title, an optional count and a chevron. Children are laid out in the order they are
 * added, so anything a caller appends to a finished row lands after its chevron.
 */
#include "veska/desktop/chat_preview/row_builders.hpp"

#include <utility>

#include "veska/desktop/chat_preview/preference_sections.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview::community_management {

namespace {

constexpr quirn::Hsla k_hint_colour = quirn::hsla(0.625F, 0.0597F, 0.7373F, 1.0F);
constexpr quirn::Hsla k_chevron_colour = quirn::hsla(0.6296F, 0.0404F, 0.5627F, 1.0F);

}  // namespace

// The label's box has a zero basis, grows and may shrink below its text width, so it takes the
// free space and pushes the chevron to the right edge.
quirn::Div menu_row(std::string_view id, std::string_view label, std::string_view icon) {
  return quirn::div()
      .id(quirn::ElementId(std::string(id)))
      .w_full()
      .min_h(44)
      .flex_none()
      .py(6)
      .px_(8)
      .rounded(8)
      .flex()
      .flex_row()
      .items_center()
      .gap(9)
      .cursor_pointer()
      .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
      .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.1F)); })
      .child(settings::settings_icon_tile(std::string(icon)))
      .child(quirn::div()
                 .flex_grow()
                 .flex_shrink()
                 .flex_basis(quirn::px(0.0F))
                 .min_w(0)
                 .child(quirn::text(std::string(label))))
      .child(quirn::svg().path("icons/chevron-right.svg").size(14).flex_none().text_color(k_chevron_colour));
}

quirn::Div card_row(std::string_view id, std::string_view icon) {
  return quirn::div()
      .id(quirn::ElementId(std::string(id)))
      .flex()
      .flex_row()
      .items_center()
      .gap(10)
      .min_h(42)
      .px_(10)
      .rounded(8)
      .cursor_pointer()
      .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
      .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.1F)); })
      .child(quirn::svg().path(std::string(icon)).size(16).flex_none().text_color(k_hint_colour));
}

quirn::Div management_nav_row(std::string_view title, std::string_view icon, std::string count) {
  // A zero minimum width lets a long title shrink and end in an ellipsis instead of pushing the
  // count and the chevron out of the row.
  const auto cut = [] {
    return quirn::div()
        .flex_grow()
        .flex_shrink()
        .flex_basis(quirn::px(0.0F))
        .min_w(0)
        .overflow_hidden()
        .whitespace_nowrap()
        .text_ellipsis();
  };
  // The title doubles as the element id, so sibling rows need different titles.
  auto row = card_row(title, icon).child(cut().child(quirn::text(std::string(title))));
  // An empty count draws nothing, not an empty grey box.
  if (!count.empty()) {
    row.child(quirn::div().flex_shrink().min_w(0).overflow_hidden().whitespace_nowrap().text_ellipsis().text_size(12).line_height_px(16).text_color(k_hint_colour)
                  .child(quirn::text(std::move(count))));
  }
  row.child(quirn::svg().path("icons/chevron-right.svg").size(14).flex_none().text_color(k_hint_colour));
  return row;
}

quirn::AnyElement hint_text_element(std::string_view id, std::string_view text) {
  // Copies the text, so the caller's buffer needn't outlive the call. Use the owned form for a
  // string that can be moved.
  return hint_text_element_owned(id, std::string(text));
}

quirn::AnyElement hint_text_element_owned(std::string_view id, std::string text) {
  return quirn::AnyElement(quirn::div()
                               .id(quirn::ElementId(std::string(id)))
                               .text_size(12)
                               .line_height_px(16)
                               .text_color(k_hint_colour)
                               .child(quirn::text(std::move(text))));
}

}  // namespace veska::desktop::chat_preview::community_management
