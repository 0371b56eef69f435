// The composer's right-click editing menu in overlay layer 16: its placement,
// which rows are enabled, the shared text menu panel and rows, the formatting
// submenu, and closing it with the focus given back to its input.

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/message_tools/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/message_tools/text_style_rows.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/ui/text_input_actions.hpp"

namespace veska::desktop::chat_preview {

namespace {

// Builds the composer's editing menu as one full-window layer: a backdrop, the main panel and,
// while it is open, the formatting submenu. Each render reads the live input's draft to decide
// which rows are enabled, and computes the position from the window size and the stored anchor.
// Handlers hold a weak view handle and change the shared composer_menu state through
// forward_to_view. A row that acts first closes the menu, which returns focus to the input, and
// only then dispatches its action or applies its format; a handler that finds the menu already
// closed does nothing more.
constexpr std::uint32_t k_row_enabled_text = 0xFFFFFF;
/// The menu keeps this far inside the window.
constexpr float k_menu_margin = 8;
/// The menu's left edge needs this much room to its right for the submenu
/// to open there (the menu's width and the submenu's, with the margin).
constexpr float k_submenu_room = 530;

quirn::Div menu_separator() {
  // With its margins a separator takes 9 units of height (4 + 1 + 4), and flex_none keeps the line
  // from being squeezed away in the column.
  return quirn::div().h(1).flex_none().mt(quirn::px(4)).mb(quirn::px(4)).bg(quirn::hsla(0, 0, 1.0F, 0.06F));
}

quirn::AnyAction text_input_action(TextMenuAction action) {
  namespace ti = ui::text_input;
  // There is no default case, so a compiler can warn when a new enumerator is left out; the return
  // after the switch covers values outside the enumeration.
  switch (action) {
    case TextMenuAction::Undo: return ti::Undo{};
    case TextMenuAction::Redo: return ti::Redo{};
    case TextMenuAction::Cut: return ti::Cut{};
    case TextMenuAction::Copy: return ti::Copy{};
    case TextMenuAction::Paste: return ti::Paste{};
    case TextMenuAction::Delete: return ti::Delete{};
    case TextMenuAction::SelectAll: return ti::SelectAll{};
  }
  return ti::SelectAll{};
}

/// Closes the menu from one of its own handlers and moves the keyboard
/// focus back to its input at once, so an action dispatched next reaches
/// the input; whether a menu was open.
bool close_menu_from_handler(const RootViewHandle& handle, quirn::ElementContext& ecx) {
  // Both locals are filled by reference inside the callback. If the callback doesn't run, closed
  // stays false and callers skip their action.
  bool closed = false;
  std::optional<quirn::FocusHandle> input_focus;
  forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) {
    if (view.composer_menu) {
      // The focus handle has to be fetched before the close below, because closing resets
      // composer_menu and with it the reference to the input.
      input_focus = cx.update_entity(view.composer_menu->input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
        return input.focus_handle(icx.app());
      });
    }
    closed = message_tools::menus::close_anchored_popup(view, cx);
  });
  if (closed && input_focus) ecx.focus(*input_focus);
  return closed;
}

/// The submenu's flag, set or cleared; redraws on a change.
void set_submenu_open(const RootViewHandle& handle, bool open, quirn::ElementContext& ecx) {
  forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) {
    // Setting the value it already has returns early, so moving the pointer across several rows
    // causes no redraw for each row entered.
    if (!view.message_tools || !view.composer_menu || view.composer_menu->submenu_open == open) return;
    view.composer_menu->submenu_open = open;
    cx.notify();
  });
}

/// Whether no open edit of the menu's input is waiting: the composition
/// counts as an open undo group.
bool undo_group_open(const protocol::DraftText& draft) { return draft.marked().has_value(); }

/// The menu's appear: over 140 ms, eased out, its opacity rises from 0.58
/// to 1; at once while animations are off.
quirn::AnyElement with_editor_menu_appear(quirn::Div menu, bool animate) {
  // Without animation the panel is returned unwrapped, at its own full opacity from the first
  // frame.
  if (!animate) return quirn::AnyElement(std::move(menu));
  return quirn::AnyElement(quirn::with_animation(std::move(menu), "editor-menu-reveal",
                                                 quirn::Animation{std::chrono::milliseconds(140), ease_out_cubic},
                                                 appear_frame));
}

}  // namespace

// Places the menu with a corner at the anchor and picks sides for both panels. With a window 800
// high and a menu 300 high, y_max is 492: an anchor at y 200 opens downwards from 200, while one
// at 600 opens upwards with its top at 300, so its bottom edge meets the pointer.
EditorMenuPlacement editor_menu_placement(quirn::Size viewport, quirn::Point anchor, bool formatting) {
  const float menu_height = formatting ? k_editor_menu_height_formatting : k_editor_menu_height;
  EditorMenuPlacement place;
  // The inner max keeps the upper bound from dropping below the margin in a narrow window;
  // std::clamp is undefined when its upper bound is less than its lower one.
  place.x = std::clamp(anchor.x, k_menu_margin,
                       std::max(viewport.width - k_editor_menu_width - k_menu_margin, k_menu_margin));
  const float y_max = std::max(viewport.height - menu_height - k_menu_margin, k_menu_margin);
  const bool upwards = anchor.y > y_max;
  place.y = std::clamp(upwards ? anchor.y - menu_height : anchor.y, k_menu_margin, y_max);
  // In a window 1200 wide, a menu at x 670 still opens its submenu to the right (670 + 530 is not
  // above 1200), and one at 671 opens it to the left.
  place.submenu_left = place.x + k_submenu_room > viewport.width;
  place.sub_x = place.submenu_left ? std::max(place.x - k_format_menu_width, k_menu_margin)
                                   : place.x + k_editor_menu_width;
  // The submenu's lowest allowed top depends on the direction: for an upward menu its bottom may
  // not pass the anchor, otherwise it may not pass the window's bottom margin. The outer max again
  // keeps the clamp's bounds ordered.
  const float sub_y_max =
      std::max((upwards ? anchor.y : viewport.height - k_menu_margin) - k_format_menu_height, k_menu_margin);
  place.sub_y = std::clamp(place.y + k_format_row_offset, k_menu_margin, sub_y_max);
  return place;
}

// Derives the row flags from the draft alone plus the caller's permissions, and changes nothing.
// Undo and redo also need a writable input.
EditorMenuRows editor_menu_rows(const protocol::DraftText& draft, bool read_only, bool paste_allowed,
                                bool formatting) {
  const bool selected = draft.selection_start() != draft.selection_end();
  EditorMenuRows rows;
  // A running composition makes undo available even at undo depth 0, and blocks redo until it
  // ends.
  rows.undo = !read_only && (undo_group_open(draft) || draft.undo_depth() > 0);
  rows.redo = !read_only && !undo_group_open(draft) && draft.redo_depth() > 0;
  rows.cut = selected;
  rows.copy = selected;
  rows.paste = paste_allowed;
  rows.remove = selected;
  rows.select_all = !draft.text().empty();
  // The row needs both an input that supports formatting and a non-empty selection; with only a
  // caret it is drawn disabled.
  rows.formatting = formatting && selected;
  rows.clear_formatting =
      selection_has_formatting(draft.text(), draft.spans(), draft.selection_start(), draft.selection_end());
  return rows;
}

quirn::Div text_menu_panel(std::string_view id, std::string label) {
  return quirn::div()
      .id(quirn::ElementId(std::string(id)))
      .accessibility(quirn::AccessibilityRole::Menu, std::move(label))
      .flex()
      .flex_col()
      .p(5)
      .rounded(12)
      .bg(quirn::hsla(0.636F, 0.2F, 0.108F, 1.0F));
}

quirn::Div text_menu_row(std::string_view id, std::string label, std::string hint, bool enabled) {
  // The node is built by hand because the row must also report its disabled state. The name copies
  // the label here, before the label is moved into the visible text below.
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::MenuItem;
  node.name = label;
  node.states.disabled = !enabled;
  auto row = quirn::div()
                 .id(quirn::ElementId(std::string(id)))
                 .accessibility(std::move(node))
                 .flex()
                 .flex_row()
                 .items_center()
                 .flex_none()
                 .h(32)
                 .pl(8)
      .pr(8)
                 .gap(8)
                 .rounded(8)
                 .child(quirn::text(std::move(label))
                            .text_color(quirn::rgb(enabled ? k_row_enabled_text : theme::k_secondary_text)));
  // With an empty hint no filler child is added, so the caller can append its own trailing
  // content, as the formatting row does with a spacer and a chevron.
  if (!hint.empty()) {
    row.child(quirn::div()
                  .flex_1()
                  .min_w(0)
                  .flex()
                  .flex_row()
                  .justify_end()
                  .text_size(11.5F)
                  .text_color(quirn::rgb(enabled ? theme::k_muted_text : theme::k_secondary_text))
                  .child(quirn::text(std::move(hint))));
  }
  // Only the look is set here; callers attach the press handlers and must check the same flag
  // themselves.
  if (enabled) {
    row.cursor_pointer()
        .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.06F)); })
        .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); });
  }
  return row;
}

quirn::Div text_menu_action_row(RootViewHandle handle, std::string_view id, std::string label, std::string hint,
                                TextMenuAction action, bool enabled) {
  auto row = text_menu_row(id, std::move(label), std::move(hint), enabled);
  // Any row, disabled ones too, hides the submenu when the pointer enters it.
  row.on_hover([handle](bool entered, quirn::ElementContext& ecx) {
    // Leaving a row is ignored.
    if (entered) set_submenu_open(handle, false, ecx);
  });
  if (enabled) {
    row.on_mouse_down(quirn::MouseButton::Left,
                      [handle, action](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
                        ecx.stop_propagation();
                        // The order matters: the close moves focus to the input, and the action is
                        // then dispatched to the focused element. A second press arriving after
                        // the menu has closed gets false and dispatches nothing.
                        if (close_menu_from_handler(handle, ecx)) (void)ecx.dispatch_action(text_input_action(action));
                      });
  }
  return row;
}

std::optional<quirn::AnyElement> message_tools::menus::render_composer_menu(ChatPreview& root_view,
                                                                            quirn::Size viewport,
                                                                            quirn::ElementContext& ecx,
                                                                            ViewContext& cx) {
  // The menu needs both the message tools and an open composer_menu, and its chat index must still
  // lie within the chat list.
  if (!root_view.message_tools || !root_view.composer_menu) return std::nullopt;
  const ChatPreview::ComposerMenu& menu = *root_view.composer_menu;
  if (menu.chat >= root_view.chats.size()) return std::nullopt;
  (void)ecx;
  const ui::TextInput& input = cx.read(menu.input);
  // Enabled rows follow the draft at each render, while paste_allowed and formatting are read as
  // stored in the menu state.
  const EditorMenuRows rows = editor_menu_rows(input.draft(), input.is_read_only(), menu.paste_allowed, menu.formatting);
  const EditorMenuPlacement place = editor_menu_placement(viewport, menu.anchor, menu.formatting);
  // Each handler copies this weak handle, so a listener does not keep the view alive.
  const RootViewHandle handle = cx.weak_entity();

  auto panel = text_menu_panel("composer-editor-menu", "Редактирование текста")
                   .track_focus(menu.focus)
                   .absolute()
                   .left(place.x)
                   .top(place.y)
                   .w(k_editor_menu_width)
                   .occlude();
  // While the menu has the keyboard focus Escape closes it, and Left or
  // Right (no modifiers) opens the styles of an enabled "Форматирование"
  // row, whichever side they open on.
  panel.on_key_down([handle, formatting = rows.formatting](const quirn::KeyDownEvent& event,
                                                           quirn::KeyEventControl& control) {
    // Closing and focusing both need an element context, so a key event that carries none is
    // ignored.
    quirn::ElementContext* kcx = control.element_context();
    if (kcx == nullptr) return;
    const std::string& key = event.key_press.key;
    if (key == "escape") {
      // Escape is consumed only when it really closed a menu; otherwise it goes on to other
      // handlers.
      if (close_menu_from_handler(handle, *kcx)) control.stop_propagation();
      return;
    }
    if ((key == "left" || key == "right") && event.key_press.modifiers == quirn::Modifiers{} && formatting) {
      control.stop_propagation();
      set_submenu_open(handle, true, *kcx);
    }
  });
  panel.child(text_menu_action_row(handle, "undo", "Отменить", "Ctrl+Z", TextMenuAction::Undo, rows.undo))
      .child(text_menu_action_row(handle, "redo", "Повторить", "Ctrl+Y", TextMenuAction::Redo, rows.redo))
      .child(menu_separator())
      .child(text_menu_action_row(handle, "cut", "Вырезать", "Ctrl+X", TextMenuAction::Cut, rows.cut))
      .child(text_menu_action_row(handle, "copy", "Копировать", "Ctrl+C", TextMenuAction::Copy, rows.copy))
      .child(text_menu_action_row(handle, "paste", "Вставить", "Ctrl+V", TextMenuAction::Paste, rows.paste))
      .child(text_menu_action_row(handle, "delete", "Удалить", "Delete", TextMenuAction::Delete, rows.remove));
  // The stored flag can stay true while the selection becomes empty; checking rows.formatting as
  // well hides the submenu in that case.
  const bool submenu_shown = rows.formatting && menu.submenu_open;
  // Inputs without formatting get no such row at all, which is why the placement uses a different
  // menu height for them.
  if (menu.formatting) {
    auto formatting = text_menu_row("formatting", "Форматирование", "", rows.formatting);
    // The growing spacer pushes the chevron to the row's right end.
    formatting.child(quirn::div().flex_1());
    formatting.child(quirn::svg()
                         .path(place.submenu_left ? "icons/chevron-left.svg" : "icons/chevron-right.svg")
                         .size(12)
                         .text_color(quirn::hsla(0.625F, 0.060F, 0.737F, 1.0F)));
    if (submenu_shown) {
      // The hover style is replaced too, or pointing at the row would swap this stronger highlight
      // for the fainter one set by text_menu_row.
      formatting.bg(quirn::hsla(0, 0, 1.0F, 0.1F)).hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); });
    }
    if (rows.formatting) {
      formatting.on_hover([handle](bool entered, quirn::ElementContext& hcx) {
        if (entered) set_submenu_open(handle, true, hcx);
      });
      // A press opens the submenu as hovering does and never toggles it, so pressing a row whose
      // submenu is already open leaves it open.
      formatting.on_mouse_down(quirn::MouseButton::Left, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& hcx) {
        hcx.stop_propagation();
        set_submenu_open(handle, true, hcx);
      });
    }
    panel.child(std::move(formatting));
  }
  panel.child(menu_separator())
      .child(text_menu_action_row(handle, "select-all", "Выделить всё", "Ctrl+A", TextMenuAction::SelectAll,
                                  rows.select_all));

  // A press anywhere outside the menus closes the menu and goes no further.
  auto layer = quirn::div().id("composer-menu-layer").absolute().inset_0();
  auto backdrop = quirn::div().id("dismiss-composer-menu").absolute().inset_0().occlude();
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    backdrop.on_mouse_down(button, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& bcx) {
      bcx.stop_propagation();
      (void)close_menu_from_handler(handle, bcx);
    });
  }
  // The backdrop goes in first so that the panel, and later the submenu, lie above it and receive
  // their own presses.
  layer.child(std::move(backdrop)).child(with_editor_menu_appear(std::move(panel), root_view.animations_allowed(cx.app())));

  if (submenu_shown) {
    // The submenu is a child of the layer and not of the panel, because sub_x and sub_y are window
    // coordinates. It also stays outside the panel's appear animation.
    auto submenu = text_menu_panel("composer-format-menu", "Стили текста")
                       .absolute()
                       .left(place.sub_x)
                       .top(place.sub_y)
                       .w(k_format_menu_width)
                       .occlude();
    // Copied out because the row handlers run later, when the menu state this reference points to
    // may be gone.
    const std::size_t chat = menu.chat;
    for (std::size_t index = 0; index < k_text_style_rows.size(); ++index) {
      const TextStyleRow& entry = k_text_style_rows[index];
      // An entry without a style is the one that clears formatting; it is enabled only when the
      // selection has some.
      const bool enabled = entry.style.has_value() || rows.clear_formatting;
      auto row = text_menu_row("text-format" + std::to_string(index), std::string(entry.title), std::string(entry.hint),
                               enabled);
      if (enabled) {
        std::optional<protocol::FormatStyle> style;
        // For the clearing entry style stays empty, and apply_text_format receives that empty
        // optional.
        if (entry.style) style = protocol::FormatStyle{*entry.style, {}};
        row.on_mouse_down(quirn::MouseButton::Left, [handle, chat, style](const quirn::MouseDownEvent&,
                                                                          quirn::ElementContext& rcx) {
          rcx.stop_propagation();
          if (!close_menu_from_handler(handle, rcx)) return;
          forward_to_view(handle, rcx.app(),
                          [&](ChatPreview& view, ViewContext& vcx) { apply_text_format(view, chat, style, vcx); });
        });
      }
      submenu.child(std::move(row));
    }
    layer.child(std::move(submenu));
  }
  return quirn::AnyElement(std::move(layer));
}

bool message_tools::menus::close_anchored_popup(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || !view.composer_menu) return false;
  // The state is moved to a local before the reset, since its input is still needed for
  // pending_focus on the next lines.
  const ChatPreview::ComposerMenu menu = std::move(*view.composer_menu);
  view.composer_menu.reset();
  view.pending_focus = menu.input;
  cx.notify();
  return true;
}

}  // namespace veska::desktop::chat_preview
