/*
 * Shows the emoji picker for the message composer as a docked side pane, a popup opened by a
 * click, or a popover that follows the hover slot. A click on the emoji button reaches
 * toggle_emoji_panel, which docks or undocks the picker when the conversation has room and
 * otherwise opens or closes the popup. Rendering then reads the same state in message_tools
 * (side_panel, chat_popup and the picker's emoji_slot) to mark the button as open, hang the hover
 * menu on the composer or build the docked pane. install_emoji_operations has to run before the
 * picker can be reached through view.emoji_operations.
 */
#include "veska/desktop/chat_preview/emoji/composer_panel.hpp"

#include <utility>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/emoji/picker.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/side_content.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview::emoji {

namespace {

// Reads message_tools without a check, so callers test it first. An EmojiPanel popup whose key_a
// is odd does not count as the composer's.
bool composer_popup_open(const ChatPreview& view, std::size_t chat) {
  const auto& popup = view.message_tools->chat_popup;
  return popup && popup->kind == ChatPopupKind::EmojiPanel && (popup->key_a & 1) == 0 && popup->chat == chat;
}

// Every state but closed counts as open, and the slot's anchor has to be this chat.
bool hover_popover_open(const ChatPreview& view, std::size_t chat) {
  const PopoverSlot& slot = view.message_tools->emoji_picker->emoji_slot;
  return slot.state != PopoverSlot::k_closed && slot.anchor == chat;
}

/// The emoji button's click: where the conversation has room for the docked
/// pane it docks or undocks the picker (a choice the account keeps), else
/// it opens or closes the popup.
void toggle_emoji_panel(ChatPreview& view, std::size_t chat, quirn::Point anchor, ViewContext& cx) {
  // The chat index was captured when the button was rendered, so it is checked against the list as
  // it is at the click.
  if (!view.message_tools || chat >= view.chats.size()) return;
  MessageTools& tools = *view.message_tools;
  if (side_panel_room(view, chat, view.conversation_width)) {
    tools.side_panel = !tools.side_panel;
    view.emoji_panel_docked = tools.side_panel;
    // Docking and undocking both close the hover popover, its pending timer and the click popup,
    // so the picker does not stay open in two places.
    tools.emoji_picker->emoji_slot.state = PopoverSlot::k_closed;
    tools.emoji_picker->emoji_slot.close_timer.reset();
    if (composer_popup_open(view, chat)) tools.chat_popup.reset();
    if (view.online && view.shared_preferences) {
      // The new flag is captured by value, so the change to the preferences does not depend on the
      // view.
      view.shared_preferences->modify(
          [docked = tools.side_panel](Preferences& preferences) { preferences.emoji_panel_docked = docked; });
    }
    if (tools.side_panel) open_gif_picker(view, chat, cx);
    message_tools::composer::focus_composer(view, cx);
    cx.notify();
    return;
  }
  if (composer_popup_open(view, chat)) {
    tools.chat_popup.reset();
    cx.notify();
    return;
  }
  // The hover popover gives way to the popup; resetting its timer keeps a late close from acting
  // on the slot.
  tools.emoji_picker->emoji_slot.state = PopoverSlot::k_closed;
  tools.emoji_picker->emoji_slot.close_timer.reset();
  // The zero keys leave the low bit of key_a clear, which is what composer_popup_open looks for on
  // the next click.
  message_tools::menus::open_chat_popover(view, ChatPopup{ChatPopupKind::EmojiPanel, chat, 0, 0, false, anchor}, cx);
}

}  // namespace

quirn::AnyElement composer_emoji_panel(ChatPreview& view, std::size_t chat, float available,
                                       quirn::ElementContext& ecx, ViewContext& cx) {
  const bool gif_catalog = message_tools::server::chat_server_supports_gif_catalog(view, chat);
  const RootViewHandle handle = cx.weak_entity();
  auto panel = quirn::div()
                   .id("composer-emoji-panel")
                   .accessibility(quirn::AccessibilityRole::Group, "Панель эмодзи")
                   .relative_pos()
                   .w(gif_catalog ? 390 : 280)
                   .max_w(quirn::relative(1))
                   .p(8)
                   .rounded(12)
                   .bg(quirn::rgb(theme::k_raised))
                   .shadow(quirn::BoxShadow{quirn::hsla(0, 0, 0, 0.1F), {0, 10}, 15, -3})
                   .shadow(quirn::BoxShadow{quirn::hsla(0, 0, 0, 0.1F), {0, 4}, 6, -4})
                   .occlude();
  // A press of either button outside the panel dismisses it; the watch holds only the weak handle,
  // not the view.
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    panel.child(outside_watch(OutsideEvent::Press, button,
                              [handle](quirn::ElementContext& pcx) { dismiss_composer_popover(handle, pcx); }));
  }
  panel.child(render_emoji_gif_popover(view, chat, true, available, 390, ecx, cx));
  return quirn::AnyElement(std::move(panel));
}

void add_composer_emoji_panel(ChatPreview& view, ui::Composer& composer, std::size_t chat, float width,
                              quirn::ElementContext& ecx, ViewContext& cx) {
  if (!view.message_tools) return;
  composer.on_emoji = [handle = cx.weak_entity(), chat](const quirn::ClickEvent& event, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& target, ViewContext& vcx) {
      toggle_emoji_panel(target, chat, event.up.position, vcx);
    });
  };
  // Room is measured with the width of this render, while a click measures it with
  // view.conversation_width.
  const bool docked_room = side_panel_width(view, chat, width).has_value();
  const bool docked = docked_room && view.message_tools->side_panel;
  composer.emoji_open = docked || composer_popup_open(view, chat) || hover_popover_open(view, chat);
  // Only the hover popover is hung on the composer here. It yields to the docked pane's room and
  // to any open chat popup, whichever chat or kind that popup has.
  if (docked_room || view.message_tools->chat_popup || !hover_popover_open(view, chat)) return;
  composer.emoji_menu = composer_emoji_panel(view, chat, ecx.viewport_size().height, ecx, cx);
}

std::optional<quirn::AnyElement> docked_emoji_pane(ChatPreview& view, std::size_t chat, float width,
                                                   quirn::ElementContext& ecx, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->side_panel) return std::nullopt;
  // The side panel flag also stands for the chat's other side views (a
  // person's profile, the library, the saved materials): the picker is not
  // docked while one of those is open.
  const auto& side_views = view.message_tools->side_views;
  if (const auto open = side_views.find(chat); open != side_views.end() && open->second != SideView::GifPicker)
    return std::nullopt;
  const std::optional<float> side = side_panel_width(view, chat, width);
  if (!side) return std::nullopt;
  // The content is 20 narrower than the pane because of the padding of 10 on both sides: a pane of
  // 400 leaves 380 for the picker.
  return quirn::AnyElement(quirn::div()
                               .id("docked-emoji-panel")
                               .accessibility(quirn::AccessibilityRole::Group, "Панель эмодзи")
                               .w(*side)
                               .h_full()
                               .flex_none()
                               .flex()
                               .flex_col()
                               .p(10)
                               .rounded(12)
                               .bg(quirn::rgb(theme::k_pane))
                               .child(render_emoji_gif_popover(view, chat, false, 0, *side - 20, ecx, cx)));
}

// Stores plain function pointers, so other code can draw the picker and its search field through
// the view's operations table.
void install_emoji_operations(ChatPreview& view) {
  view.emoji_operations->add_composer_emoji_panel = &add_composer_emoji_panel;
  view.emoji_operations->render_emoji_picker = &render_emoji_picker;
  view.emoji_operations->render_picker_search_field = &render_picker_search_field;
}

}  // namespace veska::desktop::chat_preview::emoji
