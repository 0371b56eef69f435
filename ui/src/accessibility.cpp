#include "veska/ui/accessibility.hpp"

#include "veska/quirn/window.hpp"

namespace veska::ui {

void apply_accessible_state(quirn::AccessibilityNode& node, const AccessibleState& state) {
  node.states.disabled = state.disabled;
  node.states.busy = state.busy;
  node.states.invalid = state.error;
  if (!state.extra_text || state.extra_text->empty()) return;
  node.description = node.description ? *node.description + " " + *state.extra_text : *state.extra_text;
}

WindowDisplayFlags window_accessibility(const quirn::App& app, quirn::WindowId window) {
  if (!app.has_global<Windows>()) return {};
  const auto& flags = app.global<Windows>().flags;
  const auto it = flags.find(window);
  return it == flags.end() ? WindowDisplayFlags{} : it->second;
}

void set_window_accessibility(bool high_contrast, bool enhanced_focus, quirn::WindowId window, quirn::App& app) {
  const WindowDisplayFlags wanted{high_contrast, enhanced_focus};
  if (window_accessibility(app, window) == wanted) return;
  if (!app.has_global<Windows>()) app.set_global(Windows{});
  app.update_global<Windows>([&](Windows& table, quirn::App&) {
    if (high_contrast || enhanced_focus) {
      table.flags[window] = wanted;
    } else {
      table.flags.erase(window);
    }
  });
}

void set_window_accessibility(quirn::ElementContext& cx, WindowDisplayFlags flags) {
  if (cx.app() == nullptr || cx.window() == nullptr) return;
  set_window_accessibility(flags.high_contrast, flags.enhanced_focus, cx.window()->id(), *cx.app());
}

namespace {

/// The handle of a control that brought none, kept across frames.
struct ContrastFocusHolder {
  std::optional<quirn::FocusHandle> handle;
};

}  // namespace

ContrastFocus contrast_focus_ring(bool enabled, const quirn::ElementId& id, std::optional<quirn::FocusHandle> handle,
                                  quirn::ElementContext& cx) {
  if (!enabled) return {std::move(handle), false};
  if (!handle && cx.app() != nullptr) {
    const auto holder = cx.with_element_id(id, [&] {
      return cx.with_element_id("contrast-focus",
                                [&] { return cx.element_state<ContrastFocusHolder>(cx.current_global_id()); });
    });
    if (!holder->handle) holder->handle.emplace(cx.app()->focus_handle());
    handle = *holder->handle;
  }
  const bool draw = handle && cx.keyboard_focus_last() && cx.is_focused(*handle);
  return {std::move(handle), draw};
}

}  // namespace veska::ui
