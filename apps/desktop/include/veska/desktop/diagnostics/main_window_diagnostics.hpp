#pragma once

/// The main window's own diagnostics: the input-focus capture written as
/// "input-accessibility.json".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/desktop/diagnostics/report_file.hpp"

namespace veska::quirn {
class Window;
struct AccessibilityTree;
}  // namespace veska::quirn

namespace veska::desktop::diagnostics {

/// What the input capture found: focus facts, one role name and a count,
/// never a text, a label or a node's id.
struct InputFacts {
  bool search_has_focus = false;
  bool editor_has_focus = false;
  std::optional<std::string_view> focus_role;
  std::uint64_t text_runs = 0;
  float scale_factor = 1;
};

/// The focused node's role and the number of text runs of `tree` (none: the
/// window builds no accessibility tree; no role, no runs).
void read_accessibility_facts(const std::optional<quirn::AccessibilityTree>& tree, InputFacts& facts);
/// The "input-accessibility.json" document of `facts`.
[[nodiscard]] ReportValue input_diagnostics_report(const InputFacts& facts);

/// Records where the keyboard focus of the main window is and writes it off
/// the interface thread; nothing while the view has no main window.
void capture_input_diagnostics(chat_preview::ChatPreview& view, chat_preview::ViewContext& cx);
/// Sets the root view's hook of the input-diagnostics action.
void install_input_diagnostics(chat_preview::ChatPreview& view);

}  // namespace veska::desktop::diagnostics
