#pragma once

// The small buttons of the root view's panels and dialogs: a click that
// runs one step of the root view, and a compact ghost button with a text.

#include <functional>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview {

/// A click handler that runs `step` inside an update of the view `handle` names.
inline ui::ClickHandler view_click(RootViewHandle handle, std::function<void(ChatPreview&, ViewContext&)> step) {
  return [handle = std::move(handle), step = std::move(step)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), step);
  };
}

/// A compact ghost button showing `label`.
inline ui::Button text_button(std::string id, std::string label, ui::ClickHandler on_click, bool disabled = false) {
  ui::Button button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.variant = ui::ButtonVariant::Ghost;
  button.size = ui::ButtonSize::Compact;
  button.disabled = disabled;
  button.on_click = std::move(on_click);
  return button;
}

}  // namespace veska::desktop::chat_preview
