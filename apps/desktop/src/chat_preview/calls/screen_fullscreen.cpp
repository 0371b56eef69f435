/*
 * Shows the screen shared in a call across a whole window and puts the window back afterwards.
 * Entering stores one record in the call surface state: the window's identity, the focus to return
 * to and whether full screen was switched on here; leaving reads from it what to undo. Rendering
 * yields an element just for the recorded window, and itself ends the view once nothing is shared
 * or the call is no longer drawn there. The exit action closes an open popover first and the view
 * on a later press. install_screen_fullscreen connects the entry hook and the render slot to a
 * view.
 */
#include "veska/desktop/chat_preview/calls/screen_fullscreen.hpp"

#include <memory>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/calls/call_screen.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/voice_menu.hpp"
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/desktop/chat_preview/calls/voice_people.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::calls {

namespace fullscreen_parts {  // Named: the calls' sources compile in one batch.

using quirn::AnyElement;
using quirn::div;
using quirn::hsla;

constexpr quirn::Hsla k_page = hsla(0.619F, 0.2414F, 0.0569F, 1.0F);
constexpr quirn::Hsla k_exit_idle = hsla(0.6364F, 0.2F, 0.1078F, 1.0F);
constexpr quirn::Hsla k_white = hsla(0, 0, 1, 1);
// Serves as the button's element id, its accessible name and its tooltip, so changing the wording
// changes the id too.
constexpr const char* k_exit_label = "Выйти из полноэкранного просмотра";

/// The view's record when it belongs to `window`.
FullscreenView* record_for(ChatPreview& view, quirn::Window& window) {
  if (!view.call_surface_state || !view.call_surface_state->screen_fullscreen) return nullptr;
  FullscreenView& record = *view.call_surface_state->screen_fullscreen;
  return record.window == window_identity(window) ? &record : nullptr;
}

/// The id of the window the view is shown in.
quirn::WindowId owner_id(const FullscreenView& record) {
  // The high half is widened before the shift, so its bits land above the low 32 instead of being
  // lost: high 1 and low 5 give 4294967301.
  return quirn::WindowId{static_cast<std::uint64_t>(record.window.handle_high) << 32 | record.window.handle_low};
}

/// The session's screen of the shown call: the joined room's, else the direct call's.
const RemoteScreenView* shown_screen(const ChatPreview& view) {
  // Dereferenced without a check, so callers must make sure call_surface_state exists.
  const CallSurfaceState& state = *view.call_surface_state;
  if (!state.call_view) return nullptr;
  // A room view without a joined room yields null; it does not fall through to the direct call's
  // screen.
  if (state.call_view->is_room()) return state.joined_room ? &state.joined_room->screen : nullptr;
  return state.direct_call ? &state.direct_call->screen : nullptr;
}

/// Whether the call is drawn in `window`: its pop-out when it has one,
/// else the main window showing the call's chat.
bool call_shown_in(const ChatPreview& view, quirn::Window& window) {
  const CallSurfaceState& state = *view.call_surface_state;
  if (!state.call_view) return false;
  // A pop-out decides alone: while it exists, the main window does not count even with the call's
  // chat selected.
  if (state.popout_window) return state.popout_window->window == window.id();
  // When no main window is recorded, this test lets the window through and the selected chat
  // decides.
  if (view.main_window && *view.main_window != window.id()) return false;
  return view.selected_chat && !state.call_hidden &&
         *view.selected_chat == static_cast<std::size_t>(state.call_view->chat_index);
}

/// The own preview pauses while the main window is not in front (unless the
/// performance setting keeps it running; unloaded settings pause it).
bool preview_paused(const ChatPreview& view, quirn::App& app) {
  // A missing main window is treated like one that is not in front, so the setting below decides.
  const quirn::Window* main = view.main_window ? app.window(*view.main_window) : nullptr;
  if (main != nullptr && main->is_active() && !main->is_hidden()) return false;
  if (!view.shared_preferences) return true;
  return view.shared_preferences->inspect(
      [](const Preferences& preferences) { return preferences.performance.pause_unfocused_preview; });
}

/// Takes the record out and puts the window and the keyboard back.
void leave(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  // Needs a stored record, since the exchanged optional is dereferenced unchecked;
  // exit_screen_fullscreen tests for it first. The state is already empty when the window and
  // focus calls below run.
  const FullscreenView record = *std::exchange(view.call_surface_state->screen_fullscreen, std::nullopt);
  // The window's present mode is tested as well, because the call is a toggle: if full screen was
  // already left by other means, toggling would switch it on again.
  if (record.switched_here && window.is_fullscreen()) window.toggle_fullscreen();
  if (record.saved_focus) window.element_context().focus(*record.saved_focus);
  cx.notify();
}

AnyElement exit_button(const RootViewHandle& handle) {
  return div()
      .id(k_exit_label)
      .accessibility(quirn::AccessibilityRole::Button, k_exit_label)
      .tooltip([](quirn::ElementContext&) { return label_tip(k_exit_label); })
      .focusable()
      .size(36)
      .flex_none()
      .rounded(8)
      .bg(k_exit_idle)
      .hover([](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.1F)); })
      .focus_visible([](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.1F)); })
      .cursor_pointer()
      .flex()
      .items_center()
      .justify_center()
      .child(quirn::svg().path("icons/x.svg").size(18).flex_none().text_color(k_white))
      .on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
        quirn::Window* window = hcx.window();
        if (window == nullptr) return;
        forward_to_view(handle, hcx.app(), [&](ChatPreview& v, ViewContext& vcx) { exit_screen_fullscreen(v, *window, vcx); });
      });
}

}  // namespace fullscreen_parts

bool dismiss_call_popover(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  // The || stops at the first popover that was closed, so one call removes at most one layer, the
  // voice menu before the other.
  return dismiss_voice_menu(view, window, cx) || close_popover(view, window, cx);
}

void enter_screen_fullscreen(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (!view.call_surface_state) return;
  // Read before the toggle below; a window that was already full screen stays so when the view is
  // left.
  const bool already = window.is_fullscreen();
  FullscreenView record;
  record.window = window_identity(window);
  // Entering again keeps the focus saved first: the view itself has it now.
  const auto& before = view.call_surface_state->screen_fullscreen;
  // A record of another window does not count, as its focus belongs there. `before` refers to the
  // stored optional itself, so the focus has to be copied out before the new record overwrites it.
  record.saved_focus = before && before->window == record.window ? before->saved_focus
                                                                 : window.element_context().focused();
  record.switched_here = !already;
  view.call_surface_state->screen_fullscreen = std::move(record);
  if (!already) window.toggle_fullscreen();
  // Comes after the old focus was saved; the other way round, leaving would return the keyboard to
  // the view's own handle.
  if (view.focus_handle) window.element_context().focus(*view.focus_handle);
  cx.notify();
}

void exit_screen_fullscreen(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (fullscreen_parts::record_for(view, window) == nullptr) return;
  (void)dismiss_call_popover(view, window, cx);
  // Runs after the popover is dismissed, so the saved focus is the last one set.
  fullscreen_parts::leave(view, window, cx);
}

void forget_screen_fullscreen_of(ChatPreview& view, quirn::WindowId window) {
  if (!view.call_surface_state || !view.call_surface_state->screen_fullscreen) return;
  // Just the record is dropped: no full-screen toggle, no focus change and no redraw request,
  // unlike the exit functions.
  if (fullscreen_parts::owner_id(*view.call_surface_state->screen_fullscreen) == window) {
    view.call_surface_state->screen_fullscreen.reset();
  }
}

void exit_screen_fullscreen_anywhere(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state || !view.call_surface_state->screen_fullscreen) return;
  const WindowIdentity& owner = view.call_surface_state->screen_fullscreen->window;
  quirn::Window* window = cx.app().window(fullscreen_parts::owner_id(*view.call_surface_state->screen_fullscreen));
  // Finding a window by id is not enough; its whole identity must equal the recorded one before it
  // is restored. `owner` points into the record, so it must not be used after the exit call below.
  if (window != nullptr && window_identity(*window) == owner) {
    exit_screen_fullscreen(view, *window, cx);
    return;
  }
  // The window is gone: nothing of it is left to restore.
  view.call_surface_state->screen_fullscreen.reset();
  cx.notify();
}

bool exit_call_fullscreen(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (!view.call_surface_state) return false;
  // The shared screen's view is ended before the call's own full-screen mode, so one call undoes
  // one of the two and a second call is needed for the other.
  if (fullscreen_parts::record_for(view, window) != nullptr) {
    exit_screen_fullscreen(view, window, cx);
    return true;
  }
  CallSurfaceState& state = *view.call_surface_state;
  // Three cases: empty means the mode is off and nothing is done, true means the window is taken
  // out of full screen too, false ends the mode and leaves the window as it is.
  const std::optional<bool> mode = std::exchange(state.call_fullscreen, std::nullopt);
  if (!mode) return false;
  if (*mode && window.is_fullscreen()) window.toggle_fullscreen();
  state.controls_visible = true;
  state.controls_visibility_counter = 0;
  cx.notify();
  return true;
}

std::optional<quirn::AnyElement> render_screen_fullscreen(ChatPreview& view, quirn::Window& window,
                                                          quirn::ElementContext& ecx, ViewContext& cx) {
  using namespace fullscreen_parts;
  if (record_for(view, window) == nullptr) return std::nullopt;
  CallSurfaceState& state = *view.call_surface_state;
  const RemoteScreenView* screen = state.call_view ? shown_screen(view) : nullptr;
  // A remote share wins over the own one: with both running, the own preview is not shown here.
  const bool remote = screen != nullptr && screen->remote_present != 0;
  const bool own_live = screen != nullptr && !remote && screen->own_share.kind == client_core::calls::ShareStatus::Kind::Live;
  // Nothing shared any more, or the call is no longer drawn here: the view ends.
  if ((!remote && !own_live) || !call_shown_in(view, window)) {
    // Drawing changes state here: the record is removed and the window restored during the render
    // pass.
    exit_screen_fullscreen(view, window, cx);
    return std::nullopt;
  }
  const bool paused = own_live && preview_paused(view, cx.app());
  // call_view is known to be set at this point, because call_shown_in returns false without it.
  const bool weak = stage_levels(view, *state.call_view).link_poor();
  std::shared_ptr<const quirn::ImageSource> picture;
  // A poor link leaves the picture null, which selects the hint below. In a room, remote_image is
  // cleared while remote_present is 0, so a paused own preview also ends up without a picture.
  if (!weak) picture = own_live && !paused ? screen->own_preview : screen->remote_image;
  const RootViewHandle handle = cx.weak_entity();
  const MenuTarget target{remote ? MenuTarget::Kind::ScreenShare : MenuTarget::Kind::NoVolume, {}, 0};

  auto root = div()
                  .id("screen-fullscreen")
                  .accessibility(quirn::AccessibilityRole::Group, "Демонстрация экрана на весь экран")
                  .key_context(std::string(k_screen_fullscreen_key_context))
                  .relative_pos()
                  .size_full()
                  .bg(k_page)
                  .font_family("Golos Text")
                  .text_size(14)
                  .line_height_px(20)
                  .text_color(k_white)
                  .flex()
                  .items_center()
                  .justify_center();
  if (view.focus_handle) root.track_focus(*view.focus_handle);
  root.on_key_down([handle](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    quirn::ElementContext* kcx = control.element_context();
    if (kcx == nullptr || kcx->window() == nullptr) return;
    quirn::Window& target_window = *kcx->window();
    const quirn::Modifiers& held = event.key_press.modifiers;
    bool stop = false;
    // Plain Escape is stopped only if it closed a popover; otherwise the event travels on. `stop`
    // is written inside the forwarded callback and read after it, so that callback has to run
    // before forward_to_view returns.
    if (event.key_press.key == "escape" && !held.control && !held.alt && !held.shift && !held.platform && !held.function) {
      forward_to_view(handle, kcx->app(),
                      [&](ChatPreview& v, ViewContext& vcx) { stop = dismiss_call_popover(v, target_window, vcx); });
    } else if (event.key_press.key == "f10" && held.shift && !held.control && !held.alt && !held.platform &&
               !event.is_repeat) {
      // The keyboard gives no pointer position, so the menu opens at the centre: a 1920 by 1080
      // viewport gives 960, 540.
      const quirn::Size size = target_window.viewport_size();
      forward_to_view(handle, kcx->app(), [&](ChatPreview& v, ViewContext& vcx) {
        // Worked out again at the key press, since the share may have changed since this handler
        // was built. The surface state is tested first because shown_screen dereferences it.
        const bool own = v.call_surface_state && v.call_surface_state->call_view && shown_screen(v) != nullptr &&
                         shown_screen(v)->remote_present == 0;
        open_participant_menu(v, MenuTarget{own ? MenuTarget::Kind::NoVolume : MenuTarget::Kind::ScreenShare, {}, 0},
                              quirn::Point{size.width / 2, size.height / 2}, &target_window, vcx);
      });
      stop = true;
    }
    if (stop) control.stop_propagation();
  });
  root.on_action<ExitScreenFullscreen>([handle](const ExitScreenFullscreen&, quirn::ActionEvent& event) {
    quirn::ElementContext* acx = event.element_context();
    if (acx == nullptr || acx->window() == nullptr) return;
    quirn::Window& target_window = *acx->window();
    forward_to_view(handle, acx->app(), [&](ChatPreview& v, ViewContext& vcx) {
      // With a popover open, the action closes it and the view stays; the next one leaves the
      // view.
      if (!dismiss_call_popover(v, target_window, vcx)) exit_screen_fullscreen(v, target_window, vcx);
    });
  });
  root.on_mouse_down(quirn::MouseButton::Right, [handle, target](const quirn::MouseDownEvent& event,
                                                                 quirn::ElementContext& hcx) {
    forward_to_view(handle, hcx.app(),
                    [&](ChatPreview& v, ViewContext& vcx) { open_participant_menu(v, target, event.position, hcx.window(), vcx); });
  });

  // Hidden controls also hide the waiting and paused hints, but not the weak link one. That reason
  // is tested first below, so it wins when the preview is paused as well.
  if (!picture && (!state.hud_hidden || weak)) {
    const char* line = weak     ? "Показ приостановлен из-за слабой связи"
                       : paused ? "Предпросмотр приостановлен: окно Veska не в фокусе"
                                : "Получение изображения…";
    root.child(div().id("screen-fullscreen-hint").text_color(hsla(0.625F, 0.0597F, 0.7373F, 1.0F)).child(quirn::text(line)));
  } else if (picture && remote) {
    // A remote picture is drawn through its playback object, which the frame rate label below
    // reads too; the own preview is a plain image.
    root.child(frame_canvas(picture, screen->playback));
  } else if (picture) {
    // Contain keeps the proportions and the whole picture visible: 1600 by 1200 in a 1920 by 1080
    // window is drawn at 1440 by 1080.
    root.child(quirn::img(*picture).absolute().top(0).left(0).size_full().object_fit(quirn::ObjectFit::Contain));
  }
  if (!state.hud_hidden) {
    auto bar = div().absolute().top(12).right(12).flex().flex_row().gap(6).items_center();
    if (remote) bar.child(FpsLabel{screen->playback}.render(window));
    root.child(std::move(bar.child(exit_button(handle))));
  }
  // Added last, so the menu is painted over the picture and the bar, and it appears even when the
  // controls are hidden.
  if (auto menu = render_voice_context_menu(view, window, ecx, cx)) root.child(std::move(*menu));
  return root;
}

void install_screen_fullscreen(ChatPreview& view) {
  view.hooks.enter_screen_fullscreen = [](ChatPreview& self, quirn::Window& window, ViewContext& cx) {
    enter_screen_fullscreen(self, window, cx);
  };
  view.slots.screen_fullscreen = [](ChatPreview& self, quirn::Size, quirn::ElementContext& ecx,
                                    ViewContext& cx) -> std::optional<quirn::AnyElement> {
    // The slot is not handed a window, so it is taken from the element context; without one there
    // is nothing to compare with the record.
    if (ecx.window() == nullptr) return std::nullopt;
    return render_screen_fullscreen(self, *ecx.window(), ecx, cx);
  };
}

}  // namespace veska::desktop::chat_preview::calls
