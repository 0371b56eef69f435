// The text entries of the chat pop-ups (the conversation menu, the reaction
// pop-up, the conversation deletion confirmation, the attachment pop-up):
// one look, a label that is also the element id, and one action each. The
// pop-up host places them and may style them further.

#include <utility>

#include "veska/desktop/chat_preview/message_tools/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The history search of chat `chat` opens from the conversation menu (the
/// menu closed first) with the focus in its query.
void open_find_in_chat(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  (void)message_tools::menus::dismiss_topmost_overlay(view, cx);
  message_tools::search::open_history_search(view, chat, cx);
}

/// The entry every builder shares: a focusable button row labelled `label`.
quirn::Div popup_entry(std::string label, quirn::Handler<quirn::ClickEvent> listener) {
  return quirn::div()
      .id(quirn::ElementId(label))
      .accessibility(quirn::AccessibilityRole::Button, label)
      .focusable()
      .flex()
      .flex_row()
      .items_center()
      .min_h(32)
      .min_w(0)
      .pl(8)
      .pr(8)
      .pt(4)
      .pb(4)
      .rounded(8)
      .cursor_pointer()
      .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.06F)); })
      .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); })
      .on_click(std::move(listener))
      .child(quirn::text(std::move(label)));
}

}  // namespace

quirn::Div quick_reaction_menu_item(RootViewHandle handle, std::string emoji, std::size_t chat) {
  return popup_entry("Назначить быстрой реакцией", [handle = std::move(handle), emoji = std::move(emoji), chat](
                                                       const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) {
      message_tools::menus::set_quick_reaction(view, chat, emoji, cx);
    });
  });
}

quirn::Div history_search_menu_item(RootViewHandle handle, std::size_t chat) {
  return popup_entry("Поиск по истории", [handle = std::move(handle), chat](const quirn::ClickEvent&,
                                                                          quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) {
      open_find_in_chat(view, chat, cx);
    });
  });
}

quirn::Div cancel_menu_item(RootViewHandle handle) {
  return popup_entry("Отмена", dismiss_overlay_listener(std::move(handle)));
}

quirn::Div delete_conversation_menu_item(RootViewHandle handle, std::size_t chat) {
  return popup_entry("Удалить переписку", [handle = std::move(handle), chat](const quirn::ClickEvent&,
                                                                           quirn::ElementContext& ecx) {
    // The deletion closes the popup itself.
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) {
      message_tools::server::delete_conversation_history(view, chat, cx);
    });
  });
}

quirn::Div save_attachment_menu_item(RootViewHandle handle, std::string label, std::size_t chat,
                                     std::uint64_t position, std::size_t attachment, bool save_as) {
  return popup_entry(std::move(label),
                     menu_save_attachment(std::move(handle), chat, position, attachment, save_as ? 1 : 0));
}

}  // namespace veska::desktop::chat_preview
