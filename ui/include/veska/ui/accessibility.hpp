#pragma once

/// The states the widgets' accessible-state wrapper puts on an element's
/// accessibility node: the text field and the buttons mark themselves
/// disabled, busy or in error this way, whatever role and name the element
/// declared. Also the windows' display flags and the contrast focus ring.

#include <optional>
#include <string>

#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/ui/init.hpp"

namespace veska::ui {

struct AccessibleState {
  bool disabled = false;
  bool busy = false;
  /// The field holds an error: the node reports an invalid entry.
  bool error = false;
  /// Said after the node's own description, when given.
  std::optional<std::string> extra_text;
  friend bool operator==(const AccessibleState&, const AccessibleState&) = default;
};

/// Sets the node's disabled, busy and invalid states from `state` and adds
/// its extra text to the description; role, name and value stay as declared.
void apply_accessible_state(quirn::AccessibilityNode& node, const AccessibleState& state);

/// The display flags recorded for `window`: both off without an entry (or
/// before `ui_init` installed the table).
[[nodiscard]] WindowDisplayFlags window_accessibility(const quirn::App& app, quirn::WindowId window);

/// Records a window's display flags; the root view calls it while it
/// renders, with the signed-in account's preferences (both off without an
/// account). The same pair again changes nothing and notifies no observer
/// of the table; two offs remove the window's entry.
void set_window_accessibility(bool high_contrast, bool enhanced_focus, quirn::WindowId window, quirn::App& app);
/// The same for the window being drawn by `cx` (nothing outside a window).
void set_window_accessibility(quirn::ElementContext& cx, WindowDisplayFlags flags);

/// What a control tracks for keyboard focus in this frame, and whether it
/// shows its contrast focus look.
struct ContrastFocus {
  std::optional<quirn::FocusHandle> handle;
  bool draw = false;
};

/// The focus handle a control tracks and whether it draws its contrast focus
/// look: only with enhanced focus indicators on (`enabled`, the window's flag),
/// while the control holds the window's focus and that focus was reached from
/// the keyboard. Off, the given handle comes back unchanged and nothing is
/// kept. On, a control that brings no handle gets one kept in its element
/// state under `id` for as long as it is drawn every frame, so keyboard focus
/// moved onto it stays there. Call it while the control renders.
[[nodiscard]] ContrastFocus contrast_focus_ring(bool enabled, const quirn::ElementId& id,
                                                std::optional<quirn::FocusHandle> handle, quirn::ElementContext& cx);

}  // namespace veska::ui
