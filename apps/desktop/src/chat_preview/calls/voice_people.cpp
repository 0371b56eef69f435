/*
 * Builds what a voice room shows of its people: participant rows with their marks, the peer list
 * of the current voice session, the connecting gradient and the way into a participant's menu. A
 * row is pulled from a shared iterator and assembled from the helpers above it, which return
 * nothing when there is nothing to draw, so the row gains no empty child. Menu listeners sit on
 * the row and reach the view through a handle, then leave target, scope and window in the call
 * surface state before the menu hook runs. Names come from the joined room first and the
 * community's member list second.
 */
#include "veska/desktop/chat_preview/calls/voice_people.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "veska/desktop/chat_preview/communities/activity_line.hpp"
#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::calls {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::hsla;
using quirn::text;

constexpr quirn::Hsla k_ring_speaking = hsla(0.5669F, 0.6455F, 0.5686F, 1.0F);
constexpr quirn::Hsla k_ring_live_red = hsla(0.0F, 1.0F, 0.6333F, 1.0F);
constexpr std::uint32_t k_row_quiet_name_rgb = 0x8B8D94;

/// A slot the room's 256-entry tables cover.
constexpr std::uint32_t k_voice_room_slots = 256;

// Empty while offline or without a session; voice_room_peers then has no account to leave out and
// keeps everyone.
std::optional<protocol::Uuid> own_account(const ChatPreview& view) {
  if (!view.online || !view.online->session) return std::nullopt;
  return view.online->session->account_id();
}

}  // namespace

// The hook receives only the view, the point and the context, so target, scope and window id have
// to be stored in participant_menu before it is called.
void open_participant_menu(ChatPreview& view, const MenuTarget& target, quirn::Point at, quirn::Window* window,
                           ViewContext& cx, MenuScope scope) {
  // All conditions are checked before the first write, so a refused opening leaves the stored menu
  // state as it was.
  if (!view.call_surface_state || window == nullptr || !view.hooks.open_voice_context_menu) return;
  ParticipantMenu& menu = view.call_surface_state->participant_menu;
  menu.target = target;
  menu.opening_scope = scope;
  menu.opening_window = window->id();
  (void)view.hooks.open_voice_context_menu(view, at, cx);
}

quirn::Div with_participant_menu(quirn::Div element, const MenuTarget& target, ViewContext& cx, MenuScope scope) {
  // The listeners run long after this call returns, so they capture the handle, target and scope
  // by value.
  const RootViewHandle handle = cx.weak_entity();
  element.focusable()
      .on_mouse_down(quirn::MouseButton::Right,
                     [handle, target, scope](const quirn::MouseDownEvent& event, quirn::ElementContext& hcx) {
                       // The press is the person's: the room list or scene beneath opens no menu of its own.
                       hcx.stop_propagation();
                       // The inner callback borrows the event and context by reference and is
                       // valid only while this listener is running; it must not be stored.
                       forward_to_view(handle, hcx.app(), [&](ChatPreview& v, ViewContext& vcx) {
                         open_participant_menu(v, target, event.position, hcx.window(), vcx, scope);
                       });
                     })
      .on_key_down([handle, target, scope](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
        const quirn::Modifiers& m = event.key_press.modifiers;
        // Accepts Shift+F10 alone. Ctrl, Alt or the platform key rejects it, and a held key does
        // not reopen the menu on each repeat. Rejected presses return before propagation is
        // stopped, so other listeners still get them.
        if (event.key_press.key != "f10" || !m.shift || m.control || m.alt || m.platform || event.is_repeat) return;
        quirn::ElementContext* ecx = control.element_context();
        if (ecx == nullptr) return;
        const quirn::Size size = ecx->viewport_size();
        forward_to_view(handle, ecx->app(), [&](ChatPreview& v, ViewContext& vcx) {
          // A key press carries no pointer position, so the menu opens at the middle of the
          // viewport: 1280 by 720 gives 640, 360.
          open_participant_menu(v, target, quirn::Point{size.width / 2, size.height / 2}, ecx->window(), vcx, scope);
        });
        control.stop_propagation();
      });
  return element;
}

// The packed value holds the send grade in its low byte and the receive grade in the next one,
// each capped at 3. For 0x0205 the send byte 5 becomes 3 and the receive byte stays 2.
std::uint8_t quality_send_grade(std::uint32_t quality) noexcept {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(quality & 0xFFU, 3));
}

std::uint8_t quality_receive_grade(std::uint32_t quality) noexcept {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>((quality >> 8U) & 0xFFU, 3));
}

// Returns nothing when no usable name is found, leaving the fallback text to the caller;
// voice_room_peers builds one from the account id.
std::optional<std::string> voice_participant_name(const ChatPreview& view, std::size_t chat,
                                                 const protocol::Uuid& account) {
  if (account.is_nil()) return std::nullopt;
  // The joined room's members count only when that room belongs to the asked chat; otherwise the
  // lookup goes straight to the community list.
  if (view.call_surface_state && view.call_surface_state->joined_room &&
      view.call_surface_state->joined_room->chat == chat) {
    for (const client_core::calls::Member& member : view.call_surface_state->joined_room->state.members) {
      // A member with a missing or empty name does not end the search, so the community list can
      // still supply one.
      if (member.account == account && member.name && !member.name->empty()) return *member.name;
    }
  }
  if (chat >= view.chats.size() || !view.chats[chat].room) return std::nullopt;
  const std::size_t community = view.chats[chat].room->community;
  if (community >= view.communities.size()) return std::nullopt;
  for (const MemberEntry& member : view.communities[community].members) {
    // The first entry with this account decides the result: display name, then user name, then
    // nothing. Later entries are not tried.
    if (member.account_id != account) continue;
    if (!member.display_name.empty()) return member.display_name;
    if (!member.user_name.empty()) return member.user_name;
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<VoicePeer> voice_room_peers(const ChatPreview& view) {
  std::vector<VoicePeer> peers;
  if (!view.community_view->voice_session) return peers;
  const communities::VoiceSessionView& session = *view.community_view->voice_session;
  const std::optional<protocol::Uuid> own = own_account(view);
  peers.reserve(std::max<std::size_t>(4, session.peers.size()));
  for (const communities::VoicePeer& entry : session.peers) {
    // The viewer's own entry is left out, so the result can be empty even while a session exists.
    if (own && entry.account_id == *own) continue;
    VoicePeer peer;
    peer.account_id = entry.account_id;
    peer.name = voice_participant_name(view, session.chat, entry.account_id)
                    .value_or("Участник " + entry.account_id.to_string());
    // Clamped before narrowing: slot 65536 becomes 65535 instead of wrapping round to 0, which
    // would point at another person's slot.
    peer.slot = static_cast<std::uint16_t>(std::min<std::uint32_t>(entry.slot, 0xFFFF));
    // Slots from 256 up lie outside the room's tables, so such a peer stays in the list but
    // reports quality 0 and, below, never speaks.
    peer.quality = entry.slot < k_voice_room_slots ? entry.quality : 0;
    peer.muted = entry.muted;
    peer.deafened = entry.deafened;
    peer.speaking = entry.speaking && !entry.muted && entry.slot < k_voice_room_slots;
    // Either source is enough: the peer's own sharing flag or the session naming its slot as the
    // screen sharer. The comparison uses the unclamped slot.
    peer.live = entry.sharing || (session.screen_sharer_slot && *session.screen_sharer_slot == entry.slot);
    peers.push_back(std::move(peer));
  }
  return peers;
}

AnyElement room_connecting_gradient(const ChatPreview& view, bool connecting, bool rounded, const quirn::App& app) {
  auto layer = div().id("room-connecting-gradient").absolute().inset_0();
  if (rounded) layer.rounded(12);
  // A room that is not connecting gets a fixed gradient and returns here, before any animation is
  // attached.
  if (!connecting) {
    return layer.bg(quirn::linear_gradient(135, {hsla(0.5852F, 0.5867F, 0.2941F, 0.18F), 0.0F},
                                           {accent_gradient_end_color(0.42F), 1.0F}));
  }
  // Without animations the pulse holds its middle; with them it repeats
  // without end while the room connects, and so asks for frames only then.
  if (!view.animations_allowed(app)) return room_gradient_frame(std::move(layer), 0.5F);
  return quirn::with_animation(std::move(layer), "room-connecting-gradient",
                               quirn::Animation{std::chrono::milliseconds(1800), room_gradient_easing, true},
                               [](quirn::Div element, float pulse) { return room_gradient_frame(std::move(element), pulse); });
}

// The two states are drawn independently, so a deafened person who is not muted gets only the
// headphones icon. Both icons may share one key because their id names differ.
std::optional<AnyElement> voice_mute_icons(std::int64_t key, bool muted, bool deafened) {
  if (!muted && !deafened) return std::nullopt;
  auto row = div().flex().flex_row().flex_none().items_center().gap(5);
  if (muted) row.child(communities::muted_state_icon(quirn::ElementId("voice-muted", key), "Микрофон выключен", "icons/mic-off.svg"));
  if (deafened) {
    row.child(communities::muted_state_icon(quirn::ElementId("voice-deafened", key), "Наушники выключены",
                                            "icons/headphones-off.svg"));
  }
  return AnyElement(std::move(row));
}

// Chooses between text and icon forms by the space left. With width 188 the budget is 98: an
// activity alone is wide, since 98 reaches 80, and a live mark alone shows its text, since 98
// reaches 54. Together both shrink to icons, as 98 is below 104 and 140.
std::optional<AnyElement> voice_activity_indicator(std::int64_t key,
                                                   const std::optional<chat_rules::ShownActivity>& activity, bool live,
                                                   float width, std::int64_t now_ms) {
  if (!activity && !live) return std::nullopt;
  const float budget = width - 90.0F;
  auto row = div().flex().flex_row().flex_none().items_center().gap(5);
  if (activity) {
    // The narrow form keeps to the icon beside the marks.
    const bool wide = budget >= (live ? 104.0F : 80.0F);
    row.child(activity::activity_status_line(*activity, quirn::ElementId("voice-activity", key),
                                             wide ? activity::k_activity_pill : activity::k_activity_icon_pill, now_ms));
  }
  if (live) {
    // The label and tooltip are set before the form is chosen, so the bare icon still tells what
    // it means.
    auto marker = div()
                      .id(quirn::ElementId("voice-live", key))
                      .accessibility(quirn::AccessibilityRole::Label, std::string("В эфире"))
                      .tooltip([](quirn::ElementContext&) { return label_tip("В эфире"); })
                      .flex_none();
    // Beside an activity the text needs 140, more than the 104 at which the activity widens. At a
    // budget of 120 the activity is wide while this mark remains an icon.
    if (budget >= (activity ? 140.0F : 54.0F)) {
      marker.h(16).px_(6).rounded(9999).bg(k_ring_live_red).flex().items_center().child(
          text("В эфире").text_size(10).font_weight(quirn::FontWeight::Semibold).text_color(quirn::rgb(0xFFFFFF)));
    } else {
      marker.child(quirn::svg().path("icons/monitor.svg").size(13).text_color(k_ring_live_red));
    }
    row.child(std::move(marker));
  }
  return AnyElement(std::move(row));
}

std::optional<chat_rules::ShownActivity> person_activity(const ChatPreview& view, const protocol::Uuid& account,
                                                         bool own, std::size_t chat) {
  // For the viewer's own row the account and chat are ignored; others are looked up within the
  // scope of the chat.
  return own ? chat_rules::own_activity(view) : chat_rules::member_activity(view, account, chat_rules::chat_scope(view, chat));
}

// Call repeatedly until it returns nothing. Each call consumes one item by advancing the counter
// in the iterator, so the same iterator must be passed throughout one listing.
std::optional<AnyElement> next_voice_participant_row(const ChatPreview& view, VoiceRowIterator& rows,
                                                     ViewContext& cx) {
  if (rows.counter >= rows.items.size()) return std::nullopt;
  const communities::VoiceParticipantRecord& person = rows.items[rows.counter];
  // Taken before the counter advances, so the element ids built from it match the item's index and
  // differ between rows.
  const auto n = static_cast<std::int64_t>(rows.counter);
  ++rows.counter;
  const auto& state = view.call_surface_state;
  const bool in_this_call = state && state->call_view && state->call_view->is_room() &&
                            state->call_view->chat_index == rows.chat && state->call_view->phase == CallPhase::InCall;
  // The viewer's own row has a menu only while in the call of this very room. Other rows need a
  // real account for the menu to act on.
  const bool menu = person.is_viewer ? in_this_call : !person.account.is_nil();
  auto row = div()
                 .id(quirn::ElementId("voice-participant", n))
                 .h(26)
                 .px_(4)
                 .rounded(8)
                 .hover([](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.042F)); })
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(6);
  if (menu) {
    // Only the viewer's row can get here with a nil account, and it then carries a default target.
    const MenuTarget target =
        person.account.is_nil() ? MenuTarget{} : MenuTarget{MenuTarget::Kind::Account, person.account, 0};
    row = with_participant_menu(std::move(row), target, cx, MenuScope{1, rows.chat});
    row.focus_visible([](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.06F)); });
  }
  // Mute wins over a speaking flag, so ring, name weight and name colour all stay quiet for a
  // muted person.
  const bool speaking = person.speaking && !person.muted;
  // The border is present even when transparent, so the row does not shift as someone starts
  // speaking: 20 of avatar plus 2 on either side makes 24.
  row.child(div()
                .size(24)
                .flex_none()
                .rounded(9999)
                .flex()
                .items_center()
                .justify_center()
                .border(2)
                .border_color(speaking ? k_ring_speaking : hsla(0, 0, 0, 0))
                .child(avatar_element(view, person.account, 20)));
  // A zero basis and zero minimum width let the name take the leftover space and shrink to an
  // ellipsis, while the fixed parts keep their size.
  row.child(div()
                .id(quirn::ElementId("voice-participant-name", n))
                .flex_1()
                .flex_basis(quirn::px(0))
                .min_w(0)
                .text_size(13)
                .font_weight(speaking ? quirn::FontWeight::Medium : quirn::FontWeight::Normal)
                .text_color(speaking ? quirn::rgb(0xFFFFFF) : quirn::rgb(k_row_quiet_name_rgb))
                .child(text(person.name).whitespace_nowrap().text_ellipsis()));
  // Each mute mark takes 17 from the width offered to the activity: with both shown and a row of
  // 300, it gets 300 - 112 - 34 = 154.
  const float marks = 17.0F * static_cast<float>(static_cast<int>(person.muted) + static_cast<int>(person.deafened));
  if (auto activity = voice_activity_indicator(n, person_activity(view, person.account, person.is_viewer, rows.chat),
                                               person.live, rows.width - 112.0F - marks, chat_rules::wall_clock_ms(view))) {
    row.child(std::move(*activity));
  }
  if (auto icons = voice_mute_icons(n, person.muted, person.deafened)) row.child(std::move(*icons));
  return AnyElement(std::move(row));
}

}  // namespace veska::desktop::chat_preview::calls
