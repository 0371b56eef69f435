// The item menu of a chat or community: pinning and the quick panel for
// every item, and for a conversation its reading mark, forwarding, the
// notification submenu with its mutes, blocking and deletion.

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/reading.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/window.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/client_core/blocks/blocks.hpp"

namespace veska::desktop::chat_preview {

namespace {

using quirn::AnyElement;
using quirn::div;

// Used when the menu carries conversation actions; other menus take the plain width. Whichever
// applies is also added to the menu's left edge to decide on which side the notification submenu
// opens.
constexpr float k_menu_width = 264;
constexpr float k_plain_menu_width = 236;
// Serves both as the submenu's own width and as the distance it is shifted left when the right
// side lacks room, so the two stay flush.
constexpr float k_submenu_width = 216;

bool menu_contains_key(const std::vector<std::string>& list, std::string_view key) {
  return std::ranges::find(list, key) != list.end();
}

/// The other participant of chat `chat` when it is a direct chat of the
/// signed-in account (never in the local example).
std::optional<protocol::Uuid> known_peer(const ChatPreview& view, std::size_t chat) {
  // Each test guards the next one, so the direct chat is only dereferenced once the session, the
  // index and the chat's kind have been checked.
  if (!view.online || !view.online->session || chat >= view.chats.size() || !view.chats[chat].direct) return std::nullopt;
  const DirectChat& direct = *view.chats[chat].direct;
  const protocol::Uuid own = view.online->session->account_id();
  // The account may sit in either slot of the pair. When it is in neither, there is no peer to
  // name and the rows that act on a peer are left out.
  if (direct.first_member == own) return direct.second_member;
  if (direct.second_member == own) return direct.first_member;
  return std::nullopt;
}

// The view's clock wins when one is set, otherwise the system clock is read. Mute ends are
// computed and expired against this same value, so both sides of that comparison share one clock.
std::int64_t now_utc_ms(const ChatPreview& view) {
  const auto now = view.local_clock ? view.local_clock->now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

/// One row of the menu: 34 px, a 14 px icon, a 13 px label; the click runs `act`.
quirn::Div menu_item(std::string_view id, std::string_view icon, std::string label, quirn::Hsla label_colour,
                     quirn::Hsla icon_colour, const RootViewHandle& handle,
                     std::function<void(ChatPreview&, ViewContext&)> act) {
  // The label is copied into the accessibility text here and moved into the visible text further
  // down, so this use has to come first.
  quirn::Div row = div()
                       .id(quirn::ElementId(std::string(id)))
                       .accessibility(quirn::AccessibilityRole::MenuItem, label)
                       .h(34)
                       .flex_none()
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(8)
                       .px_(10)
                       .rounded(8)
                       .cursor_pointer()
                       .text_size(13)
                       .text_color(label_colour)
                       .hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.06F)); })
                       .active([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.10F)); });
  // The action is moved into the handler and runs long after the render call that built the row.
  // Callers must therefore capture values, not references to the menu or to locals.
  row.on_click([handle, act = std::move(act)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), act);
  });
  row.child(quirn::svg().path(std::string(icon)).size(14).flex_none().text_color(icon_colour));
  // The zero minimum width lets this box shrink below its text, which is what allows a long label
  // to end in an ellipsis instead of pushing the row wider.
  row.child(div().flex_1().min_w(0).child(quirn::text(std::move(label)).whitespace_nowrap().text_ellipsis()));
  return row;
}

// Shared by the menu and its notification submenu; the caller sets left and top. The padding of 4
// and the gap of 2 enter the submenu's placement in render_item_menu, so changing them here means
// changing the offsets there.
quirn::Div menu_panel(std::string_view id, std::string label, float width) {
  return div()
      .id(quirn::ElementId(std::string(id)))
      .accessibility(quirn::AccessibilityRole::Menu, std::move(label))
      .absolute()
      .w(width)
      .p(4)
      .rounded(12)
      .flex()
      .flex_col()
      .gap(2)
      .bg(quirn::rgb(theme::k_raised))
      .occlude();
}

/// Closes the menu (its focus given back in the main window).
void close_menu(ChatPreview& view, ViewContext& cx) {
  // Without a main window the pointer stays null, and close_item_menu then closes the menu without
  // moving the focus.
  quirn::Window* window = view.main_window ? cx.app().window(*view.main_window) : nullptr;
  (void)pins::close_item_menu(view, window, cx);
}

}  // namespace

// Keeps the menu 8 px from the left and top edges and moves it back when it would run past the far
// ones. With 264 reserved in a room of 1280, a pointer at 1200 gives 1016, one at 500 stays at 500
// and one at 3 gives 8. A room smaller than the menu also gives 8, so the start of the menu stays
// visible.
quirn::Point item_menu_position(quirn::Point pointer, quirn::Size size, quirn::Size viewport) {
  auto place = [](float at, float reserved, float room) { return std::min(std::max(at, 8.0F), std::max(room - reserved, 8.0F)); };
  return {place(pointer.x, size.width, viewport.width), place(pointer.y, size.height, viewport.height)};
}

// Opens the menu for a row of the list or of the panel. The pinned and on-panel flags are a
// snapshot taken now and used for the labels. No focus handle is set, and render_item_menu takes
// that absence as the sign to show the pin and panel rows.
void pins::open_item_menu(ChatPreview& view, bool is_community, std::size_t index, bool from_panel,
                          quirn::Point pointer, quirn::Size viewport, ViewContext& cx) {
  // A press on a row of a list rebuilt since is dropped.
  if (is_community ? index >= view.communities.size() : index >= view.chats.size()) return;
  ItemMenu menu;
  menu.is_community = is_community;
  menu.index = index;
  // The two toggles work on this key and not on the index, so they still hit the right item if the
  // list is reordered while the menu is open.
  menu.key = item_pin_key(view, is_community, index);
  menu.pinned = menu_contains_key(view.pinned_items, menu.key);
  menu.on_panel = menu_contains_key(view.rail_items, menu.key);
  menu.from_panel = from_panel;
  // The community test must stay first: for a community the index was checked against the
  // communities only, and reading the chats with it could go out of range. Favourites, rooms and
  // rows of the panel get the short menu.
  if (!is_community && !from_panel && !view.history_probe_running && view.message_tools &&
      !view.chats[index].favourites && !view.chats[index].room) {
    // Without an online state the actions are offered unconditionally; otherwise the chat's server
    // has to support them.
    menu.conversation_actions = !view.online || message_tools::server::chat_server_supports_batch_details(view, index);
  }
  view.profile_stack.clear();
  menu.pointer = pointer;
  // The reserved size depends on whether the conversation actions are shown, so this has to follow
  // the decision above.
  menu.position =
      item_menu_position(pointer, menu.conversation_actions ? k_item_menu_size_with_actions : k_item_menu_size, viewport);
  view.item_menu = std::move(menu);
  cx.notify();
}

// Places the menu 250 to the left of the anchor and 12 below it, at least 8 from the top and left
// edges. With a height of 800, an anchor at (600, 40) gives (350, 52), while an anchor at y 700 is
// held at 640. The lower bound is applied last, so in a very low window y is 8.
quirn::Point conversation_menu_position(quirn::Point anchor, float viewport_height) {
  return {std::max(anchor.x - 250.0F, 8.0F), std::max(std::min(viewport_height - 160.0F, anchor.y + 12.0F), 8.0F)};
}

// Opens the menu from an open conversation instead of a list row. It takes the keyboard focus and
// remembers where to return it, and it has no pin or panel rows. Rooms and stale indexes are
// ignored.
void pins::open_conversation_menu(ChatPreview& view, std::size_t chat, quirn::Point anchor, float viewport_height,
                                  ViewContext& cx) {
  if (chat >= view.chats.size() || view.chats[chat].room) return;
  ItemMenu menu;
  menu.conversation_actions = true;
  menu.index = chat;
  menu.key = item_pin_key(view, false, chat);
  menu.position = conversation_menu_position(anchor, viewport_height);
  menu.pointer = anchor;
  bool composer = false;
  // Asked for before the menu's own handle becomes the pending focus, so that the menu does not
  // end up as its own place of return.
  menu.restore_focus = message_tools::menus::focus_to_give_back(view, composer, cx);
  // Besides receiving the focus, the presence of this handle is what render_item_menu tests to
  // tell this menu from one opened on a row.
  menu.menu_focus = cx.app().focus_handle();
  view.pending_focus_handle = *menu.menu_focus;
  view.item_menu = std::move(menu);
  // The forwarding row shows once the conversation's ban is known.
  message_tools::forwarding::fetch_forward_policy(view, chat, cx);
  cx.notify();
}

// Takes the menu out of the view first and then works on the local copy. Returns false, without a
// redraw, when no menu was open, so a caller can tell whether the call did anything.
bool pins::close_item_menu(ChatPreview& view, quirn::Window* window, ViewContext& cx) {
  std::optional<ItemMenu> menu = std::exchange(view.item_menu, std::nullopt);
  if (!menu) return false;
  // Focus moves only for a menu that took it, that has a place to return it to, and when a window
  // was passed; a menu opened on a row leaves the focus alone.
  if (menu->menu_focus && menu->restore_focus && window != nullptr) window->element_context().focus(*menu->restore_focus);
  cx.notify();
  return true;
}

// Removes the key when it is pinned and otherwise puts it at the front, so the newest pin leads: c
// toggled on [a, b] gives [c, a, b], and toggled again gives [a, b]. The row that calls this
// appears only in menus without a focus handle, so resetting the menu directly leaves no focus to
// return.
void pins::toggle_item_pin(ChatPreview& view, ViewContext& cx) {
  if (!view.item_menu) return;
  // The key is moved out before the reset, which destroys the menu holding it.
  const std::string key = std::move(view.item_menu->key);
  view.item_menu.reset();
  if (const auto found = std::ranges::find(view.pinned_items, key); found != view.pinned_items.end()) {
    view.pinned_items.erase(found);
  } else {
    view.pinned_items.insert(view.pinned_items.begin(), key);
  }
  // Publishing follows the edit, so that it sees the new list.
  publish_pinned_items(view);
  cx.notify();
}

// Works like toggle_item_pin but on the panel's list, where a new key goes to the end: c toggled
// on [a, b] gives [a, b, c]. The panel thus keeps the order in which items were added.
void pins::toggle_item_on_panel(ChatPreview& view, ViewContext& cx) {
  if (!view.item_menu) return;
  const std::string key = std::move(view.item_menu->key);
  view.item_menu.reset();
  if (const auto found = std::ranges::find(view.rail_items, key); found != view.rail_items.end()) {
    view.rail_items.erase(found);
  } else {
    view.rail_items.push_back(key);
  }
  // The panel's rows have just changed, so the hover is cleared before the redraw requested below.
  run_operation(view.communities_operations->clear_rail_hover, view);
  publish_pinned_items(view);
  cx.notify();
}

// Sets or replaces the mute of one peer, or lifts it when no mute is given. A nil peer, a missing
// online state or missing preferences make the call do nothing.
void pins::mute_peer(ChatPreview& view, const protocol::Uuid& peer, std::optional<PeerMute> until) {
  if (peer.is_nil()) return;
  if (!view.online || !view.shared_preferences) return;
  const std::int64_t now = now_utc_ms(view);
  view.shared_preferences->modify([&](Preferences& preferences) {
    if (until) {
      preferences.muted_peers.insert_or_assign(peer, *until);
    } else {
      preferences.muted_peers.erase(peer);
    }
    // Every change also sweeps out the mutes of other peers that have run out, which keeps the map
    // from growing. An end equal to the current time counts as over: at 1000, an entry until 1000
    // goes and one until 1001 stays. Indefinite mutes are not touched.
    std::erase_if(preferences.muted_peers, [now](const auto& entry) {
      return entry.second.kind == PeerMute::Kind::Until && entry.second.until_ms <= now;
    });
  });
}

// Builds the backdrop, the menu panel and, when open, the submenu from the view's current state.
// Mark, block and mute are read at each call, while the pin labels use the flags stored at
// opening. Handlers copy what they need, because closing the menu destroys the object that the
// reference below points to.
std::optional<AnyElement> pins::render_item_menu(ChatPreview& root_view, quirn::Size viewport,
                                                 quirn::ElementContext& /*ecx*/, ViewContext& cx) {
  if (!root_view.item_menu) return std::nullopt;
  const ItemMenu& menu = *root_view.item_menu;
  // A menu of an item the list has lost since it opened is dropped.
  if (menu.is_community ? menu.index >= root_view.communities.size() : menu.index >= root_view.chats.size())
    return std::nullopt;
  const RootViewHandle handle = cx.weak_entity();
  // Tells whether items on the panel are left out of the chat list, which changes both the rows
  // offered and their wording.
  const bool hide = hide_rail_items_in_chat_list(root_view);
  const bool header = menu.menu_focus.has_value();
  const quirn::Hsla white = quirn::white();
  const float width = menu.conversation_actions ? k_menu_width : k_plain_menu_width;

  quirn::Div panel = menu_panel("social-pin-menu", header ? "Действия в переписке" : "Действия", width);
  panel.left(menu.position.x).top(menu.position.y);
  if (header) panel.track_focus(*menu.menu_focus);
  const bool item_section = !header;
  if (item_section) {
    // From the panel, pinning is offered only while panel items are hidden from the list. A menu
    // opened from the list has the row in either case.
    if (hide || !menu.from_panel) {
      std::string label = menu.from_panel ? (menu.pinned ? "Убрать из закреплённых" : "Закрепить и в списке")
                                          : (menu.pinned ? "Открепить" : "Закрепить");
      panel.child(menu_item("social-pin-toggle", "icons/pin.svg", std::move(label), white, white, handle,
                            [](ChatPreview& view, ViewContext& vcx) { toggle_item_pin(view, vcx); }));
    }
    // The wording speaks of moving between list and panel only for an unpinned item while panel
    // items are hidden; otherwise it speaks of adding and removing. The click does the same in all
    // four cases.
    const bool moves_out_of_list = hide && !menu.pinned;
    std::string label = menu.on_panel ? (moves_out_of_list ? "Вернуть в список" : "Убрать из панели")
                                      : (moves_out_of_list ? "Перенести в панель" : "Закрепить в панели");
    panel.child(menu_item("social-rail-toggle", menu.on_panel ? "icons/x.svg" : "icons/plus.svg", std::move(label),
                          white, white, handle,
                          [](ChatPreview& view, ViewContext& vcx) { toggle_item_on_panel(view, vcx); }));
  }
  // The rows actually added are noted while the panel is built, because the submenu's vertical
  // offset below has to count them.
  bool reading_item = false;
  bool forwarding_item = false;
  std::optional<protocol::Uuid> peer;
  bool muted = false;
  if (menu.conversation_actions) {
    const std::size_t chat = menu.index;
    if (item_section) panel.child(div().h(1).ml(quirn::px(6)).mr(quirn::px(6)).mt(quirn::px(2)).mb(quirn::px(2)).flex_none().bg(quirn::rgb_alpha(0xFFFFFF, 0.08F)));
    if (message_tools::server::chat_server_supports_reading_state(root_view, chat) &&
        !root_view.chats[chat].favourites) {
      reading_item = true;
      const auto entry = root_view.reading.find(chat);
      // A mark exists only when the chat has an entry, the entry has a state and the state has a
      // marked position. The value is captured by the handler, so the click does what the label
      // promised even if the state changes in between.
      const std::optional<std::uint64_t> mark =
          entry != root_view.reading.end() && entry->second.state && entry->second.state->marked
              ? std::optional(static_cast<std::uint64_t>(entry->second.state->marked->value()))
              : std::nullopt;
      panel.child(menu_item("dm-reading-mark", "icons/bookmark.svg", mark ? "Снять отметку" : "Пометить непрочитанным",
                            white, white, handle, [chat, mark](ChatPreview& view, ViewContext& vcx) {
                              close_menu(view, vcx);
                              // Set at the newest loaded message, or cleared at the current mark.
                              const std::uint64_t at = mark ? *mark
                                                            : (view.chats[chat].messages.empty()
                                                                   ? 0
                                                                   : view.chats[chat].messages.back().id);
                              // A chat without loaded messages asks for position 0. If no position
                              // can be made of the value, nothing is sent, though the menu has
                              // already closed.
                              const auto position = protocol::Position::create(static_cast<std::int64_t>(at));
                              if (!position) return;
                              const auto& set_mark = view.reading_operations->set_reading_mark;
                              // The two positions trade places: clearing passes an empty new mark
                              // with the current one after it, setting passes the new mark with
                              // nothing after it.
                              if (mark) {
                                run_operation(set_mark, view, chat, std::optional<protocol::Position>(), *position, vcx);
                              } else {
                                run_operation(set_mark, view, chat, *position, std::optional<protocol::Position>(), vcx);
                              }
                            }));
    }
    // Without a known peer the forwarding, notification and blocking rows are left out, while the
    // deletion row below still appears.
    peer = known_peer(root_view, chat);
    if (peer) {
      const bool blocked = direct_chats::is_peer_blocked(root_view, *peer);
      muted = notification_banner::is_peer_muted(root_view, *peer);
      const std::uint8_t policy = message_tools::forwarding::cached_forward_policy(root_view, chat);
      // A cached value of 2 hides the row, 1 offers to allow forwarding and other values offer to
      // ban it. Only the menu opened from the conversation requests the policy, and only that one
      // shows the row.
      if (header && policy != 2) {
        forwarding_item = true;
        const bool restricted = policy == 1;
        panel.child(menu_item("forward-policy-menu", "icons/lock.svg",
                              restricted ? "Разрешить пересылку" : "Запретить пересылку", white, white, handle,
                              [chat, restricted](ChatPreview& view, ViewContext& vcx) {
                                close_menu(view, vcx);
                                // Allowed again at once; a ban asks to confirm first.
                                message_tools::forwarding::request_forward_ban(view, chat, restricted, vcx);
                              }));
      }
      quirn::Div notifications =
          menu_item("dm-notification-menu", muted ? "icons/bell-off.svg" : "icons/bell.svg",
                    muted ? "Уведомления отключены" : "Уведомления", white, white, handle,
                    [](ChatPreview& view, ViewContext& vcx) {
                      // A click opens the submenu and does not toggle it. Testing the flag first
                      // avoids a redraw when hovering has already opened it.
                      if (view.item_menu && !view.item_menu->notifications_open) {
                        view.item_menu->notifications_open = true;
                        vcx.notify();
                      }
                    });
      // This must stay the same test as the one that places the submenu, or the chevron would
      // point to the wrong side. With the menu at 800 and a width of 264, right is 1064; adding
      // 224 gives 1288, so a viewport of 1280 opens to the left.
      const float right = menu.position.x + width;
      const bool opens_left = right + 224 > viewport.width;
      notifications.child(quirn::svg()
                              .path(opens_left ? "icons/chevron-left.svg" : "icons/chevron-right.svg")
                              .size(14)
                              .flex_none()
                              .text_color(white));
      notifications.on_hover([handle](const bool& hovered, quirn::ElementContext& ecx) {
        // Leaving the row is ignored, so the submenu stays open while the pointer travels over to
        // it.
        if (!hovered) return;
        forward_to_view(handle, ecx.app(), [](ChatPreview& view, ViewContext& vcx) {
          if (view.item_menu && !view.item_menu->notifications_open) {
            view.item_menu->notifications_open = true;
            vcx.notify();
          }
        });
      });
      panel.child(std::move(notifications));
      const std::string title = root_view.chats[chat].title;
      // Blocking is shown in the alert colour and unblocking in the ordinary ones. The title is
      // copied beforehand, since the handler cannot keep a reference into the chat list.
      panel.child(menu_item("dm-block-toggle", "icons/lock.svg",
                            blocked ? "Разблокировать пользователя" : "Заблокировать пользователя",
                            blocked ? white : quirn::rgb(theme::k_alert), blocked ? quirn::rgb(theme::k_muted_text) : quirn::rgb(theme::k_alert),
                            handle, [account = *peer, title, blocked](ChatPreview& view, ViewContext& vcx) {
                              close_menu(view, vcx);
                              run_operation(view.direct_chats_operations->set_peer_blocked, view, account, title,
                                            blocked ? client_core::blocks::Blocking::Unblock
                                                    : client_core::blocks::Blocking::Block,
                                            vcx);
                            }));
    }
    // The position is copied into the handler because close_menu empties the view's menu before
    // the confirmation opens at the same spot.
    panel.child(menu_item("dm-delete", "icons/trash-2.svg", "Удалить переписку", white, white, handle,
                          [chat, at = menu.position](ChatPreview& view, ViewContext& vcx) {
                            close_menu(view, vcx);
                            message_tools::menus::open_chat_popover(
                                view, ChatPopup{ChatPopupKind::DeleteConversation, chat, 0, 0, false, at}, vcx);
                          }));
  }

  // Covers the whole view, so a left or right press outside the menu closes it and goes no
  // further. The panel and the submenu are its children and occlude it, which keeps their own
  // presses from counting as outside.
  quirn::Div backdrop = div().id("social-pin-backdrop").absolute().top(0).left(0).size_full().occlude();
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    backdrop.on_mouse_down(button, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
      ecx.stop_propagation();
      forward_to_view(handle, ecx.app(), close_menu);
    });
  }
  backdrop.child(with_appear_animation(root_view, cx.app(), "social-menu-reveal", AnyElement(std::move(panel)),
                                       menu.position, false));

  // The mutes are stored per account, so an open flag without a known peer shows nothing.
  if (menu.notifications_open && peer) {
    const float right = menu.position.x + width;
    // On the left the submenu ends where the menu begins: a menu at 800 puts it at 800 - 216 =
    // 584, and never below 8.
    const float x = right + 224 > viewport.width ? std::max(8.0F, menu.position.x - k_submenu_width) : right;
    // Distance from the menu's top to the notification row. In the conversation's menu it is the
    // padding of 4, plus 36 for each row above it (34 high and a gap of 2): 40 with the forwarding
    // row and 76 with the reading mark as well.
    float offset = item_section ? 85.0F : (forwarding_item ? 40.0F : 4.0F);
    if (reading_item) offset += 36;
    // Subtracting the submenu's own padding of 4 lines its first row up with the notification row.
    // The height kept free depends on the rows: four of 34, three gaps of 2 and 8 of padding make
    // 150, so 158 leaves 8 below; three rows make 114, so 122 does the same.
    const float y = std::max(std::min(menu.position.y + offset - 4, viewport.height - (muted ? 158.0F : 122.0F)), 8.0F);
    quirn::Div submenu = menu_panel("dm-notification-options", "Уведомления собеседника", k_submenu_width);
    submenu.left(x).top(y);
    const quirn::Hsla white_icon = quirn::white();
    // Makes the click handler for one duration; no hours means an indefinite mute. The end is
    // computed at the click and not at rendering, so time spent with the menu open does not
    // shorten the mute.
    auto mute = [account = *peer](std::optional<std::int64_t> hours) {
      return [account, hours](ChatPreview& view, ViewContext& vcx) {
        std::optional<PeerMute> until = PeerMute::indefinite();
        if (hours) until = PeerMute::until(mute_end_ms(now_utc_ms(view), *hours));
        mute_peer(view, account, until);
        close_menu(view, vcx);
      };
    };
    // A muted peer gets this row on top of the three durations, which stay available because
    // choosing one replaces the running mute.
    if (muted) {
      submenu.child(menu_item("dm-unmute", "icons/bell.svg", "Включить уведомления", white, white_icon, handle,
                              [account = *peer](ChatPreview& view, ViewContext& vcx) {
                                mute_peer(view, account, std::nullopt);
                                close_menu(view, vcx);
                              }));
    }
    submenu.child(menu_item("dm-mute-hour", "icons/clock.svg", "Отключить на час", white, white_icon, handle, mute(1)));
    submenu.child(menu_item("dm-mute-eight-hours", "icons/clock.svg", "Отключить на 8 часов", white, white_icon, handle,
                            mute(8)));
    submenu.child(menu_item("dm-mute-indefinite", "icons/bell-off.svg", "Отключить бессрочно", white, white_icon, handle,
                            mute(std::nullopt)));
    backdrop.child(std::move(submenu));
  }
  return AnyElement(std::move(backdrop));
}

}  // namespace veska::desktop::chat_preview
