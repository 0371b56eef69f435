#include "veska/ui/button.hpp"

#include <array>
#include <utility>

#include "veska/quirn/app.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/accessibility.hpp"

namespace veska::ui {

namespace {

using quirn::Hsla;

Hsla white(float alpha) { return quirn::rgb_alpha(0xFFFFFF, alpha); }
const Hsla k_ink_85 = quirn::rgb_alpha(0x111318, 0.85f);
const Hsla k_danger_10 = quirn::rgb_alpha(0xFF4444, 0.10f);
const Hsla k_blue = quirn::rgb(0x2F6CA4);
const Hsla k_blue_light = quirn::rgb(0x3475AE);
const Hsla k_blue_dark = quirn::rgb(0x245985);
const Hsla k_highlight = quirn::rgb(0x4A9FD8);
const Hsla k_dark_text = quirn::rgb(0x0B0D12);
const Hsla k_muted = quirn::rgb(0x8B8D94);
const Hsla k_transparent{};

struct VariantColours {
  Hsla background, hover, focus, pressed, text;
};

VariantColours colours(ButtonVariant variant) {
  switch (variant) {
    case ButtonVariant::Primary:
      return {k_blue, k_blue_light, k_blue_light, k_blue_dark, quirn::rgb(0xFFFFFF)};
    case ButtonVariant::Secondary:
      return {k_ink_85, white(0.06f), white(0.10f), white(0.06f), quirn::rgb(0xFFFFFF)};
    case ButtonVariant::Ghost:
      return {k_transparent, k_ink_85, white(0.10f), k_ink_85, quirn::rgb(0xFFFFFF)};
    case ButtonVariant::Danger:
      break;
  }
  return {k_transparent, k_danger_10, k_danger_10, k_danger_10, quirn::rgb(0xFF4444)};
}

constexpr std::array<std::string_view, k_icon_name_count> k_icon_paths = {
    "icons/send.svg",          "icons/paperclip.svg",     "icons/smile.svg",         "icons/search.svg",
    "icons/x.svg",             "icons/phone.svg",         "icons/video.svg",         "icons/menu.svg",
    "icons/more-horizontal.svg", "icons/ellipsis-vertical.svg", "icons/pencil.svg",  "icons/check.svg",
    "icons/replace.svg",       "icons/calendar-days.svg", "icons/clock.svg",         "icons/chevron-left.svg",
    "icons/chevron-right.svg", "icons/arrow-down.svg",    "icons/arrow-up.svg",      "icons/arrow-left.svg",
    "icons/copy.svg",          "icons/qr-code.svg",       "icons/users.svg",         "icons/user-plus.svg",
};

void with_state(quirn::AccessibilityNode& node, bool disabled, bool busy) {
  apply_accessible_state(node, AccessibleState{disabled, busy, false, std::nullopt});
}

/// Dims an inactive button; makes an active one focusable (through its
/// handle when it has one) with the hand cursor, its state looks and its click.
template <class Look>
void interact(quirn::Div& root, const Look& l, const std::optional<quirn::FocusHandle>& focus_handle,
              ClickHandler on_click) {
  if (!l.interactive) {
    root.opacity(l.opacity);
    return;
  }
  if (focus_handle) {
    root.track_focus(*focus_handle);
  } else {
    root.focusable();
  }
  root.cursor_pointer();
  if (l.focus_background) root.focus_visible([bg = *l.focus_background](quirn::StyleEdit& s) { s.bg(bg); });
  if (l.hover_background) root.hover([bg = *l.hover_background](quirn::StyleEdit& s) { s.bg(bg); });
  if (l.pressed_background) root.active([bg = *l.pressed_background](quirn::StyleEdit& s) { s.bg(bg); });
  if (on_click) root.on_click(std::move(on_click));
}

}  // namespace

std::string_view icon_path(IconName icon) { return k_icon_paths.at(static_cast<std::size_t>(icon)); }

bool is_context_key(const quirn::KeyDownEvent& event) {
  return event.key_press.key == "f10" && event.key_press.modifiers.shift && !event.is_repeat;
}

// --- Button -------------------------------------------------------------------

Button Button::track_focus(const quirn::FocusHandle& handle) && {
  focus_handle.reset();
  focus_handle.emplace(handle);
  return std::move(*this);
}

ButtonLook Button::look(bool contrast_focused) const {
  const VariantColours c = colours(variant);
  ButtonLook look;
  look.height = size == ButtonSize::Compact ? 32 : 36;
  look.padding_x = size == ButtonSize::Compact ? 12 : 16;
  look.radius = 12;
  look.label = loading ? std::string(k_button_loading_label) : label;
  look.background = c.background;
  look.text = c.text;
  if (inactive()) {
    look.opacity = 0.5f;
    return look;
  }
  look.interactive = true;
  if (contrast_focused) {
    const bool primary = variant == ButtonVariant::Primary;
    look.background = primary ? quirn::rgb(0xFFFFFF) : k_blue_light;
    look.text = primary ? k_dark_text : quirn::rgb(0xFFFFFF);
    return look;
  }
  look.focus_background = c.focus;
  look.hover_background = c.hover;
  look.pressed_background = c.pressed;
  return look;
}

quirn::AccessibilityNode Button::accessibility_node() const {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = loading ? std::string(k_button_loading_label) : label;
  node.automation_id = id;
  with_state(node, inactive(), loading);
  return node;
}

WindowDisplayFlags window_accessibility(quirn::ElementContext& cx) {
  if (cx.app() == nullptr || cx.window() == nullptr) return {};
  return window_accessibility(*cx.app(), cx.window()->id());
}

quirn::AnyElement Button::render(quirn::ElementContext& cx) && {
  const WindowDisplayFlags flags = window_accessibility(cx);
  // An inactive button tracks no handle and shows no contrast focus.
  ContrastFocus focus;
  if (!inactive()) focus = contrast_focus_ring(flags.enhanced_focus, id, std::move(focus_handle), cx);
  const ButtonLook l = look(focus.draw);
  auto root = quirn::div()
                  .id(id)
                  .flex()
                  .flex_row()
                  .items_center()
                  .justify_center()
                  .flex_none()
                  .h(l.height)
                  .px_(l.padding_x)
                  .rounded(l.radius)
                  .bg(l.background)
                  .text_color(l.text)
                  .text_size(13)
                  .font_family("Golos Text")
                  .font_weight(static_cast<quirn::FontWeight>(static_cast<std::uint16_t>(font_weight)));
  root.accessibility(accessibility_node());
  if (!label.empty()) root.tooltip([text = label](quirn::ElementContext&) { return text_tip(text); });
  interact(root, l, focus.handle, std::move(on_click));
  if (icon) {
    root.gap(6).child(quirn::svg().path(std::string(*icon)).size(16).flex_none().text_color(l.text));
  }
  root.child(quirn::text(l.label));
  return quirn::AnyElement(std::move(root));
}

// --- IconButton ---------------------------------------------------------------

IconButtonLook IconButton::look(bool high_contrast, bool contrast_focused) const {
  contrast_focused = contrast_focused && !disabled;
  IconButtonLook look;
  if (size) {
    look.width = size->width;
    look.height = size->height;
  }
  look.radius = accent ? 16 : (size ? 12 : 8);
  if (accent) {
    look.background = k_blue;
  } else if (selected && !contrast_focused) {
    look.background = white(0.10f);
  }
  if (disabled) {
    look.opacity = 0.5f;
  } else {
    look.interactive = true;
    if (contrast_focused) {
      look.background = accent ? quirn::rgb(0xFFFFFF) : k_blue_light;
    } else {
      look.focus_background = accent ? k_blue_light : white(0.10f);
      look.hover_background = accent ? k_blue_light : white(0.06f);
      if (accent) look.pressed_background = k_blue_dark;
    }
  }
  if (contrast_focused) {
    look.icon = accent ? k_dark_text : quirn::rgb(0xFFFFFF);
  } else if (accent) {
    look.icon = quirn::rgb(0xFFFFFF);
  } else if (selected || highlighted) {
    look.icon = k_highlight;
  } else {
    look.icon = high_contrast ? quirn::rgb(0xFFFFFF) : k_muted;
  }
  if (!disabled && !accent && !selected && !contrast_focused) look.icon_hover = quirn::rgb(0xFFFFFF);
  return look;
}

quirn::AccessibilityNode IconButton::accessibility_node() const {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = label;
  node.automation_id = id;
  if (expanded) {
    node.states.expanded = *expanded;
  } else if (selected) {
    node.states.expanded = true;
  }
  if (disabled) node.description = std::string(unavailable_text);
  with_state(node, disabled, false);
  return node;
}

quirn::AnyElement text_tip(std::string text) {
  return quirn::AnyElement(quirn::div()
                               .id("label-tip")
                               .accessibility(quirn::AccessibilityRole::Label, text)
                               .px_(8)
                               .py(4)
                               .rounded(6)
                               .bg(quirn::rgb(0x1B1D24))
                               .text_size(12)
                               .line_height_px(16)
                               .text_color(quirn::rgb(0xE6E7EB))
                               .child(quirn::text(std::move(text))));
}

quirn::AnyElement IconButton::render(quirn::ElementContext& cx) && {
  const WindowDisplayFlags flags = window_accessibility(cx);
  ContrastFocus focus;
  if (!disabled) focus = contrast_focus_ring(flags.enhanced_focus, id, std::move(focus_handle), cx);
  const IconButtonLook l = look(flags.high_contrast, focus.draw);
  auto root = quirn::div()
                  .id(id)
                  .group(std::string(k_icon_button_group))
                  .flex()
                  .items_center()
                  .justify_center()
                  .flex_none()
                  .w(l.width)
                  .h(l.height)
                  .rounded(l.radius);
  if (l.background) root.bg(*l.background);
  root.accessibility(accessibility_node());
  // A disabled button's tip says why it does nothing.
  std::string tip = disabled && !unavailable_text.empty() ? label + " — " + std::string(unavailable_text) : label;
  if (!tip.empty()) root.tooltip([text = std::move(tip)](quirn::ElementContext&) { return text_tip(text); });
  interact(root, l, focus.handle, std::move(on_click));
  // The context action stays available on a disabled button; its key only
  // reaches a focused one.
  if (on_context) {
    root.on_key_down([handler = on_context](const quirn::KeyDownEvent& e, quirn::KeyEventControl& control) {
      if (!is_context_key(e) || control.element_context() == nullptr) return;
      control.stop_propagation();
      auto& cx = *control.element_context();
      handler(cx.mouse_position().value_or(quirn::Point{}), cx);
    });
    root.on_mouse_down(quirn::MouseButton::Right,
                       [handler = std::move(on_context)](const quirn::MouseDownEvent& e, quirn::ElementContext& cx) {
                         cx.stop_propagation();
                         handler(e.position, cx);
                       });
  }
  // The icon takes its tint from this box, whose colour the group's hover can change.
  auto glyph = quirn::div().flex_none().size(18).text_color(l.icon).child(
      quirn::svg().path(std::string(icon_path(icon))).size(18));
  if (l.icon_hover) {
    glyph.group_hover(std::string(k_icon_button_group),
                      [c = *l.icon_hover](quirn::StyleEdit& s) { s.text_color(c); });
  }
  root.child(std::move(glyph));
  return quirn::AnyElement(std::move(root));
}

}  // namespace veska::ui
