// The chat view's one floating popup in overlay layer 6: when each kind may
// show, its frame, its anchored placement over a backdrop whose presses close
// it, and the contents of the kinds the host builds itself (chat actions,
// reaction details, deleting a conversation).

#include <algorithm>
#include <limits>
#include <utility>

#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/emoji/picker.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/anchored.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {

namespace {

constexpr float k_popup_width = 248;
constexpr float k_popup_max_height = 390;
constexpr float k_popup_margin = 8;

/// Call site of the media library's item check of the attachment popup:
/// hidden until the library lands.
bool attachment_popup_shown_stand_in(const ChatPreview&, const ChatPopup&) { return false; }

quirn::Text muted_caption(std::string text) {
  return quirn::text(std::move(text)).text_size(12).line_height_px(16).text_color(quirn::rgb(theme::k_secondary_text));
}

/// The room notification rows: "Все сообщения", "Только упоминания", "Без
/// звука"; the current level's row carries the check mark.
void add_notification_rows(quirn::Div& column, std::uint8_t level, const RootViewHandle& handle, std::size_t chat) {
  column.child(quirn::div().h(1).flex_none().bg(quirn::hsla(0, 0, 1.0F, 0.06F)))
      .child(muted_caption("Уведомления канала"));
  constexpr std::array<const char*, 3> k_levels = {"Все сообщения", "Только упоминания", "Без звука"};
  for (std::size_t index = 0; index < k_levels.size(); ++index) {
    std::string shown = index == level ? std::string("✓ ") + k_levels[index] : std::string(k_levels[index]);
    column.child(quirn::div()
                     .id(quirn::ElementId(std::string(k_levels[index])))
                     .accessibility(quirn::AccessibilityRole::MenuItem, shown)
                     .flex()
                     .items_center()
                     .min_h(32)
                     .pl(8)
      .pr(8)
                     .rounded(8)
                     .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.06F)); })
                     .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); })
                     .on_click([handle, chat, index](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                       forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) {
                         view.set_room_notification_mode(chat, static_cast<std::uint8_t>(index), cx);
                       });
                     })
                     .child(quirn::text(std::move(shown))));
  }
}

}  // namespace

float chat_popup_width(std::uint8_t kind, std::uint64_t key_a, bool gif_catalog, float viewport_width) {
  if (kind != static_cast<std::uint8_t>(ChatPopupKind::EmojiPanel)) return k_popup_width;
  const bool composer_popover = (key_a & 1) == 0;
  const float width = composer_popover && gif_catalog ? 390.0F : 280.0F;
  return std::min(width, std::max(viewport_width - 16.0F, 1.0F));
}

std::optional<quirn::FocusHandle> ChatPreview::focus_to_give_back(bool& composer, ViewContext& cx) {
  composer = false;
  quirn::Window* window = main_window ? cx.app().window(*main_window) : nullptr;
  if (window == nullptr || !selected_chat || *selected_chat >= chats.size()) return focus_handle;
  const auto input = cx.update_entity(chat_composer_input(*selected_chat), [](ui::TextInput& field, ui::TextInput::Cx& icx) {
    return field.focus_handle(icx.app());
  });
  if (!window->element_context().is_focused(input)) return focus_handle;
  composer = true;
  return input;
}

bool ChatPreview::chat_popover_allowed(const ChatPopup& popup) const {
  if (history_probe_running || !message_tools || popup.chat >= chats.size()) return false;
  if (popup.kind == ChatPopupKind::DeleteConversation) {
    // Any conversation of the list may be deleted from its item menu.
    if (chats[popup.chat].favourites || chats[popup.chat].room) return false;
  } else if (selected_chat != popup.chat) {
    return false;
  }
  return !online || chat_server_supports_batch_details(popup.chat);
}

void ChatPreview::open_chat_popover(ChatPopup popup, ViewContext& cx) {
  if (!chat_popover_allowed(popup)) return;
  switch (popup.kind) {
    case ChatPopupKind::MessageMenu:
      // The menu's forwarding row waits for the conversation's ban.
      if (cached_forward_policy(popup.chat) == k_forward_unknown) fetch_forward_policy(popup.chat, cx);
      break;
    case ChatPopupKind::ChatActions:
      // A conversation's header menu is its item menu's conversation section;
      // a room's actions stay in the chat view's popup.
      if (!chats[popup.chat].room) {
        quirn::Window* window = main_window ? cx.app().window(*main_window) : nullptr;
        // Without a window to measure the menu is kept inside nothing but the top left.
        const float height =
            window != nullptr ? window->viewport_size().height : std::numeric_limits<float>::infinity();
        open_conversation_menu(popup.chat, popup.anchor, height, cx);
        return;
      }
      break;
    default:
      break;
  }
  if (!message_tools->chat_popup) {
    bool composer = false;
    std::optional<quirn::FocusHandle> target = focus_to_give_back(composer, cx);
    message_tools->popup_return_element.reset();
    // A focused element without a handle (a message row's column) is
    // refocused itself.
    quirn::Window* window = main_window ? cx.app().window(*main_window) : nullptr;
    if (window != nullptr && !composer) message_tools->popup_return_element = window->element_context().focused();
    message_tools->popup_return_focus = std::move(target);
  }
  message_tools->chat_popup = popup;
  if (!popup_focus) popup_focus = cx.app().focus_handle();
  // Focused once it is drawn: a popup that may not show leaves the focus alone.
  popup_focus_pending = true;
  cx.notify();
  // A composer's picker that reopens on its chat's GIF tab loads the
  // catalog again once a save, an unsave or a send made it stale.
  if (popup.kind == ChatPopupKind::EmojiPanel && (popup.key_a & 1) == 0) {
    const gifs::EmojiGifPopover& catalog = message_tools->gif_popover;
    if (catalog.binding && catalog.binding->chat == popup.chat && catalog.gif_tab_shown && !catalog.loading &&
        catalog.stale && chat_server_supports_gif_catalog(popup.chat)) {
      load_gifs(popup.chat, 0, false, cx);
    }
  }
}

void hold_popup_focus(ChatPreview& view, quirn::Div& element, quirn::ElementContext& ecx, ViewContext& cx) {
  if (!view.popup_focus) view.popup_focus = cx.app().focus_handle();
  element.track_focus(*view.popup_focus);
  if (std::exchange(view.popup_focus_pending, false)) ecx.focus(*view.popup_focus);
  // Escape reaches the chat view's cascade while the popup has the focus.
  element.on_key_down([handle = cx.weak_entity()](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    quirn::ElementContext* kcx = control.element_context();
    if (kcx == nullptr || event.key_press.key != "escape") return;
    bool taken = false;
    forward_to_view(handle, kcx->app(), [&](ChatPreview& chat, ViewContext& vcx) { taken = chat.chat_escape(vcx); });
    if (taken) control.stop_propagation();
  });
}

std::optional<quirn::AnyElement> ChatPreview::render_chat_overlay(quirn::Size viewport, quirn::ElementContext& ecx,
                                                                  ViewContext& cx) {
  if (!message_tools) return std::nullopt;
  if (auto report = render_gif_report(ecx, cx)) return report;
  if (auto forward = render_forward_dialog(ecx, cx)) return forward;
  if (!message_tools->chat_popup) return std::nullopt;
  const ChatPopup popup = *message_tools->chat_popup;
  const bool blocked = open_dialog.has_value();
  const bool local = !online.has_value();
  switch (popup.kind) {
    case ChatPopupKind::PinConfirm:
      // Drawn by the pin dialogs' own layer.
      return std::nullopt;
    case ChatPopupKind::DeleteConversation:
      if (blocked || popup.chat >= chats.size() || chats[popup.chat].room || chats[popup.chat].favourites) {
        return std::nullopt;
      }
      if (!local && !chat_server_supports_batch_details(popup.chat)) return std::nullopt;
      break;
    case ChatPopupKind::AttachmentActions:
      if (!attachment_popup_shown_stand_in(*this, popup)) return std::nullopt;
      break;
    default:
      if (blocked || selected_chat != popup.chat || popup.chat >= chats.size()) return std::nullopt;
      if (!local && !chat_server_supports_batch_details(popup.chat)) return std::nullopt;
      break;
  }

  const RootViewHandle handle = cx.weak_entity();
  const bool composer_popover = popup.kind == ChatPopupKind::EmojiPanel && (popup.key_a & 1) == 0;
  std::optional<quirn::AnyElement> content;
  if (popup.kind == ChatPopupKind::MessageMenu) {
    auto menu = render_message_menu(popup, viewport, ecx, cx);
    if (!menu) return std::nullopt;
    // The menu's keys bubble to the popup's focus, which holds it.
    auto holder = quirn::div().id("message-menu-focus").child(std::move(*menu));
    hold_popup_focus(*this, holder, ecx, cx);
    content = quirn::AnyElement(std::move(holder));
  } else {
    const float width = chat_popup_width(static_cast<std::uint8_t>(popup.kind), popup.key_a,
                                         chat_server_supports_gif_catalog(popup.chat), viewport.width);
    auto frame = quirn::div()
                     .id("chat-message-popup")
                     .accessibility(quirn::AccessibilityRole::Dialog, "Действия в переписке")
                     .w(width)
                     .max_h(composer_popover ? viewport.height : k_popup_max_height)
                     .flex()
                     .flex_col()
                     .gap(4)
                     .p(6)
                     .overflow_y_scroll()
                     .rounded(12)
                     .bg(quirn::hsla(0.636F, 0.2F, 0.108F, 1.0F))
                     .occlude();
    hold_popup_focus(*this, frame, ecx, cx);
    const std::size_t chat = popup.chat;
    switch (popup.kind) {
      case ChatPopupKind::ChatActions: {
        frame.child(history_search_menu_item(handle, chat));
        if (chats[chat].room) {
          // 255 (hidden group) and anything else out of range shows no rows.
          if (const std::uint8_t level = room_notification_level(chat); level < 3) {
            add_notification_rows(frame, level, handle, chat);
          }
        }
        break;
      }
      case ChatPopupKind::ReactionDetails: {
        if (!reaction_people || !reaction_people->emoji) {
          frame.child(muted_caption("Список реакций недоступен"));
          break;
        }
        frame.child(quirn::text("Реакция " + *reaction_people->emoji).font_weight(quirn::FontWeight::Medium));
        frame.child(quick_reaction_menu_item(handle, *reaction_people->emoji, chat));
        if (!reaction_people->names) {
          frame.child(muted_caption("Загрузка…"));
        } else if (reaction_people->names->empty()) {
          frame.child(muted_caption("Нет доступных участников"));
        } else {
          frame.child(muted_caption("Кто поставил реакцию"));
          auto names = quirn::div().id("reaction-names").flex().flex_col().max_h(240).overflow_y_scroll();
          for (const std::string& name : *reaction_people->names) {
            names.child(quirn::div().flex().items_center().min_h(28).pl(8)
      .pr(8).child(quirn::text(name)));
          }
          frame.child(std::move(names));
          if (reaction_people->cut) frame.child(muted_caption("Показаны первые 100 участников"));
        }
        break;
      }
      case ChatPopupKind::DeleteConversation: {
        frame.child(quirn::text("Удалить переписку с «" + chats[chat].title + "»?")
                        .font_weight(quirn::FontWeight::Medium));
        if (!local) frame.child(muted_caption("История будет удалена у вас. У собеседника она сохранится."));
        frame.child(cancel_menu_item(handle));
        frame.child(delete_conversation_menu_item(handle, chat).text_color(quirn::rgb(0xF87171)));
        break;
      }
      case ChatPopupKind::EmojiPanel: {
        if ((popup.key_a & 1) != 0) {
          // The reaction picker of a message ("Все реакции").
          frame.child(render_emoji_picker(chat, popup.key_b, emoji::reaction_picker_height(viewport.height), 7, false,
                                          ecx, cx));
        } else {
          frame.child(render_emoji_gif_popover(chat, true, viewport.height, width, ecx, cx));
        }
        break;
      }
      default:
        // The attachment actions come with their own feature; the frame
        // stays empty until then.
        break;
    }
    content = quirn::AnyElement(std::move(frame));
  }

  // The message menu and the attachment actions grow from the anchor.
  if (popup.kind == ChatPopupKind::MessageMenu || popup.kind == ChatPopupKind::AttachmentActions) {
    content = with_appear_animation(*this, cx.app(), "message-menu-reveal", std::move(*content), popup.anchor, false);
  }
  auto placed = quirn::anchored()
                    .position(popup.anchor)
                    .anchor(composer_popover ? quirn::Corner::BottomLeft : quirn::Corner::TopLeft)
                    .margin(k_popup_margin)
                    .child(std::move(*content));
  // A press outside the popup closes it and reaches nothing beneath.
  auto backdrop = quirn::div().id("dismiss-chat-popup").absolute().inset_0().occlude();
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    backdrop.on_mouse_down(button, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& bcx) {
      bcx.stop_propagation();
      forward_to_view(handle, bcx.app(), [](ChatPreview& view, ViewContext& vcx) { (void)view.dismiss_topmost_overlay(vcx); });
    });
  }
  return quirn::AnyElement(
      quirn::div().id("chat-popup-layer").absolute().inset_0().child(std::move(backdrop)).child(std::move(placed)));
}

}  // namespace veska::desktop::chat_preview
