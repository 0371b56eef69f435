/*
 * Takes a snapshot of which text field has the keyboard focus and what the accessibility tree says
 * of it, and hands it on as a report. The installed hook leads to the capture, which gathers the
 * facts from the view and its main window, has the tree read into them and turns them into report
 * values for writing. The report carries flags, a role name, a count and the scale factor, and
 * must stay free of the user's text.
 */
#include "veska/desktop/diagnostics/main_window_diagnostics.hpp"

#include <cmath>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::diagnostics {

namespace {

/// Whether `input` holds the focus of `window`.
bool input_focused(const quirn::Entity<ui::TextInput>& input, quirn::Window& window, chat_preview::ViewContext& cx) {
  // The handle is fetched inside an update because the field needs the application to give it.
  const quirn::FocusHandle handle =
      cx.update_entity(input, [](ui::TextInput& field, ui::TextInput::Cx& icx) { return field.focus_handle(icx.app()); });
  return window.element_context().is_focused(handle);
}

}  // namespace

// Both facts are reset before the tree is looked at, so a reused `facts` keeps nothing from an
// earlier tree when there is none now.
void read_accessibility_facts(const std::optional<quirn::AccessibilityTree>& tree, InputFacts& facts) {
  facts.focus_role.reset();
  facts.text_runs = 0;
  if (!tree) return;
  if (tree->focus) {
    // A focus id that has no node in the tree leaves the role empty, and the report then holds an
    // empty value for it.
    if (const auto focused = tree->nodes.find(*tree->focus); focused != tree->nodes.end()) {
      facts.focus_role = quirn::role_name(focused->second.role);
    }
  }
  for (const auto& [id, node] : tree->nodes) {
    if (node.role == quirn::AccessibilityRole::TextRun) ++facts.text_runs;
  }
}

ReportValue input_diagnostics_report(const InputFacts& facts) {
  return ReportValue::object({
      {"search_has_logical_focus", ReportValue::flag(facts.search_has_focus)},
      {"editor_has_logical_focus", ReportValue::flag(facts.editor_has_focus)},
      {"reported_focus_role", facts.focus_role ? ReportValue::text(std::string(*facts.focus_role)) : ReportValue()},
      {"text_run_count", ReportValue::count(facts.text_runs)},
      {"display_scale_factor", ReportValue::number(facts.scale_factor)},
      {"scope", ReportValue::text("TOVRA producer snapshot; contains no text, labels or node identifiers")},
  });
}

void capture_input_diagnostics(chat_preview::ChatPreview& view, chat_preview::ViewContext& cx) {
  // Without a main window nothing is written, not even an empty report.
  quirn::Window* window = view.main_window ? cx.app().window(*view.main_window) : nullptr;
  if (window == nullptr) return;
  InputFacts facts;
  if (view.chat_search_input) facts.search_has_focus = input_focused(*view.chat_search_input, *window, cx);
  // With no chat selected, or an index past the list, the editor's flag keeps its default.
  if (view.selected_chat && *view.selected_chat < view.chats.size()) {
    facts.editor_has_focus = input_focused(
        chat_preview::message_tools::composer::chat_composer_input(view, *view.selected_chat), *window, cx);
  }
  read_accessibility_facts(window->accessibility_tree(), facts);
  facts.scale_factor = window->scale_factor();
  write_input_diagnostics(input_diagnostics_report(facts), cx.app());
}

void install_input_diagnostics(chat_preview::ChatPreview& view) {
  view.hooks.capture_input_diagnostics = [](chat_preview::ChatPreview& self, chat_preview::ViewContext& cx) {
    capture_input_diagnostics(self, cx);
  };
}

}  // namespace veska::desktop::diagnostics
