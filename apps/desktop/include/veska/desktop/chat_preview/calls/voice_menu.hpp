#pragma once

/// The participant menu ("Действия с участником"): a small floating menu of
/// call actions for a person, a screen share or the call itself, opened by a
/// right press or Shift+F10 on a participant row, a tile, the screen or the
/// call surface, and drawn in the one window it was opened in (the main
/// window, the call's pop-out, a full-screen share). It offers the person's
/// profile and a message, the personal volume with "Заглушить у себя", full
/// screen for a share and the HUD switch; Tab and Shift+Tab go round its
/// rows, a press outside or Escape closes it and gives the focus back.
/// Interface thread only; everything does nothing without the call surface.

#include <optional>

#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::quirn {
class ElementContext;
class Window;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview::calls {

/// Opens the menu for `target` (or replaces the open one) at `at` in
/// `window`; false when it does not apply there (no call in call for the
/// call's own scope, oneself in a member list, a target without a level, a
/// call dialog open).
bool open_voice_context_menu(ChatPreview& view, const MenuTarget& target, MenuScope scope, quirn::Point at,
                             quirn::Window& window, ViewContext& cx);
/// The open menu's element for `window`; none when it is not open there or
/// what it was opened on is no longer shown.
[[nodiscard]] std::optional<quirn::AnyElement> render_voice_context_menu(ChatPreview& view, quirn::Window& window,
                                                                         quirn::ElementContext& ecx, ViewContext& cx);
/// Closes the open menu, giving the focus back in `window`; whether one was open.
bool dismiss_voice_menu(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// "Показывать HUD": shows or hides the call surface's HUD and restarts the
/// controls' hide delay; the menu stays open.
void toggle_call_hud(ChatPreview& view, ViewContext& cx);
/// Whether the person rows ("Профиль", "Написать сообщение") apply to
/// `target` in `scope`: another signed-in account of a community of this
/// session, neither blocked nor in a blocked conversation.
[[nodiscard]] bool voice_menu_person_actions(const ChatPreview& view, const MenuTarget& target, MenuScope scope);
/// "Пригласить на сервер" for `person`: opens the server invitation picker
/// in the main window (handed over from another window); nothing unless the
/// session's server makes invitation links and the person is not blocked.
void open_server_invite_picker(ChatPreview& view, protocol::Uuid person, quirn::Window& window, ViewContext& cx);
/// Whether the menu offers "Пригласить на сервер" for a person it offers
/// person rows for: signed in to a server that makes invitation links.
[[nodiscard]] bool server_invite_row_shown(const ChatPreview& view);
/// A server row's button in the open picker: creates an invitation there and
/// sends its link to the person; a failed row sends the same one again.
void send_server_invite(ChatPreview& view, protocol::Uuid community, ViewContext& cx);
/// The open picker over the whole main window; none while it is closed.
[[nodiscard]] std::optional<quirn::AnyElement> render_server_invite_picker(ChatPreview& view, quirn::Size viewport,
                                                                           quirn::ElementContext& ecx, ViewContext& cx);
/// Fills the root's participant-menu and invitation-picker layers, the opener hook and the
/// person-profile card steps.
void install_voice_menu(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::calls
