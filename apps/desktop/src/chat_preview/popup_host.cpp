// The chat view's one floating popup in overlay layer 6: when each kind may
// show, its frame, its anchored placement over a backdrop whose presses close
// it, and the contents of the kinds the host builds itself (chat actions,
// reaction details, deleting a conversation).

#include <algorithm>
#include <limits>
#include <utility>

#include "veska/desktop/chat_preview/message_tools/attach_dialog.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/emoji/picker.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/media/viewer/library_entry.hpp"
#include "veska/desktop/chat_preview/message_list/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/quirn/anchored.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

constexpr float k_popup_width = 248;
constexpr float k_popup_max_height = 390;
constexpr float k_popup_margin = 8;

quirn::Text muted_caption(std::string text) {
  return quirn::text(std::move(text)).text_size(12).line_height_px(16).text_color(quirn::rgb(theme::k_secondary_text));
}

/// The attachment the attachment popup shows, or null while it may not show:
/// a file opened from the media library must still be one of its items;
/// one opened elsewhere needs the selected chat's server to give details.
const AttachmentItem* attachment_popup_target(const ChatPreview& view, const ChatPopup& popup) {
  if (view.message_tools->attachment_return_focus) {
    const ViewerRequestKey key{popup.chat, popup.key_a, static_cast<std::uint32_t>(popup.key_b)};
    if (popup.key_b > std::numeric_limits<std::uint32_t>::max() || !media::viewer::library_lists_item(view, key))
      return nullptr;
  } else if (view.online &&
             (ask_operation(view.profiles_operations->qr_dialog_shown, false, view) || !view.selected_chat ||
              !message_tools::server::chat_server_supports_batch_details(view, *view.selected_chat))) {
    return nullptr;
  }
  return chat_rules::attachment_of(view, popup.chat, popup.key_a, static_cast<std::size_t>(popup.key_b));
}

/// The attachment popup's column: with a library file the previous and next
/// buttons, then the picture when one is loaded, the file's name and size,
/// and its one action (save as for a picture or video, else show the
/// downloaded file or save it).
void add_attachment_actions(quirn::Div& column, ChatPreview& view, const ChatPopup& popup, const AttachmentItem& item,
                            const RootViewHandle& handle, quirn::ElementContext& ecx, ViewContext& cx) {
  if (view.message_tools->attachment_return_focus) {
    column.child(
        quirn::div()
            .flex()
            .flex_row()
            .justify_end()
            .gap(4)
            .child(
                shared_file_nav_button(view, cx, "shared-file-prev", ui::IconName::ChevronLeft, "Предыдущий файл", -1)
                    .render(ecx))
            .child(shared_file_nav_button(view, cx, "shared-file-next", ui::IconName::ChevronRight, "Следующий файл", 1)
                       .render(ecx)));
  }
  if (const std::shared_ptr<const quirn::ImageSource> picture = item.picture ? item.picture : item.preview_image) {
    column = append_shared_file_preview(std::move(column), *picture);
  }
  column.child(quirn::div().id("file-title").text_ellipsis().child(quirn::text(item.name)))
      .child(muted_caption(message_list::file_size_text(item.size)));
  const bool visual = item.is_visual_media();
  const bool downloaded = media::downloads::attachment_download_state(view, item) != 0;
  std::string label = visual ? "Сохранить как…" : downloaded ? "Показать скачанный файл" : "Сохранить файл";
  column.child(save_attachment_menu_item(handle, std::move(label), popup.chat, popup.key_a,
                                         static_cast<std::size_t>(popup.key_b), visual));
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
                         run_operation(view.communities_operations->set_room_notification_mode, view, chat,
                                       static_cast<std::uint8_t>(index), cx);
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

std::optional<quirn::FocusHandle> message_tools::menus::focus_to_give_back(ChatPreview& view, bool& composer,
                                                                           ViewContext& cx) {
  composer = false;
  quirn::Window* window = view.main_window ? cx.app().window(*view.main_window) : nullptr;
  if (window == nullptr || !view.selected_chat || *view.selected_chat >= view.chats.size()) return view.focus_handle;
  const auto input =
      cx.update_entity(message_tools::composer::chat_composer_input(view, *view.selected_chat),
                       [](ui::TextInput& field, ui::TextInput::Cx& icx) { return field.focus_handle(icx.app()); });
  if (!window->element_context().is_focused(input)) return view.focus_handle;
  composer = true;
  return input;
}

bool message_tools::menus::chat_popover_allowed(const ChatPreview& view, const ChatPopup& popup) {
  if (view.history_probe_running || !view.message_tools || popup.chat >= view.chats.size()) return false;
  if (popup.kind == ChatPopupKind::DeleteConversation) {
    // Any conversation of the list may be deleted from its item menu.
    if (view.chats[popup.chat].favourites || view.chats[popup.chat].room) return false;
  } else if (view.selected_chat != popup.chat) {
    return false;
  }
  return !view.online || message_tools::server::chat_server_supports_batch_details(view, popup.chat);
}

void message_tools::menus::open_chat_popover(ChatPreview& view, ChatPopup popup, ViewContext& cx) {
  if (!chat_popover_allowed(view, popup)) return;
  switch (popup.kind) {
    case ChatPopupKind::MessageMenu:
      // The menu's forwarding row waits for the conversation's ban.
      if (message_tools::forwarding::cached_forward_policy(view, popup.chat) == k_forward_unknown)
        message_tools::forwarding::fetch_forward_policy(view, popup.chat, cx);
      break;
    case ChatPopupKind::ChatActions:
      // A conversation's header menu is its item menu's conversation section;
      // a room's actions stay in the chat view's popup.
      if (!view.chats[popup.chat].room) {
        quirn::Window* window = view.main_window ? cx.app().window(*view.main_window) : nullptr;
        // Without a window to measure the menu is kept inside nothing but the top left.
        const float height =
            window != nullptr ? window->viewport_size().height : std::numeric_limits<float>::infinity();
        pins::open_conversation_menu(view, popup.chat, popup.anchor, height, cx);
        return;
      }
      break;
    default:
      break;
  }
  if (!view.message_tools->chat_popup) {
    bool composer = false;
    std::optional<quirn::FocusHandle> target = focus_to_give_back(view, composer, cx);
    view.message_tools->popup_return_element.reset();
    // A focused element without a handle (a message row's column) is
    // refocused itself.
    quirn::Window* window = view.main_window ? cx.app().window(*view.main_window) : nullptr;
    if (window != nullptr && !composer) view.message_tools->popup_return_element = window->element_context().focused();
    view.message_tools->popup_return_focus = std::move(target);
  }
  view.message_tools->chat_popup = popup;
  // Only the media library's opener steps the attachment popup through files.
  view.message_tools->attachment_return_focus.reset();
  if (!view.popup_focus) view.popup_focus = cx.app().focus_handle();
  // Focused once it is drawn: a popup that may not show leaves the focus alone.
  view.popup_focus_pending = true;
  cx.notify();
  // A composer's picker that reopens on its chat's GIF tab loads the
  // catalog again once a save, an unsave or a send made it stale.
  if (popup.composer_popover()) {
    const gifs::EmojiGifPopover& catalog = *view.message_tools->gif_popover;
    if (catalog.binding && catalog.binding->chat == popup.chat && catalog.gif_tab_shown && !catalog.loading &&
        catalog.stale && message_tools::server::chat_server_supports_gif_catalog(view, popup.chat)) {
      gifs::load_gifs(view, popup.chat, 0, false, cx);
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
    forward_to_view(handle, kcx->app(),
                    [&](ChatPreview& chat, ViewContext& vcx) { taken = message_tools::menus::chat_escape(chat, vcx); });
    if (taken) control.stop_propagation();
  });
}

void step_popup_focus_with_arrows(ChatPreview& view, quirn::Div& element) {
  if (!view.popup_focus) return;
  element.on_key_down([trap = *view.popup_focus](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    quirn::ElementContext* kcx = control.element_context();
    if (kcx == nullptr) return;
    const std::string& key = event.key_press.key;
    // Tab too, where no binding of the window took it first.
    if (key == "tab" && event.key_press.modifiers == quirn::Modifiers{.shift = true}) {
      kcx->focus_previous(&trap);
      control.stop_propagation();
      return;
    }
    if (event.key_press.modifiers != quirn::Modifiers{}) return;
    if (key == "down" || key == "tab") {
      kcx->focus_next(&trap);
    } else if (key == "up") {
      kcx->focus_previous(&trap);
    } else if (key == "home") {
      kcx->focus_first(&trap);
    } else if (key == "end") {
      kcx->focus_last(&trap);
    } else {
      return;
    }
    control.stop_propagation();
  });
}

std::optional<quirn::AnyElement> message_tools::menus::render_chat_overlay(ChatPreview& root_view, quirn::Size viewport,
                                                                           quirn::ElementContext& ecx,
                                                                           ViewContext& cx) {
  if (!root_view.message_tools) return std::nullopt;
  if (auto report = gifs::render_gif_report(root_view, ecx, cx)) return report;
  if (auto forward = message_tools::forwarding::render_forward_dialog(root_view, ecx, cx)) return forward;
  if (!root_view.message_tools->chat_popup) return std::nullopt;
  const ChatPopup popup = *root_view.message_tools->chat_popup;
  const bool blocked = ask_operation(root_view.profiles_operations->qr_dialog_shown, false, root_view);
  const bool local = !root_view.online.has_value();
  switch (popup.kind) {
    case ChatPopupKind::PinConfirm:
      // Drawn by the pin dialogs' own layer.
      return std::nullopt;
    case ChatPopupKind::DeleteConversation:
      if (blocked || popup.chat >= root_view.chats.size() || root_view.chats[popup.chat].room ||
          root_view.chats[popup.chat].favourites) {
        return std::nullopt;
      }
      if (!local && !message_tools::server::chat_server_supports_batch_details(root_view, popup.chat))
        return std::nullopt;
      break;
    case ChatPopupKind::AttachmentActions:
      if (attachment_popup_target(root_view, popup) == nullptr) return std::nullopt;
      break;
    default:
      if (blocked || root_view.selected_chat != popup.chat || popup.chat >= root_view.chats.size()) return std::nullopt;
      if (!local && !message_tools::server::chat_server_supports_batch_details(root_view, popup.chat))
        return std::nullopt;
      break;
  }

  const RootViewHandle handle = cx.weak_entity();
  const bool composer_popover = popup.composer_popover();
  std::optional<quirn::AnyElement> content;
  if (popup.kind == ChatPopupKind::MessageMenu) {
    auto menu = render_message_menu(root_view, popup, viewport, ecx, cx);
    if (!menu) return std::nullopt;
    // The menu's keys bubble to the popup's focus, which holds it.
    auto holder = quirn::div().id("message-menu-focus").child(std::move(*menu));
    hold_popup_focus(root_view, holder, ecx, cx);
    step_popup_focus_with_arrows(root_view, holder);
    content = quirn::AnyElement(std::move(holder));
  } else {
    const float width = chat_popup_width(static_cast<std::uint8_t>(popup.kind), popup.key_a,
                                         message_tools::server::chat_server_supports_gif_catalog(root_view, popup.chat),
                                         viewport.width);
    const bool reaction_picker = popup.kind == ChatPopupKind::EmojiPanel && (popup.key_a & 1) != 0;
    // A screen reader names the emoji popups for what they hold: the reaction
    // picker for what it does to the message, the composer's popover as the
    // emoji panel it shows.
    const char* const name = reaction_picker    ? "Реакции на сообщение"
                             : composer_popover ? "Панель эмодзи"
                                                : "Действия в переписке";
    auto frame = quirn::div()
                     .id("chat-message-popup")
                     .accessibility(quirn::AccessibilityRole::Dialog, name)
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
    // The reaction picker has no keys of its own: what the user types goes
    // to its search field, which takes the focus as the picker shows.
    const bool focus_search = reaction_picker && std::exchange(root_view.popup_focus_pending, false);
    hold_popup_focus(root_view, frame, ecx, cx);
    if (focus_search) {
      ecx.focus(cx.update_entity(root_view.message_tools->emoji_search_input,
                                 [](ui::TextInput& input, ui::TextInput::Cx& icx) {
                                   return input.focus_handle(icx.app());
                                 }));
    }
    // The emoji picker's search field keeps its arrows.
    if (popup.kind != ChatPopupKind::EmojiPanel) step_popup_focus_with_arrows(root_view, frame);
    if (composer_popover) {
      // Left and Right the search field left over mark the popover as worked
      // from the keyboard; from then on it rings itself. It keeps the focus
      // while it is open (Tab stays inside, a press outside closes it), so
      // the ring always shows where the keys go.
      frame.on_key_down([handle](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
        quirn::ElementContext* kcx = control.element_context();
        if (kcx == nullptr) return;
        bool taken = false;
        forward_to_view(handle, kcx->app(),
                        [&](ChatPreview& view, ViewContext& vcx) { taken = mark_arrow_key(view, event, vcx); });
        if (taken) control.stop_propagation();
      });
      // The ring replaces two pixels of the padding: nothing inside moves.
      if (root_view.message_tools->composer_popover_keys) {
        frame.p(4).border(2).border_color(quirn::rgb(theme::k_focus));
      }
    }
    if (popup.kind == ChatPopupKind::AttachmentActions) {
      // Left and right step through the library's files as the buttons do.
      frame.on_key_down([handle](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
        quirn::ElementContext* kcx = control.element_context();
        const std::string& key = event.key_press.key;
        if (kcx == nullptr || (key != "left" && key != "right") || event.key_press.modifiers != quirn::Modifiers{})
          return;
        control.stop_propagation();
        forward_to_view(handle, kcx->app(), [offset = key == "left" ? -1 : 1](ChatPreview& view, ViewContext& vcx) {
          media::library::step_attachment_popup(view, offset, vcx);
        });
      });
    }
    const std::size_t chat = popup.chat;
    switch (popup.kind) {
      case ChatPopupKind::ChatActions: {
        frame.child(history_search_menu_item(handle, chat));
        if (root_view.chats[chat].room) {
          // 255 (hidden group) and anything else out of range shows no rows.
          if (const std::uint8_t level = message_tools::attachments::room_notification_level(root_view, chat);
              level < 3) {
            add_notification_rows(frame, level, handle, chat);
          }
        }
        break;
      }
      case ChatPopupKind::ReactionDetails: {
        if (!root_view.reaction_people || !root_view.reaction_people->emoji) {
          frame.child(muted_caption("Список реакций недоступен"));
          break;
        }
        frame.child(quirn::text("Реакция " + *root_view.reaction_people->emoji).font_weight(quirn::FontWeight::Medium));
        frame.child(quick_reaction_menu_item(handle, *root_view.reaction_people->emoji, chat));
        if (!root_view.reaction_people->names) {
          frame.child(muted_caption("Загрузка…"));
        } else if (root_view.reaction_people->names->empty()) {
          frame.child(muted_caption("Нет доступных участников"));
        } else {
          frame.child(muted_caption("Кто поставил реакцию"));
          auto names = quirn::div().id("reaction-names").flex().flex_col().max_h(240).overflow_y_scroll();
          for (const std::string& name : *root_view.reaction_people->names) {
            names.child(quirn::div().flex().items_center().min_h(28).pl(8)
      .pr(8).child(quirn::text(name)));
          }
          frame.child(std::move(names));
          if (root_view.reaction_people->cut) frame = append_reaction_limit_caption(std::move(frame));
        }
        break;
      }
      case ChatPopupKind::DeleteConversation: {
        frame.child(quirn::text("Удалить переписку с «" + root_view.chats[chat].title + "»?")
                        .font_weight(quirn::FontWeight::Medium));
        if (!local) frame = append_history_kept_caption(std::move(frame));
        frame.child(cancel_menu_item(handle));
        frame.child(delete_conversation_menu_item(handle, chat).text_color(quirn::rgb(0xF87171)));
        break;
      }
      case ChatPopupKind::EmojiPanel: {
        if ((popup.key_a & 1) != 0) {
          // The reaction picker of a message ("Все реакции").
          frame.child(emoji::render_emoji_picker(root_view, chat, popup.key_b,
                                                 emoji::reaction_picker_height(viewport.height), 7, false, ecx, cx));
        } else {
          frame.child(emoji::render_emoji_gif_popover(root_view, chat, true, viewport.height, width, ecx, cx));
        }
        break;
      }
      case ChatPopupKind::AttachmentActions:
        add_attachment_actions(frame, root_view, popup, *attachment_popup_target(root_view, popup), handle, ecx, cx);
        break;
      default:
        break;
    }
    content = quirn::AnyElement(std::move(frame));
  }

  // The message menu and the attachment actions grow from the anchor.
  if (popup.kind == ChatPopupKind::MessageMenu || popup.kind == ChatPopupKind::AttachmentActions) {
    content =
        with_appear_animation(root_view, cx.app(), "message-menu-reveal", std::move(*content), popup.anchor, false);
  }
  const quirn::Point origin =
      popup.kind == ChatPopupKind::MessageMenu ? message_menu_origin(root_view, popup, viewport) : popup.anchor;
  auto placed = quirn::anchored()
                    .position(origin)
                    .anchor(composer_popover ? quirn::Corner::BottomLeft : quirn::Corner::TopLeft)
                    .margin(k_popup_margin)
                    .child(std::move(*content));
  // A press outside the popup closes it and reaches nothing beneath.
  auto backdrop = quirn::div().id("dismiss-chat-popup").absolute().inset_0().occlude();
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    backdrop.on_mouse_down(button, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& bcx) {
      bcx.stop_propagation();
      forward_to_view(handle, bcx.app(),
                      [](ChatPreview& view, ViewContext& vcx) { (void)dismiss_topmost_overlay(view, vcx); });
    });
  }
  return quirn::AnyElement(
      quirn::div().id("chat-popup-layer").absolute().inset_0().child(std::move(backdrop)).child(std::move(placed)));
}

}  // namespace veska::desktop::chat_preview
