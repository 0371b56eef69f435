/*
 * Moves the running call into a window of its own and back, and draws that window. The chat view
 * stays the sole owner of the call: the pop-out view holds a handle to it, observes it and renders
 * from its state, so both windows show the same call. A toggle leads to a deferred opening, and
 * the new window is recorded in the call surface's state once it exists. Going back takes that
 * record out first and removes the window afterwards. Windows are opened and closed in deferred
 * steps, outside the update or event that asked for it, and each close looks the window up by id
 * again.
 */
#include "veska/desktop/chat_preview/calls/call_popout.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/calls/call_screen.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/voice_menu.hpp"
#include "veska/desktop/chat_preview/calls/call_view_updates.hpp"
#include "veska/desktop/chat_preview/calls/screen_fullscreen.hpp"
#include "veska/desktop/chat_preview/calls/share_dialog.hpp"
#include "veska/desktop/chat_preview/calls/voice_people.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/activity_icons.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::calls {

namespace popout_parts {  // Named: the calls' sources compile in one batch.

constexpr quirn::Size k_popout_size{920, 600};
constexpr quirn::Size k_popout_least{520, 360};
// Painted both behind the call and on the empty last frame, so the window does not change colour
// while it goes.
constexpr quirn::Hsla k_page = quirn::hsla(0.619F, 0.241F, 0.057F, 1.0F);

/// The controls show at once in the window the call moved to.
void show_controls_afresh(CallSurfaceState& state) {
  state.controls_visible = true;
  // Counted up by reveal_call_controls when hidden controls return; zero is also what hang_up
  // leaves.
  state.controls_visibility_counter = 0;
}

// Runs deferred from toggle_call_popout, with no update of the chat view in progress, because it
// reads and updates that view itself. The window is recorded after it has opened, so a failed
// opening leaves no record to undo.
void open_popout_window(quirn::App& app, quirn::Entity<ChatPreview> chat, std::string title) {
  const quirn::WeakEntity<ChatPreview> weak = chat.downgrade();
  // The call may have ended since the toggle was pressed.
  const ChatPreview& before = app.read(chat);
  if (!before.call_surface_state || !before.call_surface_state->call_view) return;
  quirn::WindowOptions options;
  options.title = title;
  // Shrinks the window to the primary display and centres it there. On a 1920 by 1080 display at
  // 0,0 it keeps 920 by 600 and lands at 500,240; on an 800 by 600 one it becomes 800 by 600 at
  // 0,0. The display's own origin is added because a display need not start at zero. Without a
  // display the full size at 0,0 is used.
  quirn::Size size = k_popout_size;
  quirn::Point origin{};
  if (const auto display = app.platform().primary_display()) {
    const quirn::Bounds screen = display->bounds;
    size.width = std::min(size.width, screen.size.width);
    size.height = std::min(size.height, screen.size.height);
    origin = quirn::Point{screen.origin.x + (screen.size.width - size.width) / 2,
                          screen.origin.y + (screen.size.height - size.height) / 2};
  }
  options.width = size.width;
  options.height = size.height;
  options.origin = origin;
  options.min_size = k_popout_least;
  auto opened = app.open_window(options, [&](quirn::Window& window, quirn::App& cx) {
    window.set_title(title);
    // Only a close the user asks for comes here; the program's own removal does not.
    window.on_should_close([weak](quirn::Window&, quirn::App& owner) {
      // The chat view hears of the close after this callback has returned. The handle is weak and
      // copied, since the callback outlives this function and must not keep the chat view alive.
      owner.defer([weak](quirn::App& later) {
        if (auto strong = weak.upgrade()) {
          later.update_entity(*strong, [](ChatPreview& view, ViewContext& vcx) {
            reading::on_call_popout_closed(view, vcx);
          });
        }
      });
      return true;
    });
    // The view is given its window's id here because it must be able to close that window by
    // itself, whether or not the chat view has recorded it.
    return cx.new_entity<CallPopoutView>(
        [&](CallPopoutView::Cx& vcx) { return CallPopoutView(chat, window.id(), vcx); });
  });
  // A window that would not open leaves the call where it was, silently.
  if (!opened) return;
  const quirn::WindowId id = opened->id();
  if (auto strong = weak.upgrade()) {
    app.update_entity(*strong, [&](ChatPreview& view, ViewContext& vcx) {
      record_call_popout(view, CallPopoutWindow{id, 0}, vcx);
      release_call_pictures(view, vcx);
    });
  }
}

}  // namespace popout_parts

// Deferred because the caller may be handling an event of the very window that goes, as when the
// toggle is pressed inside it. The id is looked up again at that point, so a window that is
// already gone, or a second request for the same one, does nothing.
void remove_call_popout_window(ViewContext& cx, quirn::WindowId window) {
  cx.defer([window](quirn::App& app) {
    if (app.window(window) != nullptr) app.close_window(window);
  });
}

// The index is checked against the chats, and a call without a matching chat gets the general
// title. toggle_call_popout takes the title before the opening is deferred, so it names the chat
// shown at the press.
std::string call_popout_title(const ChatPreview& view) {
  const auto& state = view.call_surface_state;
  if (state && state->call_view && state->call_view->chat_index < view.chats.size()) {
    return "Veska — " + view.chats[state->call_view->chat_index].title;
  }
  return "Veska — звонок";
}

// Collects the ids of at most four pictures: the received screen and the own preview, for the
// joined room and for the direct call. The screens keep their pictures; just the ids travel into
// the deferred step, which goes through every window and so must not run in the middle of one
// window's work.
void release_call_pictures(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state) return;
  std::vector<std::uint64_t> images;
  for (const RemoteScreenView* screen :
       {view.call_surface_state->joined_room ? &view.call_surface_state->joined_room->screen : nullptr,
        view.call_surface_state->direct_call ? &view.call_surface_state->direct_call->screen : nullptr}) {
    if (screen == nullptr) continue;
    for (const auto& picture : {screen->remote_image, screen->own_preview}) {
      if (picture) images.push_back(picture->id());
    }
  }
  if (images.empty()) return;
  cx.defer([images = std::move(images)](quirn::App& app) { chat_rules::drop_images_in_every_window(app, images); });
}

// One action with three outcomes: pressed in the call's window it docks the call again, pressed
// elsewhere with that window recorded it brings it to the front, and otherwise it opens one.
void toggle_call_popout(ChatPreview& view, bool in_popout, quirn::Window& window, ViewContext& cx) {
  if (in_popout) {
    close_call_popout(view, cx);
    return;
  }
  if (!view.call_surface_state || !view.call_surface_state->call_view) return;
  CallSurfaceState& state = *view.call_surface_state;
  if (state.popout_window) {
    if (quirn::Window* shown = cx.app().window(state.popout_window->window)) shown->activate();
    return;
  }
  // Full screen entered by the call's toggle ends; one the window had before stays.
  const std::optional<bool> fullscreen = std::exchange(state.call_fullscreen, std::nullopt);
  if (fullscreen.value_or(false) && window.is_fullscreen()) window.toggle_fullscreen();
  std::string title = call_popout_title(view);
  // The handle captured below keeps the chat view alive until the deferred opening runs; the title
  // is moved in because the local string ends with this function.
  const auto chat = cx.entity();
  cx.defer([chat, title = std::move(title)](quirn::App& app) { popout_parts::open_popout_window(app, chat, title); });
}

void close_call_popout(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state) return;
  CallSurfaceState& state = *view.call_surface_state;
  // The record is emptied before anything else, so a repeated call returns on the next line and
  // the redraw and overlay sync below already see a docked call. The steps after it use the local
  // copy for the window's id.
  const std::optional<CallPopoutWindow> popout = std::exchange(state.popout_window, std::nullopt);
  if (!popout) return;
  state.docked = true;
  // The menu may have been opened at a point inside the window that is going, as Shift+F10 does.
  state.participant_menu.open = false;
  forget_screen_fullscreen_of(view, popout->window);
  popout_parts::show_controls_afresh(state);
  release_call_pictures(view, cx);
  cx.notify();
  remove_call_popout_window(cx, popout->window);
  sync_voice_overlay(view, cx);
}

// Returns true when the key was used up; the frame's listener then stops it from going further.
bool on_call_popout_key(ChatPreview& view, const quirn::KeyDownEvent& event, quirn::Window& window, ViewContext& cx) {
  const quirn::Modifiers& held = event.key_press.modifiers;
  // The settings drawn here take the keys for themselves: Escape steps back
  // in them and never reaches a menu or dialog behind them.
  const bool settings_here = settings::settings_shown_in(view, window);
  // A bare Escape is meant: with any modifier held the press falls through to the checks below.
  if (event.key_press.key == "escape" && !held.control && !held.alt && !held.shift && !held.platform &&
      !held.function) {
    if (settings_here) {
      settings::settings_go_back(view, window, cx);
      return true;
    }
    // One layer a press: the menu, then the dialog, then the window's full screen.
    if (dismiss_voice_menu(view, window, cx)) return true;
    if (close_call_menu(view, cx)) return true;
    if (window.is_fullscreen()) {
      window.toggle_fullscreen();
      return true;
    }
    return false;
  }
  // Keeps Shift+F10 from opening a menu behind the settings, and leaves the key to other handlers.
  if (settings_here) return false;
  // Shift+F10 opens the participant menu without a pointer, so it is placed at the window's
  // centre: 460,300 in a 920 by 600 viewport. Repeats are ignored, so holding the keys does not
  // open it again and again.
  if (event.key_press.key == "f10" && held.shift && !held.control && !held.alt && !held.platform && !event.is_repeat) {
    const quirn::Size size = window.viewport_size();
    open_participant_menu(view, MenuTarget{}, quirn::Point{size.width / 2, size.height / 2}, &window, cx);
    return true;
  }
  return false;
}

// The observation is made on the member `chat`, not on `root`, which has been moved from by then.
// Members are initialised in the order of their declaration, so `chat` must stay declared before
// `m_observation`.
CallPopoutView::CallPopoutView(quirn::Entity<ChatPreview> root, quirn::WindowId window, Cx& cx)
    : chat(std::move(root)),
      focus_handle(cx.app().focus_handle()),
      m_window(window),
      m_observation(cx.observe(chat, [](CallPopoutView& self, const quirn::Entity<ChatPreview>& observed, Cx& ocx) {
        const ChatPreview& root_view = ocx.app().read(observed);
        if (!root_view.call_surface_state || !root_view.call_surface_state->call_view) {
          // The call ended (hung up, or the session went): its window goes too.
          ocx.defer([window = self.m_window](quirn::App& app) {
            if (app.window(window) != nullptr) app.close_window(window);
          });
          return;
        }
        // The window draws from the chat view's state, so a change there has to be passed on as a
        // redraw of this view.
        ocx.notify();
      })) {}

quirn::AnyElement CallPopoutView::render(quirn::ElementContext& ecx, Cx& cx) {
  quirn::Window* window = ecx.window();
  const ChatPreview& root = cx.app().read(chat);
  // Without a call this frame paints an empty page and the window goes.
  if (window == nullptr || !root.call_surface_state || !root.call_surface_state->call_view) {
    // The observer may ask for the same removal; the lookup by id makes the second request
    // harmless.
    cx.defer([id = m_window](quirn::App& app) {
      if (app.window(id) != nullptr) app.close_window(id);
    });
    return quirn::div().size_full().bg(popout_parts::k_page);
  }
  // The window takes the keyboard when nothing in it holds it: on opening,
  // and after a dialog of the call gave the focus back to the main window.
  if (!ecx.focused()) ecx.focus(focus_handle);
  const std::uint64_t chat_index = root.call_surface_state->call_view->chat_index;
  const quirn::Size viewport = window->viewport_size();
  const bool fullscreen = window->is_fullscreen();
  // Drawn inside an update of the chat view, because the call's render functions take it mutable
  // and need its context for their listeners.
  return cx.app().update_entity(chat, [&](ChatPreview& view, ViewContext& vcx) -> quirn::AnyElement {
    // A screen shown full screen here is all the window draws, with a ringing call above it.
    if (auto shown = render_screen_fullscreen(view, *window, ecx, vcx)) {
      if (view.hooks.incoming_call_layer) return view.hooks.incoming_call_layer(view, std::move(*shown), ecx, vcx);
      return std::move(*shown);
    }
    const bool settings_here = settings::settings_shown_in(view, *window);
    auto frame = quirn::div()
                     .id("call-popout-root")
                     .key_context(std::string(settings_here ? k_settings_key_context : k_app_key_context))
                     .track_focus(focus_handle)
                     .relative_pos()
                     .flex()
                     .flex_col()
                     .size_full()
                     .bg(popout_parts::k_page)
                     .text_color(quirn::hsla(0, 0, 1, 1))
                     .text_size(14)
                     .line_height_px(20);
    frame.on_key_down([handle = vcx.weak_entity()](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
      quirn::ElementContext* kcx = control.element_context();
      if (kcx == nullptr || kcx->window() == nullptr) return;
      // The window comes from the event's own context; the `window` pointer of this render belongs
      // to the frame being drawn and is not kept in the listener.
      quirn::Window& target = *kcx->window();
      bool stop = false;
      forward_to_view(handle, kcx->app(),
                      [&](ChatPreview& v, ViewContext& kvcx) { stop = on_call_popout_key(v, event, target, kvcx); });
      if (stop) control.stop_propagation();
    });
    if (settings_here) {
      // Tab and Shift+Tab stay inside the settings card.
      const auto move_focus = [handle = vcx.weak_entity()](bool forward, quirn::ActionEvent& event) {
        quirn::ElementContext* acx = event.element_context();
        if (acx == nullptr || acx->window() == nullptr) return;
        quirn::Window& target = *acx->window();
        forward_to_view(handle, acx->app(), [&](ChatPreview& v, ViewContext& avcx) {
          settings::move_settings_focus(v, forward, target, avcx);
        });
      };
      frame.on_action<ui::FocusNext>([move_focus](const ui::FocusNext&, quirn::ActionEvent& event) { move_focus(true, event); });
      frame.on_action<ui::FocusPrevious>(
          [move_focus](const ui::FocusPrevious&, quirn::ActionEvent& event) { move_focus(false, event); });
    }
    // The children are added from back to front: the call, its dialog, the menu, the settings.
    // on_call_popout_key lets Escape peel them off in the reverse order, so a new layer has to be
    // added in both places.
    if (auto surface = render_call_surface(view, chat_index, viewport.width, true, fullscreen, ecx, vcx)) {
      frame.child(std::move(*surface));
    } else {
      frame.child(quirn::div().size_full());
    }
    if (auto dialog = render_voice_dialog(view, viewport.height, ecx, vcx)) frame.child(std::move(*dialog));
    if (auto menu = render_voice_context_menu(view, *window, ecx, vcx)) frame.child(std::move(*menu));
    if (auto shown = settings::render_settings(view, *window, ecx, vcx)) frame.child(std::move(*shown));
    // The incoming-call dialog meant for this window shows over everything in it.
    if (view.hooks.incoming_call_layer) return view.hooks.incoming_call_layer(view, std::move(frame), ecx, vcx);
    return frame;
  });
}

}  // namespace veska::desktop::chat_preview::calls
