#pragma once

/// The community management panel's invitation pages: the link's lifetimes
/// and roles, the contacts to send it to, the issued invitations' list and
/// the operations behind them.

#include "veska/desktop/chat_preview/chat_rules/list_filters.hpp"
#include "veska/desktop/chat_preview/records/community_form.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"

namespace veska::quirn {
class ElementContext;
class Window;
}  // namespace veska::quirn

namespace veska::ui {
class SettingsSlider;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {

// --- Invitations ---

/// One lifetime an invitation link may be given: its chip's label and hours.
struct InviteLifetime {
  std::string_view label;
  std::uint16_t hours = 0;
};
inline constexpr std::array<InviteLifetime, 4> k_invite_lifetimes{
    {{"1 час", 1}, {"1 день", 24}, {"7 дней", 168}, {"30 дней", 720}}};

/// An instant as the invitation pages write it, "%d.%m.%Y %H:%M" in the
/// clock's zone; empty outside the calendar.
[[nodiscard]] std::string invitation_time_text(std::int64_t unix_ms, const LocalClock& clock);
/// Whether the invitation dialog's link may be used at `now_ms`: present and
/// without an end, or ending strictly later.
[[nodiscard]] bool invitation_link_usable(const InvitationContacts& invitation, std::int64_t now_ms);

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


}  // namespace veska::desktop::chat_preview
