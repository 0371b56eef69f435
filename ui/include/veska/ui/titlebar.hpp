#pragma once

/// The title bar the application draws at the top of its windows: the brand
/// and title (or the caller's element), a centred unread badge, an optional
/// trailing element, and the minimise, maximise/restore and close buttons.
/// It keeps no state; the caller builds a fresh value every frame.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/platform_window.hpp"

namespace veska::ui {

/// What a part of the title bar does for the window layer: drag the window
/// or act as one of the three window buttons. The marks stay on the
/// elements; the Linux window layer acts only on the drag mark, so the
/// buttons act once, through their click handlers.
using WindowControlArea = quirn::WindowControlArea;

/// The window operations the title bar uses. By default they go to the
/// window the title bar is drawn in; tests put a fake in its place.
class TitlebarWindow {
 public:
  virtual ~TitlebarWindow() = default;
  [[nodiscard]] virtual bool is_maximized(quirn::ElementContext& cx) const;
  virtual void minimize(quirn::ElementContext& cx);
  /// Maximises the window, or restores a maximised one.
  virtual void zoom(quirn::ElementContext& cx);
  /// Removes the window from the application at once.
  virtual void remove(quirn::ElementContext& cx);
};

using CloseAction = std::function<void(quirn::ElementContext&)>;

inline constexpr std::string_view k_titlebar_label = "Управление окном";
inline constexpr std::string_view k_caption_button_group = "veska-caption-button";

/// The accessible label of the unread badge: the count in plain decimal.
[[nodiscard]] std::string unread_badge_label(std::uint64_t count);

struct Titlebar {
  /// Shown at the left instead of the brand mark and title.
  std::optional<quirn::AnyElement> content;
  /// 0 shows no badge.
  std::uint64_t unread_count = 0;
  /// Placed just before the window buttons.
  std::optional<quirn::AnyElement> trailing;
  /// Run by the close button instead of removing the window.
  CloseAction on_close;
  /// Shows the local-mode label after the title (brand form only).
  bool local = false;
  std::shared_ptr<TitlebarWindow> window;

  /// The content box's width limit while the badge shows: W / 2 − 100, never negative.
  [[nodiscard]] static float content_max_width(float viewport_width);
  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& cx) &&;
  /// The accessible nodes of the three window buttons, in order; the
  /// maximise button reads "Восстановить" on a maximised window.
  /// Test seam: for the tests of the buttons' accessible names.
  [[nodiscard]] static std::vector<quirn::AccessibilityNode> button_nodes(bool maximized);
};

/// One 46 × 32 px window button: the icon tinted #B8BAC0, white under hover.
[[nodiscard]] quirn::AnyElement caption_button(std::string id, std::string_view label, std::string_view icon,
                                               WindowControlArea area, CloseAction on_close,
                                               std::shared_ptr<TitlebarWindow> window);

/// The accessible node of a window button: role button named by its label.
[[nodiscard]] quirn::AccessibilityNode caption_button_node(std::string_view id, std::string_view label);

}  // namespace veska::ui
