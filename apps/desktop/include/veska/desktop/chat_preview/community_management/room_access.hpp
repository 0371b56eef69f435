#pragma once

/// The community management panel's room access page: its rules' rows and
/// chips and the operations that change them.

#include "veska/desktop/chat_preview/records/community_form.hpp"
#include "veska/desktop/chat_preview/community_management/invitations.hpp"

namespace veska::quirn {
class ElementContext;
class Window;
}  // namespace veska::quirn

namespace veska::ui {
class SettingsSlider;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {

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


}  // namespace veska::desktop::chat_preview
