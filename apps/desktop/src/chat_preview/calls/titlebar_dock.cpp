// The main window's title-bar content: the network indicator, then the label
// of what the main pane shows, or the active-call dock while a call runs
// and is not watched in full. Nothing is stored by the render: the row
// follows the call, the open chat and the hidden and HUD modes as soon as
// the view redraws.

#include "veska/desktop/chat_preview/calls/titlebar_dock.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/screen_fullscreen.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/network_status/network_status.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::calls {

// Named, not anonymous: the folder's files are compiled in batches.
namespace titlebar_parts {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::rgb_alpha;
using quirn::text;

// Colours are plain 0xRRGGBB. Opacity is given apart, through rgb_alpha, so one constant serves as
// a solid text colour and as a faint fill: k_red draws the hang-up label and, at 0.14, its
// background.
constexpr std::uint32_t k_dock_white = 0xFFFFFF;
constexpr std::uint32_t k_light_grey = 0xB8BAC0;
constexpr std::uint32_t k_dim_grey = 0x8B8D94;
constexpr std::uint32_t k_red = 0xFF4444;
constexpr std::uint32_t k_blue = 0x4A9FD8;
constexpr std::uint32_t k_divider = 0x161821;

/// One text in its own box (1 px below it), 12 px on a 12 px line.
quirn::Div text_box(std::string content, std::uint32_t colour) {
  return div().pb(1).text_size(12).line_height_px(12).text_color(rgb(colour)).child(text(std::move(content)));
}

/// A text that may be long: one line cut at `max_width` with "…".
quirn::Div cut_text(std::string content, float max_width, std::uint32_t colour) {
  // The cut needs all of these together: the width cap, hidden overflow, no wrapping and the
  // ellipsis. min_w(0) lets the box shrink below its text's width, so in a narrow bar it can end
  // up shorter than `max_width`.
  return div().pb(1).max_w(max_width).min_w(0).overflow_hidden().text_size(12).line_height_px(12).text_color(rgb(colour)).child(
      text(std::move(content)).whitespace_nowrap().text_ellipsis());
}

// The counterpart of cut_text: flex_none keeps separators and short statuses whole, so lack of
// room is taken up by the cut texts beside them.
AnyElement fixed_text(std::string content, std::uint32_t colour) { return text_box(std::move(content), colour).flex_none(); }

AnyElement icon(std::string_view path, std::uint32_t colour) {
  return quirn::svg().path(std::string(path)).size(13).flex_none().text_color(rgb(colour));
}

quirn::Div flex_row() { return div().flex().flex_row().items_center(); }

/// A checked index into a list: past its end counts as none.
template <class List>
std::optional<std::size_t> checked(std::optional<std::size_t> index, const List& list) {
  // With three items, index 2 comes back unchanged, while 3 and an empty index both give nullopt.
  // Callers may therefore dereference the result and index the list without another check.
  if (index && *index < list.size()) return index;
  return std::nullopt;
}

/// The community and the room of a room chat, when the entry is one and its
/// indexes hold.
struct RoomPlace {
  // Borrowed pointers into `view.communities`, good only while those lists stay unchanged. Use
  // them within the same render and don't store them or capture them in a click handler.
  // room_place sets both or returns nothing.
  const CommunityEntry* community = nullptr;
  const RoomEntry* room = nullptr;
};

std::optional<RoomPlace> room_place(const ChatPreview& view, const ChatEntry& entry) {
  // The community index has to be checked before it is used to reach the room list; the room index
  // is then checked against that community's own rooms. Either one out of range makes the entry
  // count as an ordinary chat.
  if (!entry.room || entry.room->community >= view.communities.size()) return std::nullopt;
  const CommunityEntry& community = view.communities[entry.room->community];
  if (entry.room->room >= community.rooms.size()) return std::nullopt;
  return RoomPlace{&community, &community.rooms[entry.room->room]};
}

std::string_view room_icon(const RoomEntry& room) { return room.voice ? "icons/volume-2.svg" : "icons/hash.svg"; }

// Picks the label by what is open: a room chat gives "community · icon title", another chat its
// title alone, a selected community its name, and nothing selected leaves the default text of
// `secondary`.
AnyElement context_label(ChatPreview& view, AnyElement indicator) {
  std::optional<std::string> primary;
  std::optional<std::string_view> room_mark;
  std::string secondary = "Личные сообщения";
  // An open chat wins over a selected community. A chat index past the end counts as no chat, so
  // the label falls through to the community instead of reading outside the list.
  if (const auto open = checked(view.selected_chat, view.chats)) {
    const ChatEntry& entry = view.chats[*open];
    if (const auto place = room_place(view, entry)) {
      primary = place->community->name;
      room_mark = room_icon(*place->room);
    }
    secondary = entry.title;
  } else if (const auto community = checked(view.selected_community, view.communities)) {
    secondary = view.communities[*community].name;
  }
  auto label = flex_row().h_full().pl(4).gap(5).min_w(0);
  // `primary` is set only for a room chat, so the dot never appears without a community name
  // before it.
  if (primary) label.child(cut_text(std::move(*primary), 180, k_dim_grey)).child(fixed_text("·", k_dim_grey));
  if (room_mark) label.child(icon(*room_mark, k_dim_grey));
  label.child(cut_text(std::move(secondary), 220, k_light_grey));
  if (!view.online) label.child(fixed_text("· Локально", k_dim_grey));
  return flex_row().id("titlebar-context").h_full().pl(8).gap(4).min_w(0).child(std::move(indicator)).child(std::move(label));
}

/// Whether the own screen share is live: the joined room's when one is
/// joined, else the direct call's (the local example's simulated share).
bool own_share_shown_live(const CallSurfaceState& state, const CallView& call) {
  using Kind = client_core::calls::ShareStatus::Kind;
  // The first call found decides alone: a joined room whose share is not live gives false, and the
  // direct call and the simulated share are not looked at.
  if (state.joined_room) return state.joined_room->screen.own_share.kind == Kind::Live;
  if (state.direct_call) return state.direct_call->screen.own_share.kind == Kind::Live;
  return call.simulated_share.has_value();
}

std::optional<std::string_view> phase_status(CallPhase phase) {
  switch (phase) {
    case CallPhase::Outgoing: return "Исходящий звонок";
    case CallPhase::Incoming: return "Входящий звонок";
    case CallPhase::Connecting: return "Подключение…";
    case CallPhase::InCall: return "В звонке";
  }
  // Reached only by a value outside the four cases; the dock then shows no status text.
  return std::nullopt;
}

/// A small square switch of the dock: red while it is off.
AnyElement dock_switch(const char* id, bool off, std::string label, std::string_view on_icon, std::string_view off_icon,
                       ui::ClickHandler click) {
  // `off` picks the icon and colours for the present state, while `label` comes from the caller
  // and names what a click will do: a muted microphone shows the crossed icon and reads "Включить
  // микрофон".
  auto button = div()
                    .id(id)
                    .accessibility(quirn::AccessibilityRole::Button, std::move(label))
                    .w(24)
                    .h(22)
                    .rounded(6)
                    .flex_none()
                    .flex()
                    .items_center()
                    .justify_center()
                    .cursor_pointer()
                    .child(icon(off ? off_icon : on_icon, off ? k_red : k_light_grey))
                    .on_click(std::move(click));
  if (off) {
    button.bg(rgb_alpha(k_red, 0.16F)).hover([](quirn::StyleEdit& s) { s.bg(rgb_alpha(k_red, 0.26F)); });
  } else {
    button.hover([](quirn::StyleEdit& s) { s.bg(rgb_alpha(k_dock_white, 0.06F)); });
  }
  return button;
}

AnyElement active_call_dock(ChatPreview& view, const CallSurfaceState& state, const CallView& call, AnyElement indicator,
                            ViewContext& cx) {
  // The click handlers outlive this render, so they hold the weak handle and copied values. Don't
  // capture `view`, `state`, `call` or `cx` in them by reference.
  const RootViewHandle handle = cx.weak_entity();
  const std::size_t chat = static_cast<std::size_t>(call.chat_index);
  // True also when no chat is selected, since an empty optional differs from every index. With the
  // call in chat 3, only selected chat 3 and a call that isn't hidden give false.
  const bool away = view.selected_chat != chat || state.call_hidden;
  auto forward = [handle](auto step) {
    // Wraps a step taking the view and its context into a click handler. The step is copied, which
    // lets `back` be used for both the target and the return button.
    return [handle, step](const quirn::ClickEvent&, quirn::ElementContext& hcx) { forward_to_view(handle, hcx.app(), step); };
  };
  auto back = [chat](ChatPreview& v, ViewContext& vcx) { return_to_call(v, chat, vcx); };

  auto target = flex_row().id("titlebar-voice-target").h(22).px_(6).rounded(6).gap(5).min_w(0);
  std::string title;
  std::optional<RoomPlace> place;
  // If the call's chat is no longer in the list, the title stays empty and `place` unset, but the
  // dock is still drawn, so the call can still be ended from here.
  if (chat < view.chats.size()) {
    const ChatEntry& entry = view.chats[chat];
    title = entry.title;
    place = room_place(view, entry);
  }
  if (place) {
    target.child(cut_text(place->community->name, 150, k_light_grey))
        .child(fixed_text("·", k_dim_grey))
        .child(icon(room_icon(*place->room), k_light_grey));
  }
  target.child(cut_text(std::move(title), 170, k_dock_white).id("call-summary").font_weight(quirn::FontWeight::Medium));
  if (own_share_shown_live(state, call)) target.child(icon("icons/monitor.svg", k_red));
  // Only calls outside a room spell out their phase, for example "· Подключение…"; a room call has
  // its community and room icon instead.
  if (!place) {
    if (const auto status = phase_status(call.phase)) target.child(fixed_text("· " + std::string(*status), k_dim_grey));
  }
  // The title is clickable only when there is somewhere to return to; with the call already in
  // view it is plain text.
  if (away) {
    target.cursor_pointer().hover([](quirn::StyleEdit& s) { s.bg(rgb_alpha(k_dock_white, 0.06F)); }).on_click(forward(back));
  }

  auto dock = flex_row()
                  .id("active-call-dock")
                  .accessibility(quirn::AccessibilityRole::Group, "Активный звонок")
                  .h_full()
                  .pl(8)
                  .pr(4)
                  .gap(4)
                  .min_w(0)
                  .child(std::move(indicator))
                  .child(std::move(target));
  if (away) {
    dock.child(div()
                   .id("titlebar-voice-return")
                   .accessibility(quirn::AccessibilityRole::Button, "Вернуться к звонку")
                   .h(22)
                   .px_(8)
                   .rounded(6)
                   .flex_none()
                   .flex()
                   .items_center()
                   .cursor_pointer()
                   .bg(rgb_alpha(k_blue, 0.16F))
                   .hover([](quirn::StyleEdit& s) { s.bg(rgb_alpha(k_blue, 0.26F)); })
                   .child(text_box("Вернуться", k_blue).font_weight(quirn::FontWeight::Medium))
                   .on_click(forward(back)));
  }
  // The microphone and sound switches wait for the call to be running. The hang-up button below
  // has no such condition, so a ringing or connecting call can be ended too.
  if (call.phase == CallPhase::InCall) {
    dock.child(dock_switch("titlebar-voice-mic", call.microphone_muted,
                           call.microphone_muted ? "Включить микрофон" : "Выключить микрофон", "icons/mic.svg",
                           "icons/mic-off.svg",
                           forward([](ChatPreview& v, ViewContext& vcx) { toggle_call_microphone(v, vcx); })))
        .child(dock_switch("titlebar-voice-deafen", call.deafened, call.deafened ? "Включить звук" : "Выключить звук",
                           "icons/headphones.svg", "icons/headphones-off.svg",
                           forward([](ChatPreview& v, ViewContext& vcx) { toggle_call_deafen(v, vcx); })));
  }
  // The margins add to the row's gap of 4, leaving 10 before the divider and 6 after it.
  dock.child(div().w(1).h(14).flex_none().ml(quirn::px(6)).mr(quirn::px(2)).bg(rgb(k_divider)));
  dock.child(flex_row()
                 .id("titlebar-voice-hangup")
                 .accessibility(quirn::AccessibilityRole::Button, "Завершить звонок")
                 .h(22)
                 .px_(8)
                 .rounded(6)
                 .gap(5)
                 .flex_none()
                 .cursor_pointer()
                 .bg(rgb_alpha(k_red, 0.14F))
                 .hover([](quirn::StyleEdit& s) { s.bg(rgb_alpha(k_red, 0.28F)); })
                 .child(icon("icons/phone-off.svg", k_red))
                 .child(text_box("Завершить звонок", k_red).font_weight(quirn::FontWeight::Medium))
                 .on_click(forward([](ChatPreview& v, ViewContext& vcx) { hang_up(v, vcx); })));
  return dock;
}

}  // namespace titlebar_parts

quirn::AnyElement render_titlebar_content(ChatPreview& view, ViewContext& cx) {
  using namespace titlebar_parts;
  // Built once and moved into whichever row is returned; the two paths exclude each other, so it
  // is never used after the move.
  quirn::AnyElement indicator = network_status::render_network_indicator(view, cx);
  if (view.call_surface_state && view.call_surface_state->call_view) {
    const CallSurfaceState& state = *view.call_surface_state;
    const CallView& call = *state.call_view;
    // A call watched in the main pane with its HUD off leaves the bar to the label.
    const bool watched_bare = call.phase == CallPhase::InCall && state.hud_hidden && !state.call_hidden &&
                              view.selected_chat == static_cast<std::size_t>(call.chat_index);
    // With the HUD off, the dock still shows while the call is connecting, hidden or in a chat
    // other than the selected one. Only a running call in the selected chat gives way to the
    // label.
    if (!watched_bare) return active_call_dock(view, state, call, std::move(indicator), cx);
  }
  return context_label(view, std::move(indicator));
}

// Hides the call without ending it, then moves the keyboard focus back to the chat. Focus and
// redraw happen even when there is no call state.
void hide_call(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  // A screen shown full screen here ends first; then the call's own mode.
  exit_screen_fullscreen(view, window, cx);
  if (view.call_surface_state) {
    CallSurfaceState& state = *view.call_surface_state;
    state.call_menu = k_call_menu_none;
    state.participant_menu.open = false;
    state.call_hidden = true;
    // Empty means the call is not in its full-screen mode; a stored value means it is, and true
    // additionally asks for the window to be taken out of full screen. The exchange reads the
    // value and clears the mode in one step.
    const std::optional<bool> fullscreen = std::exchange(state.call_fullscreen, std::nullopt);
    // toggle_fullscreen flips the state, so the window is asked first: if it had already left full
    // screen, a bare toggle would put it back in.
    if (fullscreen.value_or(false) && window.is_fullscreen()) window.toggle_fullscreen();
  }
  quirn::ElementContext& ecx = window.element_context();
  // The message field gets the focus when there is one, else the view itself; with neither, the
  // focus stays where it is.
  if (const auto composer = active_composer_input(view, cx)) {
    ecx.focus(cx.update_entity(*composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      return input.focus_handle(icx.app());
    }));
  } else if (view.focus_handle) {
    ecx.focus(*view.focus_handle);
  }
  cx.notify();
}

// Returns true only when it has hidden the call, so the caller can tell whether the key was used.
// A call that is hidden, popped out or in another chat is left alone.
bool escape_shown_call(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (!view.call_surface_state || !view.call_surface_state->call_view) return false;
  const CallSurfaceState& state = *view.call_surface_state;
  if (state.call_hidden || state.popout_window || view.selected_chat != state.call_view->chat_index) return false;
  // Only a known main window restricts this: if it is unset, any window passes.
  if (view.main_window && *view.main_window != window.id()) return false;
  hide_call(view, window, cx);
  return true;
}

bool titlebar_over_call(const ChatPreview& view) {
  if (!view.call_surface_state || !view.call_surface_state->call_view) return false;
  // has_value, not the value, is what counts: a stored false is still the call's full-screen mode
  // and gives false here.
  return view.call_surface_state->call_view->is_room() && !view.call_surface_state->call_fullscreen.has_value();
}

// Undoes the hiding and opens the call's chat. The full-screen mode that hide_call cleared is not
// restored.
void return_to_call(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (view.call_surface_state) view.call_surface_state->call_hidden = false;
  reading::select_chat(view, chat, cx);
  // No window is passed in here, so the focus can't be set directly as in hide_call; the flag
  // leaves that request on the view.
  view.refocus_view = true;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::calls
