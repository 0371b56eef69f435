#include "veska/desktop/chat_preview/calls/call_view_updates.hpp"

#include <span>
#include <utility>

#include "veska/desktop/chat_preview/chat_rules/activity.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview::calls {

void remember_call_popout(ChatPreview& view, CallPopoutWindow popout, quirn::Context<ChatPreview>& cx) {
  if (view.call_view) {
    view.call_view->popout = popout;
    view.call_view->pointer_active = true;
    view.call_view->controls_toggles = 0;
  }
  cx.notify();
}

void auto_hide_call_controls(ChatPreview& view, quirn::Context<ChatPreview>& cx) {
  if (!view.call_view) return;
  CallViewState& call = *view.call_view;
  if (!call.pointer_active || call.menu != CallMenu::None || call.mode == k_call_mode_held ||
      call.phase != k_call_phase_settled) {
    return;
  }
  call.pointer_active = false;
  ++call.controls_toggles;
  cx.notify();
}

void store_share_thumbnail(ChatPreview& view, std::uint64_t generation, std::uint64_t source,
                           ShareThumbnail thumbnail, quirn::Context<ChatPreview>& cx) {
  if (view.call_view && view.call_view->picker_generation == generation &&
      view.call_view->menu == CallMenu::SharePicker && !view.call_view->thumbnails.contains(source)) {
    view.call_view->thumbnails.emplace(source, std::move(thumbnail));
    cx.notify();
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
  if (view.call_view && view.call_view->phase_generation == generation && view.call_view->mode != k_call_mode_held &&
      view.call_view->phase % 2 == 0) {
    view.call_view->phase = k_call_phase_settled;
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::calls
