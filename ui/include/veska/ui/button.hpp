#pragma once

/// The text button and the icon button. The caller fills a plain value each
/// frame; `render` turns it into one interactive element. The look of every
/// variant, size and state is worked out by `look`, so the looks are plain
/// values that tests and screens can read.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/input.hpp"
#include "veska/ui/init.hpp"

namespace veska::ui {

inline constexpr std::string_view k_button_loading_label = "Загрузка…";
inline constexpr std::string_view k_icon_button_group = "veska-icon-button";
inline constexpr std::string_view k_unavailable_text = "Недоступно в локальном примере";

enum class ButtonVariant : std::uint8_t { Primary = 0, Secondary = 1, Ghost = 2, Danger = 3 };
enum class ButtonSize : std::uint8_t { Compact = 0, Regular = 1 };

using ClickHandler = std::function<void(const quirn::ClickEvent&, quirn::ElementContext&)>;

/// Everything a button paints and how it takes input, for one frame.
struct ButtonLook {
  float height = 0;
  float padding_x = 0;
  float radius = 0;
  float opacity = 1;
  /// Takes clicks and focus, shows the hand cursor.
  bool interactive = false;
  std::string label;
  quirn::Hsla background;
  quirn::Hsla text;
  std::optional<quirn::Hsla> focus_background;
  std::optional<quirn::Hsla> hover_background;
  std::optional<quirn::Hsla> pressed_background;
  friend bool operator==(const ButtonLook&, const ButtonLook&) = default;
};

struct Button {
  std::optional<quirn::FocusHandle> focus_handle;
  /// An SVG path of the embedded icon set, shown before the label.
  std::optional<std::string_view> icon;
  ClickHandler on_click;
  std::string label;
  std::string id;
  float font_weight = 400;
  ButtonVariant variant = ButtonVariant::Primary;
  ButtonSize size = ButtonSize::Regular;
  bool disabled = false;
  bool loading = false;

  /// The button tracking a copy of `handle` (the one held before is released first).
  [[nodiscard]] Button track_focus(const quirn::FocusHandle& handle) &&;
  [[nodiscard]] bool inactive() const { return disabled || loading; }
  /// The look; `contrast_focused` is keyboard focus under enhanced focus indicators.
  [[nodiscard]] ButtonLook look(bool contrast_focused) const;
  /// Role button, named by the shown label, disabled while inactive, busy while loading.
  [[nodiscard]] quirn::AccessibilityNode accessibility_node() const;
  /// The element, for the window being drawn (its display flags and focus).
  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& cx) &&;
};

enum class IconName : std::uint8_t {
  Send, Paperclip, Smile, Search, X, Phone, Video, Menu, MoreHorizontal, EllipsisVertical, Pencil, Check,
  Replace, CalendarDays, Clock, ChevronLeft, ChevronRight, ArrowDown, ArrowUp, ArrowLeft, Copy, QrCode, Users,
  UserPlus,
};
inline constexpr std::size_t k_icon_name_count = 24;

/// The asset path of an icon ("icons/send.svg", …).
[[nodiscard]] std::string_view icon_path(IconName icon);

struct IconButtonLook {
  float width = 32;
  float height = 32;
  float radius = 8;
  float opacity = 1;
  bool interactive = false;
  std::optional<quirn::Hsla> background;
  std::optional<quirn::Hsla> focus_background;
  std::optional<quirn::Hsla> hover_background;
  std::optional<quirn::Hsla> pressed_background;
  quirn::Hsla icon;
  /// The icon's colour while the pointer is over the button, when it changes.
  std::optional<quirn::Hsla> icon_hover;
  friend bool operator==(const IconButtonLook&, const IconButtonLook&) = default;
};

using ContextHandler = std::function<void(quirn::Point, quirn::ElementContext&)>;

/// A tooltip showing `text` in one line on a dark rounded bubble (id
/// "label-tip"); the framework's tooltip layer places it by the pointer.
[[nodiscard]] quirn::AnyElement text_tip(std::string text);

struct IconButton {
  std::optional<quirn::FocusHandle> focus_handle;
  std::string id;
  /// The accessible name, and the tooltip shown once the pointer has rested
  /// on the button for the framework's tooltip delay (none when empty).
  std::string label;
  std::string_view unavailable_text = k_unavailable_text;
  ClickHandler on_click;
  /// The context action: right button press, or Shift+F10 while focused.
  ContextHandler on_context;
  std::optional<quirn::Size> size;
  bool disabled = false;
  bool highlighted = false;
  bool selected = false;
  bool accent = false;
  std::optional<bool> expanded;
  IconName icon = IconName::Send;

  /// `high_contrast` is the window's flag; `contrast_focused` as for Button.
  [[nodiscard]] IconButtonLook look(bool high_contrast, bool contrast_focused) const;
  [[nodiscard]] quirn::AccessibilityNode accessibility_node() const;
  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& cx) &&;
};

/// The display flags of the window being drawn (none recorded: both off).
[[nodiscard]] WindowDisplayFlags window_accessibility(quirn::ElementContext& cx);
/// Whether a key-down asks for the context action: "f10" with Shift, not an
/// auto-repeat (other modifiers do not matter).
[[nodiscard]] bool is_context_key(const quirn::KeyDownEvent& event);

}  // namespace veska::ui
