#pragma once

/// The community management panel: what its context menus and dialogs are
/// about, the dialog record, and the operations that open, draw, navigate and
/// check them. The panel's state is the root view's `ProfileStack`; every
/// operation runs on the interface thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veska/client_core/account/profile.hpp"
#include "veska/client_core/communities/admin_change.hpp"
#include "veska/client_core/communities/membership_records.hpp"
#include "veska/client_core/session/sign_in.hpp"
#include "veska/client_core/communities/room_bodies.hpp"
#include "veska/desktop/chat_preview/chat_rules/list_filters.hpp"
#include "veska/desktop/chat_preview/invitation_contacts.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/subscription.hpp"

namespace veska::quirn {
class ElementContext;
class Window;
}  // namespace veska::quirn

namespace veska::ui {
class SettingsSlider;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {

namespace communities {
struct MemberRef;
}  // namespace communities

struct MailCountdown;
struct ProfileCard;

/// One room of one community, both indices into the root view's lists.
struct RoomKey {
  std::size_t community = 0;
  std::size_t room = 0;
  friend bool operator==(const RoomKey&, const RoomKey&) = default;
};

/// A community as a whole, or one of its rooms.
struct CommunityTarget {
  struct Guild {
    std::size_t community = 0;
    friend bool operator==(const Guild&, const Guild&) = default;
  };
  struct Room {
    RoomKey key;
    friend bool operator==(const Room&, const Room&) = default;
  };
  std::variant<Guild, Room> value;

  [[nodiscard]] static CommunityTarget guild(std::size_t community) { return {Guild{community}}; }
  [[nodiscard]] static CommunityTarget room(std::size_t community, std::size_t room) {
    return {Room{RoomKey{community, room}}};
  }
  [[nodiscard]] std::size_t community() const {
    return std::holds_alternative<Guild>(value) ? std::get<Guild>(value).community : std::get<Room>(value).key.community;
  }
  /// The room, for a room target.
  [[nodiscard]] std::optional<RoomKey> room_key() const {
    if (const Room* room = std::get_if<Room>(&value)) return room->key;
    return std::nullopt;
  }
  friend bool operator==(const CommunityTarget&, const CommunityTarget&) = default;
};

enum class LifecycleAction : std::uint8_t { Delete, Restore };

/// A member of a server community (by account) or of the local example
/// community (by its member record's account text).
struct MemberKey {
  struct Server {
    protocol::Uuid account{};
    friend bool operator==(const Server&, const Server&) = default;
  };
  struct Local {
    std::string account;
    friend bool operator==(const Local&, const Local&) = default;
  };
  std::variant<Server, Local> value;
  friend bool operator==(const MemberKey&, const MemberKey&) = default;
};

/// The context menus of the panel: over a community, a voice room or a
/// category.
namespace community_menu {
struct Guild {
  std::size_t community = 0;
  friend bool operator==(const Guild&, const Guild&) = default;
};
struct VoiceRoom {
  RoomKey room;
  friend bool operator==(const VoiceRoom&, const VoiceRoom&) = default;
};
struct Category {
  std::size_t community = 0;
  std::size_t category = 0;
  friend bool operator==(const Category&, const Category&) = default;
};
}  // namespace community_menu
using CommunityMenu = std::variant<community_menu::Guild, community_menu::VoiceRoom, community_menu::Category>;

/// What a dialog is; the variant order is fixed (callers and tests number
/// views by it).
namespace community_view {
struct CreateGuild {
  friend bool operator==(const CreateGuild&, const CreateGuild&) = default;
};
struct JoinGuild {
  friend bool operator==(const JoinGuild&, const JoinGuild&) = default;
};
struct CreateContent {
  std::size_t community = 0;
  friend bool operator==(const CreateContent&, const CreateContent&) = default;
};
struct CreateRoom {
  std::size_t community = 0;
  std::optional<std::size_t> category;
  friend bool operator==(const CreateRoom&, const CreateRoom&) = default;
};
struct CreateCategory {
  std::size_t community = 0;
  friend bool operator==(const CreateCategory&, const CreateCategory&) = default;
};
struct RenameCategory {
  std::size_t community = 0;
  std::size_t category = 0;
  friend bool operator==(const RenameCategory&, const RenameCategory&) = default;
};
struct RemoveCategory {
  std::size_t community = 0;
  std::size_t category = 0;
  friend bool operator==(const RemoveCategory&, const RemoveCategory&) = default;
};
struct Invite {
  CommunityTarget target;
  friend bool operator==(const Invite&, const Invite&) = default;
};
struct Leave {
  std::size_t community = 0;
  friend bool operator==(const Leave&, const Leave&) = default;
};
struct Lifecycle {
  std::size_t community = 0;
  LifecycleAction action = LifecycleAction::Delete;
  friend bool operator==(const Lifecycle&, const Lifecycle&) = default;
};
struct Info {
  CommunityTarget target;
  friend bool operator==(const Info&, const Info&) = default;
};
struct Edit {
  CommunityTarget target;
  friend bool operator==(const Edit&, const Edit&) = default;
};
struct Header {
  std::size_t community = 0;
  friend bool operator==(const Header&, const Header&) = default;
};
struct Visibility {
  std::size_t community = 0;
  friend bool operator==(const Visibility&, const Visibility&) = default;
};
struct Invites {
  std::size_t community = 0;
  friend bool operator==(const Invites&, const Invites&) = default;
};
struct Members {
  std::size_t community = 0;
  bool administrators_only = false;
  friend bool operator==(const Members&, const Members&) = default;
};
struct Member {
  std::size_t community = 0;
  MemberKey member;
  friend bool operator==(const Member&, const Member&) = default;
};
struct Blocked {
  std::size_t community = 0;
  friend bool operator==(const Blocked&, const Blocked&) = default;
};
struct Access {
  RoomKey room;
  friend bool operator==(const Access&, const Access&) = default;
};
struct Remove {
  CommunityTarget target;
  friend bool operator==(const Remove&, const Remove&) = default;
};
}  // namespace community_view

using CommunityView =
    std::variant<community_view::CreateGuild, community_view::JoinGuild, community_view::CreateContent,
                 community_view::CreateRoom, community_view::CreateCategory, community_view::RenameCategory,
                 community_view::RemoveCategory, community_view::Invite, community_view::Leave,
                 community_view::Lifecycle, community_view::Info, community_view::Edit, community_view::Header,
                 community_view::Visibility, community_view::Invites, community_view::Members,
                 community_view::Member, community_view::Blocked, community_view::Access, community_view::Remove>;
inline constexpr std::size_t k_community_view_count = std::variant_size_v<CommunityView>;

/// The community a view is about (none for creating or joining one).
[[nodiscard]] std::optional<std::size_t> view_community(const CommunityView& view);
/// The room a view is about: a room target or a room's access page.
[[nodiscard]] std::optional<RoomKey> view_room(const CommunityView& view);
/// The community's information card (not one of its rooms').
[[nodiscard]] bool is_community_info(const CommunityView& view);

/// The room access page's rules: those being edited and the saved
/// baseline, both filled by the first answer after the form opened.
struct PermissionFormRules {
  RoomRules edited{};
  RoomRules baseline{};
  bool received = false;
};

/// The options of an invitation dialog: the link's lifetime, the values
/// saved when the parameters sub-page opened (restored by the back step),
/// and the link issued last.
struct InviteOptions {
  std::optional<std::uint16_t> saved_lifetime_hours;
  std::optional<std::uint8_t> saved_role;
  std::optional<std::string> saved_uses_limit;
  std::optional<std::string> link;
  std::optional<std::chrono::sys_time<std::chrono::milliseconds>> link_expires;
  std::uint16_t lifetime_hours = 720;
};

/// The rule the room access page composes: for which role, and whether it
/// may view and send (both allowed when the page opens).
struct NewRoomRule {
  GuildRole role = GuildRole::Member;
  bool view = true;
  bool send = true;
  friend bool operator==(const NewRoomRule&, const NewRoomRule&) = default;
};

/// Whether the account has an e-mail address, once the method check answered.
enum class EmailPresence : std::uint8_t { NotLoaded, No, Yes };

/// The confirmation state of a deletion or restore dialog: the challenge of
/// the last mailed code and the wait before the next, the way chosen, the
/// dialog's one request on its way, and what the account offers.
struct LifecycleConfirmation {
  std::optional<std::string> challenge;
  /// Shared, so a copied dialog record keeps one ticking wait.
  std::shared_ptr<MailCountdown> resend;
  bool use_email = false;
  bool busy = false;
  EmailPresence has_email = EmailPresence::NotLoaded;
  bool has_password = false;
  bool totp_enabled = false;
};

/// The tag of a dialog's text field; a dialog has at most one field per tag.
enum class CommunityFormField : std::uint8_t { Name, Description, UsesLimit, ConfirmationName, Search, Code, Password };

/// One text field of a dialog: its caption, its input and its tag.
struct CommunityTextField {
  std::string_view label;
  quirn::Entity<ui::TextInput> input;
  CommunityFormField tag = CommunityFormField::Name;
};

/// One open dialog of the panel. Its error and notice lines are the card's
/// (`ProfileCard::error`, `ProfileCard::status`).
struct CommunityForm {
  CommunityView view;
  /// Enter in the dialog's field submits it.
  bool community_form = false;
  /// The invitation dialog's contacts (`Invite` only).
  std::optional<InvitationContacts> invitation{};
  /// The access page's rules (`Access` only) and the rule it composes.
  std::optional<PermissionFormRules> permission_rules{};
  NewRoomRule new_rule{};
  /// The dialog's request is on its way.
  bool busy = false;
  /// The deletion or restore confirmation (`Lifecycle` only).
  std::optional<LifecycleConfirmation> lifecycle{};
  /// The invitation dialog's newest link and its expiry (none: never).
  std::optional<std::string> invitation_link{};
  std::optional<std::chrono::sys_time<std::chrono::milliseconds>> invitation_expires{};
  /// The text fields in creation order.
  std::vector<CommunityTextField> fields{};
  /// Drawn when the dialog opened; requests of the dialog carry it.
  protocol::Uuid operation_id{};
  /// The first stop (also the dialog's identity: its inputs' events act only
  /// while the dialog in front carries it), the container and the last stop.
  std::optional<std::array<quirn::FocusHandle, 3>> focus{};
  quirn::ScrollHandle scroll{};
  /// The room's category (creating a room, a room's settings).
  std::optional<std::size_t> category{};
  /// A room open to every member, or a public community.
  bool open = true;
  bool voice = false;
  /// A voice room's user limit (creating a room, a voice room's settings).
  std::optional<quirn::Entity<ui::SettingsSlider>> user_limit{};
  /// The role an invitation grants (member).
  std::uint8_t invitation_role = 3;
  std::optional<InviteOptions> invite_options{};
  bool sub_popup = false;
  /// The invitation parameters sub-page is open.
  bool sub_page = false;
  /// A member's page shows its confirmation line, for a removal from the
  /// community (`member_removal_is_kick`) or a ban.
  bool secondary_view_open = false;
  bool member_removal_is_kick = false;
  bool skip_open_animation = false;
  /// The listeners of the fields and the slider, dropped with the dialog
  /// (shared, so a copied record does not cut them).
  std::shared_ptr<std::vector<quirn::Subscription>> subscriptions{};

  /// The text of the field tagged `tag` as typed; the dialog must have it.
  [[nodiscard]] const std::string& field_text(const quirn::App& app, CommunityFormField tag) const;
  /// The name field's text without leading and trailing Unicode spaces.
  [[nodiscard]] std::string trimmed_name(const quirn::App& app) const;
  [[nodiscard]] const CommunityTextField* field(CommunityFormField tag) const;
  /// The choices the footer compares with what the dialog edits: whether
  /// voice messages are allowed and the community is public (none: not
  /// chosen), the header styles (loaded, edited) and the photo editor.
  std::optional<bool> voice_messages_choice{};
  std::optional<bool> public_choice{};
  std::optional<client_core::communities::GuildHeader> loaded_header{};
  std::optional<client_core::communities::GuildHeader> edited_header{};
  bool photo_editor_open = false;
  /// The picture chosen in the dialog (none: none chosen, or removed), the
  /// mark that this choice replaces the community's picture, and the
  /// community picture's upload on its way.
  std::optional<quirn::ImageSource> photo{};
  bool photo_changed = false;
  bool photo_uploading = false;

  /// Whether the trimmed name passes the name rule with `least` to `most`
  /// characters (UTF-16 units): the length and the characters allowed.
  [[nodiscard]] bool name_is_valid(const quirn::App& app, std::size_t least, std::size_t most) const;
};

/// The footer of a dialog: its primary button and the buttons' states.
struct CommunityFooter {
  std::string_view id;
  std::string_view label;
  /// The button variant: 0 primary, 3 destructive.
  std::uint8_t variant = 0;
  bool cancel_disabled = false;
  bool primary_disabled = false;
  bool primary_busy = false;
  friend bool operator==(const CommunityFooter&, const CommunityFooter&) = default;
};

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
/// Keeps the root's panel mark in step with the stack.
void sync_community_panel(ChatPreview& view);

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

// --- Invitations ---

/// One lifetime an invitation link may be given: its chip's label and hours.
struct InviteLifetime {
  std::string_view label;
  std::uint16_t hours = 0;
};
inline constexpr std::array<InviteLifetime, 4> k_invite_lifetimes{
    {{"1 час", 1}, {"1 день", 24}, {"7 дней", 168}, {"30 дней", 720}}};

/// Whether an invitation code may be shown and copied. Codes are access
/// tokens from the service: one of more than 64 bytes, ill-formed UTF-8, or
/// holding a control character or a bidirectional formatting character
/// (which could make a link read as another) never reaches the screen.
[[nodiscard]] bool invitation_code_shown(std::string_view code);
/// An instant as the invitation pages write it, "%d.%m.%Y %H:%M" in the
/// clock's zone; empty outside the calendar.
[[nodiscard]] std::string invitation_time_text(std::int64_t unix_ms, const LocalClock& clock);
/// Whether the invitation dialog's link may be used at `now_ms`: present and
/// without an end, or ending strictly later.
[[nodiscard]] bool invitation_link_usable(const InvitationContacts& invitation, std::int64_t now_ms);
/// Stores a newly issued link in the dialog: its text and end (an end
/// outside the calendar makes it unusable), a new identity for its sends,
/// and no contact marked yet.
void store_invitation_link(InvitationContacts& invitation, std::string link, std::optional<std::int64_t> expires_ms,
                           InvitationToken token);

/// A role chip of the invitation dialog or of the room access page: the
/// role, its label, the number its element id carries, and whether it is
/// the chosen one.
struct RoleChip {
  GuildRole role = GuildRole::Member;
  std::string_view label;
  std::uint8_t id_number = 3;
  bool selected = false;
  friend bool operator==(const RoleChip&, const RoleChip&) = default;
};
/// The label of a role code; a code outside 0 to 3 reads as a member.
[[nodiscard]] std::string_view role_label(std::uint8_t role);
/// Walks the role codes the invitation dialog offers (member, moderator,
/// administrator); administrators are offered to the owner only.
struct InviteRoleChipWalk {
  std::span<const std::uint8_t> roles;
  GuildRole own_role = GuildRole::Member;
  std::uint8_t chosen = 3;
  std::size_t position = 0;
};
[[nodiscard]] std::optional<RoleChip> next_invite_role_chip(InviteRoleChipWalk& walk);

/// One contact row of the invitation dialog: the peer, its conversation,
/// its name, whether the peer is already a member, and the button's label
/// and state.
struct InviteContactRow {
  protocol::Uuid peer;
  protocol::DmKey conversation;
  std::string_view name;
  bool member = false;
  std::string_view label;
  bool enabled = false;
};
/// Walks the dialog's candidates in their order; `send_ready` is whether
/// the member set is complete, `link_usable` whether the link may be sent.
struct InviteContactRowWalk {
  std::span<const chat_rules::InviteContact> candidates;
  protocol::Uuid own_account;
  const InvitationContacts* invitation = nullptr;
  const std::set<protocol::Uuid>* members = nullptr;
  bool send_ready = false;
  bool link_usable = false;
  std::size_t position = 0;
};
[[nodiscard]] std::optional<InviteContactRow> next_invite_contact_row(InviteContactRowWalk& walk);

/// The dialog's candidates: the direct chats `next_invite_contact` gives for
/// the search text (its leading "@" dropped, lower-cased), newest activity
/// first, chats of equal activity in list order.
[[nodiscard]] std::vector<chat_rules::InviteContact> invite_candidates(const ChatPreview& view,
                                                                      std::string_view search);

/// One entry of the invitation list: its title, its usage and expiry line,
/// the link to copy (none: no copy button) and whether it may be revoked.
struct InvitationListRow {
  protocol::Uuid id;
  std::string title;
  std::string details;
  std::optional<std::string> link;
  bool revocable = false;
};
/// Walks a community's invitations still valid at `now_ms` (an end in the
/// future, or none); `link_of` turns a code into its link.
struct InvitationListWalk {
  std::span<const InvitationEntry> invitations;
  std::int64_t now_ms = 0;
  bool owner = false;
  const LocalClock* clock = nullptr;
  std::function<std::string(std::string_view)> link_of;
  std::size_t position = 0;
};
[[nodiscard]] std::optional<InvitationListRow> next_invitation_list_row(InvitationListWalk& walk);

/// The invitation dialog's page: the link with its copy, QR and settings
/// controls over the contacts, or the settings of the next link.
[[nodiscard]] quirn::AnyElement invite_dialog(ChatPreview& view, const CommunityForm& form, quirn::ElementContext& ecx,
                                            ViewContext& cx);
/// The invitation list page: the button creating one, then its entries.
[[nodiscard]] quirn::AnyElement render_invitation_list(ChatPreview& view, const community_view::Invites& page,
                                                     quirn::ElementContext& ecx, ViewContext& cx);
/// The lifetime of the next link of the dialog in front.
void set_invite_lifetime(ChatPreview& view, std::uint16_t hours, ViewContext& cx);
/// The role choice of the dialog in front: the role an invitation grants,
/// or the role the access page's new rule is for.
void set_invite_role(ChatPreview& view, GuildRole role, ViewContext& cx);
/// Copies the dialog's link while it is usable, with the notice "Ссылка
/// скопирована"; nothing for an expired link or none.
void copy_invite_link(ChatPreview& view, ViewContext& cx);
/// Opens the link settings, keeping the current ones for the back step.
void open_invite_settings(ChatPreview& view, ViewContext& cx);
/// The QR dialog of the usable link of the dialog in front.
void show_invite_qr(ChatPreview& view, std::size_t community, quirn::Window& window, ViewContext& cx);
/// An invitation list entry's copy: the link on the clipboard and, with a
/// dialog open, the notice "Ссылка скопирована в буфер обмена".
void copy_invitation_link(ChatPreview& view, std::string link, ViewContext& cx);
/// A voice room row's invitation shortcut: the room's invitation where
/// people may be invited into it (`can_invite_to_room`), else the
/// community's; either replaces the open dialogs.
void invite_to_room(ChatPreview& view, std::size_t community, std::size_t room, ViewContext& cx);
/// Revokes an invitation of a server community whose owner the user is;
/// nothing for the local example or another role.
void revoke_invitation(ChatPreview& view, std::size_t community, protocol::Uuid invitation, ViewContext& cx);

// --- The room access page ---

/// One role's rule on the room access page: whether the user may change it
/// (an owner every role's but the owner's, an administrator the
/// moderator's and the member's) and the rule.
struct PermissionRuleRow {
  GuildRole role = GuildRole::Member;
  std::string_view label;
  bool editable = false;
  client_core::communities::PermissionRule rule{};
  friend bool operator==(const PermissionRuleRow&, const PermissionRuleRow&) = default;
};
/// Walks the roles owner to member of a room's rules; roles without a rule
/// are passed over.
struct PermissionRuleWalk {
  const RoomRules* rules = nullptr;
  GuildRole own_role = GuildRole::Member;
  std::size_t position = 0;
};
[[nodiscard]] std::optional<PermissionRuleRow> next_permission_rule_row(PermissionRuleWalk& walk);
/// The roles a new rule may be added for: those below the own role without
/// a rule yet, in role order.
[[nodiscard]] std::vector<std::uint8_t> rule_candidate_roles(GuildRole own_role, const RoomRules& rules);
/// Walks the candidate roles' chips; `chosen` is the role shown chosen.
struct RuleRoleChipWalk {
  std::span<const std::uint8_t> roles;
  std::uint8_t chosen = 3;
  std::size_t position = 0;
};
[[nodiscard]] std::optional<RoleChip> next_rule_role_chip(RuleRoleChipWalk& walk);
/// The rules the access page shows: its staged copy (none until loaded)
/// where rules are saved as one batch or in the local example, else the
/// room's own.
[[nodiscard]] const RoomRules* shown_room_rules(const ChatPreview& view, const CommunityForm& form, RoomKey room);
/// The access page: the rules by role, then the rule to add.
[[nodiscard]] quirn::AnyElement render_room_access_body(ChatPreview& view, const CommunityForm& form, RoomKey room,
                                                      quirn::ElementContext& ecx, ViewContext& cx);
/// Flips the view (`view_part`) or the send part of the new rule.
void toggle_new_rule(ChatPreview& view, bool view_part, ViewContext& cx);

// --- Deleting and restoring a community ---

/// The error line of a failed lifecycle request.
[[nodiscard]] std::string_view lifecycle_error_text(const client_core::ClientError& error);
/// Asks which proofs the account offers (the front lifecycle dialog, one
/// request at a time).
void load_lifecycle_methods(ChatPreview& view, ViewContext& cx);
void apply_lifecycle_methods(ChatPreview& view,
                             std::expected<client_core::account::AccountProfile, client_core::ClientError> result,
                             std::uint64_t epoch, protocol::Uuid operation, ViewContext& cx);
/// Mails a code for the front dialog's step, once its wait is over.
void send_lifecycle_email_code(ChatPreview& view, ViewContext& cx);
void apply_lifecycle_email_code(ChatPreview& view,
                                std::expected<client_core::session::Challenge, client_core::ClientError> result,
                                std::uint64_t epoch, protocol::Uuid operation, ViewContext& cx);
/// Between the authenticator and the mailed code: the typed code goes, a
/// mailed challenge stays.
void switch_lifecycle_method(ChatPreview& view, ViewContext& cx);
/// The proof the front dialog would send now; none while it is incomplete.
[[nodiscard]] std::optional<client_core::communities::LifecycleProof> lifecycle_proof(const CommunityForm& form,
                                                                                     const quirn::App& app);
/// Sends the step with its proof.
void confirm_community_lifecycle(ChatPreview& view, ViewContext& cx);
/// A step's answer: the dialog's error line, or the community's new state
/// (a late answer too, unless a newer revision is already there).
void apply_lifecycle_result(ChatPreview& view,
                            std::expected<client_core::communities::GuildLifecycleState, client_core::ClientError> result,
                            std::uint64_t epoch, protocol::Uuid operation, std::size_t community, protocol::Uuid id,
                            ViewContext& cx);
/// Whether the primary button may send.
[[nodiscard]] bool lifecycle_ready(const CommunityForm& form, const quirn::App& app);

// --- The community's picture ---

/// What the picture square of the create and edit dialogs shows: the
/// picture, whether there is one (also when not loaded yet) and its label.
struct CommunityPhotoState {
  std::optional<quirn::ImageSource> shown;
  bool has_photo = false;
  std::string_view label = "Добавить фото сервера";
};
[[nodiscard]] CommunityPhotoState community_photo_state(const ChatPreview& view, const CommunityForm& form,
                                                        std::optional<std::size_t> community);
/// Whether the picture may be picked or removed now: nothing is being
/// picked, cropped or uploaded and the dialog is not busy.
[[nodiscard]] bool community_photo_controls_active(const CommunityForm& form);
/// Picks a picture for the dialog in front: the first regular file of
/// `dropped`, or through the file dialog when nothing was dropped; the
/// prepared picture opens the crop dialog.
void pick_community_photo(ChatPreview& view, std::vector<std::filesystem::path> dropped, quirn::Window& window,
                          ViewContext& cx);
/// The cropped picture (none: removed) for the dialog in front: kept for a
/// new community, set at once in the local example, else uploaded.
void upload_community_photo(ChatPreview& view, std::optional<quirn::ImageSource> picture, ViewContext& cx);
/// What an upload captured when it started.
struct CommunityPhotoUpload {
  std::uint64_t epoch = 0;
  protocol::Uuid operation{};
  std::size_t community = 0;
  protocol::Uuid id{};
  client_core::session::AccountKey server;
};
void apply_community_photo_result(ChatPreview& view, std::expected<void, client_core::ClientError> result,
                                  const CommunityPhotoUpload& upload, std::optional<quirn::ImageSource> picture,
                                  ViewContext& cx);
/// Sends the card crop dialog's pictures to `upload_community_photo`.
void install_community_photo(ChatPreview& view);

// --- Information cards ---

/// The deleted community's countdown for a deadline and a present time
/// (milliseconds since the epoch): "Срок восстановления истёк" under a
/// second left or for a deadline past the calendar's end, else days, hours
/// and minutes, or minutes and seconds; no overflow at the extremes.
[[nodiscard]] std::string deletion_countdown_text(std::int64_t deadline_ms, std::int64_t now_ms);
/// "Восстановить" acts only while the deadline is still ahead.
[[nodiscard]] bool restore_possible(std::int64_t deadline_ms, std::int64_t now_ms);

/// What a tile of the community profile does: opens a dialog, switches the
/// community's notifications, or opens the more menu under itself.
struct ProfileTileMute {
  friend bool operator==(const ProfileTileMute&, const ProfileTileMute&) = default;
};
struct ProfileTileMore {
  friend bool operator==(const ProfileTileMore&, const ProfileTileMore&) = default;
};
using ProfileTileAction = std::variant<CommunityView, ProfileTileMute, ProfileTileMore>;
/// One tile: its label (also its element id), its icon, its action, and
/// whether it is dimmed and ignores clicks.
struct ProfileTile {
  std::string_view label;
  std::string_view icon;
  ProfileTileAction action;
  bool disabled = false;
  friend bool operator==(const ProfileTile&, const ProfileTile&) = default;
};
/// The tiles the community's profile shows, in order: notifications (a
/// server that offers the switch), create (a manager of a shown community),
/// settings, more; none while the community awaits deletion.
[[nodiscard]] std::vector<ProfileTile> community_profile_tiles(const ChatPreview& view, std::size_t community);
/// A tile's click: its dialog on top; the notifications switch through the
/// community's one mute request at a time; the more menu at `anchor`.
void run_profile_tile_action(ChatPreview& view, std::size_t community, const ProfileTileAction& action,
                             std::optional<quirn::Point> anchor, ViewContext& cx);
/// The room's own notifications switch, kept on this client only.
void toggle_room_notifications(ChatPreview& view, std::size_t community, std::size_t room, ViewContext& cx);
/// The QR dialog of a community: its newest usable invitation link for
/// those who may see the invitations, else its name.
void show_community_qr(ChatPreview& view, std::size_t community, quirn::Window& window, ViewContext& cx);
/// The card over a community's information: corner buttons, picture, name,
/// summary line and tiles.
[[nodiscard]] quirn::AnyElement render_community_profile_header(ChatPreview& view, std::size_t community,
                                                              quirn::ElementContext& ecx, ViewContext& cx);
/// The people of a community whose name (the own display name for the
/// member marked as the user) or user name (without its leading "@") holds
/// `query`, which the caller gives lower-cased, in stored order and at most
/// `limit` of them: an avatar, name and role row each, or "Участники не
/// найдены".
[[nodiscard]] quirn::AnyElement community_member_list(const ChatPreview& view, std::size_t community,
                                                    std::string_view query, std::size_t limit);
/// The page of an `Info` dialog: a room's card, a community's information,
/// or a community awaiting deletion with its countdown.
[[nodiscard]] quirn::AnyElement render_info_panel(ChatPreview& view, const CommunityForm& form,
                                                quirn::ElementContext& ecx, ViewContext& cx);

/// The owner's category menu at the pointer (always reopened there).
void open_category_menu(ChatPreview& view, std::size_t community, std::size_t category, quirn::Point pointer,
                        quirn::Size viewport, ViewContext& cx);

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
void leave_inaccessible_voice_room(ChatPreview& view);

}  // namespace veska::desktop::chat_preview
