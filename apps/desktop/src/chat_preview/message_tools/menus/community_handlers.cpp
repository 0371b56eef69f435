// The community panels' press handlers: the dialogs' backdrop, the
// community menu and the profile card's more menu bind them.

#include "veska/desktop/chat_preview/message_tools/community_handlers.hpp"

#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

/// The panel mode whose menu button keeps its press to itself.
constexpr std::uint8_t k_menu_mode_stopping = 2;

/// One step back in the community panel: a sub-page, the menu or the
/// dialog in front; the form below gets the keyboard again.
void refocus_community_form(ChatPreview& view, ViewContext& cx) {
  run_operation(view.community_management_operations->dismiss_community_level, view, cx);
}

}  // namespace

bool close_top_profile_menu(ChatPreview& view, ViewContext& cx) {
  ProfileCard* card = view.profile_stack.top();
  if (card == nullptr || !card->menu_open) return false;
  card->menu_open = false;
  cx.notify();
  return true;
}

void clear_panel_focus(ChatPreview& view) {
  if (view.selected_chat && view.message_tools) view.message_tools->clear_panel_focus();
}

quirn::Handler<quirn::MouseDownEvent> dismiss_community_overlay(RootViewHandle handle) {
  return [handle = std::move(handle)](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [](ChatPreview& view, ViewContext& cx) { refocus_community_form(view, cx); });
    ecx.stop_propagation();
  };
}

quirn::Handler<quirn::MouseDownEvent> community_menu_press(RootViewHandle handle, std::uint8_t mode) {
  return [handle = std::move(handle), mode](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [](ChatPreview& view, ViewContext& cx) { refocus_community_form(view, cx); });
    if (mode == k_menu_mode_stopping) ecx.stop_propagation();
  };
}

quirn::Handler<quirn::MouseDownEvent> close_community_more_menu(RootViewHandle handle) {
  return [handle = std::move(handle)](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [](ChatPreview& view, ViewContext& cx) { (void)close_top_profile_menu(view, cx); });
    ecx.stop_propagation();
  };
}

}  // namespace veska::desktop::chat_preview
