/*
 * Opens, draws and closes the context menu for a call participant, a screen share or the call
 * itself, and hooks it into the view. An opener leaves the target, scope and window in the view's
 * ParticipantMenu; open_voice_context_menu checks them, builds the volume slider and fresh focus
 * handles, and marks the menu open. Each render then checks again that what the menu was opened on
 * still stands and draws the rows that apply. Rows that lead elsewhere dismiss the menu first,
 * which gives the focus back, and then act on copied values. install_voice_menu wires this up and
 * needs the view's profile_card_hooks to exist.
 */
#include "veska/desktop/chat_preview/calls/voice_menu.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/calls/participant_volume.hpp"
#include "veska/desktop/chat_preview/calls/screen_fullscreen.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/records/community_form.hpp"
#include "veska/desktop/chat_preview/community_pages.hpp"
#include "veska/desktop/chat_preview/direct_chat_records.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_requests.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/profiles/peer_profile.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/window_identity.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/settings_slider.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::hsla;

// Used both for the drawn width and for keeping the menu inside the window, so the two can't drift
// apart.
constexpr float k_menu_width = 240;
constexpr float k_menu_edge = 8;
// Also feeds the height tally in the renderer; a row drawn with another height would throw off the
// placement near the window's bottom.
constexpr float k_row_height = 30;
/// The rows' focus slots in `ParticipantMenu::row_focus`.
enum Row : std::size_t { ProfileRow = 0, MessageRow, MuteRow, FullscreenRow, HudRow, InviteRow };

// A precondition for the helpers that read the session's account id, such as conversation_blocked,
// which do not check it themselves.
bool voice_menu_signed_in(const ChatPreview& view) { return view.online && view.online->session; }

// Null covers both no call and a call that has not reached the InCall phase. The pointer goes into
// the surface state and is meant for use at once.
const CallView* connected_call(const ChatPreview& view) {
  const auto& call = view.call_surface_state->call_view;
  return call && call->phase == CallPhase::InCall ? &*call : nullptr;
}

/// `is_session_community`'s context for a menu scope.
std::pair<std::uint8_t, std::size_t> community_context(const ChatPreview& view, MenuScope scope) {
  // The scope's kind says what its index means: 0 is the call surface and has no index of its own,
  // 1 and 2 hold a chat index, 3 holds a community index.
  switch (scope.kind) {
    case 0: {
      // Without a call the index becomes the number of chats, one past the last, so it names no
      // chat.
      const auto& call = view.call_surface_state->call_view;
      // The call's chat names the community; a direct call has none.
      return {2, call ? static_cast<std::size_t>(call->chat_index) : view.chats.size()};
    }
    case 1:
    case 2: return {2, scope.index};
    default: return {3, scope.index};
  }
}

// Needs a signed-in session. Looks for a block through the chat between the two accounts, which
// complements the blocked_peers set that the callers also ask.
bool conversation_blocked(const ChatPreview& view, const protocol::Uuid& person) {
  const auto key = protocol::DmKey::create(view.online->session->account_id(), person);
  // When no key can be formed for the pair, the person counts as blocked, so the person rows stay
  // hidden.
  if (!key) return true;
  const auto chat = direct_chats::find_chat(view.direct_chats, *key);
  // A person without a chat so far is not blocked by this test.
  return chat && reading::is_chat_blocked(view, *chat);
}

/// The menu belongs to the call on the surface: opened during it, on its
/// own surface or on the room it runs in.
bool belongs_to_current_call(const ChatPreview& view, const ParticipantMenu& menu) {
  const CallSurfaceState& state = *view.call_surface_state;
  // The generation ties the menu to one call: a menu opened during an earlier call no longer
  // matches and loses its HUD row.
  if (!state.call_view || menu.generation != state.call_view_generation) return false;
  if (menu.scope.kind == 0) return true;
  // Of the other scopes only kind 1 can belong to the call, and only if the call is a room and
  // runs in that very chat. A member list, kind 3, gets no HUD row.
  return menu.scope.kind == 1 && state.call_view->is_room() && state.call_view->chat_index == menu.scope.index;
}

/// Whether what the menu was opened on is still on screen in `window`.
bool scope_shown(const ChatPreview& view, const ParticipantMenu& menu, quirn::Window& window) {
  // The renderer asks this on each frame, so a menu disappears when its surroundings do, for
  // instance when another chat is selected, without each of those places having to close it.
  const CallSurfaceState& state = *view.call_surface_state;
  switch (menu.scope.kind) {
    case 0: {
      const CallView* call = connected_call(view);
      if (call == nullptr || menu.generation != state.call_view_generation) return false;
      // With a pop-out the call is drawn there, so only the pop-out's window counts and the chat
      // selected in the main window does not matter.
      if (state.popout_window) return state.popout_window->window == window.id();
      // In the main window the call must not be hidden and its chat must be the selected one.
      return !state.call_hidden && view.selected_chat == call->chat_index;
    }
    case 1:
    case 2: return view.selected_chat == menu.scope.index;
    default: {
      // A member list lives in a profile card, so the card on top of the stack must be the form of
      // the same community; a card opened over it hides the menu.
      const ProfileCard* card = view.profile_stack.top();
      const CommunityForm* form = card != nullptr ? card->form() : nullptr;
      if (form == nullptr || view_community(form->view) != menu.scope.index) return false;
      // The range is checked before the entry is read, since the list of communities may have
      // become shorter after the menu was opened.
      return menu.scope.index < view.communities.size() && !view.communities[menu.scope.index].hidden;
    }
  }
}

// Full screen in another window does not count: the row in this window then still offers to enter
// it.
bool fullscreen_here(const CallSurfaceState& state, quirn::Window& window) {
  return state.screen_fullscreen && state.screen_fullscreen->window == window_identity(window);
}

std::string_view menu_label(MenuTarget::Kind kind) {
  switch (kind) {
    case MenuTarget::Kind::Other: return "Действия звонка";
    case MenuTarget::Kind::Account:
    case MenuTarget::Kind::CallPeer: return "Действия с участником";
    case MenuTarget::Kind::ScreenShare:
    case MenuTarget::Kind::NoVolume: return "Действия с трансляцией";
  }
  // Reached only by a value outside the enumerators; it keeps a return on each path.
  return "Действия звонка";
}

// NoVolume is a share as well, but one that gets neither a slider nor a mute row, so it is absent
// here and present in is_share.
bool has_volume(MenuTarget::Kind kind) {
  return kind == MenuTarget::Kind::Account || kind == MenuTarget::Kind::CallPeer ||
         kind == MenuTarget::Kind::ScreenShare;
}

bool is_share(MenuTarget::Kind kind) { return kind == MenuTarget::Kind::ScreenShare || kind == MenuTarget::Kind::NoVolume; }

/// The slider, else "Профиль" in a member list, else the HUD row, else full screen.
void focus_first_item(ChatPreview& view, quirn::ElementContext& ecx, ViewContext& cx) {
  // The order must agree with the rows the renderer draws, because focus given to a row that is
  // not there leads nowhere. The slider wins even when the person rows stand above it.
  ParticipantMenu& menu = view.call_surface_state->participant_menu;
  const bool person = voice_menu_person_actions(view, menu.target, menu.scope);
  std::optional<quirn::FocusHandle> first;
  if (menu.volume) {
    first = cx.read(*menu.volume).focus_handle();
  } else if (person) {
    first = menu.row_focus[ProfileRow];
  } else if (!is_share(menu.target.kind)) {
    first = menu.row_focus[HudRow];
  } else {
    // What remains is a share without a slider, which has the full screen row.
    first = menu.row_focus[FullscreenRow];
  }
  if (first) ecx.focus(*first);
}

/// Tab and Shift+Tab: the next row, going round the menu.
void move_voice_menu_focus(ChatPreview& view, bool forward, quirn::Window& window) {
  // The menu's root handle serves as the boundary for the search, so Tab does not leave for the
  // window behind. Without one the menu has not been opened and there is nothing to move in.
  if (!view.call_surface_state || !view.call_surface_state->participant_menu.root_focus) return;
  const quirn::FocusHandle& trap = *view.call_surface_state->participant_menu.root_focus;
  if (forward) {
    window.element_context().focus_next(&trap);
  } else {
    window.element_context().focus_previous(&trap);
  }
}

// Builds the look and the accessibility data of one row; on_activate adds the behaviour. The role
// follows checkable while the box follows checked, so a row with a check passes both.
quirn::Div menu_row(std::string id, std::string_view label, const quirn::FocusHandle& focus, bool checkable,
                    std::optional<bool> checked) {
  quirn::AccessibilityNode node;
  node.role = checkable ? quirn::AccessibilityRole::CheckBox : quirn::AccessibilityRole::MenuItem;
  node.name = std::string(label);
  node.states.checked = checked;
  node.actions = {quirn::AccessibilityAction::Click};
  auto row = div()
                 .id(std::move(id))
                 .accessibility(std::move(node))
                 .track_focus(focus)
                 .h(k_row_height)
                 .px_(8)
                 .gap(8)
                 .rounded(8)
                 .flex()
                 .flex_row()
                 .items_center()
                 .justify_between()
                 .cursor_pointer()
                 .hover([](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.06F)); })
                 .active([](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.10F)); })
                 .focus_visible([](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.06F)); })
                 .child(quirn::text(std::string(label)));
  // This tests whether a value is present, not whether it is true: a row with false still gets its
  // box, drawn empty, and one with nullopt gets none.
  if (checked) {
    auto box = div().size(16).rounded(4).flex_none().flex().items_center().justify_center().bg(
        *checked ? quirn::rgb(0x2f6ca4) : quirn::rgb(0x1a1d26));
    if (*checked) box.child(quirn::svg().path("icons/check.svg").size(12).text_color(quirn::rgb(0xffffff)));
    row.child(std::move(box));
  }
  return row;
}

/// A row's click and Enter: `act` runs on the view with the row's window.
template <typename F>
quirn::Div on_activate(quirn::Div row, const RootViewHandle& handle, F act) {
  // The click and the key handler each keep their own copy of the handle and of act, so act must
  // own what it captures; references to the frame's locals would dangle.
  row.on_click([handle, act](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
    // The click stops here so that it does not also act on what lies under the menu.
    hcx.stop_propagation();
    quirn::Window* window = hcx.window();
    if (window == nullptr) return;
    forward_to_view(handle, hcx.app(), [&](ChatPreview& v, ViewContext& vcx) { act(v, *window, vcx); });
  });
  row.on_key_down([handle, act](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    const auto& key = event.key_press.key;
    // Repeats are ignored, otherwise holding Enter on a checkable row would switch it back and
    // forth.
    if ((key != "enter" && key != "space") || event.is_repeat) return;
    quirn::ElementContext* kcx = control.element_context();
    if (kcx == nullptr || kcx->window() == nullptr) return;
    quirn::Window& window = *kcx->window();
    // Propagation is stopped only after the key is known to be ours, so Tab and the other keys go
    // on to their own handlers.
    control.stop_propagation();
    forward_to_view(handle, kcx->app(), [&](ChatPreview& v, ViewContext& vcx) { act(v, window, vcx); });
  });
  return row;
}

void open_profile(ChatPreview& view, const protocol::Uuid& person, MenuScope scope, quirn::Window& window,
                  ViewContext& cx) {
  if (!voice_menu_signed_in(view) || !view.main_window) return;
  // One's own account has no peer profile, so the settings open on the own profile page.
  if (person == view.online->session->account_id()) {
    settings::open_settings(view, window, cx);
    settings::select_settings_page(view, settings::k_own_profile_page, window, cx);
    return;
  }
  (void)scope;
  // The raised counter travels with the request and hooks.participant compares it with the current
  // one. With the counter at 4, a first press sends 5 and a second sends 6; the answer carrying 5
  // then no longer matches and is dropped.
  ParticipantMenu& menu = view.call_surface_state->participant_menu;
  // The card opens in the main window, wherever the menu was.
  direct_chats::open_participant_profile(view, person, {*view.main_window, ++menu.profile_request}, cx);
}

void open_message(ChatPreview& view, const protocol::Uuid& person, MenuScope scope, ViewContext& cx) {
  // The session may have ended between drawing the row and pressing it.
  if (!voice_menu_signed_in(view)) return;
  // A member list's cards give way to the conversation.
  if (scope.kind == 3) view.profile_stack.clear();
  direct_chats::open_direct_conversation(view, client_core::dm::ConversationTarget::id(person), cx);
}

/// The opened conversation joins the list, is selected and shows its
/// person's panel.
void show_person_panel(ChatPreview& view, const client_core::dm::Conversation& conversation, ViewContext& cx) {
  // Gives the index of the conversation's chat, adding it to the list first if needed, so that the
  // steps after it have something to select.
  const std::size_t chat = direct_chats::ensure_chat_composer(view, conversation, cx);
  reading::select_chat(view, chat, cx);
  // The panel opens only if the selection really moved to this chat; otherwise it would stand
  // beside another conversation.
  if (view.selected_chat == chat) profiles::open_peer_profile(view, chat, cx);
}

}  // namespace

// Decides whether the profile, message and invite rows are offered. The opener and the renderer
// both ask it, so a block or a sign-out while the menu is open takes the rows away at the next
// draw.
bool voice_menu_person_actions(const ChatPreview& view, const MenuTarget& target, MenuScope scope) {
  // The session test stands last in this line but before the account id is read on the next one. A
  // CallPeer target gets no person rows, only an Account with a real id.
  if (target.kind != MenuTarget::Kind::Account || target.account.is_nil() || !voice_menu_signed_in(view)) return false;
  if (target.account == view.online->session->account_id()) return false;
  // The person must be met in a community of the signed-in session; someone seen elsewhere can't
  // be resolved to an account there.
  const auto [kind, index] = community_context(view, scope);
  if (!is_session_community(view, kind, index)) return false;
  // Two sources are asked because a block may be known from the set of peers or from the chat's
  // own state; either is enough.
  if (view.direct_chats.blocked_peers.contains(target.account)) return false;
  return !conversation_blocked(view, target.account);
}

// Returns false for a refused opening and leaves an already open menu as it was, since the state
// is first written after the last check. The return value tells the caller whether a menu is now
// open.
bool open_voice_context_menu(ChatPreview& view, const MenuTarget& target, MenuScope scope, quirn::Point at,
                             quirn::Window& window, ViewContext& cx) {
  if (!view.call_surface_state) return false;
  CallSurfaceState& state = *view.call_surface_state;
  // Only one menu of the call surface is open at a time; the renderer keeps the same rule.
  if (state.call_menu != k_call_menu_none) return false;
  bool slider = has_volume(target.kind);
  if (scope.kind == 3) {
    // A member list offers the person rows; the volume only for someone in the call.
    if (!voice_menu_person_actions(view, target, scope)) return false;
    // A listed member gets a slider only if heard in the current call, which means being in the
    // joined room or, below, being the other side of a direct call.
    const bool in_room = state.joined_room && std::ranges::any_of(state.joined_room->state.members, [&](const auto& m) {
                           return m.account == target.account;
                         });
    // The peer is compared as an optional, so a chat without a peer simply does not match and
    // needs no separate test.
    slider = in_room || (state.call_view && !state.call_view->is_room() &&
                         profiles::chat_peer(view, static_cast<std::size_t>(state.call_view->chat_index)) ==
                             std::optional<protocol::Uuid>(target.account));
  }
  // The call surface's menus and the call's own menu make sense only while connected. A person in
  // a room's list can be opened without that.
  if ((scope.kind == 0 || target.kind == MenuTarget::Kind::Other) && connected_call(view) == nullptr) return false;
  const std::optional<std::uint8_t> level = slider ? menu_target_volume(view, target) : std::nullopt;
  // A missing level refuses the menu where the volume is its main purpose. In a member list the
  // person rows are enough, so there the slider alone is dropped on the next line.
  if (slider && !level && scope.kind != 3) return false;
  if (!level) slider = false;

  ParticipantMenu& menu = state.participant_menu;
  const WindowIdentity here = window_identity(window);
  // A menu replacing one in the same window keeps the focus the first one found.
  std::optional<quirn::GlobalElementId> restore;
  // While a menu is open the focus is on one of its rows. Opening a second menu over it would
  // otherwise remember that row, which is about to vanish, so the place saved by the first menu is
  // passed on.
  if (menu.open && menu.window == here && menu.restore_focus) restore = menu.restore_focus;
  if (!restore) restore = window.element_context().focused();
  // The old slider and its subscription go before a new one is made, so a menu without volume does
  // not inherit the slider of the previous target.
  menu.volume_watch.reset();
  menu.volume.reset();
  if (slider) {
    const auto kind = target.kind == MenuTarget::Kind::ScreenShare ? ui::SettingsSliderKind::ScreenShareVolume
                                                                    : ui::SettingsSliderKind::ParticipantVolume;
    quirn::FocusHandle focus = cx.app().focus_handle();
    const std::uint8_t value = *level;
    menu.volume = cx.new_entity<ui::SettingsSlider>(
        [&](ui::SettingsSlider::Cx&) { return ui::SettingsSlider(kind, value, std::move(focus)); });
    // The target and the call's generation are fixed at the opening and handed along with each
    // change, so the change is tied to the person and the call this slider was made for, even if
    // the menu's state has moved on.
    menu.volume_watch = cx.subscribe<ui::SettingsSliderChanged>(
        *menu.volume, [target, generation = state.call_view_generation](
                          ChatPreview& v, const quirn::Entity<ui::SettingsSlider>& slider_entity,
                          const ui::SettingsSliderChanged&, ViewContext& vcx) {
          apply_menu_volume(v, slider_entity.id(), target, generation, vcx);
        });
  }
  menu.open = true;
  menu.target = target;
  menu.scope = scope;
  menu.origin_kind = scope.kind;
  menu.window = here;
  // Remembered for belongs_to_current_call and scope_shown, which compare it with the running
  // call.
  menu.generation = state.call_view_generation;
  menu.anchor = at;
  menu.restore_focus = std::move(restore);
  menu.root_focus = cx.app().focus_handle();
  // Each row slot gets a handle, drawn or not, so the renderer can dereference the ones it needs.
  for (auto& handle : menu.row_focus) handle = cx.app().focus_handle();
  // The focus can't move yet because the rows do not exist; the first render does it and clears
  // the flag.
  menu.focus_pending = true;
  cx.notify();
  return true;
}

// Returns whether a menu was open, which lets a press outside know if it has closed something. A
// second call changes nothing.
bool dismiss_voice_menu(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (!view.call_surface_state || !view.call_surface_state->participant_menu.open) return false;
  ParticipantMenu& menu = view.call_surface_state->participant_menu;
  menu.open = false;
  // The subscription ends at once; the slider itself stays until the next opening replaces it, and
  // it is not drawn while open is false.
  menu.volume_watch.reset();
  // Taken out of the state, so that a later opening can't pick up this old place.
  const std::optional<quirn::GlobalElementId> restore = std::exchange(menu.restore_focus, std::nullopt);
  // If the menu was in another window, it is closed but the focus here is left alone, because the
  // saved element belongs to that other window.
  if (menu.window == window_identity(window)) {
    if (restore) {
      window.element_context().focus(*restore);
    } else if (view.focus_handle) {
      // Nothing was focused before the menu, so the view itself takes the focus and keys keep
      // reaching it.
      window.element_context().focus(*view.focus_handle);
    }
  }
  cx.notify();
  return true;
}

void toggle_call_hud(ChatPreview& view, ViewContext& cx) {
  // The HUD is the shown call's view state: no saved settings record holds
  // it (the hang-up clears it), so nothing is stored; without a call the
  // switch has nothing to act on, whatever draws its row.
  if (!view.call_surface_state || !view.call_surface_state->call_shown()) return;
  view.call_surface_state->hud_hidden = !view.call_surface_state->hud_hidden;
  // Shows the controls right after the switch, so that the user sees its effect without moving the
  // pointer.
  reveal_call_controls(view, cx);
  cx.notify();
}

std::optional<AnyElement> render_voice_context_menu(ChatPreview& view, quirn::Window& window,
                                                    quirn::ElementContext& ecx, ViewContext& cx) {
  if (!view.call_surface_state) return std::nullopt;
  CallSurfaceState& state = *view.call_surface_state;
  ParticipantMenu& menu = state.participant_menu;
  // A failed check here and below only draws nothing and does not close the menu: open stays set,
  // so the menu can come back if the condition holds again.
  if (!menu.open || menu.window != window_identity(window) || state.call_menu != k_call_menu_none) return std::nullopt;
  if (!menu.root_focus || !scope_shown(view, menu, window)) return std::nullopt;
  // The call's own menu opened on a room needs the running call to be in that room; scope_shown
  // only knows that the chat is selected.
  if (menu.target.kind == MenuTarget::Kind::Other && menu.scope.kind == 1) {
    const CallView* call = connected_call(view);
    if (call == nullptr || call->chat_index != menu.scope.index) return std::nullopt;
  }
  const bool person = voice_menu_person_actions(view, menu.target, menu.scope);
  // The member list's menu consists of the person rows at heart, so it goes as a whole when they
  // are no longer allowed.
  if (menu.scope.kind == 3 && !person) return std::nullopt;
  // The slider was built for a volume that can no longer be read, for example after the target
  // left the call, so the menu is not drawn with a stale value.
  if (menu.volume && !menu_target_volume(view, menu.target)) return std::nullopt;
  const bool hud = belongs_to_current_call(view, menu);

  // Done once per opening. Without the flag each redraw would pull the focus back to the first
  // item and Tab would seem stuck.
  if (menu.focus_pending) {
    menu.focus_pending = false;
    focus_first_item(view, ecx, cx);
  }
  const RootViewHandle handle = cx.weak_entity();
  // Copies for the handlers below, which run after this frame, when the menu's state may describe
  // another target.
  const MenuTarget target = menu.target;
  const MenuScope scope = menu.scope;
  auto body = div()
                  .id("voice-context-menu")
                  .accessibility(quirn::AccessibilityRole::Menu, std::string(menu_label(target.kind)))
                  .track_focus(*menu.root_focus)
                  .w(k_menu_width)
                  .p(4)
                  .rounded(8)
                  .bg(hsla(0.636F, 0.2F, 0.108F, 1))
                  .font_family("Golos Text")
                  .text_size(13)
                  .text_color(quirn::rgb(0xffffff))
                  .flex()
                  .flex_col()
                  .gap(2);
  // A running tally of the height, starting with the padding of 4 above and below. It is needed
  // before layout to keep the menu in the window, so each row added to the body must add its share
  // here.
  float height = 8;
  if (person) {
    body.child(on_activate(menu_row("voice-peer-profile", "Профиль", *menu.row_focus[ProfileRow], false, std::nullopt),
                           handle, [target, scope](ChatPreview& v, quirn::Window& w, ViewContext& vcx) {
                             (void)dismiss_voice_menu(v, w, vcx);
                             // The captured values are used because the menu is already closed at
                             // this point; the order gives the focus back first and lets the newly
                             // opened view take it afterwards.
                             open_profile(v, target.account, scope, w, vcx);
                           }));
    body.child(on_activate(
        menu_row("voice-peer-message", "Написать сообщение", *menu.row_focus[MessageRow], false, std::nullopt), handle,
        [target, scope](ChatPreview& v, quirn::Window& w, ViewContext& vcx) {
          (void)dismiss_voice_menu(v, w, vcx);
          open_message(v, target.account, scope, vcx);
        }));
    // Two rows of 30, each with the gap of 2, make 64.
    height += 2 * (k_row_height + 2);
    // The same test guards opening the picker, so the row and the picker appear and disappear
    // together.
    if (server_invite_row_shown(view)) {
      auto invite = menu_row("voice-peer-invite", "Пригласить на сервер", *menu.row_focus[InviteRow], false, std::nullopt);
      invite.child(quirn::svg().path("icons/chevron-right.svg").size(14).flex_none().text_color(quirn::rgb(0x8b8d94)));
      body.child(on_activate(std::move(invite), handle, [target](ChatPreview& v, quirn::Window& w, ViewContext& vcx) {
        (void)dismiss_voice_menu(v, w, vcx);
        // Opened after the dismissal, so the picker remembers the element the menu was opened from
        // and not a row of the closed menu.
        open_server_invite_picker(v, target.account, w, vcx);
      }));
      height += k_row_height + 2;
    }
    // The line is drawn only if something follows the person rows.
    if (menu.volume || hud) {
      body.child(div().id("voice-menu-separator").h(1).ml(quirn::px(8)).mr(quirn::px(8)).mt(quirn::px(2)).mb(quirn::px(2)).bg(quirn::rgb(0x1a1d26)));
      // One for the line, two margins of 2 and the gap of 2 give 7.
      height += 7;
    }
  }
  if (menu.volume) {
    const quirn::Entity<ui::SettingsSlider> slider = *menu.volume;
    // Muted is not a state of its own here: the box is checked when the slider stands at zero.
    const bool muted = cx.read(slider).value() == 0;
    body.child(div().pt(4).child(quirn::view(slider)));
    body.child(on_activate(menu_row("voice-source-muted",
                                    target.kind == MenuTarget::Kind::ScreenShare ? "Заглушить трансляцию"
                                                                                 : "Заглушить у себя",
                                    *menu.row_focus[MuteRow], true, muted),
                           handle, [target](ChatPreview& v, quirn::Window&, ViewContext& vcx) {
                             // Unlike the rows above, this one does not dismiss the menu, so the
                             // slider and the box show the result in place.
                             toggle_peer_mute(v, target, vcx);
                           }));
    // 60 for the slider with its padding, 30 for the mute row and 4 for the two gaps, 94 together.
    height += 60 + k_row_height + 4;
  }
  if (is_share(target.kind)) {
    const bool here = fullscreen_here(state, window);
    body.child(on_activate(
        menu_row("voice-screen-fullscreen", here ? "Выйти из полноэкранного режима" : "На весь экран",
                 *menu.row_focus[FullscreenRow], false, std::nullopt),
        handle, [](ChatPreview& v, quirn::Window& w, ViewContext& vcx) {
          (void)dismiss_voice_menu(v, w, vcx);
          // The state is read again at the press instead of using the label's value, since full
          // screen may have been entered or left after this frame was drawn.
          if (v.call_surface_state && fullscreen_here(*v.call_surface_state, w)) {
            exit_screen_fullscreen(v, w, vcx);
          } else {
            enter_screen_fullscreen(v, w, vcx);
          }
        }));
    height += k_row_height + 2;
  }
  if (hud) {
    // The box tells what is shown while the state stores what is hidden, hence the negation here
    // and in the node below.
    auto row = menu_row("voice-show-hud", "Показывать HUD", *menu.row_focus[HudRow], true, !state.hud_hidden);
    // This node is given in full, not only the description, because it is set on the row as a
    // whole: role, name, check state and action would otherwise be missing from it.
    quirn::AccessibilityNode node;
    node.role = quirn::AccessibilityRole::CheckBox;
    node.name = "Показывать HUD";
    node.description = "Кнопки, индикаторы и подсказки внутри звонка";
    node.states.checked = !state.hud_hidden;
    node.actions = {quirn::AccessibilityAction::Click};
    row.accessibility(std::move(node));
    body.child(on_activate(std::move(row), handle,
                           [](ChatPreview& v, quirn::Window&, ViewContext& vcx) { toggle_call_hud(v, vcx); }));
    height += k_row_height + 2;
  }
  // Tab arrives as an action, not as a key press. Handling it on the body keeps the movement
  // inside the menu while one of its rows has the focus.
  body.on_action<ui::FocusNext>([handle](const ui::FocusNext&, quirn::ActionEvent& event) {
    quirn::ElementContext* acx = event.element_context();
    if (acx == nullptr || acx->window() == nullptr) return;
    quirn::Window& target_window = *acx->window();
    forward_to_view(handle, acx->app(),
                    [&](ChatPreview& v, ViewContext&) { move_voice_menu_focus(v, true, target_window); });
  });
  body.on_action<ui::FocusPrevious>([handle](const ui::FocusPrevious&, quirn::ActionEvent& event) {
    quirn::ElementContext* acx = event.element_context();
    if (acx == nullptr || acx->window() == nullptr) return;
    quirn::Window& target_window = *acx->window();
    forward_to_view(handle, acx->app(),
                    [&](ChatPreview& v, ViewContext&) { move_voice_menu_focus(v, false, target_window); });
  });
  // A press inside stays in the menu; one outside closes it, a left one
  // going no further.
  consume_presses(body);
  body.on_mouse_down_out([handle](const quirn::MouseDownEvent& event, quirn::ElementContext& hcx) {
    quirn::Window* target_window = hcx.window();
    if (target_window == nullptr) return;
    // Filled by the forwarded call and stays false if the view is gone or no menu was open; the
    // press is then left to whatever lies under it.
    bool closed = false;
    forward_to_view(handle, hcx.app(),
                    [&](ChatPreview& v, ViewContext& vcx) { closed = dismiss_voice_menu(v, *target_window, vcx); });
    // A right press goes on after closing the menu, so it can open another one where it landed.
    if (closed && event.button == quirn::MouseButton::Left) hcx.stop_propagation();
  });
  const quirn::Size viewport = window.viewport_size();
  // With a width of 1000 the largest x is 1000 - 240 - 8 = 752, so an anchor at 900 is moved to
  // 752. In a window 200 wide that limit would be -48; the inner max raises it to 8, because
  // std::clamp requires the lower bound not to exceed the upper one.
  const float x = std::clamp(menu.anchor.x, k_menu_edge, std::max(k_menu_edge, viewport.width - k_menu_width - k_menu_edge));
  // The same with the tallied height. Person rows with the invite, a line, volume and HUD come to
  // 8 + 64 + 32 + 7 + 94 + 32 = 237, so in a window 600 high the top edge is at most 355.
  const float y = std::clamp(menu.anchor.y, k_menu_edge, std::max(k_menu_edge, viewport.height - height - k_menu_edge));
  // Drawn above the window's other content; keys and Tab keep its place in the tree.
  return AnyElement(
      quirn::deferred(AnyElement(div().absolute().left(quirn::px(x)).top(quirn::px(y)).child(std::move(body)))).in_place());
}

// Fills the overlay slots and the hooks through which the rest of the view reaches this menu. The
// lambdas capture nothing and get the view passed in, so they hold no reference that could outlive
// it.
void install_voice_menu(ChatPreview& view) {
  // The slots are counted from zero and the layers from one, hence the subtraction, here and for
  // the menu below.
  view.overlay_slots[static_cast<std::size_t>(OverlayLayer::VoiceInvitePicker) - 1] =
      [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx,
         ViewContext& cx) -> std::optional<AnyElement> {
    return render_server_invite_picker(self, frame.viewport, ecx, cx);
  };
  view.overlay_slots[static_cast<std::size_t>(OverlayLayer::VoiceContextMenu) - 1] =
      [](ChatPreview& self, const OverlayFrame&, quirn::ElementContext& ecx, ViewContext& cx) -> std::optional<AnyElement> {
    quirn::Window* window = ecx.window();
    // The menu is tied to one window, so without one it can't be matched and nothing is drawn.
    if (window == nullptr) return std::nullopt;
    return render_voice_context_menu(self, *window, ecx, cx);
  };
  // The openers name the target, scope and window in the menu's state first.
  view.hooks.open_voice_context_menu = [](ChatPreview& self, quirn::Point at, ViewContext& cx) {
    if (!self.call_surface_state) return false;
    ParticipantMenu& menu = self.call_surface_state->participant_menu;
    // The scope and the window are taken out as they are read, so a later opening that names none
    // can't reuse them and is refused for want of a window.
    const MenuScope scope = std::exchange(menu.opening_scope, MenuScope{});
    const std::optional<quirn::WindowId> id = std::exchange(menu.opening_window, std::nullopt);
    quirn::Window* window = id ? cx.app().window(*id) : nullptr;
    if (window == nullptr) return false;
    // The target stays in the menu and is passed by reference to that same field, so the opening
    // must not clear the menu's state before it has read the target.
    return open_voice_context_menu(self, menu.target, scope, at, *window, cx);
  };
  // A person link opens the person's conversation, then the person's panel.
  view.hooks.open_person_conversation = [](ChatPreview& self, const std::string& person, ViewContext& cx) {
    // A link whose id does not parse is ignored without a message.
    const auto id = protocol::Uuid::parse(person);
    if (!id || !self.main_window) return;
    // The request number is 0 because hooks.person does not compare it, unlike the participant
    // path.
    direct_chats::open_person_profile(self, client_core::dm::ConversationTarget::id(*id), {*self.main_window, 0}, cx);
  };
  // The hooks object must already exist here; it is dereferenced without a test.
  direct_chats::ProfileCardHooks& hooks = *view.profile_card_hooks;
  hooks.participant = [](ChatPreview& self, const client_core::dm::Conversation& conversation,
                         const direct_chats::ProfileCardRequest& request, quirn::Window&, ViewContext& cx) {
    // A newer "Профиль" (or the surface gone) makes this answer stale.
    if (!self.call_surface_state || self.call_surface_state->participant_menu.profile_request != request.generation) {
      return;
    }
    show_person_panel(self, conversation, cx);
  };
  hooks.person = [](ChatPreview& self, const client_core::dm::Conversation& conversation,
                    const direct_chats::ProfileCardRequest&, quirn::Window& window, ViewContext& cx) {
    // The conversation arrives later than the request, so the session is checked again before the
    // account id is read.
    if (!voice_menu_signed_in(self)) return;
    // The link may point to the user's own account; as in the menu's profile row, that leads to
    // the settings.
    if (conversation.peer_id == self.online->session->account_id()) {
      settings::open_settings(self, window, cx);
      settings::select_settings_page(self, settings::k_own_profile_page, window, cx);
      return;
    }
    // The person may have been blocked since the link was pressed, so the panel is not opened for
    // a blocked peer.
    if (self.direct_chats.blocked_peers.contains(conversation.peer_id)) return;
    show_person_panel(self, conversation, cx);
  };
}

}  // namespace veska::desktop::chat_preview::calls
