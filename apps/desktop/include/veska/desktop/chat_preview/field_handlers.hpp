#pragma once

/// The root view's handlers of the text fields of cards and dialogs (the
/// history period and the profile card). Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview {

// --- Field handlers ---
/// Subscribes the view to a profile card's field (`on_profile_card_input`).
void watch_profile_card_input(ChatPreview& view, const quirn::Entity<ui::TextInput>& input, ViewContext& cx);
/// An event of a card's field, acted on only when the field is the top
/// card's: Enter submits a community form, a change clears the card's
/// error and status, a refused edit shows the length limit.
void on_profile_card_input(ChatPreview& view, quirn::EntityId input, ui::TextInputEvent event, ViewContext& cx);
/// Enter applies the period; a change clears the dialog's error while it is open.
void on_history_period_input(ChatPreview& view, ui::TextInputEvent event, ViewContext& cx);

}  // namespace veska::desktop::chat_preview
