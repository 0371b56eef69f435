// The text style menu's rows: one per style action, with its shortcut hint.

#include "veska/desktop/chat_preview/message_tools/text_style_rows.hpp"

#include <string>
#include <utility>

#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview {

namespace {

/// Closes the anchored popup the style menu stands in; whether one was
/// open. Until the composer's menus keep their own anchored popup, the
/// style menu is the chat view's one popup.
bool close_anchored_popup(ChatPreview& view, ViewContext& cx) {
  // With no popup open, nothing changes and no redraw is requested; choose_text_style reads the
  // false as a reason to stop.
  if (!view.message_tools || !view.message_tools->chat_popup) return false;
  view.message_tools->chat_popup.reset();
  cx.notify();
  return true;
}

// A row without a style yields nullopt, which the click handler carries through choose_text_style
// to apply_text_format as the choice of no style.
std::optional<protocol::FormatStyle> row_style(const TextStyleRow& row) {
  if (!row.style) return std::nullopt;
  return protocol::FormatStyle{*row.style, {}};
}

}  // namespace

// Works as a cursor: each call builds one row and moves `rows` on, and nullopt marks the end. The
// position is checked against both the caller's end and the table size, so an end beyond the table
// cannot read past it.
std::optional<quirn::AnyElement> next_text_style_row(TextStyleRows& rows) {
  if (rows.position >= rows.end || rows.position >= k_text_style_rows.size()) return std::nullopt;
  const TextStyleRow& row = k_text_style_rows[rows.position++];
  // Counted apart from the table position; it gives the element its id, so it has to differ
  // between rows shown together.
  const std::uint64_t number = rows.row_number++;
  // A row with a style is enabled in every case; the row without one depends on clear_enabled.
  const bool enabled = row.style.has_value() || rows.clear_enabled;

  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::MenuItem;
  node.name = std::string(row.title);
  node.states.disabled = !enabled;
  auto element = quirn::div()
                     .id(quirn::ElementId("text-format", static_cast<std::int64_t>(number)))
                     .accessibility(std::move(node))
                     .h(32)
                     .px_(8)
                     .gap(8)
                     .flex()
                     .flex_row()
                     .items_center()
                     .rounded(8)
                     .text_color(enabled ? quirn::rgb(0xFFFFFF) : quirn::rgb(theme::k_secondary_text));
  // A disabled row is still drawn and returned, but gets no pointer cursor, hover colour or click
  // handler. The handler captures chat and style by value because `rows` moves on to the next row.
  if (enabled) {
    element.cursor_pointer()
        .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.06F)); })
        .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); })
        .on_click([handle = rows.handle, chat = rows.chat, style = row_style(row)](const quirn::ClickEvent&,
                                                                                  quirn::ElementContext& ecx) {
          forward_to_view(handle, ecx.app(),
                          [&](ChatPreview& view, ViewContext& cx) { choose_text_style(view, chat, style, cx); });
        });
  }
  element.child(quirn::div().flex_grow().flex_shrink().flex_basis(quirn::px(0)).min_w(0).child(quirn::text(std::string(row.title))));
  if (!row.hint.empty()) {
    element.child(quirn::div().flex_none().child(
        quirn::text(std::string(row.hint)).text_size(11.5F).text_color(quirn::rgb(enabled ? theme::k_muted_text : theme::k_secondary_text))));
  }
  return quirn::AnyElement(std::move(element));
}

void choose_text_style(ChatPreview& view, std::size_t chat, std::optional<protocol::FormatStyle> style,
                       ViewContext& cx) {
  // Closing comes first and acts as a gate: if the popup is already gone, as on a second click of
  // the same row, the style is not applied again.
  if (!close_anchored_popup(view, cx)) return;
  apply_text_format(view, chat, std::move(style), cx);
}

}  // namespace veska::desktop::chat_preview
