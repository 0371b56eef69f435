// The label of an invitation's state, and the small listeners of the call
// surface and the settings navigation.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {

// A null pointer stands for no invitation and gets the label that offers one. A state without its
// own case falls to the default and reads as a retry, so a new state needs a case here unless a
// retry fits it.
std::string_view voice_invite_label(const VoiceInvite* invite) {
  if (invite == nullptr) return "Пригласить";
  switch (invite->state) {
    case k_voice_invite_sending: return "Отправляем…";
    case k_voice_invite_sent: return "Отправлено";
    case k_voice_invite_member: return "Уже на сервере";
    case k_voice_invite_no_access: return "Нет доступа";
    default: return "Повторить";
  }
}

// The view's hook does the work; while it is unset the click has no effect.
void online::click_screen_fullscreen(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (view.hooks.enter_screen_fullscreen) view.hooks.enter_screen_fullscreen(view, window, cx);
}

void online::open_participant_menu_at_pointer(ChatPreview& view, std::optional<quirn::Point> pointer,
                                              quirn::Bounds element, ViewContext& cx) {
  if (!view.hooks.open_voice_context_menu) return;
  // An event without a pointer position opens the menu at the element's bottom left corner, so it
  // still appears beside its participant.
  const quirn::Point at = pointer.value_or(quirn::Point{element.left(), element.bottom()});
  (void)view.hooks.open_voice_context_menu(view, at, cx);
}

}  // namespace veska::desktop::chat_preview
