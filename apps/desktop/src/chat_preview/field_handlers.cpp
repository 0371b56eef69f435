// The root view's handlers of the text fields that cards and dialogs own:
// the field of the top profile card and the history period dialog's fields.

#include <string>

#include "veska/desktop/chat_preview/online.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {

constexpr std::string_view k_field_limit_text = "Достигнут предел длины поля";

}  // namespace

void ChatPreview::watch_profile_card_input(const quirn::Entity<ui::TextInput>& input, ViewContext& cx) {
  subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
      input, [](ChatPreview& view, const quirn::Entity<ui::TextInput>& field, const ui::TextInputEvent& event,
                ViewContext& vcx) { view.on_profile_card_input(field.id(), event, vcx); }));
}

void ChatPreview::on_profile_card_input(quirn::EntityId input, ui::TextInputEvent event, ViewContext& cx) {
  ProfileCard* card = profile_stack.top();
  // A field of a card below the top one, or of a closed card, is not acted on.
  if (card == nullptr || card->input != input) return;
  switch (event) {
    case ui::TextInputEvent::Submitted:
      if (card->community_form && hooks.submit_community_form) hooks.submit_community_form(*this, cx);
      return;
    case ui::TextInputEvent::Changed:
      if (!card->error && !card->status) return;
      card->error.reset();
      card->status.reset();
      break;
    case ui::TextInputEvent::Rejected:
      card->error = std::string(k_field_limit_text);
      break;
  }
  cx.notify();
}

void ChatPreview::watch_history_period_input(const quirn::Entity<ui::TextInput>& input, ViewContext& cx) {
  subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
      input, [](ChatPreview& view, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event,
                ViewContext& vcx) { view.on_history_period_input(event, vcx); }));
}

void ChatPreview::on_history_period_input(ui::TextInputEvent event, ViewContext& cx) {
  if (!message_tools) return;
  switch (event) {
    case ui::TextInputEvent::Submitted:
      if (hooks.apply_history_period) {
        hooks.apply_history_period(*this, cx);
      } else {
        apply_history_period(cx);
      }
      return;
    case ui::TextInputEvent::Changed:
      if (!message_tools->history_period_dialog || !message_tools->history_period_error) return;
      message_tools->history_period_error.reset();
      cx.notify();
      return;
    case ui::TextInputEvent::Rejected:
      return;
  }
}

}  // namespace veska::desktop::chat_preview
