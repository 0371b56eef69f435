// The community entry of the rail and of the chat list: picture, name,
// member line, live-voice pill and unread badge or pin, with the entry's
// context menu and selection; and the pieces other lists share with it —
// the unread badge, the community picture and the avatar stacks.

#include "veska/desktop/chat_preview/settings/performance_settings.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_list/reactions.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/accessibility.hpp"

namespace veska::desktop::chat_preview::communities {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::text;

// Fill of the count pill in a focused, full-size badge. The usual fill, `theme::k_focus`, is also
// the focused entry's background, so the pill would vanish into it.
constexpr std::uint32_t k_dark = 0x0B0D12;
// Avatars drawn by the rail voice summary before the rest collapse into a "+N" text.
constexpr std::size_t k_voice_avatars = 5;
// Avatars in a list entry's member stack. Members beyond it get no "+N", since the subtitle beside
// the stack already gives the count.
constexpr std::size_t k_member_avatars = 4;
// Stands for a figure that is not known, as opposed to "0". `community_entry` compares the voice
// text with it, so an unknown figure must use exactly this constant.
constexpr std::string_view k_dash = "—";

/// The rail and list colours of the entry's background.
quirn::Hsla entry_background(bool focused, bool selected) {
  // Focus wins over selection, so an entry that is both gets the solid focus colour.
  if (focused) return rgb(theme::k_focus);
  if (selected) return quirn::hsla(0, 0, 1, 0.10F);
  // The zero alpha is relied on: `community_entry` tests it to pick another ring colour for the
  // member avatars.
  return quirn::transparent_black();
}

// --- Stand-ins of neighbouring features not built yet ---

/// Whether an item drag of the chat list has started and moved (a click
/// that ends it selects nothing).
bool item_drag_moved(const ChatPreview& view) { return view.item_drag.has_value() && view.item_drag->active; }

}  // namespace

// Does not hide itself when all three counts are zero: an empty row of the badge's height comes
// back, so `community_entry` asks for a badge only when there is activity. `focused` changes
// nothing in the compact form.
AnyElement unread_badge(std::uint64_t reactions, std::uint64_t mentions, std::uint64_t unread,
                        const quirn::ElementId& id, bool compact, bool focused) {
  const float height = compact ? 14 : 18;
  auto row = div().id(id).flex().flex_row().items_center().gap(compact ? 3 : 4).h(height).rounded(9999);
  // The dark capsule is set only when a marker exists. With unread messages alone, the count pill
  // stands without a capsule around it.
  if (reactions != 0 || mentions != 0) {
    const float side = compact ? 12 : 16;
    auto markers = div().flex().flex_row().items_center().gap(2).px_(2);
    if (reactions != 0) markers.child(message_list::new_activity_marker(reactions, message_list::ActivityKind::Reactions, side));
    if (mentions != 0) markers.child(message_list::new_activity_marker(mentions, message_list::ActivityKind::Mentions, side));
    row.bg(quirn::hsla(225.0F / 360.0F, 0.19F, 0.13F, 1)).child(std::move(markers));
  }
  if (unread != 0) {
    const bool dark = focused && !compact;
    // The minimum width equals the height, so a single digit sits in a circle (18 by 18, or 14 by
    // 14 when compact) and longer text stretches it into a pill. The visible text stops at 99
    // while the accessible label keeps the exact number: 250 shows as "99+" and is announced as
    // 250.
    row.child(div()
                  .id("unread-count")
                  .accessibility(quirn::AccessibilityRole::Label, "Непрочитанных сообщений: " + std::to_string(unread))
                  .h(height)
                  .min_w(height)
                  .px_(compact ? 3 : 4)
                  .rounded(9999)
                  .flex()
                  .items_center()
                  .justify_center()
                  .bg(rgb(dark ? k_dark : theme::k_focus))
                  .text_size(compact ? 9 : 11)
                  .line_height_px(height - 2)
                  .font_weight(quirn::FontWeight::Medium)
                  .text_color(quirn::white())
                  .child(text(unread < 100 ? std::to_string(unread) : std::string("99+"))));
  }
  // The full badge stays in the caller's layout flow. The compact one is positioned absolutely and
  // needs a positioned parent, which the entry's picture box provides. Its strip reaches 8 px past
  // both sides, so over a 40 px picture the badge is centred in 56 px.
  if (!compact) return row;
  // The compact badge straddles the bottom edge of the rail picture.
  return div()
      .absolute()
      .left(quirn::px(-8))
      .right(quirn::px(-8))
      .bottom(quirn::px(-2))
      .flex()
      .justify_center()
      .child(std::move(row));
}

// With no picture, a glyph takes its place inside the same fixed box, so the layout around the
// icon does not shift when a picture arrives.
AnyElement community_icon(const std::optional<quirn::ImageSource>& picture, float size) {
  auto box = div()
                 .w(size)
                 .h(size)
                 .flex_none()
                 .flex()
                 .items_center()
                 .justify_center()
                 .overflow_hidden()
                 .rounded(12)
                 .bg(quirn::hsla(0.6364F, 0.20F, 0.1078F, 1));
  if (picture) {
    box.child(quirn::img(*picture).w_full().h(quirn::relative(1)).rounded(12).object_fit(quirn::ObjectFit::Fill));
  } else {
    box.child(quirn::svg()
                  .path("brand/stack-server-mono.svg")
                  .size(size)
                  .text_color(quirn::hsla(0.6296F, 0.0404F, 0.5627F, 1))
                  .opacity(0.72F));
  }
  return box;
}

// `n` is the avatar's place among those drawn, and `ring` should match the surface behind the
// stack, so that the disc reads as a gap between overlapping avatars. The 18 px disc with 2 px
// padding leaves exactly the 14 px the avatar needs.
AnyElement ringed_avatar_item(const ChatPreview& view, const VoicePerson& person, std::size_t n, quirn::Hsla ring) {
  // The ring is a disc of its colour under the avatar rather than a border:
  // it looks the same (the avatar covers the middle), and a border needs the
  // renderer's bordered stage, which the chat list draws nothing else with;
  // under a software rasteriser each stage holds a few MiB of compiled code.
  auto item = div()
                  .w(18)
                  .h(18)
                  .flex_none()
                  .rounded(9999)
                  .overflow_hidden()
                  .p(2)
                  .bg(ring)
                  .flex()
                  .items_center()
                  .justify_center()
                  .child(avatar_element(view, person.account_id, 14));
  // Each avatar after the first slides 6 px over its neighbour and so adds 12 px: a full stack of
  // four is 18 + 3 × 12 = 54 px wide.
  if (n >= 1) item.ml(quirn::px(-6));
  return item;
}

AnyElement voice_avatar_item(const ChatPreview& view, const VoicePerson& person) {
  return div().flex_none().child(avatar_element(view, person.account_id, 22));
}

// Takes the figures from the best source at hand: the summary first, then the members and rooms
// held in the entry, else dashes. `community` must be a valid index; it is not checked here.
SummaryTexts community_summary_texts(const ChatPreview& view, std::size_t community, quirn::Instant now) {
  const CommunityEntry& entry = view.communities[community];
  SummaryTexts texts{std::string(k_dash), std::string(k_dash), std::string(k_dash)};
  if (entry.summary) {
    texts = {std::to_string(entry.summary->members), std::to_string(entry.summary->visible_rooms),
             std::to_string(entry.summary->in_voice)};
  } else if (entry.is_local() || entry.details_loaded) {
    // Rooms are counted through the user's own role, so a room that role may not view is left out
    // of the figure.
    const GuildRole role = effective_own_role(entry);
    texts.members = std::to_string(entry.members.size());
    texts.rooms = std::to_string(std::ranges::count_if(entry.rooms, [role](const RoomEntry& room) {
      return room_viewable(room, role);
    }));
    // A local community has no voice figure from a summary here, so the user's own connected
    // session decides between "1" and "0". A server community in this branch keeps the dash unless
    // the people list below fills it in.
    if (entry.is_local()) {
      bool here = false;
      // The session refers to its chat by index, so the range is checked before the lookup; an
      // index past the end counts as not being in voice here.
      if (view.community_view->voice_session && view.community_view->voice_session->connected &&
          view.community_view->voice_session->chat < view.chats.size()) {
        const auto& link = view.chats[view.community_view->voice_session->chat].room;
        here = link && link->community == community;
      }
      texts.voice = here ? "1" : "0";
    }
  }
  // A known people list has the last word, even when empty: a summary saying 3 with an empty list
  // gives "0", and the entry then shows no voice pill.
  if (auto people = community_voice_people(view, community, now)) texts.voice = std::to_string(people->size());
  return texts;
}

// Builds the entry from the view's present state: the rail form is the picture with its overlay,
// the list form adds the text lines, pill and badge or pin. `list_focus` is read only outside the
// rail and may be null, in which case no focus handle is tracked.
AnyElement community_entry(ChatPreview& view, std::size_t community, EntryMode mode, quirn::ElementContext& ecx,
                           ViewContext& cx, const quirn::FocusHandle* list_focus) {
  // The helpers called below take the index on trust, `community_summary_texts` among them, so it
  // is checked once before any use.
  VESKA_VERIFY(community < view.communities.size());
  const CommunityEntry& entry = view.communities[community];
  const bool rail = mode == EntryMode::Rail;
  const auto index = static_cast<std::int64_t>(community);
  const quirn::Instant now = cx.app().foreground_executor().now();
  const SummaryTexts texts = community_summary_texts(view, community, now);
  // Decided on the text, so both "unknown" and "nobody" hide the pill: "—" and "0" give false, "3"
  // gives true.
  const bool in_voice = texts.voice != k_dash && texts.voice != "0";
  const bool draft = community_has_draft(view, community);
  const auto [reactions, mentions, unread] = community_unread_counts(view, community);
  // Any activity takes the place of the draft dot in the rail and of the pin in the list.
  const bool activity = reactions != 0 || mentions != 0 || unread != 0;
  const std::string pin_key = pins::item_pin_key(view, true, community);
  // Pins are held as string keys, not indices, so the entry makes its own key and looks for that.
  const bool pinned = std::ranges::find(view.pinned_items, pin_key) != view.pinned_items.end();
  const bool selected = view.selected_community == community;
  // Both follow the performance page while signed in.
  const bool enhanced_focus = settings::interface_focus_indicators(view);
  const bool high_contrast = settings::interface_high_contrast(view);
  const quirn::ElementId id("community", index);
  ui::ContrastFocus ring;
  if (rail) {
    ring = ui::contrast_focus_ring(enhanced_focus, id, std::nullopt, ecx);
  } else if (list_focus != nullptr) {
    // In the chat list the entry holds the list's one stop, shown as its rows show it.
    ring = {*list_focus, ecx.keyboard_focus_last() && ecx.is_focused(*list_focus)};
  }
  const bool focused = ring.draw;
  const quirn::Hsla background = entry_background(focused, selected);

  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = "Сообщество " + entry.name;
  // Carries what the picture alone cannot tell, above all in the rail: the three figures, and the
  // draft even while an unread badge has replaced its dot.
  node.description = "Участники: " + texts.members + " · Каналы: " + texts.rooms + " · В голосе: " + texts.voice +
                     (draft ? " · Есть черновик" : "");
  node.states.selected = selected;
  node.actions = {quirn::AccessibilityAction::Click, quirn::AccessibilityAction::Focus};

  auto picture = div().relative_pos().w(40).h(40).flex_none().child(community_icon(entry.avatar_image, 40));
  // The caller supplies the id's name, so the rail and list dots of one community keep different
  // ids. The offsets are relative to the picture box, which is why that box is positioned.
  auto draft_dot = [&](std::string_view name) {
    return div()
        .id(quirn::ElementId(std::string(name), index))
        .absolute()
        .right(quirn::px(0))
        .bottom(quirn::px(0))
        .w(7)
        .h(7)
        .rounded(9999)
        .bg(rgb(theme::k_alert));
  };

  auto row = div()
                 .id(id)
                 .accessibility(std::move(node))
                 .flex()
                 .flex_row()
                 .items_center()
                 .p(8)
                 .gap(8)
                 .rounded(8)
                 .cursor_pointer()
                 .bg(background)
                 .text_color(focused ? quirn::white() : quirn::white())
                 .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                 .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); });
  // Only a list entry stretches to its container. A rail entry keeps the size of its content: the
  // 40 px picture plus 8 px padding on both sides, 56 px.
  if (!rail) row.w_full();
  if (ring.handle) row.track_focus(*ring.handle);
  if (rail) {
    // Badge and dot would both sit at the picture's bottom edge, so only one is drawn and activity
    // wins.
    if (activity) {
      picture.child(unread_badge(reactions, mentions, unread, quirn::ElementId("rail-community-unread", index), true,
                                 focused));
    } else if (draft) {
      picture.child(draft_dot("rail-community-draft-dot"));
    }
    row.child(std::move(picture));
  } else {
    // Here the badge sits at the end of the row, so the dot can appear together with it.
    if (draft) picture.child(draft_dot("community-draft-dot"));
    row.child(std::move(picture));
    const quirn::Hsla secondary = focused || high_contrast ? quirn::white() : rgb(theme::k_secondary_text);
    // The zero minimum width lets the line shrink below its text, so a long name ends in an
    // ellipsis instead of pushing the pill and badge out. Unread messages embolden the name;
    // reactions or mentions alone do not.
    auto name_line = div()
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(4)
                         .min_w(0)
                         .child(quirn::svg().path("icons/network.svg").size(10).flex_none().text_color(secondary))
                         .child(text(entry.name)
                                    .text_size(13)
                                    .line_height_px(20)
                                    .text_ellipsis()
                                    .whitespace_nowrap()
                                    .font_weight(selected || unread != 0 ? quirn::FontWeight::Medium
                                                                         : quirn::FontWeight::Normal));
    std::string subtitle;
    // A scheduled deletion hides the member count, even when a summary is present.
    if (!entry.is_local() && entry.deletion_at) {
      subtitle = "Сервер удалён";
    } else if (entry.summary || entry.details_loaded || entry.is_local()) {
      // Prefers the summary's count to the members held, in the same order as
      // `community_summary_texts`.
      const std::int64_t count =
          entry.summary ? entry.summary->members : static_cast<std::int64_t>(entry.members.size());
      subtitle = std::to_string(count) + " " + std::string(member_count_word(count));
    } else {
      // Reached only for a server community with neither summary nor details, so the figure is the
      // dash: "— уч.".
      subtitle = texts.members + " уч.";
    }
    auto stack = div().flex().flex_row().items_center().flex_none();
    std::size_t shown = 0;
    for (const MemberEntry& member : entry.members) {
      if (shown == k_member_avatars) break;
      // In a server community a member without an account is passed over and does not use up one
      // of the four places. `shown` counts drawn avatars, so the first one drawn has no overlap
      // even if members before it were skipped.
      if (!member.account_id && !entry.is_local()) continue;
      // On a transparent entry the ring takes the sidebar colour, because a transparent ring would
      // leave no visible gap between the avatars.
      stack.child(ringed_avatar_item(view, VoicePerson{member.account_id.value_or(protocol::Uuid{}), member.is_self},
                                     shown, background.a > 0 ? background : rgb(theme::k_sidebar)));
      ++shown;
    }
    auto subtitle_line = div()
                             .flex()
                             .flex_row()
                             .items_center()
                             .gap(6)
                             .min_w(0)
                             .text_size(12)
                             .line_height_px(16)
                             .text_color(secondary)
                             .child(text(subtitle).text_ellipsis().whitespace_nowrap());
    // An empty stack is left out, as it would still add the line's 6 px gap.
    if (shown > 0) subtitle_line.child(std::move(stack));
    row.child(div().flex().flex_col().flex_1().min_w(0).child(std::move(name_line)).child(std::move(subtitle_line)));
    if (in_voice) {
      const quirn::Hsla pill_text = focused ? quirn::white() : rgb(theme::k_accent);
      // The pill is tinted with a 16% wash of the accent colour, while its icon and figure use the
      // full accent, or white on a focused entry.
      quirn::Hsla pill_fill = rgb(theme::k_accent);
      pill_fill.a = 0.16F;
      row.child(div()
                    .id(quirn::ElementId("community-voice", index))
                    .flex()
                    .flex_row()
                    .items_center()
                    .flex_none()
                    .gap(4)
                    .h(18)
                    .px_(6)
                    .rounded(9999)
                    .bg(pill_fill)
                    .text_color(pill_text)
                    .child(quirn::svg().path("icons/volume-2.svg").size(11).text_color(pill_text))
                    .child(text(texts.voice).text_size(11).font_weight(quirn::FontWeight::Semibold)));
    }
    // A pinned community with activity shows only the badge; the pin returns once all three counts
    // are zero.
    if (activity) {
      row.child(div().flex_none().child(
          unread_badge(reactions, mentions, unread, quirn::ElementId("community-unread", index), false, focused)));
    } else if (pinned) {
      row.child(quirn::svg()
                    .path("icons/pin.svg")
                    .size(14)
                    .flex_none()
                    .text_color(focused ? quirn::white() : rgb(theme::k_secondary_text)));
    }
  }
  // The handlers outlive this call, so they capture a weak handle and the index, never `view` or
  // `entry`, and work on the view as it is when the event arrives.
  const RootViewHandle handle = cx.weak_entity();
  // Propagation stops here so that elements around the entry do not handle the same right click as
  // well. `rail` tells the menu which of the two places it was opened from.
  row.on_mouse_down(quirn::MouseButton::Right,
                    [handle, community, rail](const quirn::MouseDownEvent& event, quirn::ElementContext& hcx) {
                      hcx.stop_propagation();
                      const quirn::Size viewport = hcx.viewport_size();
                      forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) {
                        pins::open_item_menu(target, true, community, rail, event.position, viewport, vcx);
                      });
                    });
  // The drag is checked when the click arrives, not when the entry is built, since it may have
  // started in between.
  row.on_click([handle, community](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
    forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) {
      if (item_drag_moved(target)) return;
      select_community(target, community, vcx);
    });
  });
  return row;
}

// Yields nothing when nobody is known to be in voice, so the caller can leave the section out. An
// index out of range is tolerated here, unlike in `community_entry`.
std::optional<AnyElement> rail_voice_summary(const ChatPreview& view, std::size_t community, quirn::Instant now) {
  if (community >= view.communities.size()) return std::nullopt;
  const CommunityEntry& entry = view.communities[community];
  const auto people = community_voice_people(view, community, now);
  std::size_t count = 0;
  if (!people) {
    // Without a people list only a server summary can give the number. The test for less than 1
    // must come before the cast, as a negative value would turn into a huge unsigned count.
    if (entry.is_local() || !entry.summary || entry.summary->in_voice < 1) return std::nullopt;
    count = static_cast<std::size_t>(entry.summary->in_voice);
  } else {
    // A known but empty list ends the section, whatever the summary says.
    if (people->empty()) return std::nullopt;
    count = people->size();
  }
  const std::string label = "В голосе · " + std::to_string(count);
  auto section = div().flex().flex_col().gap(6);
  section.child(div()
                    .id("rail-voice-count")
                    .accessibility(quirn::AccessibilityRole::Label, label)
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(6)
                    .text_color(rgb(theme::k_muted_text))
                    .child(quirn::svg().path("icons/volume-2.svg").size(13).text_color(rgb(theme::k_muted_text)))
                    .child(text(label).text_size(12).line_height_px(16)));
  // Avatars need the people themselves. When the number came from the summary, say 4, the section
  // is just the line "В голосе · 4".
  if (people && !people->empty()) {
    auto avatars = div()
                       .id("rail-voice-avatars")
                       .accessibility(quirn::AccessibilityRole::Group, "Аватары участников в голосе")
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(4);
    for (std::size_t n = 0; n < people->size() && n < k_voice_avatars; ++n) {
      avatars.child(voice_avatar_item(view, (*people)[n]));
    }
    // Seven people give five avatars and "+2"; exactly five give no remainder. The test also keeps
    // the unsigned subtraction from wrapping.
    if (people->size() > k_voice_avatars) {
      avatars.child(text("+" + std::to_string(people->size() - k_voice_avatars))
                        .text_size(12)
                        .text_color(rgb(theme::k_muted_text)));
    }
    section.child(std::move(avatars));
  }
  return AnyElement(std::move(section));
}

}  // namespace veska::desktop::chat_preview::communities
