#pragma once

/// The states the widgets' accessible-state wrapper puts on an element's
/// accessibility node: the text field and the buttons mark themselves
/// disabled, busy or in error this way, whatever role and name the element
/// declared.

#include <optional>
#include <string>

#include "veska/quirn/accessibility.hpp"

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

}  // namespace veska::ui
