#include "veska/desktop/chat_preview/calls/call_view_updates.hpp"

#include <chrono>
#include <span>
#include <utility>

#include "veska/desktop/chat_preview/activity_icons.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::calls {

void record_call_popout(ChatPreview& view, CallPopoutWindow popout, quirn::Context<ChatPreview>& cx) {
  if (view.call_surface_state) {
    view.call_surface_state->popout_window = popout;
    view.call_surface_state->docked = false;
    view.call_surface_state->controls_visible = true;
    view.call_surface_state->controls_visibility_counter = 0;
  }
  cx.notify();
}

void auto_hide_call_controls(ChatPreview& view, quirn::Context<ChatPreview>& cx) {
  if (!view.call_surface_state) return;
  CallSurfaceState& call = *view.call_surface_state;
  if (!call.controls_visible || call.call_menu != k_call_menu_none || !call.call_view ||
      call.call_view->phase != CallPhase::InCall) {
    return;
  }
  // A keyboard user tabbing through the bar keeps it: the fade waits for
  // another delay after the keyboard has left it.
  for (const std::optional<quirn::WindowId>& shown :
       {view.main_window, call.popout_window ? std::optional<quirn::WindowId>(call.popout_window->window) : std::nullopt}) {
    quirn::Window* window = shown ? cx.app().window(*shown) : nullptr;
    if (window == nullptr || !call.controls_focus) continue;
    const quirn::ElementContext& ecx = window->element_context();
    if (ecx.keyboard_focus_last() && ecx.contains_focused(*call.controls_focus)) {
      call.controls_hide_timer = start_delayed_step(
          std::chrono::milliseconds(k_call_controls_hide_ms),
          [](ChatPreview& target, quirn::Context<ChatPreview>& tcx) { auto_hide_call_controls(target, tcx); }, cx);
      return;
    }
  }
  call.controls_visible = false;
  ++call.controls_visibility_counter;
  cx.notify();
}

void store_share_thumbnail(ChatPreview& view, std::uint64_t generation, std::uint64_t source,
                           ShareThumbnail thumbnail, quirn::Context<ChatPreview>& cx) {
  auto& state = view.call_surface_state;
  if (state && state->picker_generation == generation && state->call_menu == k_call_menu_share_picker &&
      !state->thumbnails.contains(source)) {
    state->thumbnails.emplace(source, std::move(thumbnail));
    // Only a card the last frame drew shows the picture now; the others
    // take it when they are scrolled to.
    if (source >= state->drawn_cards.first && source < state->drawn_cards.second) cx.notify();
    return;
  }
  // A picture no picker keeps may already sit in a window's atlas: every
  // window lets it go once this update is over.
  const auto* picture = std::get_if<std::shared_ptr<const quirn::ImageSource>>(&thumbnail);
  if (picture == nullptr || !*picture) return;
  cx.defer([image = (*picture)->id()](quirn::App& app) {
    chat_rules::drop_images_in_every_window(app, std::span<const std::uint64_t>(&image, 1));
  });
}

void settle_call_view_phase(ChatPreview& view, std::uint64_t generation, quirn::Context<ChatPreview>& cx) {
  auto& state = view.call_surface_state;
  if (state && state->call_view_generation == generation && state->call_view &&
      (state->call_view->phase == CallPhase::Outgoing || state->call_view->phase == CallPhase::Connecting)) {
    state->call_view->phase = CallPhase::InCall;
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::calls
