// The pages about a community's people: the member list that filters as the
// user types and draws only the rows in view, a member's page with its role
// chips and the removal or ban behind one confirmation line, and the
// blacklist whose rows lift a ban.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cards.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/calls/voice_people.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/row_builders.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/rows_in_view.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace cv = community_view;
using quirn::AnyElement;
using quirn::div;
using quirn::text;

constexpr quirn::Hsla k_chevron_tint = quirn::hsla(0.6296F, 0.0404F, 0.5627F, 1);
/// Every member row has this height, so a long list knows where each row
/// lies without laying them out.
constexpr float k_member_row_height = 40;
// The list's own flex gap must stay this value too: members_page counts 40 + 8 = 48 for each row
// when it picks the rows to draw and sizes the spacers.
constexpr float k_member_row_gap = 8;
/// About where the list starts below the dialog's scrolled top (its title
/// and the search field); the rows drawn beyond each edge cover the error.
constexpr float k_member_list_top = 110;

// The default branch serves plain members and would also take a role added later without a label.
// The labels double as element ids of the role chips, so no two roles offered there may share one.
std::string_view role_name(GuildRole role) {
  switch (role) {
    case GuildRole::Owner: return "Владелец";
    case GuildRole::Admin: return "Администратор";
    case GuildRole::Moderator: return "Модератор";
    default: return "Участник";
  }
}

// A member with an account is known by its id, a local one by its `account` text. Click handlers
// keep this key rather than a pointer or a list position, so a list that changes between drawing
// and clicking can't lead to a different row's member.
MemberKey key_of(const MemberEntry& member) {
  if (member.account_id) return MemberKey{MemberKey::Server{*member.account_id}};
  return MemberKey{MemberKey::Local{member.account}};
}

// Names a member for the role and removal calls, where key_of serves to find one again in the
// list. Without an account id the display name is all the reference has to tell who is meant.
communities::MemberRef ref_of(const MemberEntry& member) { return {member.account_id, member.display_name}; }

// Scans from the front and returns the first match, or null when the member is gone, which callers
// must handle. The pointer leads into entry.members, so use it only until that list changes.
const MemberEntry* find_member(const CommunityEntry& entry, const MemberKey& key) {
  for (const MemberEntry& member : entry.members) {
    if (key_of(member) == key) return &member;
  }
  return nullptr;
}

AnyElement section_label(std::string label) {
  return AnyElement(div().min_w(0).child(text(std::move(label)).font_weight(quirn::FontWeight::Medium)));
}

/// A row with a label, a muted second line and a chevron, announced as a
/// button.
quirn::Div chevron_row(std::string id, std::string label, std::string second) {
  // The column takes its texts before the accessibility node is filled, because `label` and
  // `second` are moved into that node below. An empty second line is left out of both, so the row
  // then shows and announces the label alone.
  auto column = div().flex().flex_col().gap(2).flex_1().min_w(0).child(text(label));
  if (!second.empty()) column.child(community_hint(second));
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = std::move(label);
  if (!second.empty()) node.description = std::move(second);
  return std::move(div()
                       .id(quirn::ElementId(std::move(id)))
                       .accessibility(std::move(node))
                       .focusable()
                       .cursor_pointer()
                       .p(8)
                       .min_h(36)
                       .rounded(8)
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(6)
                       .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                       .focus([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.10F)); })
                       .child(std::move(column))
                       .child(quirn::svg().path("icons/chevron-right.svg").size(14).text_color(k_chevron_tint)));
}

// Carries the member's key into the page instead of the member itself; member_page looks the key
// up again at each drawing.
void open_member_page(const RootViewHandle& handle, quirn::App* app, std::size_t community, MemberKey key) {
  forward_to_view(handle, app, [&](ChatPreview& view, ViewContext& vcx) {
    open_community_form(view, cv::Member{community, std::move(key)}, false, vcx);
  });
}

/// One member of the list: who it is, and the way to its page when the user
/// may manage it (an owner, for anybody but themselves and other owners).
AnyElement member_manage_row(const ChatPreview& view, const CommunityEntry& entry, std::size_t community,
                             const MemberEntry& member, std::string_view own_name, const RootViewHandle& handle,
                             quirn::ElementContext& ecx, ViewContext& cx) {
  const std::string label = member.is_self ? std::string(own_name) : member.display_name;
  const bool manageable =
      effective_own_role(entry) == GuildRole::Owner && !member.is_self && member.role != GuildRole::Owner;
  // Without an account there is no avatar and no person menu to offer, so the row is a plain label
  // or, when manageable, one button as a whole. A member with an account gets a separate button
  // instead, because its row already answers to other actions.
  if (!member.account_id) {
    if (!manageable) return section_label(label);
    auto row = chevron_row("member-" + label, label, std::string(role_name(member.role)));
    row.on_click([handle, community, key = key_of(member)](const quirn::ClickEvent&, quirn::ElementContext& becx) {
      open_member_page(handle, becx.app(), community, key);
    });
    return AnyElement(std::move(row));
  }
  // Element ids are built from the account id since two members may show the same display name.
  const std::string account = member.account_id->to_string();
  auto person = div()
                    .id(quirn::ElementId("manage-member-" + account))
                    .accessibility(quirn::AccessibilityRole::Group, label)
                    .flex_1()
                    .min_w(0)
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(8)
                    .p(6)
                    .rounded(8)
                    .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.042F)); })
                    .child(avatar_element(view, *member.account_id, 28))
                    .child(div()
                               .flex()
                               .flex_col()
                               .min_w(0)
                               .child(section_label(label))
                               .child(community_hint(std::string(role_name(member.role)))));
  // Only the `person` part gets the menu and the chat opener. The manage button is added beside
  // it, outside that element, so each keeps its own click.
  auto row = div().flex().flex_row().items_center().gap(6).child(
      with_member_person_actions(view, std::move(person), member, community, cx));
  if (manageable) {
    ui::IconButton manage;
    manage.id = "manage-member-role-" + account;
    manage.label = "Управление участником";
    manage.icon = ui::IconName::EllipsisVertical;
    manage.on_click = [handle, community, key = key_of(member)](const quirn::ClickEvent&, quirn::ElementContext& becx) {
      open_member_page(handle, becx.app(), community, key);
    };
    row.child(std::move(manage).render(ecx));
  }
  return AnyElement(std::move(row));
}

// Runs in three steps at each drawing: fold the query, collect every match, then build elements
// only for the rows near the visible part. The matches are collected in full first because their
// number decides the list's height. The community index must be valid; `at` throws otherwise.
AnyElement members_page(ChatPreview& view, const CommunityForm& form, const cv::Members& page,
                        quirn::ElementContext& ecx, ViewContext& cx) {
  const CommunityEntry& entry = view.communities.at(page.community);
  const RootViewHandle handle = cx.weak_entity();
  // Only the query is folded here: the names were folded when the list came.
  const std::string query = protocol::to_lower_full(form.field_text(cx.app(), CommunityFormField::Search));
  // The own row is drawn under this name and not under the entry's display_name, so the match walk
  // is given the same name.
  const std::string own_name = chat_rules::own_display_name(view);
  chat_rules::MemberMatchWalk walk{entry.members, query, own_name, page.administrators_only};
  // Holds pointers to members for this one drawing. Handlers that outlive it must take a key, as
  // member_manage_row does.
  std::vector<const MemberEntry*> found;
  while (const MemberEntry* member = chat_rules::next_member_match(walk)) found.push_back(member);

  // The search field goes in before the check for an empty result, so a query that matches nobody
  // can still be corrected.
  auto column = div().flex().flex_col().gap(8).child(community_labelled_field(form, CommunityFormField::Search));
  if (found.empty()) return AnyElement(std::move(column.child(community_hint("Участники не найдены"))));
  const float pitch = k_member_row_height + k_member_row_gap;
  std::pair<std::size_t, std::size_t> drawn{0, found.size()};
  // A list of up to k_whole_list_rows rows is drawn whole, and the range stays 0 to found.size().
  // Only a longer one needs the scroll position and the window height, which counts as 0 when
  // there is no window.
  if (found.size() > k_whole_list_rows) {
    const float view_height = ecx.window() != nullptr ? ecx.window()->viewport_size().height : 0.0F;
    // The scroll offset goes negative as the content moves up, hence the minus sign. With an
    // offset of -590 the list's top lies 590 - 110 = 480 above the edge, which is ten rows of 48.
    // Unscrolled, the value is -110: the list starts below the edge.
    drawn = rows_in_view(found.size(), pitch, -form.scroll.offset().y - k_member_list_top, view_height);
  }
  // The flex gap also separates a spacer from the row next to it, so each spacer is one gap
  // shorter than the rows it replaces. Ten skipped rows give 10 * 48 - 8 = 472; with the gap of 8,
  // the next row starts at 480, exactly where it would lie in the full list.
  auto list = div().id("manage-member-list").flex().flex_col().gap(k_member_row_gap);
  // Spacers stand for the rows not drawn, so the list keeps its height.
  if (drawn.first > 0) list.child(div().h(static_cast<float>(drawn.first) * pitch - k_member_row_gap));
  // `drawn` is a half-open range: `second` is the first row not drawn.
  for (std::size_t at = drawn.first; at < drawn.second; ++at) {
    // The wrapper fixes the height whatever the row holds, one line or two. A row that grew with
    // its content would break the pitch arithmetic and shift everything below it.
    list.child(div()
                   .h(k_member_row_height)
                   .flex()
                   .flex_col()
                   .justify_center()
                   .child(member_manage_row(view, entry, page.community, *found[at], own_name, handle, ecx, cx)));
  }
  // With 100 matches and rows drawn up to 30, this spacer is 70 * 48 - 8 = 3352 high. When nothing
  // is left below, it must be omitted: the formula would give -8, and an extra child would add
  // another gap.
  if (drawn.second < found.size()) {
    list.child(div().h(static_cast<float>(found.size() - drawn.second) * pitch - k_member_row_gap));
  }
  return AnyElement(std::move(column.child(std::move(list))));
}

ui::Button page_button(std::string id, std::string label, ui::ButtonVariant variant, ui::ClickHandler click) {
  ui::Button button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.variant = variant;
  button.on_click = std::move(click);
  return button;
}

/// Flips the confirmation of the member page in front.
void set_removal_line(const RootViewHandle& handle, quirn::App* app, std::optional<bool> kick) {
  // `kick` has three states: true asks to remove, false asks to ban, and no value takes the
  // question back.
  forward_to_view(handle, app, [kick](ChatPreview& view, ViewContext& vcx) {
    CommunityForm* front = view.profile_stack.top_form();
    // The front dialog is looked up at the click and may no longer be a member page, or there may
    // be none. The click then changes nothing.
    if (front == nullptr || !std::holds_alternative<cv::Member>(front->view)) return;
    front->secondary_view_open = kick.has_value();
    // Cancelling leaves the last choice in place; member_page reads it only while the line is
    // open.
    if (kick) front->member_removal_is_kick = *kick;
    vcx.notify();
  });
}

// Draws from the current member list each time, so a changed role shows on the chips and a
// departed member turns the page into a hint. A role chip acts at once. Removing and banning take
// two presses: the first opens the question through set_removal_line, the second goes to
// confirm_member_removal.
AnyElement member_page(ChatPreview& view, const CommunityForm& form, const cv::Member& page,
                       quirn::ElementContext& ecx, ViewContext& cx) {
  const CommunityEntry& entry = view.communities.at(page.community);
  const MemberEntry* member = find_member(entry, page.member);
  if (member == nullptr) return AnyElement(div().flex().flex_col().gap(8).child(community_hint("Участник вышел")));
  const RootViewHandle handle = cx.weak_entity();
  const std::size_t community = page.community;
  auto chips = div().flex().flex_row().gap(6);
  // Owner is not offered, so this page can't hand over ownership; for a member who is an owner, no
  // chip would be selected.
  for (const GuildRole role : {GuildRole::Admin, GuildRole::Moderator, GuildRole::Member}) {
    const std::string label(role_name(role));
    auto chip = community_choice_chip(label, member->role == role);
    quirn::AccessibilityNode node;
    node.role = quirn::AccessibilityRole::Button;
    node.name = label;
    // Tells assistive technology what the chip otherwise shows only by its look.
    node.states.selected = member->role == role;
    chip.id(quirn::ElementId(label))
        .accessibility(std::move(node))
        .on_click([handle, community, ref = ref_of(*member), role](const quirn::ClickEvent&, quirn::ElementContext& becx) {
          forward_to_view(handle, becx.app(), [&](ChatPreview& v, ViewContext& vcx) {
            communities::set_community_member_role(v, community, ref, role, vcx);
          });
        });
    chips.child(std::move(chip));
  }
  auto column = div().flex().flex_col().gap(8).child(section_label("Роль")).child(std::move(chips));
  auto buttons = div().flex().flex_row().gap(8);
  buttons.child(page_button("guild-member-kick", "Исключить", ui::ButtonVariant::Secondary,
                            [handle](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                              set_removal_line(handle, becx.app(), true);
                            })
                    .render(ecx));
  buttons.child(page_button("guild-member-ban", "Заблокировать", ui::ButtonVariant::Secondary,
                            [handle](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                              set_removal_line(handle, becx.app(), false);
                            })
                    .render(ecx));
  column.child(std::move(buttons));
  if (form.secondary_view_open) {
    // Copied so that the question and its confirm button agree: the handler carries the choice
    // that was on screen when it was drawn, not whatever the form holds later.
    const bool kick = form.member_removal_is_kick;
    column.child(community_hint(std::string(kick ? "Исключить" : "Заблокировать") + " пользователя " +
                                member->display_name + "?"));
    auto confirm = div().flex().flex_row().gap(8);
    confirm.child(page_button("guild-remove-member-confirm", "Подтвердить", ui::ButtonVariant::Secondary,
                              [handle, community, ref = ref_of(*member), kick](const quirn::ClickEvent&,
                                                                                quirn::ElementContext& becx) {
                                forward_to_view(handle, becx.app(), [&](ChatPreview& v, ViewContext& vcx) {
                                  confirm_member_removal(v, community, ref, kick, vcx);
                                });
                              })
                      .render(ecx));
    confirm.child(page_button("guild-remove-member-cancel", "Отмена", ui::ButtonVariant::Ghost,
                              [handle](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                                set_removal_line(handle, becx.app(), std::nullopt);
                              })
                      .render(ecx));
    column.child(std::move(confirm));
  }
  return AnyElement(std::move(column));
}

/// A ban's label: its display name when present (even empty), else its
/// user name, else the account id.
std::string ban_label(const client_core::communities::BannedMember& ban) {
  if (ban.display_name) return *ban.display_name;
  if (ban.username) return *ban.username;
  return ban.account_id.to_string();
}

// Both kinds of community get the same row, but the click differs. A local ban is lifted in memory
// by its display name, a server one by an action that names the community and the account.
AnyElement blocked_page(ChatPreview& view, const cv::Blocked& page, ViewContext& cx) {
  const CommunityEntry& entry = view.communities.at(page.community);
  const RootViewHandle handle = cx.weak_entity();
  const std::size_t community = page.community;
  auto column = div().flex().flex_col().gap(8);
  if (entry.bans.empty()) return AnyElement(std::move(column.child(community_hint("Чёрный список пуст"))));
  for (const client_core::communities::BannedMember& ban : entry.bans) {
    if (entry.is_local()) {
      const std::string name = ban.display_name.value_or("");
      auto row = chevron_row("unblock-" + name, name, "Разблокировать");
      row.on_click([handle, community, name](const quirn::ClickEvent&, quirn::ElementContext& becx) {
        forward_to_view(handle, becx.app(),
                        [&](ChatPreview& v, ViewContext& vcx) { unblock_local_name(v, community, name, vcx); });
      });
      column.child(std::move(row));
      continue;
    }
    // The id uses the account rather than the label, because labels can repeat or be empty.
    auto row = chevron_row("unblock-" + ban.account_id.to_string(), ban_label(ban), "Разблокировать");
    // The handler keeps its own copies of both ids; a reference to `ban` would dangle once the ban
    // list changes.
    row.on_click([handle, guild = entry.community_id, account = ban.account_id](const quirn::ClickEvent&,
                                                                                 quirn::ElementContext& becx) {
      forward_to_view(handle, becx.app(), [&](ChatPreview& v, ViewContext& vcx) {
        // The false asks for the ban to be lifted rather than set.
        communities::run_community_action(v, client_core::communities::SetBan{guild, account, false}, std::nullopt,
                                          vcx);
      });
    });
    column.child(std::move(row));
  }
  return AnyElement(std::move(column));
}

}  // namespace

// Does nothing for a community index that is out of range. For a server community it only starts
// the removal and leaves the page open; for a local one the change is made during the call, so the
// page can be closed here.
void confirm_member_removal(ChatPreview& view, std::size_t community, const communities::MemberRef& member,
                            bool kick, ViewContext& cx) {
  if (community >= view.communities.size()) return;
  const CommunityEntry& entry = view.communities[community];
  if (!entry.is_local()) {
    // The answer closes the page (see `keeps_form_open`).
    communities::remove_community_member(view, community, member, kick ? 1 : 0, cx);
    return;
  }
  // The sizes must be read before the call, since comparing them afterwards is how a refusal is
  // noticed. Removing one of five members leaves four, so the page closes; five members and the
  // same number of bans mean nothing happened.
  const std::size_t members = entry.members.size();
  const std::size_t bans = entry.bans.size();
  communities::remove_community_member(view, community, member, kick ? 1 : 0, cx);
  // Looked up again by index, so the comparison doesn't lean on a reference taken before the call.
  const CommunityEntry& after = view.communities[community];
  // Refused (not the owner, or the own example member): the page stays.
  if (after.members.size() == members && after.bans.size() == bans) return;
  dismiss_community_level(view, cx);
}

// Checks the owner's right itself, because blocked_page draws its rows without looking at the
// role. Only the ban goes: the person is not put back among the members.
void unblock_local_name(ChatPreview& view, std::size_t community, std::string_view name, ViewContext& cx) {
  if (community >= view.communities.size()) return;
  CommunityEntry& entry = view.communities[community];
  if (!entry.is_local() || effective_own_role(entry) != GuildRole::Owner) return;
  // Lifts every ban with this name, not just the first. `name` must not point into entry.bans,
  // whose strings move during the erase; blocked_page passes the copy held by its handler.
  std::erase_if(entry.bans, [name](const client_core::communities::BannedMember& ban) {
    return ban.display_name && *ban.display_name == name;
  });
  cx.notify();
}

// Picks the page by the type of the form's view. A view that is none of the three gets an empty
// column, so the caller has an element to place in any case.
AnyElement render_membership_views(ChatPreview& view, const CommunityForm& form, quirn::ElementContext& ecx,
                                   ViewContext& cx) {
  if (const auto* page = std::get_if<cv::Members>(&form.view)) return members_page(view, form, *page, ecx, cx);
  if (const auto* page = std::get_if<cv::Member>(&form.view)) return member_page(view, form, *page, ecx, cx);
  if (const auto* page = std::get_if<cv::Blocked>(&form.view)) return blocked_page(view, *page, cx);
  return AnyElement(div().flex().flex_col().gap(8));
}

// Takes the row by value and gives it back, either unchanged or wrapped, so callers must go on
// with the result. Members without an account and the user's own entry get no actions.
quirn::Div with_member_person_actions(const ChatPreview& view, quirn::Div row, const MemberEntry& member,
                                      std::size_t community, ViewContext& cx) {
  // The person scope of a community member: the index names the community.
  constexpr std::uint8_t k_person_scope_member = 3;
  if (!member.account_id || member.is_self || !is_session_community(view, k_person_scope_member, community)) return row;
  // Compares the account as well as the is_self flag. view.online is dereferenced here without a
  // check of its own, so this line must stay behind the session community test above.
  if (*member.account_id == view.online->session->account_id()) return row;
  // Menu and chat opener are given the same scope and community, so both treat the person as a
  // member of this community. The row is moved through both wrappers in turn.
  row = calls::with_participant_menu(std::move(row),
                                     calls::MenuTarget{calls::MenuTarget::Kind::Account, *member.account_id, 0}, cx,
                                     calls::MenuScope{k_person_scope_member, community});
  return with_person_chat_opener(view, std::move(row), *member.account_id, k_person_scope_member, community, cx);
}

// Builds four rows, each pairing a count with the page it opens. The counts are taken anew at each
// drawing, so the card follows the entry without any update of its own.
AnyElement community_people_card(const ChatPreview& view, std::size_t community, ViewContext& cx) {
  const CommunityEntry& entry = view.communities.at(community);
  InvitationListWalk invitations;
  invitations.invitations = entry.invitations;
  // The view's own clock takes precedence when it has one; otherwise the system clock gives the
  // time.
  invitations.now_ms = unix_millis(view.local_clock ? view.local_clock->now() : std::chrono::system_clock::now());
  // Counts what the walk yields for this moment instead of the size of entry.invitations, so the
  // number comes from the walk's own selection.
  std::size_t active = 0;
  while (next_invitation_list_row(invitations)) ++active;
  // Counts everyone above a plain member, the owner and moderators included: one owner, two
  // administrators and a moderator among 40 people give 4.
  const auto staff = static_cast<std::size_t>(
      std::ranges::count_if(entry.members, [](const MemberEntry& m) { return m.role != k_role_member; }));
  struct Row {
    std::string_view title;
    std::string_view icon;
    std::size_t count;
    CommunityView target;
  };
  // The flag in the two Members targets is administrators_only: the same page serves both rows,
  // once narrowed to the staff and once with everybody.
  const Row rows[] = {
      {"Пригласительные ссылки", "icons/external-link.svg", active, cv::Invites{community}},
      {"Администраторы", "icons/lock.svg", staff, cv::Members{community, true}},
      {"Участники", "icons/users.svg", entry.members.size(), cv::Members{community, false}},
      {"Чёрный список", "icons/lock.svg", entry.bans.size(), cv::Blocked{community}},
  };
  const RootViewHandle handle = cx.weak_entity();
  auto card = div().flex().flex_col().p(4).rounded(12).bg(quirn::hsla(0.6364F, 0.2F, 0.1078F, 1));
  for (const Row& row : rows) {
    auto element = community_management::management_nav_row(row.title, row.icon, std::to_string(row.count));
    // `target` is copied because `rows` is a local array that is gone by the time of a click.
    element.on_click([handle, target = row.target](const quirn::ClickEvent&, quirn::ElementContext& becx) {
      forward_to_view(handle, becx.app(),
                      [&](ChatPreview& v, ViewContext& vcx) { open_community_form(v, target, false, vcx); });
    });
    card.child(std::move(element));
  }
  return AnyElement(std::move(card));
}

}  // namespace veska::desktop::chat_preview
