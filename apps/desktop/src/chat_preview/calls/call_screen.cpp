/*
 * Draws the call surface of the chat preview for direct calls and voice rooms, whether it sits in
 * the main window or in the pop-out. install_call_surface hooks it into the view. From then on
 * each render goes through render_call_surface, which copies the current CallView and shows either
 * a ringing panel or the in-call scene of top chrome, screen stage, participant grid and control
 * bar. Elements are rebuilt on each render, while focus handles, visibility and session data live
 * on in the shared CallSurfaceState. Handlers keep a view handle and forward their step to the
 * view, so a click changes state and a later render shows the result. The pure helpers
 * stage_levels, remote_screen_pill, tile_network_pill and tile_grid turn quality grades and sizes
 * into what is drawn.
 */
#include "veska/desktop/chat_preview/calls/call_screen.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "veska/client_core/calls/call_shared.hpp"
#include "veska/client_core/calls/voice_call_engine.hpp"
#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/calls/call_popout.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/voice_menu.hpp"
#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/desktop/chat_preview/calls/participant_volume.hpp"
#include "veska/desktop/chat_preview/calls/screen_fullscreen.hpp"
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/desktop/chat_preview/calls/share_dialog.hpp"
#include "veska/desktop/chat_preview/calls/titlebar_dock.hpp"
#include "veska/desktop/chat_preview/calls/voice_people.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/settings/page_contents.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/chat_preview/network_status/elements.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/window.hpp"
#include "veska/desktop/chat_preview/calls/voice_overlay.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::hsla;
using quirn::text;

// The call surface's palette.
constexpr quirn::Hsla k_panel = hsla(0.619F, 0.1707F, 0.0804F, 1.0F);
constexpr quirn::Hsla k_muted = hsla(0.625F, 0.0597F, 0.7373F, 1.0F);
constexpr quirn::Hsla k_placeholder_icon = hsla(0.6296F, 0.0404F, 0.5627F, 1.0F);
constexpr quirn::Hsla k_call_white = hsla(0.0F, 0.0F, 1.0F, 1.0F);
constexpr quirn::Hsla k_end_call = hsla(0.9959F, 0.6793F, 0.5353F, 1.0F);
constexpr quirn::Hsla k_end_call_hover = hsla(0.9947F, 0.7512F, 0.5902F, 1.0F);
constexpr quirn::Hsla k_end_call_pressed = hsla(0.9957F, 0.6379F, 0.4765F, 1.0F);

/// A room shows at most this many tiles; the others are in its member list.
constexpr std::size_t k_most_tiles = 12;
/// Longer names are cut before layout, so no name can push a tile open.
constexpr std::size_t k_longest_name_bytes = 96;

// The local example is the state without an online session: either no online part at all or one
// whose session is empty. It decides whether simulated shares, the camera button and the mock-up
// notice appear.
bool screen_local_example(const ChatPreview& view) { return !(view.online && view.online->session); }

// The switch has no default, so the final return serves only a phase value outside the four
// enumerators. Connecting is the one phase whose text differs between a room and a direct call.
std::string_view status_text(const CallView& call) {
  switch (call.phase) {
    case CallPhase::Outgoing: return "Исходящий звонок";
    case CallPhase::Incoming: return "Входящий звонок";
    case CallPhase::Connecting: return call.is_room() ? "Подключение к каналу" : "Установка соединения";
    case CallPhase::InCall: return "Разговор";
  }
  return "Разговор";
}

// InCall shares the Outgoing text just to complete the switch: the ringing panel that prints this
// line is not drawn once the phase is InCall.
std::string_view ringing_subtitle(const CallView& call) {
  switch (call.phase) {
    case CallPhase::Connecting: return call.is_room() ? "Подключаемся к голосовому каналу…" : "Идёт установка соединения…";
    case CallPhase::Incoming: return "Голосовой звонок";
    case CallPhase::Outgoing:
    case CallPhase::InCall: return "Ожидание ответа…";
  }
  return "Ожидание ответа…";
}

/// A name cut to a bounded length on a character boundary, bidi controls
/// dropped so a name cannot turn the tile's text around.
std::string bounded_name(std::string_view name) {
  // The input is walked one UTF-8 sequence at a time, and a sequence is either copied whole or not
  // at all. Dropped bidi controls do not count towards the byte limit, because it is measured on
  // the output.
  std::string out;
  out.reserve(std::min(name.size(), k_longest_name_bytes));
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    // The lead byte gives the sequence length: 0x41 gives 1, 0xD0 gives 2, 0xE2 gives 3 and 0xF0
    // gives 4. A stray continuation byte, 0x80 to 0xBF, counts as 1, so the loop always moves
    // forward.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A name that ends in the middle of a sequence loses that tail. With 0xE2 0x80 left, three
    // bytes are needed and two exist, so the loop stops here instead of letting unit[2] read past
    // the view.
    if (i + length > name.size()) break;
    const std::string_view unit = name.substr(i, length);
    i += length;
    // U+202A..U+202E and U+2066..U+2069: embedding, override and isolate controls.
    const bool bidi = length == 3 && static_cast<unsigned char>(unit[0]) == 0xE2 &&
                      ((static_cast<unsigned char>(unit[1]) == 0x80 && static_cast<unsigned char>(unit[2]) >= 0xAA &&
                        static_cast<unsigned char>(unit[2]) <= 0xAE) ||
                       (static_cast<unsigned char>(unit[1]) == 0x81 && static_cast<unsigned char>(unit[2]) >= 0xA6 &&
                        static_cast<unsigned char>(unit[2]) <= 0xA9));
    // The index has already moved past this sequence, so skipping it cannot loop on the same
    // bytes.
    if (bidi) continue;
    // The limit is in bytes, not letters. Fifty Cyrillic letters take 100 bytes, so the first 48
    // are kept, exactly 96 bytes; at 95 bytes a two-byte letter no longer fits and the result
    // stays at 95.
    if (out.size() + unit.size() > k_longest_name_bytes) break;
    out.append(unit);
  }
  return out;
}

// An index past the chat list gives an empty name instead of an out-of-range read, so a call whose
// chat index has no entry still renders, with a blank title.
std::string chat_name(const ChatPreview& view, std::uint64_t chat) {
  return chat < view.chats.size() ? bounded_name(view.chats[chat].title) : std::string();
}

// The size is fixed and the icon does not shrink, so a long text beside it in a flex row gives way
// first.
AnyElement icon(std::string_view path, float size, quirn::Hsla colour) {
  return quirn::svg().path(std::string(path)).size(size).flex_none().text_color(colour);
}

/// Runs `step` on the root view from an element's handler.
template <class Step>
ui::ClickHandler forward_click(const RootViewHandle& handle, Step step) {
  // Both captures are copies, since the handler outlives the render that made it. This form suits
  // steps that need neither the event nor the window; handlers that need one of them are written
  // out by hand.
  return [handle, step](const quirn::ClickEvent&, quirn::ElementContext& hcx) { forward_to_view(handle, hcx.app(), step); };
}

AnyElement hide_button(const RootViewHandle& handle, quirn::ElementContext& ecx) {
  ui::IconButton hide;
  hide.id = "hide-call";
  hide.label = "Свернуть звонок";
  hide.unavailable_text = "Недоступно в локальном примере";
  hide.icon = ui::IconName::ArrowDown;
  hide.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
    quirn::Window* window = hcx.window();
    // hide_call takes a window by reference, so a click that arrives without one is ignored.
    if (window == nullptr) return;
    // The step captures by reference, including locals of this handler, so it has to run before
    // the handler returns. The other handlers here that forward with [&] depend on the same rule.
    forward_to_view(handle, hcx.app(), [&](ChatPreview& view, ViewContext& cx) { hide_call(view, *window, cx); });
  };
  return std::move(hide).render(ecx);
}

// The calling header and the in-call top chrome share this row, so both have the same 32 px height
// and spacing when the phase changes.
quirn::Div header_row() { return div().h(32).flex_none().px_(4).flex().flex_row().items_center().gap(8); }

// Used for a direct call before it is answered. The empty growing child takes the spare width and
// so pushes the hide button to the right edge.
AnyElement call_header(const CallView& call, const RootViewHandle& handle, quirn::ElementContext& ecx) {
  return header_row()
      .child(icon("icons/phone.svg", 18, k_muted))
      .child(div().id("call-stage").font_weight(quirn::FontWeight::Medium).text_color(k_call_white).child(text(std::string(status_text(call)))))
      .child(div().flex_1())
      .child(hide_button(handle, ecx));
}

// An incoming call is declined and an outgoing or connecting one is cancelled, but both wordings
// run the same hang_up step. The label doubles as the element id, so the id changes with the
// wording.
AnyElement end_call_button(const CallView& call, const RootViewHandle& handle) {
  const std::string label = call.phase == CallPhase::Incoming ? "Отклонить" : "Отменить вызов";
  return div()
      .id(quirn::ElementId(label))
      .accessibility(quirn::AccessibilityRole::Button, label)
      .h(40)
      .px_(20)
      .rounded(10)
      .bg(k_end_call)
      .hover([](quirn::StyleEdit& s) { s.bg(k_end_call_hover); })
      .active([](quirn::StyleEdit& s) { s.bg(k_end_call_pressed); })
      .cursor_pointer()
      .flex()
      .flex_row()
      .items_center()
      .gap(8)
      .child(icon("icons/phone-off.svg", 16, k_call_white))
      .child(div().text_size(14).font_weight(quirn::FontWeight::Medium).text_color(k_call_white).child(text(label)))
      .on_click(forward_click(handle, [](ChatPreview& view, ViewContext& cx) { hang_up(view, cx); }));
}

// Shown for the phases before InCall, with the avatar, the name, a status line and the buttons.
// The accept button is added for Incoming alone; Outgoing and Connecting have just the cancel
// button.
AnyElement ringing_panel(const ChatPreview& view, const CallView& call, const RootViewHandle& handle, bool animated,
                         quirn::ElementContext& ecx) {
  AnyElement avatar;
  // A connecting room has no single peer to show, so it gets a nil-account avatar inside a ring.
  // In the other cases the avatar belongs to the peer of the call's chat.
  if (call.is_room() && call.phase == CallPhase::Connecting) {
    auto ring = div()
                    .id("room-connecting-ring")
                    .size(82)
                    .rounded(9999)
                    .border(2)
                    .flex()
                    .items_center()
                    .justify_center()
                    .child(avatar_element(view, protocol::Uuid{}, 64));
    if (animated) {
      // A pulse every 1.8 s while the room connects, the only time it asks for frames.
      avatar = quirn::with_animation(std::move(ring), "room-connecting-ring",
                                     quirn::Animation{std::chrono::milliseconds(1800), room_gradient_easing, true},
                                     [](quirn::Div element, float pulse) { return room_ring_frame(std::move(element), pulse); });
    } else {
      // Without animations the ring gets fixed border and fill colours, since room_ring_frame is
      // not run to supply a frame.
      avatar = ring.border_color(accent_color(0.45F)).bg(accent_color(0.14F));
    }
  } else {
    avatar = avatar_element(view, chat_peer_account(view, static_cast<std::size_t>(call.chat_index)), 64);
  }
  auto buttons = div().flex_none().flex().flex_row().items_center().gap(10).mt(quirn::px(10)).child(end_call_button(call, handle));
  if (call.phase == CallPhase::Incoming) {
    ui::Button accept;
    accept.id = "Принять";
    accept.label = "Принять";
    accept.on_click = forward_click(handle, [](ChatPreview& target, ViewContext& cx) {
      // The call can end between the render that drew this button and the click, so the state is
      // looked up again instead of relying on the call passed to the panel.
      if (!target.call_surface_state || !target.call_surface_state->call_view) return;
      target.call_surface_state->call_view->phase = CallPhase::InCall;
      // The accept button disappears with the ringing panel, so the view is asked to take the
      // focus back; notify then brings the render that shows the in-call scene.
      target.refocus_view = true;
      cx.notify();
    });
    buttons.child(std::move(accept).render(ecx));
  }
  return div()
      .id("ringing-panel")
      .flex_1()
      .min_h(0)
      .p(24)
      .flex()
      .flex_col()
      .items_center()
      .justify_center()
      .gap(10)
      .child(std::move(avatar))
      .child(div()
                 .id("ringing-peer")
                 .mt(quirn::px(4))
                 .text_size(18)
                 .line_height_px(24)
                 .font_weight(quirn::FontWeight::Medium)
                 .text_color(k_call_white)
                 .max_w(480)
                 .child(text(chat_name(view, call.chat_index)).whitespace_nowrap().text_ellipsis()))
      .child(div().text_size(14).line_height_px(20).text_color(k_muted).child(text(std::string(ringing_subtitle(call)))))
      .child(std::move(buttons));
}

using Tile = ParticipantTileInfo;

// Grades are used as 0 to 3, where 2 counts as weak and 3 as poor. A larger raw byte, such as 7,
// becomes 3, so later comparisons need no upper bound.
std::uint8_t grade(std::uint8_t level) { return std::min<std::uint8_t>(level, 3); }

}  // namespace

// Makes the bounded, bidi-free title available outside this file, since chat_name itself has
// internal linkage.
std::string call_chat_name(const ChatPreview& view, std::uint64_t chat) { return chat_name(view, chat); }

// Peers come first and the own tile last, so the result is never empty, even in a room with nobody
// else. For microphone_state, 0 is on, 1 is off and 2 is unknown; tile_element draws no device
// marks for 2.
std::vector<ParticipantTileInfo> participant_tiles(const ChatPreview& view, const CallView& call) {
  std::vector<Tile> tiles;
  Tile own;
  own.display_name = bounded_name(chat_rules::own_display_name(view));
  own.is_self = true;
  own.microphone_state = call.microphone_muted ? 1 : 0;
  own.headphones_off = call.deafened;
  if (call.is_room()) {
    // The room branch reads view.community_view further down without a check, so a room call
    // requires the community view to be set.
    const std::vector<VoicePeer> peers = voice_room_peers(view);
    // One of the twelve places is held back for the own tile. Three peers reserve 4 entries, and
    // thirty peers reserve 11 + 1 = 12.
    tiles.reserve(std::min(peers.size(), k_most_tiles - 1) + 1);
    // The loop stops at 11 peers, because tiles.size() + 1 < 12 fails once 11 are stored; the own
    // tile then becomes the twelfth. Peers past that are left out in the order voice_room_peers
    // returned them.
    for (std::size_t n = 0; n < peers.size() && tiles.size() + 1 < k_most_tiles; ++n) {
      const VoicePeer& peer = peers[n];
      Tile tile;
      tile.display_name = bounded_name(peer.name);
      tile.tile_key = peer.slot;
      tile.account_id = peer.account_id;
      tile.microphone_state = peer.muted ? 1 : 0;
      tile.headphones_off = peer.deafened;
      tile.speaking = peer.speaking;
      tile.send_level = quality_send_grade(peer.quality);
      tile.receive_level = quality_receive_grade(peer.quality);
      tile.on_air = peer.live;
      tiles.push_back(std::move(tile));
    }
    // Without a voice session the own tile keeps its default speaking state and grades, while the
    // microphone and headphone marks still come from the call itself.
    if (const auto& session = view.community_view->voice_session) {
      own.speaking = session->own_speaking;
      own.send_level = quality_send_grade(session->own_quality);
      own.receive_level = quality_receive_grade(session->own_quality);
    }
  } else {
    Tile peer;
    peer.display_name = chat_name(view, call.chat_index);
    peer.account_id = chat_peer_account(view, static_cast<std::size_t>(call.chat_index));
    // Until the session reports the peer's switches they are not known.
    peer.microphone_state = 2;
    if (const std::optional<PeerAudioState> audio = peer_audio_state(view)) {
      peer.microphone_state = audio->microphone_off ? 1 : 0;
      peer.headphones_off = audio->sound_off;
    }
    const CallSpeakingFlags speaking = call_speaking_flags(view);
    peer.speaking = speaking.peer;
    own.speaking = speaking.own;
    // The direct call's quality array holds the own side from index 0 and the peer's side from
    // index 4. The first entry of each half is the sending grade and the second the receiving
    // grade, the same layout stage_levels reads.
    if (const auto status = direct_call_status(view)) {
      peer.send_level = grade(status->quality[4]);
      peer.receive_level = grade(status->quality[5]);
      own.send_level = grade(status->quality[0]);
      own.receive_level = grade(status->quality[1]);
    }
    tiles.push_back(std::move(peer));
  }
  // The own tile never shows speaking while the microphone is off.
  if (call.microphone_muted) own.speaking = false;
  tiles.push_back(std::move(own));
  return tiles;
}

namespace {

/// What one render tells every tile.
struct TileContext {
  // participant_grid fills this struct by position, so a field added or moved here must be moved
  // in that initialiser as well; two swapped bools would still compile.
  std::uint64_t chat_index = 0;
  bool show_hud = true;
  bool camera_on = false;
  bool local_example = false;
  TileGrid grid;
  RootViewHandle handle;
};

/// Whom a tile's menu is about, and whether the tile offers its actions
/// button: the own tile and an unknown person online open the call's
/// general menu without one; an unknown peer of the local example stands
/// for the shown chat.
std::pair<MenuTarget, bool> tile_menu(const Tile& tile, const TileContext& tcx) {
  // The flag is separate from the target because a right press opens a menu on any tile, with the
  // default target when no person is known, while the visible button needs a person or the
  // example's chat.
  if (tile.is_self) return {MenuTarget{}, false};
  if (!tile.account_id.is_nil()) return {MenuTarget{MenuTarget::Kind::Account, tile.account_id, 0}, true};
  if (tcx.local_example) return {MenuTarget{MenuTarget::Kind::CallPeer, {}, tcx.chat_index}, true};
  return {MenuTarget{}, false};
}

// Builds one tile from top to bottom: the network pill laid over the corner, the avatar filling
// the spare height, then the name row. With the HUD hidden, the avatar and name remain, and the
// pill, marks, activity, buttons and speaking frame go.
AnyElement tile_element(const ChatPreview& view, const Tile& tile, const TileContext& tcx, quirn::ElementContext& ecx) {
  const bool show_hud = tcx.show_hud;
  const bool speaking = tile.speaking && show_hud;
  // The key is added to the element ids so that several peer tiles in a room stay distinct from
  // each other.
  const auto key = static_cast<std::int64_t>(tile.tile_key);
  const auto [target, actions] = tile_menu(tile, tcx);
  const RootViewHandle handle = tcx.handle;
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Group;
  node.name = "Участник " + tile.display_name;
  // The frame alone would tell only sighted users who is speaking, so the same state is put into
  // the accessibility description.
  if (speaking) node.description = "Говорит";
  auto box = div()
                 .id(quirn::ElementId(tile.is_self ? "call-self" : "call-peer", key))
                 .accessibility(std::move(node))
                 .w(tcx.grid.tile_width)
                 .h(tcx.grid.tile_height)
                 .flex_none()
                 .rounded(12)
                 .bg(quirn::rgb(0x111318))
                 .relative_pos()
                 .flex()
                 .flex_col()
                 .overflow_hidden();
  // The speaking frame: the border stays 2 px, only transparent, so the
  // tile does not move when someone starts speaking.
  box.border(2).border_color(speaking ? quirn::rgb(0x4A9FD8) : hsla(0, 0, 0, 0));
  box.on_mouse_down(quirn::MouseButton::Right,
                    [handle, target](const quirn::MouseDownEvent& event, quirn::ElementContext& hcx) {
                      // The scene's general menu stays closed: the tile's is about its person.
                      hcx.stop_propagation();
                      forward_to_view(handle, hcx.app(), [&](ChatPreview& v, ViewContext& vcx) {
                        open_participant_menu(v, target, event.position, hcx.window(), vcx);
                      });
                    });
  if (show_hud) {
    // No pill comes back while both grades are below 2, so a tile on a good link has nothing over
    // its corner.
    if (const auto pill = tile_network_pill(tile.send_level, tile.receive_level, tile.is_self)) {
      box.child(div().absolute().top(6).left(6).child(network_status::network_pill(
          quirn::ElementId(tile.is_self ? "self-net-pill" : "peer-net-pill", key), std::string(pill->title),
          std::string(pill->tooltip), pill->poor)));
    }
  }
  // participant_tiles leaves the own tile's account id nil, so the own avatar has to come from the
  // settings helper instead of an account lookup.
  AnyElement avatar = tile.is_self ? settings::own_avatar_element(view, tcx.grid.avatar).avatar
                                   : avatar_element(view, tile.account_id, tcx.grid.avatar);
  box.child(div().flex_1().min_h(0).flex().items_center().justify_center().child(std::move(avatar)));

  // State 2 means that the peer's switches are not known yet. Drawing either icon then would claim
  // something, so both marks wait until the state is reported.
  const bool marks = show_hud && tile.microphone_state != 2;
  const bool button = show_hud && actions;
  const bool camera = show_hud && tile.is_self && tcx.camera_on;
  // As tall as the 32 px actions button with its bottom padding on every
  // tile, the own one without the button too, so names and avatars line up.
  auto name_row = div().flex_none().flex().flex_row().items_center().gap(4).pl(6).pr(6).pb(6).min_h(32 + 6);
  // Zero basis and zero minimum width let the name shrink below its text width and end in an
  // ellipsis instead of pushing the icons out of the tile.
  name_row.child(div().flex_1().flex_basis(quirn::px(0)).min_w(0).child(
      div().id("participant-name").text_size(13).text_color(k_call_white).child(
          text(tile.display_name).whitespace_nowrap().text_ellipsis())));
  if (show_hud) {
    // The width left for the activity indicator once the fixed parts are taken off. On a 320 px
    // tile, a peer with button and marks leaves 320 - 24 - 32 - 36 = 228; the own tile with marks
    // and camera leaves 320 - 24 - 36 - 22 = 238. A change in icon sizes or gaps has to be carried
    // over here.
    const float budget = tcx.grid.tile_width - 24.0F - (button ? 32.0F : 0.0F) - (marks ? 36.0F : 0.0F) -
                         (camera ? 22.0F : 0.0F);
    // Stays empty for a peer without an account id. The indicator is still asked for, because
    // being on air is passed to it separately.
    std::optional<chat_rules::ShownActivity> activity;
    if (tile.is_self) {
      activity = person_activity(view, protocol::Uuid{}, true, static_cast<std::size_t>(tcx.chat_index));
    } else if (!tile.account_id.is_nil()) {
      activity = person_activity(view, tile.account_id, false, static_cast<std::size_t>(tcx.chat_index));
    }
    if (auto indicator = voice_activity_indicator(key, activity, tile.on_air, budget, chat_rules::wall_clock_ms(view))) {
      name_row.child(std::move(*indicator));
    }
  }
  if (marks) {
    const bool mic_off = tile.microphone_state == 1;
    name_row.child(communities::peer_state_icon("tile-mic", mic_off ? "Микрофон выключен" : "Микрофон включён",
                                                mic_off ? "icons/mic-off.svg" : "icons/mic.svg", mic_off));
    name_row.child(communities::peer_state_icon(
        "tile-headphones", tile.headphones_off ? "Наушники выключены" : "Наушники включены",
        tile.headphones_off ? "icons/headphones-off.svg" : "icons/headphones.svg", tile.headphones_off));
  }
  if (button) {
    ui::IconButton more;
    more.id = "participant-volume";
    more.label = "Действия с участником";
    more.unavailable_text = "Недоступно в локальном примере";
    more.icon = ui::IconName::MoreHorizontal;
    more.on_click = [handle, target](const quirn::ClickEvent& event, quirn::ElementContext& hcx) {
      // The menu opens where the button was pressed down, not where the pointer was released.
      forward_to_view(handle, hcx.app(), [&](ChatPreview& v, ViewContext& vcx) {
        open_participant_menu(v, target, event.down.position, hcx.window(), vcx);
      });
    };
    name_row.child(std::move(more).render(ecx));
  }
  if (camera) name_row.child(icon("icons/video.svg", 18, quirn::rgb(0xB8BAC0)));
  box.child(std::move(name_row));
  return box;
}

/// The session's screen view of `call`: the joined room's, else the direct
/// call's; none in the local example and without a session.
const RemoteScreenView* session_screen(const ChatPreview& view, const CallView& call) {
  // The returned pointer refers into the view's call state, so it may be used within the current
  // render but not kept in a handler.
  if (!view.call_surface_state) return nullptr;
  const CallSurfaceState& state = *view.call_surface_state;
  // The kind of the call picks the session: a joined room is ignored for a direct call and a
  // direct session for a room, so data left from the other kind cannot show.
  if (call.is_room() && state.joined_room) return &state.joined_room->screen;
  if (!call.is_room() && state.direct_call) return &state.direct_call->screen;
  return nullptr;
}

/// The session's screen view while a remote share is live in it.
const RemoteScreenView* live_remote_screen(const ChatPreview& view, const CallView& call) {
  const RemoteScreenView* screen = session_screen(view, call);
  // A share counts as live once the session reports it or a picture is held. The stage can
  // therefore appear before the first picture, with a waiting hint in its place.
  if (screen == nullptr || (screen->remote_present == 0 && !screen->remote_image)) return nullptr;
  return screen;
}

// Starting does not count here, so the preview and the compact grid wait for Live. share_control
// differs on purpose of display: it treats Starting as sharing too, so its button already offers
// to stop.
bool own_share_live(const ChatPreview& view, const CallView& call) {
  const RemoteScreenView* screen = session_screen(view, call);
  return screen != nullptr && screen->own_share.kind == client_core::calls::ShareStatus::Kind::Live;
}

// Three-quarter opacity lets the received picture show faintly through the button group laid over
// it.
constexpr quirn::Hsla k_stage_group = hsla(0.619F, 0.2414F, 0.0569F, 0.75F);
constexpr quirn::Hsla k_share_error = hsla(0.0F, 1.0F, 0.6333F, 1.0F);

AnyElement hint(std::string_view line) {
  return div().text_size(12).text_color(k_muted).child(text(std::string(line)));
}

/// What one render of the stage reads.
struct StageContext {
  // A reference to the render's own copy of the call, so a StageContext must not outlive that
  // render or be captured by a handler; handlers copy the handle out of it instead.
  const CallView& call;
  bool show_hud = true;
  bool local_example = false;
  StageLevels levels;
  RootViewHandle handle;
};

/// A screen on the stage, filling what the column leaves; a right press on
/// it opens the call menu about it, and the scene's own menu does not open too.
quirn::Div screen_box(const char* id, const char* name, const RootViewHandle& handle, MenuTarget::Kind kind) {
  auto element = div()
                     .id(id)
                     .accessibility(quirn::AccessibilityRole::Group, std::string(name))
                     .relative_pos()
                     .flex_1()
                     .flex_basis(quirn::px(0))
                     .min_h(0)
                     .overflow_hidden()
                     .rounded(12)
                     .bg(k_panel)
                     .flex()
                     .items_center()
                     .justify_center();
  element.on_mouse_down(quirn::MouseButton::Right, [handle, kind](const quirn::MouseDownEvent& event,
                                                                  quirn::ElementContext& hcx) {
    hcx.stop_propagation();
    forward_to_view(handle, hcx.app(), [&](ChatPreview& v, ViewContext& vcx) {
      open_participant_menu(v, MenuTarget{kind, {}, 0}, event.position, hcx.window(), vcx);
    });
  });
  return element;
}

quirn::StyleOverride stage_button_hover() {
  return [](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.06F)); };
}
quirn::StyleOverride stage_button_focus() {
  return [](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.1F)); };
}

/// The focus of the stage's full-screen button, kept so that leaving the
/// full-screen view can give the keyboard back to it.
const quirn::FocusHandle& screen_fullscreen_focus(CallSurfaceState& state, ViewContext& cx) {
  // Created on first use and kept in the state, because a new handle on each render would lose the
  // focus. The received share and the own preview both use it, which works since the stage never
  // draws the two together.
  if (!state.screen_fullscreen_focus) state.screen_fullscreen_focus = cx.app().focus_handle();
  return *state.screen_fullscreen_focus;
}

// The caller supplies the focus handle, so the same handle still identifies the button after the
// stage has been rebuilt.
AnyElement fullscreen_button(const quirn::FocusHandle& focus, const RootViewHandle& handle) {
  return div()
      .id("open-screen-fullscreen")
      .accessibility(quirn::AccessibilityRole::Button, "Развернуть демонстрацию на весь экран")
      .track_focus(focus)
      .tooltip([](quirn::ElementContext&) { return label_tip("Развернуть демонстрацию на весь экран"); })
      .size(36)
      .flex_none()
      .rounded(8)
      .hover(stage_button_hover())
      .focus_visible(stage_button_focus())
      .cursor_pointer()
      .flex()
      .items_center()
      .justify_center()
      .child(icon("icons/maximize-2.svg", 18, k_muted))
      .on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
        quirn::Window* window = hcx.window();
        if (window == nullptr) return;
        forward_to_view(handle, hcx.app(),
                        [&](ChatPreview& v, ViewContext& vcx) { online::click_screen_fullscreen(v, *window, vcx); });
      });
}

/// The received share's volume: "{}%" in red when silent; a click opens the
/// call menu that holds the share's slider, at the pointer or, from the
/// keyboard, below the button.
AnyElement screen_volume_button(std::uint8_t volume, const quirn::FocusHandle& focus, const RootViewHandle& handle) {
  // Zero is the silent case: the accessible name then says the sound is off instead of giving a
  // number, while the visible label stays "0%" in red.
  const bool silent = volume == 0;
  const std::string name =
      silent ? std::string("Громкость демонстрации · выкл") : "Громкость демонстрации · " + std::to_string(volume) + "%";
  const quirn::Hsla red = quirn::rgb(0xFF4444);
  // Where the button lies, as last painted: a keyboard click has no pointer.
  auto bounds = std::make_shared<quirn::Bounds>();
  return div()
      .id("remote-screen-volume")
      .accessibility(quirn::AccessibilityRole::Button, name)
      .tooltip([name](quirn::ElementContext&) { return label_tip(name); })
      .track_focus(focus)
      .relative_pos()
      .h(36)
      .flex_none()
      .px_(8)
      .rounded(8)
      .hover(stage_button_hover())
      .focus_visible(stage_button_focus())
      .cursor_pointer()
      .flex()
      .flex_row()
      .items_center()
      .gap(5)
      .child(quirn::canvas([bounds](quirn::Bounds painted, quirn::ElementContext&) { *bounds = painted; })
                 .absolute()
                 .top(0)
                 .left(0)
                 .size_full())
      .child(icon("icons/volume-2.svg", 16, silent ? red : k_call_white))
      .child(div()
                 .text_size(12)
                 .font_weight(quirn::FontWeight::Medium)
                 .text_color(silent ? red : quirn::rgb(0xB8BAC0))
                 .child(text(std::to_string(volume) + "%")))
      .on_click([handle, focus, bounds](const quirn::ClickEvent& event, quirn::ElementContext& hcx) {
        // Both tests are needed: the last focus must have come from the keyboard and be on this
        // button. Otherwise the press position is passed as the pointer.
        const bool keyboard = hcx.keyboard_focus_last() && hcx.is_focused(focus);
        const std::optional<quirn::Point> pointer =
            keyboard ? std::nullopt : std::optional<quirn::Point>(event.down.position);
        // Copied out at the click, so the menu is placed by the last painted position even if a
        // repaint changes the shared value afterwards.
        const quirn::Bounds at = *bounds;
        forward_to_view(handle, hcx.app(), [&](ChatPreview& v, ViewContext& vcx) {
          if (!v.call_surface_state) return;
          // Target and opening window are stored before the menu is opened, because this call
          // passes neither of them as an argument.
          v.call_surface_state->participant_menu.target = MenuTarget{MenuTarget::Kind::ScreenShare, {}, 0};
          if (quirn::Window* window = hcx.window()) v.call_surface_state->participant_menu.opening_window = window->id();
          online::open_participant_menu_at_pointer(v, pointer, at, vcx);
        });
      });
}

AnyElement stage_pill(std::string id, const StagePill& pill) {
  return div().absolute().top(10).left(10).child(network_status::network_pill(
      quirn::ElementId(std::move(id)), std::string(pill.text), std::string(pill.detail),
      pill.severity == StagePill::Severity::Poor));
}

/// The received share: its newest picture (none while the link is poor),
/// its pill, and with the HUD the frame rate, the volume and full screen.
AnyElement remote_screen_stage(ChatPreview& view, const RemoteScreenView& screen, const StageContext& scx,
                               quirn::ElementContext& ecx, ViewContext& cx) {
  // A poor link replaces the picture with a hint even when a picture is held, and that hint shows
  // with the HUD hidden too. The hint about waiting for a picture belongs to the HUD.
  const bool poor = scx.levels.link_poor();
  auto frame = screen_box("remote-call-screen", "Демонстрация экрана собеседника", scx.handle, MenuTarget::Kind::ScreenShare);
  // A double press on the received screen shows it full screen, as its button does.
  frame.on_mouse_down(quirn::MouseButton::Left, [handle = scx.handle](const quirn::MouseDownEvent& event,
                                                                     quirn::ElementContext& hcx) {
    quirn::Window* window = hcx.window();
    // The click count must be exactly 2, so the first press of a pair does nothing here and a
    // third press does not toggle again.
    if (event.click_count != 2 || window == nullptr) return;
    forward_to_view(handle, hcx.app(),
                    [&](ChatPreview& v, ViewContext& vcx) { online::click_screen_fullscreen(v, *window, vcx); });
  });
  if (poor) {
    frame.child(hint("Показ приостановлен из-за слабой связи"));
  } else if (!screen.remote_image && scx.show_hud) {
    frame.child(hint("Получение изображения…"));
  }
  // The canvas is added before the pill and the button group, so those are drawn over the picture.
  if (!poor && screen.remote_image) frame.child(frame_canvas(screen.remote_image, screen.playback));
  if (!scx.show_hud) return frame;
  // The received share depends on two links, the sharer's sending grade at other[2] and the own
  // receiving grade at own[3], and the pill's text says which side is weak.
  const StagePill pill = remote_screen_pill(scx.levels.other[2], scx.levels.own[3]);
  if (pill.severity != StagePill::Severity::None) frame.child(stage_pill("remote-screen-net-pill", pill));
  // The state exists here because the screen passed in was found through it: session_screen
  // returns null without a call surface state.
  CallSurfaceState& state = *view.call_surface_state;
  if (!state.screen_volume_focus) state.screen_volume_focus = cx.app().focus_handle();
  auto group = div()
                   .absolute()
                   .top(10)
                   .right(10)
                   .p(3)
                   .rounded(10)
                   .bg(k_stage_group)
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(2);
  // The frame rate label needs a window to render with, so it is left out when the element context
  // has none; the volume and full-screen buttons do not depend on it.
  if (ecx.window() != nullptr) group.child(FpsLabel{screen.playback}.render(*ecx.window()));
  group.child(screen_volume_button(shown_screen_volume(view), *state.screen_volume_focus, scx.handle))
      .child(fullscreen_button(screen_fullscreen_focus(state, cx), scx.handle));
  frame.child(std::move(group));
  return frame;
}

/// The own share's preview while no received share takes the stage.
AnyElement own_preview_stage(ChatPreview& view, const RemoteScreenView& screen, const StageContext& scx,
                             bool window_active, ViewContext& cx) {
  const bool poor = scx.levels.link_poor();
  // Pausing is the default when no shared preferences exist; otherwise the stored setting decides.
  bool pause_setting = true;
  if (view.shared_preferences) {
    pause_setting = view.shared_preferences->inspect(
        [](const Preferences& preferences) { return preferences.performance.pause_unfocused_preview; });
  }
  // Three conditions must hold together: a real session, the setting switched on and an inactive
  // window. With the setting off, the preview stays visible while another window has the focus.
  const bool paused = !scx.local_example && pause_setting && !window_active;
  auto frame = screen_box("local-room-screen", "Предпросмотр вашего экрана", scx.handle, MenuTarget::Kind::NoVolume);
  frame.flex_col().gap(6);
  const bool picture = !paused && !poor && !scx.local_example && screen.own_preview;
  if (picture) {
    frame.child(quirn::img(*screen.own_preview).absolute().top(0).left(0).size_full().object_fit(quirn::ObjectFit::Contain));
  } else if (scx.show_hud || poor) {
    frame.child(icon("icons/monitor.svg", 28, k_placeholder_icon))
        .child(hint(poor     ? "Показ приостановлен из-за слабой связи"
                    : paused ? "Предпросмотр приостановлен: окно Veska не в фокусе"
                             : "Вы показываете экран"));
  }
  if (!scx.show_hud) return frame;
  // own[2] is the grade for sending the screen. Grade 2 says the quality is adapting with the Weak
  // severity, and grade 3 says it is reduced with the Poor one.
  if (const std::uint8_t sending = scx.levels.own[2]; sending >= 2) {
    frame.child(stage_pill("local-screen-net-pill",
                           StagePill{sending >= 3 ? "Плохая сеть · качество снижено" : "Слабая сеть · качество адаптируется",
                                     "Плохое соединение: битрейт, FPS или разрешение автоматически снижены",
                                     sending >= 3 ? StagePill::Severity::Poor : StagePill::Severity::Weak}));
  }
  // The own preview gets full screen but no volume button, as the volume control is for a received
  // share.
  frame.child(div().absolute().top(10).right(10).child(
      fullscreen_button(screen_fullscreen_focus(*view.call_surface_state, cx), scx.handle)));
  return frame;
}

/// The local example's stand-in for a share started from the share dialog.
AnyElement example_share_box(const ShareOptions& share, bool show_hud) {
  auto box = div()
                 .id("example-share-box")
                 .flex_1()
                 .flex_basis(quirn::px(0))
                 .min_h(0)
                 .rounded(12)
                 .bg(k_panel)
                 .flex()
                 .flex_col()
                 .items_center()
                 .justify_center()
                 .gap(4);
  if (show_hud) box.child(icon("icons/monitor.svg", 28, k_placeholder_icon));
  // The title stays when the HUD is hidden, so the box is not empty; the icon and the line of
  // settings go.
  box.child(div().text_size(14).font_weight(quirn::FontWeight::Medium).text_color(k_call_white).child(text("Демонстрация экрана")));
  if (show_hud) {
    box.child(hint(std::string(share.quality == ShareQuality::High ? "1080p" : "720p") + " · " +
                   std::to_string(share.fps) + " FPS · " +
                   (share.sound ? "системный звук включён" : "системный звук выключен")));
  }
  return box;
}

AnyElement participant_grid(const ChatPreview& view, const CallView& call, float width, bool show_hud,
                            const RootViewHandle& handle, quirn::ElementContext& ecx) {
  // At least the own tile is in the list, so tile_grid is asked for one tile or more.
  const std::vector<Tile> tiles = participant_tiles(view, call);
  // Tiles shrink to a strip while a share takes the stage: a simulated one in the local example, a
  // received one or the own one. Without a share the grid has the column to itself.
  const bool compact = (screen_local_example(view) && call.simulated_share.has_value()) ||
                       live_remote_screen(view, call) != nullptr || own_share_live(view, call);
  TileContext tcx{call.chat_index, show_hud, call.camera_on, screen_local_example(view),
                  tile_grid(tiles.size(), width, compact), handle};
  const std::size_t columns = tcx.grid.columns;
  auto rows = div().flex_none().flex().flex_col().gap(8).my_auto();
  // Tiles are split into rows by hand. Five tiles in 3 columns give one row of 3 and one of 2, the
  // second centred. The step must not be zero or the loop would not end; tile_grid returns at
  // least one column.
  for (std::size_t start = 0; start < tiles.size(); start += columns) {
    auto row = div().flex_none().flex().flex_row().justify_center().gap(8);
    for (std::size_t n = start; n < std::min(tiles.size(), start + columns); ++n) {
      row.child(tile_element(view, tiles[n], tcx, ecx));
    }
    rows.child(std::move(row));
  }
  auto area = div().id("call-participants").flex().flex_col().min_h(0).overflow_y_scroll();
  // The strip is as high as one tile and leaves the rest to the share. Five tiles at width 500 fit
  // 3 columns, since floor((476 + 8) / 153) = 3, so the second row is reached by scrolling.
  if (compact) {
    area.flex_none().h(tcx.grid.tile_height);
  } else {
    area.flex_1().flex_basis(quirn::px(0));
  }
  // child returns a reference to the element, so the move is needed to hand it over as the return
  // value.
  return std::move(area.child(std::move(rows)));
}

const quirn::Hsla k_control_idle = quirn::rgb(0x161821);
constexpr quirn::Hsla k_control_lit = hsla(0, 0, 1, 0.1F);
const quirn::Hsla k_danger_icon = quirn::rgb(0xFF4444);
const quirn::Hsla k_active_icon = quirn::rgb(0x4A9FD8);
constexpr quirn::Hsla k_hang_up = hsla(0, 1, 0.6333F, 1);

/// The bar's focus slots (see `CallSurfaceState::bar_focus`).
enum class BarSlot : std::uint8_t { Microphone, Sound, Camera, Share };

/// A control of the bar: its label is its id, accessible name and tooltip;
/// Tab stops on it in the bar's order (through `focus` when its label
/// changes with its state), Enter or Space presses it; under the pointer or
/// with the keyboard's focus it takes the lit background whatever its
/// state, and it has no pressed look.
quirn::Div bar_control(const std::string& label, float size, quirn::Hsla background, AnyElement glyph,
                       const std::optional<quirn::FocusHandle>* focus = nullptr) {
  auto control = div().id(quirn::ElementId(label));
  // The id comes from the label, so switching the microphone gives its button a new id. A focus
  // tied to the id would be lost at that point; a tracked handle from the state survives it.
  // Controls with a fixed label can do without.
  if (focus != nullptr && *focus) {
    control.track_focus(**focus);
  } else {
    control.focusable();
  }
  return std::move(control)
      .accessibility(quirn::AccessibilityRole::Button, label)
      .tooltip([label](quirn::ElementContext&) { return label_tip(label); })
      .size(size)
      .flex_none()
      .rounded(8)
      .bg(background)
      .hover([](quirn::StyleEdit& s) { s.bg(k_control_lit); })
      .focus_visible([](quirn::StyleEdit& s) { s.bg(k_control_lit); })
      .cursor_pointer()
      .flex()
      .items_center()
      .justify_center()
      .child(std::move(glyph));
}

/// A 36 px round control: the white icon on the idle colour, or in its
/// switched state the switched icon in `lit_colour` on the lit background.
quirn::Div round_control(const std::string& label, std::string_view idle_icon, std::string_view switched_icon,
                         quirn::Hsla lit_colour, bool switched, const ChatPreview& view, BarSlot slot) {
  // The slot is passed as a pointer into the state, or as null without one; bar_control then falls
  // back to plain focusability.
  return bar_control(label, 36, switched ? k_control_lit : k_control_idle,
                     icon(switched ? switched_icon : idle_icon, 18, switched ? lit_colour : k_call_white),
                     view.call_surface_state ? &view.call_surface_state->bar_focus[static_cast<std::size_t>(slot)]
                                             : nullptr);
}

/// The share button: none in a voice room whose session offers no sharing;
/// dimmed while another participant's share holds the room.
std::optional<AnyElement> share_control(const ChatPreview& view, const CallView& call, const RootViewHandle& handle) {
  const bool example = screen_local_example(view);
  const RemoteScreenView* session = session_screen(view, call);
  // Only rooms are tested for a screen track. A direct call and the local example keep their share
  // button in any case.
  if (call.is_room() && !example && (session == nullptr || session->screen_track_present == 0)) return std::nullopt;
  using Kind = client_core::calls::ShareStatus::Kind;
  // Starting counts as sharing, so a second press while the share is still being set up is offered
  // as a stop.
  const bool sharing = example ? call.simulated_share.has_value()
                               : session != nullptr && (session->own_share.kind == Kind::Starting ||
                                                        session->own_share.kind == Kind::Live);
  // Only a room can be busy: in a direct call the button stays undimmed while the peer shares. The
  // own share is excluded, so the person sharing can still stop it.
  const bool busy = !sharing && call.is_room() && live_remote_screen(view, call) != nullptr;
  const std::string label = sharing ? "Остановить демонстрацию" : busy ? "Показ занят. Дождитесь окончания" : "Демонстрация экрана";
  auto button = round_control(label, "icons/monitor.svg", "icons/monitor-off.svg", k_active_icon, sharing, view,
                              BarSlot::Share)
                    .on_click(forward_click(handle, [](ChatPreview& v, ViewContext& cx) { toggle_screen_share(v, cx); }));
  // Dimming changes the look and the label alone. The click handler stays attached and still runs
  // toggle_screen_share.
  if (busy) button.opacity(0.55F);
  return button;
}

/// The settings button: the audio and video page in the window of the click,
/// or in the window already showing the settings.
AnyElement settings_control(const RootViewHandle& handle) {
  return bar_control("Звук и видео", 36, hsla(0.6364F, 0.2F, 0.1078F, 1), icon("icons/settings.svg", 18, k_call_white))
      .on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
        quirn::Window* window = hcx.window();
        // Without a window the call passes an empty id instead of dropping the click, unlike the
        // handlers here that need a window to work on.
        forward_settings_page_switch(handle, hcx.app(),
                                     window != nullptr ? std::optional(window->id()) : std::nullopt);
      });
}

/// One group of round controls on the panel colour.
quirn::Div control_group() {
  return div().flex_none().flex().flex_row().items_center().p(4).gap(4).rounded(12).bg(k_panel);
}

/// One of the two window toggles at the bar's right edge: a 36 px icon
/// button whose click runs `toggle` on the view with the window clicked in.
using WindowToggle = void (*)(ChatPreview&, bool, quirn::Window&, ViewContext&);
// The tooltip keeps the label as a bare pointer after the render, so it must point to text that
// lives on, such as the string literals both callers pass. A plain function pointer suffices for
// the action, since in_popout is handed over separately.
AnyElement window_toggle(const char* id, const char* label, AnyElement glyph, bool in_popout, WindowToggle toggle,
                         const RootViewHandle& handle) {
  return div()
      .id(id)
      .focusable()
      .accessibility(quirn::AccessibilityRole::Button, std::string(label))
      .tooltip([label](quirn::ElementContext&) { return label_tip(label); })
      .size(36)
      .rounded(8)
      .hover(stage_button_hover())
      .focus_visible(stage_button_focus())
      .cursor_pointer()
      .flex()
      .items_center()
      .justify_center()
      .child(std::move(glyph))
      .on_click([handle, in_popout, toggle](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
        quirn::Window* window = hcx.window();
        if (window == nullptr) return;
        forward_to_view(handle, hcx.app(),
                        [&](ChatPreview& v, ViewContext& vcx) { toggle(v, in_popout, *window, vcx); });
      });
}

/// Out into a window of its own, or back from it.
AnyElement popout_toggle(bool in_popout, const RootViewHandle& handle) {
  return window_toggle("call-popout-toggle", in_popout ? "Вернуть в основное окно" : "Открыть в отдельном окне",
                       icon("icons/external-link.svg", 18, in_popout ? quirn::rgb(0x4A9FD8) : quirn::rgb(0xB8BAC0)),
                       in_popout, toggle_call_popout, handle);
}

// Popped-out and full-screen are independent: fullscreen sets the label and icon, while in_popout
// is passed on with the click so that the toggle knows which window it concerns.
AnyElement fullscreen_toggle(bool in_popout, bool fullscreen, const RootViewHandle& handle) {
  return window_toggle("call-fullscreen-toggle", fullscreen ? "Выйти из полноэкранного режима" : "На весь экран",
                       fullscreen ? icon("icons/minimize-2.svg", 18, quirn::rgb(0x4A9FD8))
                                  : icon("icons/maximize-2.svg", 18, quirn::rgb(0xB8BAC0)),
                       in_popout, toggle_call_fullscreen, handle);
}

// Builds the bar from a group for devices, a group for sharing and settings, and the hang-up
// button. The children's order is also the order in which Tab is meant to visit them.
AnyElement call_controls(const ChatPreview& view, const CallView& call, bool in_popout, bool fullscreen,
                         const RootViewHandle& handle) {
  auto devices = control_group()
                     .child(round_control(call.microphone_muted ? "Включить микрофон" : "Выключить микрофон",
                                          "icons/mic.svg", "icons/mic-off.svg", k_danger_icon, call.microphone_muted,
                                          view, BarSlot::Microphone)
                                .on_click(forward_click(handle, [](ChatPreview& v, ViewContext& cx) {
                                  toggle_call_microphone(v, cx);
                                })))
                     .child(round_control(call.deafened ? "Включить наушники" : "Выключить наушники",
                                          "icons/headphones.svg", "icons/headphones-off.svg", k_danger_icon,
                                          call.deafened, view, BarSlot::Sound)
                                .on_click(forward_click(handle, [](ChatPreview& v, ViewContext& cx) {
                                  toggle_call_deafen(v, cx);
                                })));
  // The camera button belongs to the local example alone; a call with a session is drawn without
  // it.
  if (screen_local_example(view)) {
    // For the camera, switched means on, the reverse of the two controls before it. The
    // crossed-out icon is therefore passed as the idle one, and the active colour is used instead
    // of red.
    devices.child(round_control(call.camera_on ? "Выключить камеру" : "Включить камеру", "icons/video-off.svg",
                                "icons/video.svg", k_active_icon, call.camera_on, view, BarSlot::Camera)
                      .on_click(forward_click(handle, [](ChatPreview& v, ViewContext& cx) { toggle_call_camera(v, cx); })));
  }
  auto sharing = control_group();
  if (std::optional<AnyElement> share = share_control(view, call, handle)) sharing.child(std::move(*share));
  sharing.child(settings_control(handle));
  auto hang_up_button = bar_control("Завершить звонок", 44, k_hang_up, icon("icons/phone-off.svg", 18, k_call_white))
                            .on_click(forward_click(handle, [](ChatPreview& v, ViewContext& cx) { hang_up(v, cx); }));
  return div()
      .id("voice-floating-controls")
      .relative_pos()
      .w_full()
      .flex_none()
      .min_h(48)
      .pt(2)
      .flex()
      .items_center()
      .justify_center()
      .child(div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .justify_center()
                 .gap(6)
                 .child(std::move(devices))
                 .child(std::move(sharing))
                 .child(std::move(hang_up_button)))
      .child(div()
                 .absolute()
                 .right(0)
                 .top(0)
                 .h_full()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(4)
                 .child(popout_toggle(in_popout, handle))
                 .child(fullscreen_toggle(in_popout, fullscreen, handle)));
}

/// Why the call's media failed or a command did not go, one line over the
/// call bar (over the ringing panel before the call is on).
std::optional<AnyElement> call_notice(const CallSurfaceState& state) {
  // A missing text and an empty one are treated alike. A returned notice thus proves that
  // status_text is set, which render_call_surface relies on when it compares the text.
  if (!state.status_text || state.status_text->empty()) return std::nullopt;
  return AnyElement(div()
                        .id("call-notice")
                        .accessibility(quirn::AccessibilityRole::Alert, *state.status_text)
                        .flex_none()
                        .flex()
                        .justify_center()
                        .text_size(12)
                        .text_color(k_share_error)
                        .child(text(*state.status_text).whitespace_nowrap().text_ellipsis()));
}

/// Whether the top and bottom chrome show: the controls hidden keep their place at opacity 0.
bool chrome_shown(const CallSurfaceState& state) {
  // Any one reason is enough. An open call menu keeps the bars in view even if the controls were
  // meant to hide, so the button that the menu belongs to does not fade under it.
  return state.controls_visible || state.call_menu != k_call_menu_none || !state.call_view ||
         state.call_view->phase != CallPhase::InCall;
}

/// One chrome `name`: faded over 200 ms when `animated`, each show or hide
/// (a new visibility counter) starting its fade afresh; else switched at once.
AnyElement chrome(quirn::Div element, const char* name, const CallSurfaceState& state, bool animated) {
  const bool shown = chrome_shown(state);
  // Opacity 0 hides the bar but keeps its layout, so the stage and the tiles do not jump when the
  // controls come and go.
  if (!animated) return element.opacity(shown ? 1.0F : 0.0F);
  return quirn::with_animation(
      std::move(element), quirn::ElementId(name, static_cast<std::int64_t>(state.controls_visibility_counter)),
      quirn::Animation{std::chrono::milliseconds(200), ease_out_bezier},
      [shown](quirn::Div faded, float t) { return call_chrome_fade_frame(shown, std::move(faded), t); });
}

/// The failure of the own share that the stage says (the HUD aside), when
/// it has one to say.
const std::string* own_share_failure(const ChatPreview& view, const CallView& call) {
  // The pointer refers to text inside the session, so it is good for this render only. The stage
  // uses it to show the failure and render_call_surface to avoid repeating it.
  const RemoteScreenView* session = session_screen(view, call);
  if (screen_local_example(view) || session == nullptr ||
      session->own_share.kind != client_core::calls::ShareStatus::Kind::Failed) {
    return nullptr;
  }
  return &session->own_share.failure;
}

/// The stage column: the received share, the own share's failure, the own
/// preview and the local example's share box, over which the grid follows.
quirn::Div render_screen_stage(ChatPreview& view, const CallView& call, bool show_hud, quirn::ElementContext& ecx,
                               ViewContext& cx) {
  // The levels are worked out once here and passed on, so the received share and the own preview
  // judge the link by the same values.
  const StageContext scx{call, show_hud, screen_local_example(view), stage_levels(view, call), cx.weak_entity()};
  auto column = div().id("call-stage-column").flex_1().flex_basis(quirn::px(0)).min_h(0).flex().flex_col().gap(10);
  const RemoteScreenView* remote = live_remote_screen(view, call);
  if (remote != nullptr) column.child(remote_screen_stage(view, *remote, scx, ecx, cx));
  const RemoteScreenView* session = session_screen(view, call);
  // The failure belongs to the HUD and is independent of a received share, so it can stand below
  // one.
  if (const std::string* failure = own_share_failure(view, call); show_hud && failure != nullptr) {
    column.child(div()
                     .id("own-share-error")
                     .accessibility(quirn::AccessibilityRole::Alert, *failure)
                     .text_size(12)
                     .text_color(k_share_error)
                     .child(text(*failure)));
  }
  // A received share has priority: the own preview is skipped while one is live, even if the own
  // share is running as well.
  if (remote == nullptr && own_share_live(view, call)) {
    const bool active = ecx.window() != nullptr && ecx.window()->is_active();
    // session is not null here, because own_share_live is true only when session_screen found one.
    column.child(own_preview_stage(view, *session, scx, active, cx));
  }
  if (scx.local_example && call.simulated_share) column.child(example_share_box(*call.simulated_share, show_hud));
  return column;
}

}  // namespace

// The own array and the sharer's or peer's array use the same indexes, where 2 is sending the
// screen and 3 receiving it. Whatever is not known keeps its default, so a missing session raises
// no warning.
StageLevels stage_levels(const ChatPreview& view, const CallView& call) {
  StageLevels levels;
  if (screen_local_example(view)) return levels;
  if (call.is_room()) {
    if (!view.community_view->voice_session) return levels;
    const auto& session = *view.community_view->voice_session;
    // A room packs its grades into one integer, one byte each with the lowest first. 0x0302 gives
    // own[0] = 2 and own[1] = 3; the cast drops the higher bytes before the clamp.
    for (std::size_t n = 0; n < levels.own.size(); ++n) levels.own[n] = grade(static_cast<std::uint8_t>(session.own_quality >> (8 * n)));
    if (session.screen_sharer_slot) {
      // In a room, the other side is the participant now sharing, found by slot. If that slot is
      // not among the peers, the other levels keep their defaults.
      for (const communities::VoicePeer& peer : session.peers) {
        if (peer.slot != *session.screen_sharer_slot) continue;
        for (std::size_t n = 0; n < levels.other.size(); ++n) levels.other[n] = grade(static_cast<std::uint8_t>(peer.quality >> (8 * n)));
      }
    }
    return levels;
  }
  if (const auto status = direct_call_status(view)) {
    for (std::size_t n = 0; n < levels.own.size(); ++n) levels.own[n] = grade(status->quality[n]);
    // The peer's half starts at index 4, so other[2] is read from quality[6].
    for (std::size_t n = 0; n < levels.other.size(); ++n) levels.other[n] = grade(status->quality[4 + n]);
  }
  return levels;
}

// Grades below 2 do not warn. The cases separate the side at fault: grades (1, 3) blame the own
// reception with Poor, (2, 0) the sharer's network with Weak, and (2, 3) both sides with Poor, as
// the worse grade decides.
StagePill remote_screen_pill(std::uint8_t sharer_send, std::uint8_t own_receive) {
  using Severity = StagePill::Severity;
  const auto severity = [](std::uint8_t level) { return level >= 3 ? Severity::Poor : Severity::Weak; };
  // The caller recognises this empty pill by its None severity and draws nothing.
  if (sharer_send < 2 && own_receive < 2) return {};
  if (sharer_send < 2) {
    return {own_receive >= 3 ? "Плохой приём · возможны помехи" : "Слабый приём · возможны помехи",
            "Проблемы с приёмом на вашей стороне: возможна потеря чёткости", severity(own_receive)};
  }
  if (own_receive < 2) {
    return {sharer_send >= 3 ? "Плохая сеть у ведущего" : "Слабая сеть у ведущего · качество снижено",
            "У автора трансляции плохое соединение: качество временно снижено", severity(sharer_send)};
  }
  return {"Плохая сеть · качество снижено", "Слабое соединение с обеих сторон: трансляция адаптируется",
          severity(std::max(sharer_send, own_receive))};
}

// own changes the tooltip but not the title or the colour. For a peer with send 0 and receive 2,
// the title speaks of weak reception and poor is false; with receive 3 it becomes poor reception
// and true.
std::optional<TileNetworkPill> tile_network_pill(std::uint8_t send, std::uint8_t receive, bool own) {
  const bool weak_send = send >= 2;
  const bool weak_receive = receive >= 2;
  if (!weak_send && !weak_receive) return std::nullopt;
  if (!weak_send) {
    return TileNetworkPill{receive >= 3 ? "Плохой приём" : "Слабый приём",
                           own ? "Проблемы приёма на вашей стороне: буфер и защита от потерь усилены"
                               : "У участника проблемы со входящим соединением",
                           receive >= 3};
  }
  if (!weak_receive) {
    return TileNetworkPill{send >= 3 ? "Плохая сеть" : "Слабая сеть",
                           own ? "Слабая исходящая сеть: качество вашего голоса адаптируется для стабильности"
                               : "У участника слабая исходящая сеть: звук адаптируется",
                           send >= 3};
  }
  // Both ways weak: the title says "poor" even at two weak grades; only
  // the colour tells them apart.
  return TileNetworkPill{"Плохая сеть",
                         own ? "Слабая сеть на передачу и приём: звук адаптируется"
                             : "У участника нестабильное соединение: качество звука адаптируется",
                         std::max(send, receive) >= 3};
}

// Without a share, five tiles at width 1000 get ceil(sqrt(5)) = 3 columns. The tile width is (976
// - 16) / 3 = 320, the height 320 * 9 / 16 = 180 and the avatar 0.48 * 180 = 86.4. With a share,
// the same five stand in one row, each 188.8 wide and 106.2 high.
TileGrid tile_grid(std::size_t tiles, float width, bool compact) {
  // The step is a least tile width plus the 8 px gap: 145 + 8 in the compact strip and 200 + 8 in
  // the full grid.
  const float step = compact ? 153.0F : 208.0F;
  const float widest = compact ? 190.0F : 440.0F;
  // The square root keeps the full grid roughly as wide as it is high: 4 tiles ask for 2 columns
  // and 12 ask for 4. The strip asks for one row of all tiles.
  const std::size_t limit =
      compact ? tiles : static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(tiles))));
  // The 24 px are the scene's padding of 12 on both sides, so the two must change together.
  const float available = width - 24.0F;
  // Adding one gap makes up for the last column, which has none after it. At 976 px, floor(984 /
  // 208) = 4 columns fit.
  const float quotient = std::floor((available + 8.0F) / step);
  // A window narrower than the padding gives a negative quotient. Converting that to an unsigned
  // count would be undefined, so it becomes 0 first.
  const std::size_t fitting = quotient > 0 ? static_cast<std::size_t>(quotient) : 0;
  TileGrid grid;
  // At least one column, even when nothing fits or the tile count is 0: the width below is divided
  // by this number and participant_grid steps by it.
  grid.columns = std::max<std::size_t>(1, std::min(limit, fitting));
  const auto columns = static_cast<float>(grid.columns);
  // The lower bound of 1 keeps the width positive in a tiny window: at width 20, the available
  // space is -4 and the tile becomes 1 wide. The upper bound keeps a single tile from filling a
  // wide window.
  grid.tile_width = std::min(widest, std::max(1.0F, (available - 8.0F * (columns - 1.0F)) / columns));
  // The floor of 88 px overrides the 16:9 shape on narrow tiles. At 145 wide, the ratio would give
  // about 81.6, so the tile is 88 high and keeps room for the avatar and the name row.
  grid.tile_height = std::max(88.0F, grid.tile_width * 9.0F / 16.0F);
  const float factor = compact ? 0.5F : 0.48F;
  grid.avatar = std::min(compact ? 62.0F : 112.0F, std::max(compact ? 44.0F : 64.0F, factor * grid.tile_height));
  return grid;
}

// An empty result means there is no call to draw at this place. The order of the early returns
// matters: first whether a call exists, then whether this window shows it, then whether it lives
// in the pop-out, and last its phase.
std::optional<AnyElement> render_call_surface(ChatPreview& view, std::uint64_t chat_index, float width, bool in_popout,
                                              bool fullscreen, quirn::ElementContext& ecx, ViewContext& cx) {
  if (!view.call_surface_state || !view.call_surface_state->call_view) return std::nullopt;
  CallSurfaceState& state = *view.call_surface_state;
  // A copy, so all parts of this render see the same call even though some helpers take the view
  // as mutable.
  const CallView call = *state.call_view;
  // The main window shows the call in its own chat and only while it is not hidden. The pop-out
  // ignores both tests, so choosing another chat does not empty it.
  if (!in_popout && (state.call_hidden || call.chat_index != chat_index)) return std::nullopt;
  const RootViewHandle handle = cx.weak_entity();
  // The call is drawn in one window at a time. While the pop-out holds it, this card stands in its
  // place with a button that closes the pop-out.
  if (!in_popout && state.popout_window) {
    ui::Button back;
    back.id = "Вернуть в основное окно";
    back.label = "Вернуть в основное окно";
    back.on_click = forward_click(handle, [](ChatPreview& v, ViewContext& vcx) { close_call_popout(v, vcx); });
    return div()
        .id("voice-popped-out-placeholder")
        .flex_1()
        .flex_basis(quirn::px(0))
        .rounded(12)
        .bg(k_panel)
        .flex()
        .flex_col()
        .items_center()
        .justify_center()
        .gap(12)
        .child(icon("icons/external-link.svg", 28, k_placeholder_icon))
        .child(div().text_size(15).font_weight(quirn::FontWeight::Medium).text_color(k_call_white).child(text("Звонок открыт в отдельном окне")))
        .child(std::move(back).render(ecx));
  }
  const bool example = screen_local_example(view);
  const bool connecting_room = call.phase == CallPhase::Connecting && call.is_room();
  const bool show_hud = !state.hud_hidden;
  auto scene = div()
                   .id("voice-scene")
                   .accessibility(quirn::AccessibilityRole::Group, example ? "Макет звонка" : "Звонок")
                   .relative_pos()
                   .flex()
                   .flex_col()
                   .flex_1()
                   .flex_basis(quirn::px(0))
                   .min_w(0)
                   .min_h(0)
                   .overflow_hidden()
                   .bg(k_panel);
  // Corners are rounded except in full screen, where the scene meets the edges of the display.
  if (!fullscreen) scene.rounded(12);
  const bool animated = view.animations_allowed(cx.app());
  // The gradient of a connecting room reaches the scene's edges, so the scene gets no padding in
  // this case and the example notice below brings its own.
  if (connecting_room) {
    scene.child(room_connecting_gradient(view, true, !fullscreen, cx.app()));
  } else {
    scene.p(12).gap(8);
  }
  // Attached before the phase is tested, so pointer movement also reveals the controls while the
  // call is still ringing or connecting.
  scene.on_mouse_move([handle](const quirn::MouseMoveEvent&, quirn::ElementContext& hcx) {
    forward_to_view(handle, hcx.app(), [](ChatPreview& target, ViewContext& tcx) { reveal_call_controls(target, tcx); });
  });
  // A connecting room gets no header here; its state is told by the ringing panel alone.
  if (!call.is_room() && call.phase != CallPhase::InCall) scene.child(call_header(call, handle, ecx));
  // Before the call is on, the mock-up notice shows even with the HUD hidden; during the call it
  // goes with the HUD.
  if (example && (call.phase != CallPhase::InCall || show_hud)) {
    auto notice = div().id("call-example-notice").relative_pos().text_size(12).text_color(k_muted);
    if (connecting_room) notice.pt(12).pl(12).pr(12);
    scene.child(std::move(notice.child(text("Локальный макет · устройства и сеть отключены"))));
  }
  std::optional<AnyElement> notice = call_notice(state);
  // Everything after this branch belongs to a running call, so a ringing one has no general
  // context menu, stage, grid or control bar.
  if (call.phase != CallPhase::InCall) {
    if (notice) scene.child(std::move(*notice));
    scene.child(ringing_panel(view, call, handle, animated, ecx));
    return scene;
  }
  // This is the general menu for the empty parts of the scene. Tiles and shared screens stop the
  // event in their own handlers, so it does not open over theirs.
  scene.on_mouse_down(quirn::MouseButton::Right, [handle](const quirn::MouseDownEvent& event, quirn::ElementContext& hcx) {
    forward_to_view(handle, hcx.app(), [&](ChatPreview& v, ViewContext& vcx) {
      open_participant_menu(v, MenuTarget{}, event.position, hcx.window(), vcx);
    });
  });
  // A counter of 0 means the controls have not been shown or hidden yet, so the first render of a
  // call draws the bars at once instead of fading them in.
  const bool chrome_animated = animated && state.controls_visibility_counter != 0;
  // The handles have to exist before call_controls runs: the bar sees the view as const and can
  // read a slot but not fill it. Handles from earlier renders are kept, so focus survives a
  // repaint.
  for (std::optional<quirn::FocusHandle>& focus : state.bar_focus) {
    if (!focus) focus = cx.app().focus_handle();
  }
  // Hiding the HUD removes the top bar altogether and gives its height to the stage, unlike the
  // fade, which leaves the place reserved.
  if (show_hud) {
    auto top = header_row().id("voice-room-floating-header");
    if (call.is_room()) {
      // The room's screen goes back to the chats as a direct call's does,
      // the user staying in the room (the title bar's dock returns).
      top.child(icon("icons/volume-2.svg", 18, k_muted))
          .child(div().min_w(0).text_size(15).font_weight(quirn::FontWeight::Medium).text_color(k_call_white).child(text(chat_name(view, call.chat_index)).whitespace_nowrap().text_ellipsis()))
          .child(div().flex_1())
          .child(hide_button(handle, ecx));
    } else {
      top.child(icon("icons/phone.svg", 18, k_muted))
          .child(div().id("call-stage").font_weight(quirn::FontWeight::Medium).text_color(k_call_white).child(text("Разговор")))
          .child(div().flex_1())
          .child(hide_button(handle, ecx));
    }
    scene.child(chrome(div().id("voice-top-chrome").flex_none().flex().flex_col().child(std::move(top)), "voice-top-chrome",
                       state, chrome_animated));
  }
  // The grid is added to the stage column last, so tiles stand below a share, and without one they
  // take the whole column.
  scene.child(render_screen_stage(view, call, show_hud, ecx, cx).child(participant_grid(view, call, width, show_hud, handle, ecx)));
  if (show_hud) {
    if (!state.controls_focus) {
      quirn::FocusHandle area = cx.app().focus_handle();
      // The area can hold focus when it is given in code, but Tab skips it and goes to the buttons
      // inside.
      area.tab_stop(false);
      state.controls_focus = std::move(area);
    }
    auto bottom = div().id("voice-bottom-chrome").track_focus(*state.controls_focus).flex_none().flex().flex_col().gap(6);
    // The stage already says why the own share failed: the same text over
    // the call bar would say it twice.
    const std::string* failure = own_share_failure(view, call);
    // status_text can be read here because a notice exists only when it is set. A notice with a
    // different text is still shown beside the stage's failure.
    if (notice && !(failure != nullptr && *failure == *state.status_text)) bottom.child(std::move(*notice));
    scene.child(chrome(std::move(bottom.child(call_controls(view, call, in_popout, fullscreen, handle))),
                       "voice-bottom-chrome", state, chrome_animated));
  }
  return scene;
}

// Called with a view to connect the calls feature to it. The stored lambdas capture nothing and
// get the view as an argument, so they hold no reference to the one passed here.
void install_call_surface(ChatPreview& view) {
  install_share_dialog(view);
  install_screen_fullscreen(view);
  install_voice_menu(view);
  install_voice_overlay(view);
  view.hooks.join_voice_room = [](ChatPreview& self, std::size_t chat, ViewContext& cx) { join_voice_room(self, chat, cx); };
  view.slots.call_surface = [](ChatPreview& self, quirn::Size viewport, quirn::ElementContext& ecx,
                               ViewContext& cx) -> std::optional<AnyElement> {
    // A call popped out into its own window leaves the main window its
    // title bar, lists and conversation; only the pop-out draws the call.
    if (!self.selected_chat || (self.call_surface_state && self.call_surface_state->popout_window)) return std::nullopt;
    // A missing surface state counts as not full screen; render_call_surface then returns empty
    // for the same missing state.
    const bool fullscreen = self.call_surface_state && self.call_surface_state->call_fullscreen.has_value();
    return render_call_surface(self, *self.selected_chat, viewport.width, false, fullscreen, ecx, cx);
  };
  // Every render of the main window tells the screen pumps whether its call is on screen.
  view.call_checks.upkeep = [](ChatPreview& self, quirn::Window* window, ViewContext&) {
    // The flags come from the window, so a call without one leaves the earlier values as they are.
    if (window != nullptr) sync_call_view_flags(self, window->is_active(), window->is_hidden());
  };
  view.call_checks.start_direct_call_service = start_direct_calls;
  install_incoming_call(view);
  view.call_checks.call_media_active = [](const ChatPreview& self) {
    const auto& state = self.call_surface_state;
    // Media counts as active when a call is shown and it has either a joined room or a direct call
    // with a real id. A direct call whose id is still nil does not count yet.
    return state && state->call_view && (state->joined_room || (state->direct_call && !state->direct_call->call_id.is_nil()));
  };
}

}  // namespace veska::desktop::chat_preview::calls
