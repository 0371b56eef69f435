// The information card of a community or a room: the community's profile
// header with its action tiles, its description, material and members, the
// deleted community's countdown with its restore or leave button, and a
// room's kind, description, local notification switch and material.

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "cards.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/communities/invite_links.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/communities/activity_line.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/media/library/library_panel.hpp"
#include "veska/desktop/chat_preview/media/library/library_rules.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/desktop/chat_preview/settings/page_contents.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace cv = community_view;
using quirn::AnyElement;
using quirn::div;
using quirn::text;

// The palette is shared by the room card, the community card and the profile header. The arguments
// are hue, saturation, lightness and alpha, each from 0 to 1, so this card fill is a dark, fully
// opaque blue-grey.
const quirn::Hsla k_info_card = quirn::hsla(0.6364F, 0.2F, 0.1078F, 1);
const quirn::Hsla k_info_tile = quirn::hsla(0.6190F, 0.1707F, 0.0804F, 1);
const quirn::Hsla k_info_tile_icon = quirn::hsla(0.5669F, 0.6455F, 0.5686F, 1);
const quirn::Hsla k_info_muted = quirn::hsla(0.625F, 0.0597F, 0.7373F, 1);
/// The media library's scope kinds of a community and of one of its rooms.
constexpr std::uint8_t k_info_community_scope = 1;
constexpr std::uint8_t k_info_room_scope = 2;
/// A room's notification level that silences it.
constexpr std::uint8_t k_info_room_muted = 2;
/// The members the card previews; the members list shows the rest.
constexpr std::size_t k_info_member_rows = 6;

// Small muted text, used for secondary lines such as counts, roles and countdowns. The string is
// taken by value and moved into the element, so callers can pass temporaries.
AnyElement info_hint(std::string line) {
  return AnyElement(div().child(text(std::move(line)).text_size(12).line_height_px(16).text_color(k_info_muted)));
}

AnyElement info_label(std::string line) {
  return AnyElement(div().child(text(std::move(line)).font_weight(quirn::FontWeight::Medium)));
}

// Milliseconds since the Unix epoch, the unit the deletion deadline is compared in. The view's own
// clock wins when it is set, so the countdown and the restore check follow that clock and not the
// system's.
std::int64_t info_now_ms(const ChatPreview& view) {
  const auto now = view.local_clock ? view.local_clock->now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

/// The member count: the listing's summary, else the members loaded (always
/// those for the local example).
std::int64_t info_member_count(const CommunityEntry& entry) {
  // A negative summary count is clamped to 0. With a summary of 120 and 30 members loaded the card
  // says 120; without a summary it says 30.
  if (!entry.is_local() && entry.summary) return std::max<std::int64_t>(entry.summary->members, 0);
  return static_cast<std::int64_t>(entry.members.size());
}

// Tells whether the user is in the loaded member list. The create tile of a local community
// depends on it.
bool info_has_self(const CommunityEntry& entry) {
  return std::ranges::any_of(entry.members, [](const MemberEntry& m) { return m.is_self; });
}

// Pads to two digits: 7 gives "07" and 12 gives "12". The callers pass remainders below 60, which
// fit the buffer easily; snprintf would cut a longer number to seven characters and still
// terminate it.
std::string info_two_digits(std::int64_t value) {
  char out[8];
  std::snprintf(out, sizeof out, "%02lld", static_cast<long long>(value));
  return out;
}

/// The last instant the calendar of the date library can name (the end of
/// its last year); a deadline past it cannot be a real date.
constexpr std::int64_t k_calendar_end_ms = [] {
  using namespace std::chrono;
  // This names the midnight that starts the last day, so the return line has to add the rest of
  // that day.
  const sys_days last = sys_days{year::max() / December / 31};
  // One day less one millisecond moves from the first to the last instant of the day. A day
  // starting at 0 would end at 86,399,999.
  return duration_cast<milliseconds>(last.time_since_epoch()).count() + 86'400'000 - 1;
}();

// Builds one tile of the header's action row. The row's tiles share the cell: the tile with the
// more action writes its menu anchor there, and a click reads it. The label doubles as the element
// id, so labels must differ within a row.
AnyElement profile_action_tile(const std::shared_ptr<std::optional<quirn::Point>>& cell, std::string_view label,
                               std::string_view icon, ProfileTileAction action, bool disabled, std::size_t community,
                               const RootViewHandle& handle, std::string_view tip) {
  auto tile = div()
                  .id(std::string(label))
                  .accessibility(quirn::AccessibilityRole::Button, std::string(label))
                  .flex()
                  .flex_col()
                  .items_center()
                  .justify_center()
                  .gap(4)
                  .flex_1()
                  .min_w(76)
                  .max_w(100)
                  .min_h(44)
                  .px_(6)
                  .py(5)
                  .rounded(8)
                  .bg(k_info_tile)
                  .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                  .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.10F)); })
                  .child(quirn::svg().path(std::string(icon)).size(17).text_color(k_info_tile_icon))
                  .child(div().text_size(12).line_height_px(16).child(text(std::string(label))));
  // An empty tip means no tooltip. The text is copied into a string because the callback runs
  // later, when the memory behind the string_view may be gone.
  if (!tip.empty()) tile.tooltip([text = std::string(tip)](quirn::ElementContext&) { return label_tip(text); });
  // The canvas is stretched over the tile, which is why the tile must be positioned relatively.
  // Its second callback stores the anchor 5 below the bottom edge: a tile at (100, 40) sized 80 by
  // 50 gives (180, 95).
  if (std::holds_alternative<ProfileTileMore>(action)) {
    // The more menu opens under the tile's bottom-right corner.
    tile.relative_pos().child(quirn::canvas([](quirn::Bounds, quirn::ElementContext&) {},
                                            [cell](quirn::Bounds bounds, quirn::ElementContext&) {
                                              *cell = quirn::Point{bounds.origin.x + bounds.size.width,
                                                                   bounds.origin.y + bounds.size.height + 5};
                                            })
                                  .absolute()
                                  .inset_0());
  }
  // A disabled tile stays visible and keeps its tooltip but gets no click handler, so it cannot
  // start its action a second time while a change is pending.
  if (disabled) {
    tile.opacity(0.55F);
  } else {
    // The handler keeps the view's weak handle and the community's index, not references into the
    // view, because it outlives this render. The shared pointer keeps the cell alive for as long
    // as the handler exists.
    tile.cursor_pointer().on_click(
        [handle, cell, action, community](const quirn::ClickEvent& event, quirn::ElementContext& ecx) {
          // The recorded anchor is used if the canvas has already stored one, otherwise the
          // position where the press began. Only the more action makes use of the point.
          const std::optional<quirn::Point> at = cell->value_or(event.down.position);
          forward_to_view(handle, ecx.app(), [&](ChatPreview& v, ViewContext& vcx) {
            run_profile_tile_action(v, community, action, at, vcx);
          });
        });
  }
  return AnyElement(std::move(tile));
}

// Common shape of the header's back, QR and close buttons: an icon of fixed 28 by 28 size, with
// the label passed separately because no text is drawn beside it.
AnyElement info_corner_button(std::string id, std::string label, ui::IconName icon, ui::ClickHandler click,
                         quirn::ElementContext& ecx) {
  ui::IconButton button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.icon = icon;
  button.size = quirn::Size{28, 28};
  button.on_click = std::move(click);
  return std::move(button).render(ecx);
}

// Builds the single button of a deleted community's card. The restore flag picks which form a
// click opens, while label, variant and disabled state come from the caller and must agree with
// that flag.
AnyElement pending_guild_action_button(std::string label, ui::ButtonVariant variant, std::size_t community,
                                       bool restore, bool disabled, const CommunityForm& form,
                                       const RootViewHandle& handle, quirn::ElementContext& ecx) {
  ui::Button button;
  button.id = "pending-guild-action";
  button.label = std::move(label);
  button.variant = variant;
  button.disabled = disabled;
  // The outer lambda copies what it needs, since it is stored in the button. The inner one
  // captures by reference and is therefore valid only while this click is being handled.
  button.on_click = [handle, community, restore](const quirn::ClickEvent&, quirn::ElementContext& becx) {
    forward_to_view(handle, becx.app(), [&](ChatPreview& v, ViewContext& vcx) {
      if (restore) {
        open_community_form(v, cv::Lifecycle{community, LifecycleAction::Restore}, false, vcx);
      } else {
        open_community_form(v, cv::Leave{community}, false, vcx);
      }
    });
  };
  // The form's first focus handle is attached to this button when the form has handles; without
  // them the button is rendered untracked.
  if (form.focus) button = std::move(button).track_focus((*form.focus)[0]);
  return std::move(button).render(ecx);
}

// Builds a room's card from top to bottom: icon, name, kind or message count, topic, notification
// switch, library. The key must point at an existing community and room.
AnyElement room_info(ChatPreview& view, RoomKey key, quirn::ElementContext& ecx, ViewContext& cx) {
  // The three checks run in the order the indexes are used: community, then room, then the chat
  // the room refers to. Each one guards the lookup that follows it.
  VESKA_VERIFY(key.community < view.communities.size());
  const CommunityEntry& entry = view.communities[key.community];
  VESKA_VERIFY(key.room < entry.rooms.size());
  const RoomEntry& room = entry.rooms[key.room];
  VESKA_VERIFY(room.chat_index < view.chats.size());
  const ChatEntry& chat = view.chats[room.chat_index];
  const RootViewHandle handle = cx.weak_entity();
  auto column = div().flex().flex_col().gap(10);
  column.child(div().flex().flex_row().justify_center().py(8).child(
      div()
          .w(76)
          .h(76)
          .rounded(9999)
          .bg(k_info_card)
          .flex()
          .items_center()
          .justify_center()
          .child(quirn::svg().path(room.voice ? "icons/volume-2.svg" : "icons/hash.svg").size(30).text_color(k_info_muted))));
  column.child(div().flex().justify_center().child(
      text(community_target_name(view, CommunityTarget::room(key.community, key.room))).font_weight(quirn::FontWeight::Medium)));
  // A voice room is described by its kind alone. A text room shows the number of messages held in
  // its chat entry, so an empty chat reads as 0.
  column.child(div().flex().justify_center().child(
      info_hint(room.voice ? std::string("Голосовой канал") : "Сообщений: " + std::to_string(chat.messages.size()))));
  // A room without a topic gets neither the heading nor the text, so no empty section appears.
  if (!room.topic.empty()) {
    column.child(info_label("Описание"));
    column.child(info_hint(room.topic));
  }
  // The switch is on for every level except 2. A click carries the room's key back to the view,
  // where toggle_room_notifications looks the room up again and checks the indexes.
  column.child(settings::settings_row(
      "Уведомления", std::nullopt, "icons/bell.svg", room.notification_level != k_info_room_muted,
      [handle, key](const quirn::ClickEvent&, quirn::ElementContext& becx) {
        forward_to_view(handle, becx.app(), [&](ChatPreview& v, ViewContext& vcx) {
          toggle_room_notifications(v, key.community, key.room, vcx);
        });
      }));
  const LibraryScope scope{k_info_room_scope, key.community, key.room};
  // The library may yield no element for this scope; the card then ends with the notification
  // switch.
  if (std::optional<AnyElement> library = media::library::render_media_library(view, scope, ecx, cx)) {
    column.child(std::move(*library));
  }
  return AnyElement(std::move(column));
}

// Builds a community's card in one of two forms. A community pending deletion gets the header and
// one action and returns early; any other gets the header, description, library and a preview of
// its members.
AnyElement guild_info(ChatPreview& view, const CommunityForm& form, std::size_t community, quirn::ElementContext& ecx,
                      ViewContext& cx) {
  VESKA_VERIFY(community < view.communities.size());
  // This reference is used until the end of the function, across calls that receive the mutable
  // view. Those calls must leave the communities container in place, or the reference dangles.
  const CommunityEntry& entry = view.communities[community];
  const RootViewHandle handle = cx.weak_entity();
  if (entry.pending_deletion()) {
    auto column = div().flex().flex_col().gap(12).child(render_community_profile_header(view, community, ecx, cx));
    auto card = div().flex().flex_col().gap(8).pt(4).items_center().child(info_label("Сервер удалён"));
    // Only the owner can restore, so only the owner sees the countdown. Everyone else is told that
    // the owner may still restore the community and is offered the button for leaving.
    if (effective_own_role(entry) != GuildRole::Owner) {
      card.child(info_hint("Владелец ещё может восстановить этот сервер."));
      card.child(pending_guild_action_button("Покинуть сервер", ui::ButtonVariant::Secondary, community, false, false,
                                             form, handle, ecx));
    } else {
      // The clock is read once so that the countdown text and the button's disabled state are
      // worked out for the same instant.
      const std::int64_t now = info_now_ms(view);
      // Dereferencing the deadline relies on pending_deletion() being true only when deletion_at
      // holds a value. The restore check below relies on the same rule.
      card.child(info_hint(deletion_countdown_text(*entry.deletion_at, now)));
      card.child(pending_guild_action_button("Восстановить", ui::ButtonVariant::Primary, community, true,
                                             !restore_possible(*entry.deletion_at, now), form, handle, ecx));
    }
    column.child(std::move(card));
    return AnyElement(std::move(column));
  }
  auto column = div().flex().flex_col().gap(10).child(render_community_profile_header(view, community, ecx, cx));
  if (!entry.description.empty()) {
    column.child(div().rounded(12).bg(k_info_card).flex().flex_col().p(4).child(
        div().flex().flex_row().items_center().gap(8).p(8)
            .child(quirn::svg().path("icons/file-text.svg").size(16).text_color(k_info_muted))
            .child(div().flex().flex_col().gap(2).min_w(0).flex_1()
                       .child(info_hint("Описание"))
                       .child(div().child(text(entry.description))))));
  }
  // The room slot is filled with 0 because the scope covers the whole community. The click on the
  // members row below builds the same scope.
  const LibraryScope scope{k_info_community_scope, community, 0};
  if (std::optional<AnyElement> library = media::library::render_media_library(view, scope, ecx, cx)) {
    column.child(std::move(*library));
  }
  // This row is both the heading of the members section and a button that opens the full list. Its
  // count comes from info_member_count, so it can exceed the number of rows previewed beneath it.
  auto members = div()
                     .id("guild-profile-members")
                     .accessibility(quirn::AccessibilityRole::Button, std::string("Участники"))
                     .flex()
                     .flex_row()
                     .items_center()
                     .gap(8)
                     .flex_1()
                     .h(36)
                     .px_(8)
                     .rounded(8)
                     .cursor_pointer()
                     .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                     .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.10F)); })
                     .child(quirn::svg().path("icons/users.svg").size(16).text_color(k_info_muted))
                     .child(info_label("Участники"))
                     .child(info_hint(std::to_string(info_member_count(entry))));
  // The main window is looked up at click time, not captured at render time. If the view has none,
  // a null window is passed on.
  members.on_click([handle, community](const quirn::ClickEvent&, quirn::ElementContext& becx) {
    forward_to_view(handle, becx.app(), [&](ChatPreview& v, ViewContext& vcx) {
      media::library::open_media_library(v, LibraryScope{k_info_community_scope, community, 0},
                                         media::library::LibraryKind::Members,
                                         v.main_window ? vcx.app().window(*v.main_window) : nullptr, vcx);
    });
  });
  auto header = div().flex().flex_row().items_center().gap(8).child(std::move(members));
  // The invite button needs a community that is not local, an online session and the invitation
  // links feature. The online test has to come before the feature is read through it.
  if (!entry.is_local() && view.online && view.online->community_sync->community_features.invitation_links) {
    ui::IconButton invite;
    invite.id = "guild-members-invite";
    invite.label = "Пригласить";
    invite.icon = ui::IconName::UserPlus;
    invite.size = quirn::Size{28, 28};
    invite.on_click = [handle, community](const quirn::ClickEvent&, quirn::ElementContext& becx) {
      forward_to_view(handle, becx.app(), [&](ChatPreview& v, ViewContext& vcx) {
        open_community_form(v, cv::Invite{CommunityTarget::guild(community)}, false, vcx);
      });
    };
    header.child(std::move(invite).render(ecx));
  }
  auto members_card = div().rounded(12).bg(k_info_card).flex().flex_col().gap(4).p(4).child(std::move(header));
  // The empty query matches without filtering and the limit caps the preview at 6 rows. With no
  // members loaded the list is left out, because it would otherwise show its "not found" line
  // under a heading that may carry a larger count.
  if (!entry.members.empty()) members_card.child(community_member_list(view, community, "", k_info_member_rows, cx));
  column.child(std::move(members_card));
  return AnyElement(std::move(column));
}

// The member role leaves the switch and shares the final return, so a value outside the
// enumerators also reads as an ordinary member. The views point at string literals and stay valid
// for the whole run.
std::string_view info_role_name(GuildRole role) {
  switch (role) {
    case GuildRole::Owner: return "Владелец";
    case GuildRole::Admin: return "Администратор";
    case GuildRole::Moderator: return "Модератор";
    case GuildRole::Member: break;
  }
  return "Участник";
}

/// The name a member goes by: the user's own for the member marked as the
/// user, else the display name, else the account (a local member's name).
const std::string& member_name(const MemberEntry& member, const std::string& own_name) {
  // The result refers to one of the arguments and is not a copy, so own_name and the member must
  // both outlive it. community_member_list keeps the name in a local for that reason.
  if (member.is_self) return own_name;
  return member.display_name.empty() ? member.account : member.display_name;
}

/// A member's row: a click opens the person's conversation and a right
/// press their menu, where the person is one the session can reach.
AnyElement member_preview_row(const ChatPreview& view, const MemberEntry& member, std::size_t position,
                              const std::string& name, GuildRole role_held, std::size_t community, ViewContext& cx) {
  const std::string_view role = info_role_name(role_held);
  auto column = div().flex().flex_col().min_w(0).flex_1().child(
      div().whitespace_nowrap().overflow_hidden().text_ellipsis().child(text(name)));
  // A server member who shares what runs on their desktop says it under the name.
  if (member.account_id && !member.account_id->is_nil()) {
    // The lookup is limited to this community's scope, and the line appears only if it finds
    // something. The position makes the line's element id unique among the rows.
    if (const auto running = chat_rules::member_activity(view, *member.account_id, chat_rules::ChatScope{community})) {
      column.child(activity::activity_status_line(*running, quirn::ElementId("guild-member-activity", position),
                                                  activity::k_activity_sentence, chat_rules::wall_clock_ms(view)));
    }
  }
  column.child(info_hint(std::string(role)));
  // The user's own row takes its avatar from the settings. Other rows use the account id, with a
  // nil id for a member that has none. The accessible label joins name and role, since they are
  // separate texts on screen.
  auto row = div()
                 .id(quirn::ElementId("info-member", position))
                 .accessibility(quirn::AccessibilityRole::ListItem, name + ", " + std::string(role))
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(8)
                 .px_(8)
                 .py(4)
                 .rounded(8)
                 .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.042F)); })
                 .child(member.is_self ? settings::own_avatar_element(view, 32).avatar
                                       : avatar_element(view, member.account_id.value_or(protocol::Uuid{}), 32))
                 .child(std::move(column));
  return AnyElement(with_member_person_actions(view, std::move(row), member, community, cx));
}

}  // namespace

// Lists the members whose names match the query, up to the limit. Unlike the render functions that
// verify the index, this one answers an index out of range with an empty column.
AnyElement community_member_list(const ChatPreview& view, std::size_t community, std::string_view query,
                                 std::size_t limit, ViewContext& cx) {
  auto list = div().flex().flex_col().gap(8);
  if (community >= view.communities.size()) return AnyElement(std::move(list));
  // Computed once and kept for the whole walk: the matcher compares against it, and member_name
  // returns a reference to it for the user's own row.
  const std::string own_name = chat_rules::own_display_name(view);
  const CommunityEntry& entry = view.communities[community];
  // The members' names are folded once, when their list changes; the walk
  // compares them with the query unchanged.
  chat_rules::MemberMatchWalk walk{entry.members, query, own_name};
  // The limit is set on the walk itself, so matching is bounded there and the loop below simply
  // runs until the walk has no further match.
  walk.limit = limit;
  // Rows are gathered before being added to the list so that an empty result can be recognised and
  // replaced by a hint.
  std::vector<AnyElement> rows;
  // The walk keeps its place between calls and hands back one match at a time; an empty result
  // ends the loop.
  while (const std::optional<chat_rules::MemberMatch> found = chat_rules::next_member_match_at(walk)) {
    const MemberEntry& member = *found->member;
    // The user's own role is the community's word for it, not the list's.
    const GuildRole role = member.is_self ? effective_own_role(entry) : member.role;
    rows.push_back(member_preview_row(view, member, found->position, member_name(member, own_name), role, community, cx));
  }
  if (rows.empty()) list.child(info_hint("Участники не найдены"));
  for (AnyElement& row : rows) list.child(std::move(row));
  return AnyElement(std::move(list));
}

// Formats the time left before final deletion with the two or three largest useful units. Both
// arguments are milliseconds since the epoch; a deadline that has passed gives the "expired" text.
std::string deletion_countdown_text(std::int64_t deadline_ms, std::int64_t info_now_ms) {
  // A deadline the calendar cannot hold is no date the user could wait for.
  if (deadline_ms > k_calendar_end_ms) return "Срок восстановления истёк";
  std::int64_t remaining = 0;
  // A plain subtraction of two extreme values would overflow, which is undefined for signed
  // integers. On overflow the result is pinned to the end of the range the true difference lies
  // beyond: a negative deadline counts as long past, any other as far ahead.
  if (__builtin_sub_overflow(deadline_ms, info_now_ms, &remaining)) {
    remaining = deadline_ms < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  // Less than a full second counts as expired, so the text never shows a zero countdown. 999 ms
  // left is expired, while 1000 ms gives "0 мин. 01 сек.".
  if (remaining < 1000) return "Срок восстановления истёк";
  // Whole seconds are split by remainders. 90,061,000 ms is 90,061 s, which gives 1 day, 1 hour, 1
  // minute and 1 second. Fractions of a second are dropped.
  const std::int64_t secs = remaining / 1000;
  const std::int64_t days = secs / 86'400;
  const std::int64_t hours = (secs % 86'400) / 3600;
  const std::int64_t minutes = (secs % 3600) / 60;
  const std::int64_t seconds = secs % 60;
  std::string out = "До полного удаления ";
  // The largest unit present picks the format, and only the units after the first are padded. The
  // example above reads "1 д. 01 ч. 01 мин.", 3,725 s reads "1 ч. 02 мин." and 65 s reads "1 мин.
  // 05 сек.".
  if (remaining >= 86'400'000) {
    out += std::to_string(days) + " д. " + info_two_digits(hours) + " ч. " + info_two_digits(minutes) + " мин.";
  } else if (secs >= 3600) {
    out += std::to_string(hours) + " ч. " + info_two_digits(minutes) + " мин.";
  } else {
    out += std::to_string(minutes) + " мин. " + info_two_digits(seconds) + " сек.";
  }
  return out;
}

// The comparison is strict, so the deadline itself is already too late: with a deadline of 5000,
// restoring is possible at 4999 but not at 5000.
bool restore_possible(std::int64_t deadline_ms, std::int64_t info_now_ms) { return deadline_ms > info_now_ms; }

namespace {

/// The community mute switch's hover tip for its state.
std::string_view mute_switch_tip(bool muted) {
  return muted ? "Уведомления заглушены. Упоминания включены по вашим настройкам."
               : "Выключить уведомления сервера, сохранив упоминания";
}

}  // namespace

// Decides which tiles the header offers, in display order: mute, create, settings, more. A
// community pending deletion gets none, and the header then leaves out the whole row.
std::vector<ProfileTile> community_profile_tiles(const ChatPreview& view, std::size_t community) {
  VESKA_VERIFY(community < view.communities.size());
  const CommunityEntry& entry = view.communities[community];
  std::vector<ProfileTile> tiles;
  if (entry.pending_deletion()) return tiles;
  if (view.online && view.online->community_sync->community_features.notification_preference && !entry.is_local()) {
    // The label names what a click will do, while the icon shows the present state. The last field
    // disables the tile while an earlier mute change is still pending.
    tiles.push_back({entry.notifications_muted ? "Включить звук" : "Заглушить",
                     entry.notifications_muted ? "icons/bell-off.svg" : "icons/bell.svg", ProfileTileMute{},
                     entry.mute_change_pending});
  }
  // One role value serves both the create tile and the choice of action behind the more menu, so
  // the two cannot disagree.
  const GuildRole role = effective_own_role(entry);
  // Creating requires a role above plain member in a community that is not hidden. For a local
  // community the user must also appear in its member list.
  if (!entry.hidden && (!entry.is_local() || info_has_self(entry)) && role != GuildRole::Member) {
    tiles.push_back({"Создать", "icons/plus.svg", CommunityView(cv::CreateContent{community}), false});
  }
  // The permission is asked about the very view the tile would open, so the tile is shown only
  // when that form is allowed.
  if (can_perform_community_action(view, cv::Edit{CommunityTarget::guild(community)})) {
    tiles.push_back({"Настройки", "icons/settings.svg", CommunityView(cv::Edit{CommunityTarget::guild(community)}), false});
  }
  // The more menu's one action: an owner deletes (the local example's at
  // once), anybody else leaves.
  const CommunityView more = role != GuildRole::Owner ? CommunityView(cv::Leave{community})
                             : entry.is_local()       ? CommunityView(cv::Remove{CommunityTarget::guild(community)})
                                                      : CommunityView(cv::Lifecycle{community, LifecycleAction::Delete});
  // The view chosen above serves only as a permission probe here. The tile carries the more action
  // instead, so a click opens the menu and does not delete or leave directly.
  if (can_perform_community_action(view, more)) tiles.push_back({"Больше", "icons/more-horizontal.svg", ProfileTileMore{}, false});
  return tiles;
}

// Carries out a clicked tile. An action holding a view opens it as a form, mute toggles the
// community's setting, and the remaining kind opens the more menu on the top profile card.
void run_profile_tile_action(ChatPreview& view, std::size_t community, const ProfileTileAction& action,
                             std::optional<quirn::Point> anchor, ViewContext& cx) {
  if (const CommunityView* form = std::get_if<CommunityView>(&action)) {
    open_community_form(view, *form, false, cx);
    return;
  }
  if (std::holds_alternative<ProfileTileMute>(action)) {
    // The state may have changed between drawing the tile and the click, so a missing community or
    // one now pending deletion makes the mute action a no-op instead of a failed check.
    if (community < view.communities.size() && !view.communities[community].pending_deletion()) {
      communities::toggle_community_muted(view, community, cx);
    }
    return;
  }
  // The menu's state lives on the top card of the profile stack. With no card there is nothing to
  // attach it to, and the click is dropped.
  ProfileCard* card = view.profile_stack.top();
  if (card == nullptr) return;
  card->menu_open = true;
  // The anchor is stored together with the open flag, before the view is notified, so the next
  // draw sees both. Without an anchor the default point is used.
  card->menu_anchor = anchor.value_or(quirn::Point{});
  cx.notify();
}

// Flips the room's level in the view's own data and requests a redraw. Nothing is sent from here;
// both indexes must be valid.
void toggle_room_notifications(ChatPreview& view, std::size_t community, std::size_t room, ViewContext& cx) {
  VESKA_VERIFY(community < view.communities.size() && room < view.communities[community].rooms.size());
  std::uint8_t& level = view.communities[community].rooms[room].notification_level;
  // Level 2 becomes 0 and every other level becomes 2, so two toggles starting from 0 end at 0
  // again.
  level = level == k_info_room_muted ? 0 : k_info_room_muted;
  cx.notify();
}

// Draws the profile header used by both forms of the community card: corner buttons, icon, name,
// visibility with member count, and the action tiles if there are any.
AnyElement render_community_profile_header(ChatPreview& view, std::size_t community, quirn::ElementContext& ecx,
                                           ViewContext& cx) {
  VESKA_VERIFY(community < view.communities.size());
  const CommunityEntry& entry = view.communities[community];
  const RootViewHandle handle = cx.weak_entity();
  // The relative position makes this card the reference for the absolutely placed corner buttons,
  // which therefore take no room in the centred column.
  auto card = div().flex().flex_col().relative_pos().gap(8).items_center().pt(12).pr(10).pb(10).pl(10).rounded(12).bg(k_info_card);
  // The back button appears only when another card lies beneath this one. It dismisses one level,
  // whereas the close button at the right closes the community forms.
  if (view.profile_stack.cards.size() > 1) {
    card.child(div().absolute().top(4).left(4).child(info_corner_button(
        "guild-profile-back", "Назад", ui::IconName::ArrowLeft,
        [handle](const quirn::ClickEvent&, quirn::ElementContext& becx) {
          forward_to_view(handle, becx.app(), [](ChatPreview& v, ViewContext& vcx) { dismiss_community_level(v, vcx); });
        },
        ecx)));
  }
  card.child(div()
                 .absolute()
                 .top(4)
                 .right(4)
                 .flex()
                 .flex_row()
                 .gap(2)
                 .child(info_corner_button("guild-profile-qr", "QR-код сервера", ui::IconName::QrCode,
                                      [handle, community](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                                        // The window is taken from the click's context, outside
                                        // the inner lambda, which receives only the view and its
                                        // own context.
                                        quirn::Window* window = becx.window();
                                        forward_to_view(handle, becx.app(), [&](ChatPreview& v, ViewContext& vcx) {
                                          // The QR dialog needs a window to open in, so a click
                                          // that carries none does nothing.
                                          if (window != nullptr) show_community_qr(v, community, *window, vcx);
                                        });
                                      },
                                      ecx))
                 .child(info_corner_button("guild-profile-close", "Закрыть", ui::IconName::X,
                                      [handle](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                                        forward_to_view(handle, becx.app(), [](ChatPreview& v, ViewContext& vcx) {
                                          close_community_forms(v, vcx);
                                        });
                                      },
                                      ecx)));
  card.child(communities::community_icon(entry.avatar_image, 72));
  card.child(div()
                 .flex()
                 .flex_col()
                 .items_center()
                 .gap(2)
                 .px_(12)
                 .child(div().text_size(20).line_height_px(25).font_weight(quirn::FontWeight::Medium).child(text(entry.name)))
                 .child(info_hint(std::string(entry.is_public ? "Открытый" : "Приватный") +
                                  " · Участников: " + std::to_string(info_member_count(entry)))));
  const std::vector<ProfileTile> tiles = community_profile_tiles(view, community);
  if (!tiles.empty()) {
    auto row = div().id("guild-profile-tiles").w_full().mt(quirn::px(4.0F)).flex().flex_row().flex_wrap().justify_center().gap(6);
    // A fresh, empty cell is made for each render and shared by all tiles of the row. It is filled
    // when the more tile's canvas runs, which is why a click keeps its own position as a fallback.
    const auto cell = std::make_shared<std::optional<quirn::Point>>();
    for (const ProfileTile& tile : tiles) {
      // The mute switch says what it does, and follows the switch at once.
      const std::string_view tip =
          std::holds_alternative<ProfileTileMute>(tile.action) ? mute_switch_tip(entry.notifications_muted) : "";
      row.child(profile_action_tile(cell, tile.label, tile.icon, tile.action, tile.disabled, community, handle, tip));
    }
    card.child(std::move(row));
  }
  return AnyElement(std::move(card));
}

// Entry point for the information form: a target with a room key gets the room card, any other the
// community card. The form must hold the Info view, since std::get throws for any other
// alternative.
AnyElement render_info_panel(ChatPreview& view, const CommunityForm& form, quirn::ElementContext& ecx,
                             ViewContext& cx) {
  const auto& info = std::get<cv::Info>(form.view);
  if (const std::optional<RoomKey> room = info.target.room_key()) return room_info(view, *room, ecx, cx);
  return guild_info(view, form, info.target.community(), ecx, cx);
}

// Opens a QR dialog with an invitation link when the user may see invitations and a usable one
// exists. In every other case the code holds the community's name.
void show_community_qr(ChatPreview& view, std::size_t community, quirn::Window& window, ViewContext& cx) {
  VESKA_VERIFY(community < view.communities.size());
  const CommunityEntry& entry = view.communities[community];
  if (can_perform_community_action(view, cv::Invites{community})) {
    // The time is cut to milliseconds and read once, so all invitations are judged against the
    // same instant.
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(
        view.local_clock ? view.local_clock->now() : std::chrono::system_clock::now());
    // The list is walked from its end, and the first invitation that passes the checks is used, so
    // later entries take precedence over earlier ones.
    for (auto it = entry.invitations.rbegin(); it != entry.invitations.rend(); ++it) {
      // A missing expiry never runs out. One equal to the current instant already counts as
      // expired.
      const bool live = !it->expiry || *it->expiry > now;
      // A missing limit allows unlimited use. With a limit of 5, an invitation used 4 times still
      // qualifies and one used 5 times does not.
      const bool uses_left = !it->use_limit || it->uses < *it->use_limit;
      // Screened as the invitation list screens it: a code with controls,
      // bidirectional marks or over its length is never encoded.
      if (!live || !uses_left || !it->code || !invitation_code_shown(*it->code)) continue;
      // The link is built from the session's connection, so without a session no invitation can be
      // used and the loop runs out to the name fallback.
      if (!view.online || view.online->community_session == nullptr) continue;
      profiles::open_qr_dialog(view, "QR-код сервера",
                               client_core::communities::invite_link(view.online->community_session->connection(), *it->code),
                               "Код содержит ссылку-приглашение.", window, cx);
      return;
    }
  }
  // Reached when invitations are not permitted or none qualified. The dialog's caption changes
  // too, so the user is told that the code holds a name and not a link.
  profiles::open_qr_dialog(view, "QR-код сервера", entry.name, "Код содержит название сервера.", window, cx);
}

}  // namespace veska::desktop::chat_preview
