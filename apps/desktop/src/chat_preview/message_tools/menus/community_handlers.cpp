// The community panels' press handlers. Their elements come with the
// community management views; the handlers are ready for them.

#include "veska/desktop/chat_preview/message_tools/community_handlers.hpp"

#include <utility>

namespace veska::desktop::chat_preview {

namespace {

/// The panel mode whose menu button keeps its press to itself.
constexpr std::uint8_t k_menu_mode_stopping = 2;

/// Puts the keyboard focus back into the open community form. The
/// community management views are not built yet: there is no form to
/// return to, so this does nothing until they land.
void refocus_community_form(ChatPreview&, ViewContext&) {}

}  // namespace

bool close_top_profile_menu(ChatPreview& view, ViewContext& cx) {
  ProfileCard* card = view.profile_stack.top();
  if (card == nullptr || !card->menu_open) return false;
  card->menu_open = false;
  cx.notify();
  return true;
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
