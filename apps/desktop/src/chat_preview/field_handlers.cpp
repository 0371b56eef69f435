// The root view's handlers of the text fields that cards and dialogs own:
// the field of the top profile card and the history period dialog's fields.

#include <string>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/field_handlers.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/records/community_form.hpp"

namespace veska::desktop::chat_preview {
namespace {

constexpr std::string_view k_field_limit_text = "Достигнут предел длины поля";

}  // namespace

void watch_profile_card_input(ChatPreview& root_view, const quirn::Entity<ui::TextInput>& input, ViewContext& cx) {
  root_view.subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
      input, [](ChatPreview& view, const quirn::Entity<ui::TextInput>& field, const ui::TextInputEvent& event,
                ViewContext& vcx) { on_profile_card_input(view, field.id(), event, vcx); }));
}

void on_profile_card_input(ChatPreview& view, quirn::EntityId input, ui::TextInputEvent event, ViewContext& cx) {
  ProfileCard* card = view.profile_stack.top();
  // A field of a card below the top one, or of a closed card, is not acted on.
  if (card == nullptr || card->input != input) return;
  switch (event) {
    case ui::TextInputEvent::Submitted:
      if (card->form() != nullptr && card->form()->community_form && view.hooks.submit_community_form) view.hooks.submit_community_form(view, cx);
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

void on_history_period_input(ChatPreview& view, ui::TextInputEvent event, ViewContext& cx) {
  if (!view.message_tools) return;
  switch (event) {
    case ui::TextInputEvent::Submitted:
      if (view.hooks.apply_history_period) {
        view.hooks.apply_history_period(view, cx);
      } else {
        message_tools::search::apply_history_period(view, cx);
      }
      return;
    case ui::TextInputEvent::Changed:
      if (!view.message_tools->history_period_dialog || !view.message_tools->history_period_error) return;
      view.message_tools->history_period_error.reset();
      cx.notify();
      return;
    case ui::TextInputEvent::Rejected:
      return;
  }
}

}  // namespace veska::desktop::chat_preview
