// Invitations: the dialog that issues a link (its lifetime, use limit and
// role, copying, the QR code) and sends it to the user's contacts, and the
// community's list of valid invitations with their copy and revoke.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cards.hpp"
#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/communities/invite_links.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/communities/room_chats.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace cv = community_view;
using quirn::AnyElement;
using quirn::div;
using quirn::text;

// Role numbers in the order their chips appear: member, moderator, administrator, as role_label
// names them. Zero, the owner's number, is left out, so the dialog never offers ownership.
// next_invite_role_chip may still drop the 1, depending on who is inviting.
constexpr std::array<std::uint8_t, 3> k_invite_roles{3, 2, 1};

std::int64_t now_ms(const ChatPreview& view) {
  // Falls back to the system clock when the view has no local clock, so the expiry checks of this
  // dialog and of the list always have a time to compare with.
  return unix_millis(view.local_clock ? view.local_clock->now() : std::chrono::system_clock::now());
}

AnyElement label_text(std::string label) {
  return AnyElement(div().min_w(0).child(text(std::move(label)).font_weight(quirn::FontWeight::Medium)));
}

// Fills in the button but does not render it, so a caller can still set disabled or track a focus
// handle. Those changes must come before the button is moved into render.
ui::Button button(std::string id, std::string label, ui::ButtonVariant variant, ui::ButtonSize size,
                  ui::ClickHandler click) {
  ui::Button out;
  out.id = std::move(id);
  out.label = std::move(label);
  out.variant = variant;
  out.size = size;
  out.on_click = std::move(click);
  return out;
}

/// The front dialog when it is an invitation dialog with its contacts.
CommunityForm* front_invite(ChatPreview& view) {
  CommunityForm* form = view.profile_stack.top_form();
  // Covers a missing invitation as well as another kind of dialog, because copy_invite_link and
  // show_invite_qr dereference form->invitation right after their null check.
  if (form == nullptr || !std::holds_alternative<cv::Invite>(form->view) || !form->invitation) return nullptr;
  return form;
}

/// A chip with an element id of a name and a number (lifetimes, roles),
/// announced as a button that may be selected.
quirn::Div numbered_chip(std::string_view name, std::size_t number, std::string label, bool selected) {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  // Copied, not moved: the same label is still needed for the chip's visible text below.
  node.name = label;
  node.states.selected = selected;
  // Sized by its label in a wrapping row, not shared out like the kind chooser's.
  auto chip = community_choice_chip(std::move(label), selected);
  // The id joins the row's name with the number, so the chips of one row stay distinct:
  // "invite-role" with 1, 2 and 3, for example. Two entries with the same number in one row would
  // share an id.
  chip.flex_none()
      .flex_basis(quirn::Length::automatic())
      .id(quirn::ElementId(std::string(name), static_cast<std::int64_t>(number)))
      .accessibility(std::move(node))
      .focusable();
  return chip;
}

// Draws the settings sub-page from the form's current values. A click goes through forward_to_view
// to set_invite_lifetime or set_invite_role, which write into the front form and notify, so the
// next draw marks the new chip. The form must have invite_options; open_invite_settings checks
// that before it turns sub_page on.
AnyElement settings_view(ChatPreview& view, const CommunityForm& form, std::size_t community, const RootViewHandle& handle) {
  const InviteOptions& options = *form.invite_options;
  auto column = div().flex().flex_col().gap(12).child(label_text("Срок действия ссылки"));
  auto lifetimes = div().flex().flex_row().flex_wrap().gap(6);
  for (const InviteLifetime& lifetime : k_invite_lifetimes) {
    auto chip = numbered_chip("invite-hours", lifetime.hours, std::string(lifetime.label),
                              options.lifetime_hours == lifetime.hours);
    // The hours are captured by value, since the click comes after this loop has moved on.
    chip.on_click([handle, hours = lifetime.hours](const quirn::ClickEvent&, quirn::ElementContext& becx) {
      forward_to_view(handle, becx.app(), [hours](ChatPreview& v, ViewContext& vcx) { set_invite_lifetime(v, hours, vcx); });
    });
    lifetimes.child(std::move(chip));
  }
  column.child(std::move(lifetimes)).child(community_labelled_field(form, CommunityFormField::UsesLimit));
  // Only an owner or administrator gets the role chips. For others the section is absent and
  // form.invitation_role keeps whatever value it already had.
  const GuildRole own = effective_own_role(view.communities.at(community));
  if (own == GuildRole::Owner || own == GuildRole::Admin) {
    auto roles = div().flex().flex_row().flex_wrap().gap(6);
    // The walk decides which chips appear. An owner gets 3, 2 and 1; an administrator gets 3 and
    // 2, because the walk skips 1 for anyone but the owner. The chip equal to form.invitation_role
    // is drawn as selected.
    InviteRoleChipWalk walk{k_invite_roles, own, form.invitation_role};
    while (const std::optional<RoleChip> chip = next_invite_role_chip(walk)) {
      auto element = numbered_chip("invite-role", chip->id_number, std::string(chip->label), chip->selected);
      element.on_click([handle, role = chip->role](const quirn::ClickEvent&, quirn::ElementContext& becx) {
        forward_to_view(handle, becx.app(), [role](ChatPreview& v, ViewContext& vcx) { set_invite_role(v, role, vcx); });
      });
      roles.child(std::move(element));
    }
    column.child(label_text("Роль новых участников")).child(std::move(roles));
  }
  return AnyElement(std::move(column));
}

// Draws what next_invite_contact_row decided and adds no rules of its own: label, enabled state
// and membership all come from the row. A member gets a hint in place of the button, so there is
// nothing to click. The peer's id in the button id keeps rows apart even when two contacts share a
// name.
AnyElement contact_row(const ChatPreview& view, const InviteContactRow& row, const RootViewHandle& handle,
                       quirn::ElementContext& ecx) {
  auto out = div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(8)
                 .min_h(44)
                 .child(avatar_element(view, row.peer, 32))
                 .child(div().flex_1().min_w(0).overflow_hidden().whitespace_nowrap().text_ellipsis().child(
                     text(std::string(row.name))));
  if (row.member) return AnyElement(std::move(out.child(community_hint("Уже на сервере"))));
  auto invite = button("invite-contact-" + row.peer.to_string(), std::string(row.label), ui::ButtonVariant::Secondary,
                       ui::ButtonSize::Compact,
                       [handle, conversation = row.conversation, peer = row.peer](const quirn::ClickEvent&,
                                                                                  quirn::ElementContext& becx) {
                         forward_to_view(handle, becx.app(), [&](ChatPreview& v, ViewContext& vcx) {
                           communities::send_invitation_to_contact(v, conversation, peer, vcx);
                         });
                       });
  // The button is disabled rather than dropped, so its label can still tell the user that the
  // invitation is being sent or was sent.
  invite.disabled = !row.enabled;
  return AnyElement(std::move(out.child(std::move(invite).render(ecx))));
}

// Builds the main page: search, contacts, the link with its buttons, then the expiry line and the
// way into the settings. The time is read once and turned into `usable`, which then governs the
// contact buttons, the QR button, the copy button and the expiry text, so the parts of one draw
// cannot disagree about whether the link has expired.
AnyElement link_view(ChatPreview& view, const CommunityForm& form, const cv::Invite& page, quirn::ElementContext& ecx,
                     ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  const InvitationContacts& invitation = *form.invitation;
  const std::size_t community = page.target.community();
  const CommunityEntry& entry = view.communities.at(community);
  // A local community is never busy. For a server one, a pending community request changes the
  // placeholder shown while there is no link and blocks the settings button.
  const bool busy = !entry.is_local() && view.online && view.online->community_sync->community_request_pending;
  const std::int64_t now = now_ms(view);
  const bool usable = invitation_link_usable(invitation, now);

  // Whom not to invite: the community's members, known once its details
  // came; a room's invitation asks nobody's membership.
  std::set<protocol::Uuid> members;
  // Stays true for a room. For a community it holds only once a server community's details have
  // loaded; until then the contact buttons are disabled, since a contact who already belongs there
  // could not be told apart from one who does not.
  bool complete = true;
  if (!page.target.room_key()) {
    for (const MemberEntry& member : entry.members) {
      // A member entry without an account id cannot be matched with a contact, so it is left out
      // of the set.
      if (member.account_id) members.insert(*member.account_id);
    }
    complete = !entry.is_local() && entry.details_loaded;
  }
  const std::vector<chat_rules::InviteContact> candidates =
      invite_candidates(view, form.field_text(cx.app(), CommunityFormField::Search));

  auto column = div().flex().flex_col().gap(12);
  if (page.target.room_key()) column.child(community_hint("Сервер «" + entry.name + "»"));
  column.child(community_labelled_field(form, CommunityFormField::Search));
  // Explains why the buttons below are disabled, so it is shown only when there are contacts to
  // explain it for. The text depends on whether the details are still loading.
  if (!complete && !candidates.empty()) {
    column.child(community_hint(entry.details_loading ? "Проверяем, кто уже на сервере…"
                                                      : "Не удалось загрузить список участников."));
  }
  auto contacts = div().id("invite-contacts").flex().flex_col();
  if (candidates.empty()) {
    // An empty list can mean two things: the search matched none of the loaded chats, or there is
    // nobody to list at all. The second case points the user to the link instead.
    const bool searching = !form.field_text(cx.app(), CommunityFormField::Search).empty();
    contacts.child(community_hint(searching ? "Совпадений среди загруженных чатов нет."
                                            : "Пригласите по ссылке или начните переписку."));
  } else {
    const protocol::Uuid own =
        view.online && view.online->session ? view.online->session->account_id() : protocol::Uuid{};
    // The walk points at the local `members` set and at the form's invitation, so it must not
    // outlive this function. `complete` and `usable` must both hold before any row can be enabled.
    InviteContactRowWalk walk{candidates, own, &invitation, &members, complete, usable};
    while (const std::optional<InviteContactRow> row = next_invite_contact_row(walk)) {
      contacts.child(contact_row(view, *row, handle, ecx));
    }
  }
  // The contacts come from the chats already in the view, so a search cannot find someone whose
  // chat has not been loaded. A cursor for older conversations adds this button; it is disabled
  // while a page is on its way, which prevents a second request for it.
  if (view.direct_chats.conversations_older_cursor) {
    auto more = button("invite-more-chats", "Загрузить ещё чаты", ui::ButtonVariant::Ghost, ui::ButtonSize::Regular,
                       [handle](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                         forward_to_view(handle, becx.app(), [](ChatPreview& v, ViewContext& vcx) {
                           direct_chats::load_more_conversations(v, vcx);
                         });
                       });
    more.disabled = view.direct_chats.conversation_page_loading;
    contacts.child(std::move(more).render(ecx));
  }
  column.child(std::move(contacts)).child(label_text("Ссылка-приглашение"));

  // Present does not mean usable: an expired or Unusable link still shows its text, only with
  // copying disabled and no QR button. Without a link, the text says either that one is being
  // created or that none is available yet.
  const bool present = invitation.link_state != InvitationLinkState::None;
  const std::string link_text = present ? invitation.link_text
                                : busy  ? std::string("Создаём ссылку…")
                                        : std::string("Ссылка пока недоступна");
  auto link_row = div()
                      .id("invite-link-row")
                      .flex()
                      .flex_row()
                      .min_w(0)
                      .items_center()
                      .gap(8)
                      .rounded(8)
                      .bg(quirn::hsla(0.6190F, 0.2414F, 0.0569F, 1))
                      .pt(4)
                      .pr(4)
                      .pb(4)
                      .pl(10)
                      .child(div().flex_1().min_w(0).overflow_hidden().whitespace_nowrap().text_ellipsis().child(
                          text(link_text).text_size(13)));
  // The QR button is offered for community invitations only, and disappears once the link is no
  // longer usable.
  if (!page.target.room_key() && usable) {
    ui::IconButton qr;
    qr.id = "invite-link-qr";
    qr.label = "QR-код приглашения";
    qr.icon = ui::IconName::QrCode;
    qr.size = quirn::Size{28, 28};
    qr.on_click = [handle, community](const quirn::ClickEvent&, quirn::ElementContext& becx) {
      quirn::Window* window = becx.window();
      forward_to_view(handle, becx.app(), [&](ChatPreview& v, ViewContext& vcx) {
        // The event may come without a window, and the QR dialog needs one, so the click then does
        // nothing.
        if (window != nullptr) show_invite_qr(v, community, *window, vcx);
      });
    };
    link_row.child(std::move(qr).render(ecx));
  }
  auto copy = button("copy-invite-link", "Копировать", ui::ButtonVariant::Primary, ui::ButtonSize::Regular,
                     [handle](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                       forward_to_view(handle, becx.app(),
                                       [](ChatPreview& v, ViewContext& vcx) { copy_invite_link(v, vcx); });
                     });
  // Reflects the moment of drawing. copy_invite_link tests the link again, because it can expire
  // between this draw and the click.
  copy.disabled = !usable;
  link_row.child(std::move(copy).render(ecx));
  column.child(std::move(link_row));

  std::string expiry;
  // A link can still be in the Expiring state after its time has passed, so `usable` picks between
  // the date and the expired text. A permanent link, a missing link, or an expiring one without a
  // local clock leaves the line empty.
  if (invitation.link_state == InvitationLinkState::Expiring && view.local_clock) {
    expiry = usable ? "Действует до " + invitation_time_text(invitation.expiry_ms, *view.local_clock)
                    : std::string("Срок ссылки истёк");
  } else if (invitation.link_state == InvitationLinkState::Unusable) {
    expiry = "Срок ссылки истёк";
  }
  auto settings = button("invite-link-settings", "Настроить ссылку", ui::ButtonVariant::Ghost, ui::ButtonSize::Compact,
                         [handle](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                           forward_to_view(handle, becx.app(),
                                           [](ChatPreview& v, ViewContext& vcx) { open_invite_settings(v, vcx); });
                         });
  // Keeps the user from opening the settings while a community request is still pending.
  settings.disabled = busy;
  if (form.focus) settings = std::move(settings).track_focus((*form.focus)[2]);
  column.child(div()
                   .flex()
                   .flex_row()
                   .flex_wrap()
                   .items_center()
                   .justify_between()
                   .gap(4)
                   .child(community_hint(std::move(expiry)))
                   .child(std::move(settings).render(ecx)));
  return AnyElement(std::move(column));
}

}  // namespace

std::string invitation_time_text(std::int64_t unix_ms, const LocalClock& clock) {
  const std::optional<LocalStamp> stamp = clock.local_stamp_at_millis(unix_ms);
  // Gives an empty string when the clock cannot turn the time into a local date, so callers must
  // be ready for blank text. Otherwise the result is the calendar day, a space, and the hour and
  // minute.
  if (!stamp || !stamp->date) return {};
  const std::chrono::year_month_day& day = *stamp->date;
  return calendar_day_text(static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                           static_cast<unsigned>(day.day())) +
         " " + stamp->hour_minute;
}

bool invitation_link_usable(const InvitationContacts& invitation, std::int64_t now) {
  switch (invitation.link_state) {
    case InvitationLinkState::Permanent: return true;
    // The comparison is strict: with an expiry of 1000, the link works at 999 and no longer at
    // 1000. next_invitation_list_row drops invitations at the same boundary, so keep the two in
    // step.
    case InvitationLinkState::Expiring: return invitation.expiry_ms > now;
    case InvitationLinkState::None:
    case InvitationLinkState::Unusable: return false;
  }
  // Reached only by a value outside the named states; such a link counts as unusable.
  return false;
}

std::string_view role_label(std::uint8_t role) {
  switch (role) {
    case 0: return "Владелец";
    case 1: return "Администратор";
    case 2: return "Модератор";
    // Any number above 2 reads as a plain member, which matches the clamp to 3 in
    // next_invite_role_chip.
    default: return "Участник";
  }
}

// Returns one chip per call and nullopt at the end, keeping its place in walk.position. Callers
// loop until nullopt; a walk that has finished yields nothing more.
std::optional<RoleChip> next_invite_role_chip(InviteRoleChipWalk& walk) {
  while (walk.position < walk.roles.size()) {
    // The position moves on before the role is tested. If a skipped role did not advance it, the
    // loop would never end.
    const std::uint8_t role = walk.roles[walk.position++];
    // Only the owner may hand out the administrator's role.
    if (role == 1 && walk.own_role != GuildRole::Owner) continue;
    // Numbers above 2 become 3, so the cast to GuildRole stays within 0 to 3. The selected flag
    // compares the number as it stood before this clamp.
    const std::uint8_t number = role <= 2 ? role : 3;
    return RoleChip{static_cast<GuildRole>(number), role_label(role), number, role == walk.chosen};
  }
  return std::nullopt;
}

// Returns the next contact as a row ready to draw, or nullopt when the candidates run out.
// Everything that decides whether a contact can be invited is gathered here, so contact_row only
// has to show it.
std::optional<InviteContactRow> next_invite_contact_row(InviteContactRowWalk& walk) {
  while (walk.position < walk.candidates.size()) {
    const chat_rules::InviteContact& candidate = walk.candidates[walk.position++];
    const auto conversation = protocol::DmKey::create(walk.own_account, candidate.peer);
    // A contact is skipped when no conversation key can be made for the pair. Both the lookup of
    // the send state below and the click's send need that key.
    if (!conversation) continue;
    InviteContactRow row;
    row.peer = candidate.peer;
    row.conversation = *conversation;
    row.name = candidate.entry->title;
    // A null member set means membership is not checked, and nobody is marked as a member.
    row.member = walk.members != nullptr && walk.members->contains(candidate.peer);
    const InvitationContact* marked = nullptr;
    if (walk.invitation != nullptr) {
      // Send states are kept by conversation key, not by the peer's id. A contact without an entry
      // has not been sent this invitation yet.
      if (const auto found = walk.invitation->marked.find(*conversation); found != walk.invitation->marked.end()) {
        marked = &found->second;
      }
    }
    bool may_send = true;
    if (marked == nullptr) {
      row.label = "Пригласить";
    } else if (marked->state == InviteSendState::Sending) {
      row.label = "Отправляем…";
      may_send = false;
    } else if (marked->state == InviteSendState::Sent) {
      row.label = "Отправлено";
      may_send = false;
    } else {
      // Marked and ready again: the last send failed.
      row.label = "Повторить";
    }
    // All three conditions must hold. A contact marked Sent stays disabled even while the link
    // works, and a failed one can be retried only if the link is still usable and the member list
    // is ready.
    row.enabled = may_send && walk.send_ready && walk.link_usable;
    return row;
  }
  return std::nullopt;
}

std::vector<chat_rules::InviteContact> invite_candidates(const ChatPreview& view, std::string_view search) {
  // Leading at signs are dropped, so a pasted user name matches: "@Anna" becomes "anna". Text that
  // is empty or made only of at signs gives an empty query. An at sign further inside the text is
  // kept.
  const std::size_t at = search.find_first_not_of('@');
  const std::string query = protocol::to_lower_full(at == std::string_view::npos ? std::string_view() : search.substr(at));
  const protocol::Uuid own = view.online && view.online->session ? view.online->session->account_id() : protocol::Uuid{};
  chat_rules::InviteContactWalk walk{view.chats, own, query};
  std::vector<chat_rules::InviteContact> found;
  while (const std::optional<chat_rules::InviteContact> next = chat_rules::next_invite_contact(walk)) {
    found.push_back(*next);
  }
  // Puts the most recent conversation first; equal times keep the walk's order. The sort reads
  // entry->direct without a check, so every contact the walk yields must come from a direct chat.
  std::ranges::stable_sort(found, std::greater<>(), [](const chat_rules::InviteContact& c) {
    return c.entry->direct->last_activity_ms;
  });
  return found;
}

// Turns the stored invitations into display rows one call at a time. Expired ones are passed over
// here, so the caller must judge emptiness by the rows it receives and not by the size of the
// stored list.
std::optional<InvitationListRow> next_invitation_list_row(InvitationListWalk& walk) {
  while (walk.position < walk.invitations.size()) {
    const InvitationEntry& invitation = walk.invitations[walk.position++];
    // The expiry's count is compared directly with now_ms, so both must be in milliseconds. An
    // invitation without an expiry is never dropped here.
    if (invitation.expiry && invitation.expiry->time_since_epoch().count() <= walk.now_ms) continue;
    InvitationListRow row;
    row.id = invitation.id;
    // A link needs a code, a code that may be shown, and a function to build it. If one is
    // missing, the row is titled by the invitation's id, and render_invitation_list gives it no
    // copy button.
    if (invitation.code && invitation_code_shown(*invitation.code) && walk.link_of) {
      row.link = walk.link_of(*invitation.code);
    }
    row.title = row.link ? *row.link : "Приглашение " + invitation.id.to_string();
    // With a limit this reads as used and allowed, such as "3 / 10" after three of ten uses;
    // without one it says there is no limit.
    const std::string usage = invitation.use_limit
                                  ? std::to_string(invitation.uses) + " / " + std::to_string(*invitation.use_limit)
                                  : std::string("Без ограничений");
    std::string expiry = "Бессрочное";
    if (invitation.expiry && walk.clock != nullptr) {
      expiry = invitation_time_text(invitation.expiry->time_since_epoch().count(), *walk.clock);
    }
    row.details = usage + " · " + expiry;
    row.revocable = walk.owner;
    return row;
  }
  return std::nullopt;
}

AnyElement invite_dialog(ChatPreview& view, const CommunityForm& form, quirn::ElementContext& ecx, ViewContext& cx) {
  const auto& page = std::get<cv::Invite>(form.view);
  VESKA_VERIFY_MSG(form.invitation.has_value(), "the invitation dialog keeps its contacts");
  // The settings sub-page replaces the link page inside the same dialog, so the contacts and link
  // stay in the form while the user is there.
  if (form.sub_page) return settings_view(view, form, page.target.community(), cx.weak_entity());
  return link_view(view, form, page, ecx, cx);
}

// Draws the community's invitations by running the walk and giving each row the actions it allows:
// copying when it has a link, revoking when the user is the owner. Handlers capture ids, indexes
// and text by value, because the rows are gone by the time of a click.
AnyElement render_invitation_list(ChatPreview& view, const cv::Invites& page, quirn::ElementContext& ecx,
                                  ViewContext& cx) {
  const CommunityEntry& entry = view.communities.at(page.community);
  const RootViewHandle handle = cx.weak_entity();
  const std::size_t community = page.community;
  auto column = div().flex().flex_col().gap(12);
  // The local example makes no invitations: no button that could only say so.
  if (!entry.is_local()) {
    column.child(button("guild-add-invite", "Создать приглашение", ui::ButtonVariant::Primary, ui::ButtonSize::Regular,
                      [handle, community](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                        forward_to_view(handle, becx.app(), [community](ChatPreview& v, ViewContext& vcx) {
                          open_community_form(v, cv::Invite{CommunityTarget::guild(community)}, false, vcx);
                        });
                      })
                   .render(ecx));
  }
  InvitationListWalk walk;
  walk.invitations = entry.invitations;
  walk.now_ms = now_ms(view);
  // The local example's owner is its member marked as the user.
  walk.owner = effective_own_role(entry) == GuildRole::Owner && (!entry.is_local() || entry.own_member() != nullptr);
  walk.clock = view.local_clock.get();
  // Without a community session link_of stays empty, and the rows then come out without links. The
  // function borrows the view, which is fine because the walk is used up inside this call.
  if (view.online && view.online->community_session != nullptr) {
    walk.link_of = [&view](std::string_view code) {
      return client_core::communities::invite_link(view.online->community_session->connection(), code);
    };
  }
  // Set by the rows actually drawn. A community whose stored invitations have all expired
  // therefore still gets the text about having no active ones.
  bool any = false;
  while (std::optional<InvitationListRow> row = next_invitation_list_row(walk)) {
    any = true;
    auto actions = div().flex().flex_row().gap(4);
    const std::string id = row->id.to_string();
    if (row->link) {
      actions.child(button("copy-" + id, "Скопировать", ui::ButtonVariant::Secondary, ui::ButtonSize::Compact,
                           [handle, link = *row->link](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                             forward_to_view(handle, becx.app(), [&](ChatPreview& v, ViewContext& vcx) {
                               copy_invitation_link(v, link, vcx);
                             });
                           })
                        .render(ecx));
    }
    if (row->revocable) {
      actions.child(button("revoke-" + id, "Отозвать", ui::ButtonVariant::Ghost, ui::ButtonSize::Compact,
                           [handle, community, invitation = row->id](const quirn::ClickEvent&,
                                                                    quirn::ElementContext& becx) {
                             forward_to_view(handle, becx.app(), [&](ChatPreview& v, ViewContext& vcx) {
                               revoke_invitation(v, community, invitation, vcx);
                             });
                           })
                        .render(ecx));
    }
    column.child(div()
                     .flex()
                     .flex_col()
                     .gap(8)
                     .child(community_hint(std::move(row->title)))
                     .child(community_hint(std::move(row->details)))
                     .child(std::move(actions)));
  }
  if (!any) column.child(community_hint("Активных приглашений нет"));
  return AnyElement(std::move(column));
}

void set_invite_lifetime(ChatPreview& view, std::uint16_t hours, ViewContext& cx) {
  CommunityForm* form = view.profile_stack.top_form();
  // The click is delivered to whatever form is now in front, so a missing form or one without
  // invitation options is ignored.
  if (form == nullptr || !form->invite_options) return;
  form->invite_options->lifetime_hours = hours;
  cx.notify();
}

void set_invite_role(ChatPreview& view, GuildRole role, ViewContext& cx) {
  CommunityForm* form = view.profile_stack.top_form();
  if (form == nullptr) return;
  // Two dialogs share this handler. In the access dialog the role belongs to the rule being
  // composed; in the others it is the role of new members, stored as a number so that the chip
  // walk can compare it.
  if (std::holds_alternative<cv::Access>(form->view)) {
    form->new_rule.role = role;
  } else {
    form->invitation_role = static_cast<std::uint8_t>(role);
  }
  cx.notify();
}

void copy_invite_link(ChatPreview& view, ViewContext& cx) {
  CommunityForm* form = front_invite(view);
  // Checked again at the click: the dialog may have been replaced since the button was drawn, or
  // the link may have run out.
  if (form == nullptr || !invitation_link_usable(*form->invitation, now_ms(view))) return;
  cx.app().platform().write_to_clipboard(
      quirn::ClipboardContent{{quirn::ClipboardText{form->invitation->link_text, std::nullopt}}});
  view.profile_stack.top()->status = std::string("Ссылка скопирована");
  cx.notify();
}

void open_invite_settings(ChatPreview& view, ViewContext& cx) {
  CommunityForm* form = view.profile_stack.top_form();
  if (form == nullptr || !form->invite_options) return;
  InviteOptions& options = *form->invite_options;
  // The current lifetime, role and use limit are set aside before the sub-page opens, because the
  // chips there write straight into the live values. Taking the copies later would record values
  // already changed.
  options.saved_lifetime_hours = options.lifetime_hours;
  options.saved_role = form->invitation_role;
  options.saved_uses_limit = form->field_text(cx.app(), CommunityFormField::UsesLimit);
  form->sub_page = true;
  // Clears messages of the link page, such as the one saying that the link was copied, so they do
  // not linger over the settings.
  view.profile_stack.top()->status.reset();
  view.profile_stack.top()->error.reset();
  cx.notify();
}

void show_invite_qr(ChatPreview& view, std::size_t community, quirn::Window& window, ViewContext& cx) {
  const CommunityForm* form = front_invite(view);
  if (form == nullptr || community >= view.communities.size()) return;
  // A code for an expired link would be no use to whoever scans it, so the dialog is not opened
  // once the time has passed.
  if (!invitation_link_usable(*form->invitation, now_ms(view))) return;
  profiles::open_qr_dialog(view, "QR-код приглашения", form->invitation->link_text, "Код содержит ссылку-приглашение.",
                           window, cx);
}

void copy_invitation_link(ChatPreview& view, std::string link, ViewContext& cx) {
  cx.app().platform().write_to_clipboard(quirn::ClipboardContent{{quirn::ClipboardText{std::move(link), std::nullopt}}});
  // The list may be shown without a form in front. The link is copied either way, but the status
  // line needs a card to appear on.
  if (view.profile_stack.top_form() != nullptr) {
    view.profile_stack.top()->status = std::string("Ссылка скопирована в буфер обмена");
  }
  cx.notify();
}

void invite_to_room(ChatPreview& view, std::size_t community, std::size_t room, ViewContext& cx) {
  // When the user cannot invite to this room, the dialog opens for the whole community instead, so
  // the command still leads to an invitation.
  const CommunityView form = can_invite_to_room(view, community, room)
                                 ? CommunityView(cv::Invite{CommunityTarget::room(community, room)})
                                 : CommunityView(cv::Invite{CommunityTarget::guild(community)});
  open_community_form(view, form, true, cx);
}

void revoke_invitation(ChatPreview& view, std::size_t community, protocol::Uuid invitation, ViewContext& cx) {
  if (community >= view.communities.size()) return;
  const CommunityEntry& entry = view.communities[community];
  // The role is checked again at the click, since it may have changed after the list was drawn.
  // The bounds check above guards against an index left over from a longer list.
  if (entry.is_local() || entry.own_role != GuildRole::Owner) return;
  communities::run_community_action(view, client_core::communities::RevokeInvitation{entry.community_id, invitation},
                                    std::nullopt, cx);
}

}  // namespace veska::desktop::chat_preview
