#include "veska/ui/accessibility.hpp"

namespace veska::ui {

void apply_accessible_state(quirn::AccessibilityNode& node, const AccessibleState& state) {
  node.states.disabled = state.disabled;
  node.states.busy = state.busy;
  node.states.invalid = state.error;
  if (!state.extra_text || state.extra_text->empty()) return;
  node.description = node.description ? *node.description + " " + *state.extra_text : *state.extra_text;
}

}  // namespace veska::ui
