#pragma once

/// The community management panel: the operations that open, draw, navigate,
/// check and submit its context menus and dialogs. The panel's state is the
/// root view's `ProfileStack`; every operation runs on the interface thread.
/// The pages' own operations are in their headers, included here.

#include "veska/desktop/chat_preview/records/community_form.hpp"
#include "veska/desktop/chat_preview/community_management/community_info.hpp"
#include "veska/desktop/chat_preview/community_management/invitations.hpp"
#include "veska/desktop/chat_preview/community_management/lifecycle.hpp"
#include "veska/desktop/chat_preview/community_management/room_access.hpp"

namespace veska::quirn {
class ElementContext;
class Window;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview {

// --- Operations ---

/// Whether the signed-in user may open or perform `view` now; reads the
/// view's state only, so it may run on every frame.
[[nodiscard]] bool can_perform_community_action(const ChatPreview& view, const CommunityView& action);
/// Whether people may be invited into room `room` of `community`.
[[nodiscard]] bool can_invite_to_room(const ChatPreview& view, std::size_t community, std::size_t room);

/// Opens `action`'s dialog when the user may: with `replace` it becomes the
/// only dialog, else it goes on top; focus goes to its name or search field,
/// or the dialog; a server's panel starts the dialog's loads.
void open_community_form(ChatPreview& view, CommunityView action, bool replace, ViewContext& cx);
/// The listener of every field of a dialog, carrying the dialog's identity:
/// Enter submits the naming dialogs, typing clears the messages, an edit
/// past the limit says so. A dialog not in front is left alone.
void on_community_form_input(ChatPreview& view, const quirn::FocusHandle& identity, ui::TextInputEvent event,
                             ViewContext& cx);
/// Six ASCII digits, nothing else.
[[nodiscard]] bool is_six_digit_code(std::string_view text);

/// One step back: a busy dialog or request stays; else the sub-popup, the
/// invitation parameters sub-page, the menu or the front dialog closes.
void dismiss_community_level(ChatPreview& view, ViewContext& cx);
/// Closes every dialog and the menu at once and focuses the main view.
void close_community_forms(ChatPreview& view, ViewContext& cx);
/// Opens `menu`, or closes it when it is the one open.
void toggle_community_menu(ChatPreview& view, CommunityMenu menu, ViewContext& cx);
/// A dialog's title, also its accessible name.
[[nodiscard]] std::string community_view_title(const ChatPreview& view, const CommunityForm& form);
/// A community's name, or a room's title (its conversation's).
[[nodiscard]] std::string community_target_name(const ChatPreview& view, const CommunityTarget& target);
/// The space above and below the dialog card in a window `height` high.
[[nodiscard]] float community_dialog_margin(float height);
/// The front dialog's footer; none for the views without one.
[[nodiscard]] std::optional<CommunityFooter> community_footer(const ChatPreview& view, const CommunityForm& form,
                                                              const quirn::App& app);
/// The panel over the whole window: the open context menu, else the front
/// dialog over its backdrop; nothing while neither is open.
[[nodiscard]] std::optional<quirn::AnyElement> render_community_panel(ChatPreview& view, quirn::Size window,
                                                                    quirn::ElementContext& ecx, ViewContext& cx);
/// The page of the front dialog.
[[nodiscard]] quirn::AnyElement render_community_form_body(ChatPreview& view, const CommunityForm& form,
                                                           quirn::ElementContext& ecx, ViewContext& cx);
/// Fills the root's community management slot.
void install_community_panel(ChatPreview& view);

/// One item of a context menu: its element id, its label and the dialog it
/// opens (alone: every open dialog closes).
struct CommunityMenuItem {
  std::string_view id;
  std::string_view label;
  CommunityView opens;
  friend bool operator==(const CommunityMenuItem&, const CommunityMenuItem&) = default;
};
/// The community menu's items the user sees, in their order: invite; create
/// a room and a category for a manager of a community neither hidden nor
/// awaiting deletion; leave for anybody but the owner.
[[nodiscard]] std::vector<CommunityMenuItem> community_menu_items(const ChatPreview& view, std::size_t community);
/// The items of any context menu.
[[nodiscard]] std::vector<CommunityMenuItem> community_menu_entries(const ChatPreview& view, const CommunityMenu& menu);
/// The open context menu at its anchor; none while no menu is open.
[[nodiscard]] std::optional<quirn::AnyElement> render_community_menu(ChatPreview& view, quirn::ElementContext& ecx,
                                                                   ViewContext& cx);
/// A secondary click on a community's room list: its community menu at the
/// pointer, always reopened there.
void open_guild_menu_at_pointer(ChatPreview& view, std::size_t community, quirn::Point pointer, quirn::Size window,
                                ViewContext& cx);
/// A secondary click on a room row: the voice room's menu where people may
/// be invited into it, else its community's menu, at the pointer.
void open_room_menu_at_pointer(ChatPreview& view, RoomKey room, quirn::Point pointer, quirn::Size window,
                               ViewContext& cx);

// --- Members and the blacklist ---

/// A member page's "Подтвердить": a server member is removed or banned by
/// request (its answer closes the page); in the local example the owner
/// changes the lists at once and the page closes, anybody else changes
/// nothing and the page stays.
void confirm_member_removal(ChatPreview& view, std::size_t community, const communities::MemberRef& member,
                            bool kick, ViewContext& cx);
/// Lifts every local example ban of `name`, for the community's owner only.
void unblock_local_name(ChatPreview& view, std::size_t community, std::string_view name, ViewContext& cx);

// --- Submission ---

/// The front dialog's primary action (its button, Enter in a naming
/// field): "Недостаточно прав" when the user may not act; nothing while the
/// dialog is busy, its photo editor is open or a field is read-only; then
/// the local example's change, the invitation join, or the server change.
/// The dialog stays open: a request's answer closes it.
void submit_community_form(ChatPreview& view, ViewContext& cx);
/// The server half: checks the front dialog and hands its one change to
/// the community requests; the text to show as the dialog's error, or none
/// (a change went out, or the dialog has nothing to send).
[[nodiscard]] std::optional<std::string> send_community_form(ChatPreview& view, ViewContext& cx);
/// The server id of category `category` of `community` ("Категория
/// недоступна" for the local example or a category it does not list).
[[nodiscard]] std::expected<protocol::Uuid, std::string_view> community_category_id(
    const std::vector<CommunityEntry>& communities, std::size_t community, std::size_t category);
/// The server id of room `room` of `community` ("Канал недоступен" for a
/// room that is not listed, deleted or local, or a community hidden or
/// awaiting deletion).
[[nodiscard]] std::expected<protocol::Uuid, std::string_view> community_room_id(
    const std::vector<CommunityEntry>& communities, std::size_t community, std::size_t room);
/// The roles, owner first, whose edited rule differs from the loaded one;
/// a rule taken away (none) puts the role back to its default.
[[nodiscard]] std::vector<client_core::communities::RolePermission> changed_room_rules(
    const PermissionFormRules& rules);
/// A rule switch of the room access page: staged in the page when rules are
/// saved as one batch (or in the local example), else sent at once for a
/// server room, else stored in the local room itself.
void set_room_rule(ChatPreview& view, std::size_t community, std::size_t room, GuildRole role,
                   std::optional<client_core::communities::PermissionRule> rule, ViewContext& cx);

/// The voice room user limit the form's slider gives; none without a slider
/// or at its "no limit" end.
[[nodiscard]] std::optional<std::uint16_t> settings_slider_limit(const CommunityForm& form, const quirn::App& app);
/// The local example mode's half of a dialog's primary action: applies the
/// front dialog's change to the in-memory communities, with no request.
void apply_local_community_form(ChatPreview& view, ViewContext& cx);
/// Recomputes which rooms of `community` the own role may see and write in.
void refresh_room_access(ChatPreview& view, std::size_t community);
/// Hides a local community, clearing the selections that pointed into it.
void hide_local_community(ChatPreview& view, std::size_t community, ViewContext& cx);
/// Adds the conversation of a new local room: writable for a text room,
/// read-only for a voice room.
void add_local_room_chat(ChatPreview& view, std::size_t community, std::size_t room, std::string_view name,
                         bool voice, ViewContext& cx);
/// Leaves the voice room the user is in once a change made it unreachable.
void leave_inaccessible_voice_room(ChatPreview& view, ViewContext& cx);


}  // namespace veska::desktop::chat_preview
