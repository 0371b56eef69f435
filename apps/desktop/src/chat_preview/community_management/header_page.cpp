// The header style page: a preview of the edited header, the plain chip,
// the five palettes and the ten shapes. The options only stage a style in
// the dialog; its footer applies it.

#include <string>
#include <utility>

#include "cards.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/room_list.hpp"
#include "veska/desktop/chat_preview/communities/header_style.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::communities::GuildColorBlock;
using client_core::communities::GuildHeader;
using quirn::AnyElement;
using quirn::div;
using quirn::text;

// These colours are shared by the whole page: the card colour fills both the box around the
// preview and each palette and shape chip, so changing it affects both.
const quirn::Hsla k_page_card = quirn::hsla(0.6364F, 0.2F, 0.1078F, 1);
const quirn::Hsla k_page_muted = quirn::hsla(0.625F, 0.0597F, 0.7373F, 1);
const quirn::Hsla k_page_selected_border = quirn::hsla(0.5669F, 0.6455F, 0.5686F, 1);

AnyElement page_section_label(std::string label) {
  return AnyElement(div().text_size(12).line_height_px(16).text_color(k_page_muted).child(text(std::move(label))));
}

// Returns a Div rather than an AnyElement so that the palette and shape loops can go on adding
// layout, children and a click handler. The id joins prefix and index; both loops count from 0, so
// the differing prefixes are what keep palette 0 and shape 0 apart. The border is 1 wide in both
// states and merely transparent when unselected, so selecting a chip does not change its size.
quirn::Div page_option_chip(std::string_view prefix, std::size_t index, std::string_view label, bool selected) {
  return div()
      .id(quirn::ElementId(std::string(prefix), static_cast<std::int64_t>(index)))
      .accessibility(quirn::AccessibilityRole::Button, std::string(label))
      .cursor_pointer()
      .rounded(8)
      .border(1)
      .border_color(selected ? k_page_selected_border : quirn::hsla(0, 0, 0, 0))
      .text_size(12)
      .line_height_px(16)
      .bg(k_page_card);
}

/// Stages `header` in the front dialog when it is a header page.
void page_stage_header(const RootViewHandle& handle, quirn::App* app, GuildHeader header) {
  // The view is notified only when the header was really staged. If the front form is gone or is
  // another page by the time of the click, nothing changes and no redraw is requested.
  forward_to_view(handle, app, [&](ChatPreview& view, ViewContext& cx) {
    if (std::optional<GuildHeader> next = stage_header_style(view, header)) cx.notify();
  });
}

}  // namespace

// Replaces the draft in the top form and returns what was staged, or nullopt if nothing was. A
// plain header is still a successful result, so callers must test the returned optional and not
// its color_block.
std::optional<GuildHeader> stage_header_style(ChatPreview& view, const GuildHeader& header) {
  CommunityForm* form = view.profile_stack.top_form();
  // The null test has to come first because the other two read through the pointer. A header page
  // without a draft is refused too: staging replaces an existing draft and never starts one.
  if (form == nullptr || !std::holds_alternative<community_view::Header>(form->view) || !form->edited_header) {
    return std::nullopt;
  }
  form->edited_header = header;
  return header;
}

// Draws from the draft in `form`; the community entry supplies just the name and the member count.
// The form must hold a Header view, since std::get throws on any other alternative.
AnyElement render_header_style_page(ChatPreview& view, const CommunityForm& form, ViewContext& cx) {
  VESKA_VERIFY_MSG(form.edited_header.has_value(), "header page has a draft");
  const auto& page = std::get<community_view::Header>(form.view);
  // The page refers to its community by index, so the index is checked against the current list
  // before it is used.
  VESKA_VERIFY(page.community < view.communities.size());
  const CommunityEntry& entry = view.communities[page.community];
  // Click handlers run after this function has returned, so they capture this weak handle by value
  // instead of `view`, `form` or `cx`.
  const RootViewHandle handle = cx.weak_entity();
  const std::optional<GuildColorBlock>& block = form.edited_header->color_block;
  // Empty in two cases: the draft has no colour block, or its block yields no selection. In the
  // second case no palette or shape is outlined, yet the plain chip is not highlighted either.
  const std::optional<HeaderSelection> selection = block ? color_block_selection(*block) : std::nullopt;

  quirn::AccessibilityNode preview_node;
  preview_node.role = quirn::AccessibilityRole::Image;
  preview_node.name = "Предпросмотр шапки сервера";
  auto preview = div()
                     .id("guild-header-preview")
                     .accessibility(std::move(preview_node))
                     .w_full()
                     .h(48)
                     .max_w(368)
                     .rounded(12)
                     .overflow_hidden()
                     .bg(header_accent_tint(block ? std::optional<std::uint32_t>(block->start_color) : std::nullopt))
                     .flex()
                     .flex_row()
                     .items_center()
                     .gap(8)
                     .pl(12)
                     .child(quirn::svg().path("icons/arrow-left.svg").size(16).flex_none().text_color(k_page_muted))
                     .child(div().flex_1().min_w(92).child(communities::community_title_with_members(
                         entry.name, static_cast<std::int64_t>(entry.members.size()))));
  // Added after the title, so the band follows it in the row. A plain header gets no band.
  if (block) preview.child(header_color_band(*block));

  // Tests the block and not `selection`, so a block that matches no listed option does not count
  // as plain.
  const bool plain = !block.has_value();
  auto plain_chip = div()
                        .id("guild-header-plain")
                        .accessibility(quirn::AccessibilityRole::Button, std::string("Обычная"))
                        .cursor_pointer()
                        .py(5)
                        .px_(10)
                        .min_h(32)
                        .rounded(8)
                        .flex_none()
                        .flex()
                        .items_center()
                        .child(text("Обычная"));
  if (plain) {
    plain_chip.bg(quirn::hsla(0.5798F, 0.5545F, 0.4137F, 1)).text_color(quirn::white()).font_weight(quirn::FontWeight::Medium);
  } else {
    plain_chip.bg(quirn::hsla(0.6190F, 0.2414F, 0.0569F, 1)).text_color(k_page_muted);
  }
  // A default GuildHeader carries no colour block, which makes `plain` true on the next render.
  plain_chip.on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    page_stage_header(handle, ecx.app(), GuildHeader{});
  });

  // The options sit in equal columns: five palettes in one row, the shapes
  // two to a row.
  auto palettes = div().grid(5).gap(5);
  for (std::size_t i = 0; i < k_header_palettes.size(); ++i) {
    const HeaderPalette& palette = k_header_palettes[i];
    // Each option is built from the current selection as well as its own index, so it is valid for
    // this render. The redraw requested after staging rebuilds the options from the new draft.
    const GuildColorBlock option = palette_block(i, selection);
    // The loop index doubles as the palette number: with palette 2 and pattern 4 selected, chip 2
    // is outlined here and chip 4 in the shape loop below.
    auto chip = page_option_chip("guild-header-palette", i, palette.name, selection && selection->palette == i)
                    .flex()
                    .flex_col()
                    .gap(3)
                    .py(5)
                    .px_(6)
                    .child(div().w_full().h(10).rounded(3).bg(quirn::linear_gradient(
                        90, {quirn::rgb(palette.start_color), 0}, {quirn::rgb(palette.end_color), 1})))
                    .min_w(0)
                    .child(text(std::string(palette.name)));
    // `option` is local to this iteration, so the handler must keep its own copy.
    chip.on_click([handle, option](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
      page_stage_header(handle, ecx.app(), GuildHeader{option});
    });
    palettes.child(std::move(chip));
  }
  auto patterns = div().grid(2).gap(5);
  for (std::size_t i = 0; i < k_header_patterns.size(); ++i) {
    const HeaderPattern& pattern = k_header_patterns[i];
    const GuildColorBlock option = pattern_block(i, selection);
    // The zero minimum widths let the chip and its label shrink below the text width, so a long
    // name ends in an ellipsis instead of pushing the colour band out.
    auto chip = page_option_chip("guild-header-pattern", i, pattern.name, selection && selection->pattern == i)
                    .h(39)
                    .min_w(0)
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(4)
                    .overflow_hidden()
                    .child(div().flex_1().min_w(0).pl(8).whitespace_nowrap().text_ellipsis().child(
                        text(std::string(pattern.name))))
                    .child(header_color_band(option));
    chip.on_click([handle, option](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
      page_stage_header(handle, ecx.app(), GuildHeader{option});
    });
    patterns.child(std::move(chip));
  }

  // The pieces built above are moved into the tree here, so any change to the chip, preview or
  // grids has to happen before this point.
  return AnyElement(
      div()
          .flex()
          .flex_col()
          .gap(10)
          .child(div()
                     .flex()
                     .flex_col()
                     .rounded(12)
                     .bg(k_page_card)
                     .p(10)
                     .gap(8)
                     .child(div()
                                .flex()
                                .flex_row()
                                .items_center()
                                .justify_between()
                                .gap(8)
                                .child(page_section_label("Предпросмотр"))
                                .child(std::move(plain_chip)))
                     .child(std::move(preview)))
          .child(div().flex().flex_col().gap(6).child(page_section_label("Палитра")).child(std::move(palettes)))
          .child(div().flex().flex_col().gap(6).child(page_section_label("Форма")).child(std::move(patterns))));
}

}  // namespace veska::desktop::chat_preview
