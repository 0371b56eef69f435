// The room access page: a room's rules by role, each switched or removed by
// those above the role, and the rule to add for a role below the user's own.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cards.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace cv = community_view;
namespace cc = client_core::communities;
using quirn::AnyElement;
using quirn::div;
using quirn::text;

// The zero minimum width lets a long role name shrink inside a flex row instead of pushing its
// neighbours out.
AnyElement access_label_text(std::string label) {
  return AnyElement(div().min_w(0).child(text(std::move(label)).font_weight(quirn::FontWeight::Medium)));
}

/// A chip of the page, announced as a button that may be selected.
quirn::Div page_chip(quirn::ElementId id, std::string label, bool selected) {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  // The label is copied here because the chip takes it by move two lines below; swapping the two
  // would announce an empty or unspecified name.
  node.name = label;
  node.states.selected = selected;
  auto chip = community_choice_chip(std::move(label), selected);
  // Sized by its label in a wrapping row, not shared out like the kind chooser's.
  chip.flex_none().flex_basis(quirn::Length::automatic()).id(std::move(id)).accessibility(std::move(node)).focusable();
  return chip;
}

// Hands one change of a role's rule to the view. The switches and the add button pass a full rule,
// the remove button passes nullopt. The callback captures this call's parameters by reference, so
// it must run before store returns; copy them if it is ever kept for later.
void store(const RootViewHandle& handle, quirn::App* app, RoomKey room, GuildRole role,
           std::optional<cc::PermissionRule> rule) {
  forward_to_view(handle, app, [&](ChatPreview& v, ViewContext& vcx) {
    set_room_rule(v, room.community, room.room, role, rule, vcx);
  });
}

// Draws one role's rule in one of two shapes: plain text with both permissions spelled out when
// the row is not editable, otherwise two switches and a remove button. The ids view, send and
// clear repeat in each editable row, so the row's own id carries the role's number to tell the
// rows apart.
AnyElement rule_row(const PermissionRuleRow& row, RoomKey room, const RootViewHandle& handle, quirn::ElementContext& ecx) {
  const auto number = static_cast<std::int64_t>(row.role);
  if (!row.editable) {
    return AnyElement(div()
                          .id(quirn::ElementId("guild-rule", number))
                          .flex()
                          .flex_col()
                          .gap(2)
                          .child(access_label_text(std::string(row.label)))
                          .child(community_hint(std::string("Просмотр ") + (row.rule.view ? "разрешён" : "запрещён") +
                                                " · Отправка " + (row.rule.send ? "разрешена" : "запрещена"))));
  }
  auto switches = div().flex().flex_row().flex_wrap().gap(4);
  // The handlers capture these copies, since a click comes after the caller's row object is gone.
  const cc::PermissionRule rule = row.rule;
  const GuildRole role = row.role;
  switches.child(page_chip("view", "Просмотр", rule.view)
                     .on_click([handle, room, role, rule](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                       // A click sends the whole rule with one part flipped and the other kept as
                       // drawn. A rule with view on and send off becomes both off here, and both
                       // on through the send switch below.
                       store(handle, becx.app(), room, role, cc::PermissionRule{!rule.view, rule.send});
                     }));
  switches.child(page_chip("send", "Отправка", rule.send)
                     .on_click([handle, room, role, rule](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                       store(handle, becx.app(), room, role, cc::PermissionRule{rule.view, !rule.send});
                     }));
  ui::Button clear;
  clear.id = "clear";
  clear.label = "Удалить";
  clear.variant = ui::ButtonVariant::Ghost;
  clear.size = ui::ButtonSize::Compact;
  clear.on_click = [handle, room, role](const quirn::ClickEvent&, quirn::ElementContext& becx) {
    store(handle, becx.app(), room, role, std::nullopt);
  };
  switches.child(std::move(clear).render(ecx));
  return AnyElement(div()
                        .id(quirn::ElementId("guild-rule", number))
                        .flex()
                        .flex_col()
                        .gap(4)
                        .child(access_label_text(std::string(row.label)))
                        .child(std::move(switches)));
}

}  // namespace

// Steps through the rule table one call at a time, keeping its place in the walk. An index in the
// table is a role's number, and an empty slot means the role has no rule and gets no row. With
// slots 1 and 3 of four filled, the first call returns role 1, the second role 3 and the third
// nullopt. A null table ends the walk at once.
std::optional<PermissionRuleRow> next_permission_rule_row(PermissionRuleWalk& walk) {
  while (walk.rules != nullptr && walk.position < walk.rules->size()) {
    // The position moves on before the slot is tested, so that a skipped slot is not read again
    // and the loop ends.
    const std::size_t at = walk.position++;
    const std::optional<cc::PermissionRule>& rule = (*walk.rules)[at];
    if (!rule) continue;
    const auto role = static_cast<GuildRole>(at);
    // An owner may edit the rules of all roles but the owner's, an administrator only those of
    // moderators and members. Users of other roles see their rows as text.
    const bool editable = (walk.own_role == GuildRole::Owner && role != GuildRole::Owner) ||
                          (walk.own_role == GuildRole::Admin && (role == GuildRole::Moderator || role == GuildRole::Member));
    return PermissionRuleRow{role, role_label(static_cast<std::uint8_t>(at)), editable, *rule};
  }
  return std::nullopt;
}

// Lists the roles that can still be given a rule: those numbered below the user's own whose slot
// is empty. For an own role numbered 1 and a table of four with slot 2 filled, the result is {3}.
// An empty result makes the page leave out its whole add section.
std::vector<std::uint8_t> rule_candidate_roles(GuildRole own_role, const RoomRules& rules) {
  std::vector<std::uint8_t> out;
  // Owners and administrators only; roles are numbered from the top.
  if (own_role != GuildRole::Owner && own_role != GuildRole::Admin) return out;
  for (std::size_t role = static_cast<std::size_t>(own_role) + 1; role < rules.size(); ++role) {
    if (!rules[role]) out.push_back(static_cast<std::uint8_t>(role));
  }
  return out;
}

// Turns the candidates into chips, one per call, until nullopt. Numbers above 2 are folded into 3
// for the role and its number, while the label and the selection test use the number as listed.
std::optional<RoleChip> next_rule_role_chip(RuleRoleChipWalk& walk) {
  if (walk.position >= walk.roles.size()) return std::nullopt;
  const std::uint8_t role = walk.roles[walk.position++];
  const std::uint8_t number = role <= 2 ? role : 3;
  return RoleChip{static_cast<GuildRole>(number), role_label(role), number, role == walk.chosen};
}

// Chooses which rules the page shows. Offline, or when the server takes room permissions as a
// batch, they are the form's edited copy, which is null until received. Online without the batch
// they are the room's own rules, which have no loading state. The pointer refers into the view or
// the form, so use it within the same render.
const RoomRules* shown_room_rules(const ChatPreview& view, const CommunityForm& form, RoomKey room) {
  const bool batch = view.online && view.online->community_sync->community_features.room_permission_batch;
  if (!view.online || batch) {
    return form.permission_rules && form.permission_rules->received ? &form.permission_rules->edited : nullptr;
  }
  return &view.communities.at(room.community).rooms.at(room.room).room_rules;
}

AnyElement render_room_access_body(ChatPreview& view, const CommunityForm& form, RoomKey room,
                                   quirn::ElementContext& ecx, ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  const RoomRules* rules = shown_room_rules(view, form, room);
  // Above the footer the page is sized by its content: it spans the card.
  auto column = div().w_full().flex().flex_col().gap(8);
  // Null rules mean they are still awaited. The retry button joins the hint only when the top card
  // holds an error. This branch returns, so the code below may dereference the rules.
  if (rules == nullptr) {
    column.child(community_hint("Загружаем правила канала…"));
    const ProfileCard* card = view.profile_stack.top();
    if (card != nullptr && card->error) {
      ui::Button retry;
      retry.id = "retry-channel-permissions";
      retry.label = "Повторить";
      retry.variant = ui::ButtonVariant::Secondary;
      retry.on_click = [handle, room](const quirn::ClickEvent&, quirn::ElementContext& becx) {
        forward_to_view(handle, becx.app(), [room](ChatPreview& v, ViewContext& vcx) {
          communities::reload_room_permissions(v, room.community, room.room, vcx);
        });
      };
      column.child(std::move(retry).render(ecx));
    }
    return AnyElement(std::move(column));
  }
  const GuildRole own = effective_own_role(view.communities.at(room.community));
  column.child(access_label_text("Права по ролям"));
  PermissionRuleWalk rows{rules, own};
  bool any = false;
  while (const std::optional<PermissionRuleRow> row = next_permission_rule_row(rows)) {
    any = true;
    column.child(rule_row(*row, room, handle, ecx));
  }
  if (!any) column.child(community_hint("Особые правила не заданы"));
  const std::vector<std::uint8_t> candidates = rule_candidate_roles(own, *rules);
  // The early return also guards the call to front() below, which needs a non-empty list.
  if (candidates.empty()) return AnyElement(std::move(column));
  // A draft role that got its rule meanwhile gives way to the first one left.
  const auto draft = static_cast<std::uint8_t>(form.new_rule.role);
  // With candidates {2, 3} a draft of 3 stays 3; with {3} a draft of 2 becomes 3. The choice is
  // not written back to the form, so the chips and the add button must both use it and not the
  // draft.
  const std::uint8_t chosen = std::ranges::find(candidates, draft) != candidates.end() ? draft : candidates.front();
  auto chips = div().flex().flex_row().flex_wrap().gap(4);
  RuleRoleChipWalk walk{candidates, chosen};
  while (const std::optional<RoleChip> chip = next_rule_role_chip(walk)) {
    chips.child(page_chip(std::string(chip->label), std::string(chip->label), chip->selected)
                    .on_click([handle, role = chip->role](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                      forward_to_view(handle, becx.app(),
                                      [role](ChatPreview& v, ViewContext& vcx) { set_invite_role(v, role, vcx); });
                    }));
  }
  auto toggles = div().flex().flex_row().gap(4);
  // One body builds both draft switches; the flag picks the field shown, the id and the label, and
  // tells the handler which part to flip.
  for (const bool view_part : {true, false}) {
    const bool on = view_part ? form.new_rule.view : form.new_rule.send;
    toggles.child(page_chip(view_part ? "draft-view" : "draft-send", view_part ? "Просмотр" : "Отправка", on)
                      .on_click([handle, view_part](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                        forward_to_view(handle, becx.app(), [view_part](ChatPreview& v, ViewContext& vcx) {
                          toggle_new_rule(v, view_part, vcx);
                        });
                      }));
  }
  ui::Button add;
  add.id = "store-rule";
  add.label = "Добавить";
  // The handler holds the role and the draft as they were at this render, so a change to the draft
  // reaches the button only through a redraw.
  add.on_click = [handle, room, role = static_cast<GuildRole>(chosen), rule = cc::PermissionRule{form.new_rule.view,
                                                                                                   form.new_rule.send}](
                     const quirn::ClickEvent&, quirn::ElementContext& becx) { store(handle, becx.app(), room, role, rule); };
  column.child(access_label_text("Добавить правило"))
      .child(std::move(chips))
      .child(std::move(toggles))
      .child(std::move(add).render(ecx));
  return AnyElement(std::move(column));
}

// Flips one part of the rule being drafted; nothing is stored for the room until the add button is
// clicked. The form is looked up at the time of the click, and the click is dropped if no form is
// on top or the top one has left the access page.
void toggle_new_rule(ChatPreview& view, bool view_part, ViewContext& cx) {
  CommunityForm* form = view.profile_stack.top_form();
  if (form == nullptr || !std::holds_alternative<cv::Access>(form->view)) return;
  bool& part = view_part ? form->new_rule.view : form->new_rule.send;
  part = !part;
  // Without this the switches would keep their old look and the add button would store the draft
  // from before the flip.
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
