// The media viewer view's operations and input handlers: zoom about a point,
// the drag of a zoomed picture, the keys, the copy to the clipboard (one at a
// time, dropped when the shown item changes) and closing.

#include <algorithm>
#include <cmath>
#include <utility>

#include "veska/desktop/chat_preview/media/downloads/clipboard_images.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::media::viewer {
namespace {

/// ln 1.18: the steps of one zoom factor.
constexpr float k_log_zoom_factor = 0.1655144F;
/// A press must move more than this (both axes summed) to become a pan.
constexpr float k_pan_threshold = 2.0F;

// A scale within 0.01 of 1 counts as unzoomed, so rounding left over from repeated zoom steps does
// not matter: 1.005 is unzoomed, 1.18 is zoomed.
bool zoomed(float scale) { return std::abs(scale - 1.0F) > 0.01F; }

// Does nothing when the parent view is already gone, so a viewer that outlives it can still close.
void forget_viewer(const quirn::WeakEntity<ChatPreview>& parent, quirn::App& app) {
  auto strong = parent.upgrade();
  if (!strong) return;
  app.update_entity(*strong,
                    [](ChatPreview& view, ViewContext& cx) { reading::on_media_viewer_close_requested(view, cx); });
}

}  // namespace

MediaLightboxView::MediaLightboxView(quirn::WeakEntity<ChatPreview> parent_view, quirn::FocusHandle focus,
                                     WindowRect bounds, bool maximized)
    : parent(std::move(parent_view)), focus_handle(std::move(focus)) {
  saved_bounds.rect = bounds;
  saved_bounds.state = maximized ? 1 : 0;
}

// Steps may be fractional or negative. zoom_step works out the new scale and pan together from the
// old pair, so both results must be stored together or the pivot would drift.
void MediaLightboxView::zoom_by(float steps, quirn::Point pivot, Cx& cx) {
  const ZoomState next = zoom_step({scale, pan}, steps, pivot, image_box, viewport);
  scale = next.scale;
  pan = next.pan;
  menu_open = false;
  cx.notify();
}

// Ends a running drag too; otherwise the next pointer move with the button held would shift the
// freshly centred picture.
void MediaLightboxView::reset_zoom(Cx& cx) {
  scale = 1.0F;
  pan = {};
  drag_active = false;
  drag_moved = false;
  menu_open = false;
  cx.notify();
}

void MediaLightboxView::close_menu(Cx& cx) {
  if (!std::exchange(menu_open, false)) return;
  cx.notify();
}

void MediaLightboxView::copy_image(std::shared_ptr<const quirn::ImageSource> image, Cx& cx) {
  menu_open = false;
  // A held copy_job means a copy is still running. A second request then only closes the menu, as
  // does a picture without bytes.
  if (copy_job || image == nullptr || image->bytes() == nullptr) {
    cx.notify();
    return;
  }
  // The item is copied now, so the finished job can tell whether the same one is still shown.
  const std::optional<ShownItem> captured = item;
  // Decoded off the interface thread into what other programs paste: the
  // picture as PNG and as a bitmap (a paint program takes only the bitmap).
  quirn::ClipboardImage entry = quirn::clipboard_image(image->format().value_or(quirn::ImageFormat::Png), *image->bytes());
  auto job = cx.app().background_executor().spawn([entry]() -> std::optional<quirn::ClipboardContent> {
    return media::downloads::decode_image_for_clipboard(entry);
  });
  copy_job = cx.spawn([job = std::move(job), captured](quirn::WeakEntity<MediaLightboxView> weak,
                                                       quirn::AsyncApp app) mutable {
    // The inner lambda takes everything as parameters because a coroutine keeps its parameters in
    // its frame, while captures would die with the temporary closure at the first suspension.
    return [](quirn::WeakEntity<MediaLightboxView> weak, quirn::AsyncApp app, auto job,
              std::optional<ShownItem> captured) -> quirn::Task<void> {
      auto content = co_await std::move(job);
      (void)app.update_entity(weak, [&](MediaLightboxView& view, Cx& vcx) {
        if (view.item != captured) return;
        // A failed or empty decode leaves the clipboard and the counter alone, but the handle
        // below is still released so another copy can start.
        if (content && *content) {
          vcx.app().platform().write_to_clipboard(std::move(**content));
          ++view.clipboard_writes;
        }
        // The task's own handle is released after it has run to its end.
        vcx.defer([weak = vcx.weak_entity()](quirn::App& later) {
          // The view may disappear before the deferred call runs, so the weak handle is upgraded
          // again.
          if (auto self = weak.upgrade()) {
            later.update_entity(*self, [](MediaLightboxView& v, Cx& c) {
              v.copy_job.reset();
              c.notify();
            });
          }
        });
      });
    }(std::move(weak), std::move(app), std::move(job), captured);
  });
  cx.notify();
}

// The parent is told first, while the window still exists, and the window is closed after that.
void MediaLightboxView::close(quirn::Window& window, Cx& cx) {
  menu_open = false;
  forget_viewer(parent, cx.app());
  cx.app().close_window(window.id());
}

// The parent's step is deferred until the current update is over, because it can lead to
// open_attachment, which refreshes and raises this very window.
void MediaLightboxView::step(int offset, Cx& cx) {
  menu_open = false;
  cx.notify();
  auto strong = parent.upgrade();
  if (!strong) return;
  cx.defer([strong = *strong, offset](quirn::App& app) {
    app.update_entity(strong, [offset](ChatPreview& view, ViewContext& vcx) { step_media_viewer(view, offset, vcx); });
  });
}

// Returns true when the key was consumed. Zooming tolerates extra modifiers, copying refuses alt
// and shift, and escape must come with no modifier at all.
bool MediaLightboxView::handle_key(std::string_view key, bool control, bool alt, bool shift, bool platform,
                                   bool function, std::shared_ptr<const quirn::ImageSource> image, Cx& cx) {
  // The longest name handled is "escape", with six characters, so anything longer is turned away
  // before the comparisons.
  if (key.empty() || key.size() > 6) return false;
  const bool ctrl = control || platform;
  const bool bare = !control && !alt && !shift && !platform && !function;
  const quirn::Point centre{viewport.width / 2, viewport.height / 2};
  if (ctrl && (key == "+" || key == "=")) {
    zoom_by(1, centre, cx);
  } else if (ctrl && key == "-") {
    zoom_by(-1, centre, cx);
  } else if (ctrl && key == "0") {
    reset_zoom(cx);
  } else if (ctrl && !alt && !shift && key == "c" && image != nullptr) {
    copy_image(std::move(image), cx);
  } else if (bare && key == "escape") {
    // Escape works in two stages: the first press closes an open menu, the next one the window.
    if (menu_open) {
      close_menu(cx);
    } else if (quirn::Window* window = window_id ? cx.app().window(*window_id) : nullptr) {
      close(*window, cx);
    }
  } else {
    return false;
  }
  return true;
}

bool MediaLightboxView::zoom_with_wheel(float delta_y, bool pixels, bool control_or_platform, quirn::Point pointer,
                                        Cx& cx) {
  if (!control_or_platform) return false;
  // One step is 60 pixels or 3 lines, with at most 3 steps per event: 120 pixels give 2 steps, 600
  // pixels are cut to 3.
  const float steps = std::clamp(pixels ? delta_y / 60.0F : delta_y / 3.0F, -3.0F, 3.0F);
  // A NaN passes through the clamp unchanged and would spoil scale and pan for good, so it is
  // refused here.
  if (steps == 0.0F || !std::isfinite(steps)) return false;
  zoom_by(steps, pointer, cx);
  return true;
}

// An open menu swallows the press. A single press only arms a drag, which pan_to carries out, and
// a double press toggles between the normal size and a scale of 2.
void MediaLightboxView::press_image(std::size_t click_count, quirn::Point pointer, bool pannable, Cx& cx) {
  if (menu_open) {
    close_menu(cx);
    return;
  }
  if (click_count <= 1) {
    if (!pannable) return;
    drag_active = true;
    drag_last = pointer;
    drag_moved = false;
    return;
  }
  if (zoomed(scale)) {
    scale = 1.0F;
    pan = {};
  } else {
    // Turns the wanted ratio into steps: from scale 1, ln 2 / 0.1655 is about 4.19 steps, pivoting
    // on the pointer.
    zoom_by(std::log(2.0F / scale) / k_log_zoom_factor, pointer, cx);
  }
  // The first press of the pair may have armed a drag, which must not go on after the toggle.
  drag_active = false;
  drag_moved = false;
  cx.notify();
}

void MediaLightboxView::open_menu_on_image(quirn::Point pointer, Cx& cx) {
  // Without this, moving the pointer towards the menu could still pan the picture.
  drag_active = false;
  menu_open = true;
  menu_position = pointer;
  cx.notify();
}

void MediaLightboxView::open_menu_on_backdrop(quirn::Point pointer, Cx& cx) { open_menu_on_image(pointer, cx); }

void MediaLightboxView::press_backdrop(bool closes, Cx& cx) {
  if (menu_open) {
    close_menu(cx);
    return;
  }
  if (!closes) return;
  if (quirn::Window* own = window_id ? cx.app().window(*window_id) : nullptr) close(*own, cx);
}

void MediaLightboxView::show_caption(Cx& cx) {
  caption_hidden = false;
  cx.notify();
}

void MediaLightboxView::hide_caption(Cx& cx) {
  caption_hidden = true;
  cx.notify();
}

void MediaLightboxView::pan_to(quirn::Point pointer, bool left_held, Cx& cx) {
  if (drag_active && left_held) {
    const quirn::Point delta = pointer - drag_last;
    // drag_last stays at the press point until the threshold is passed, so small moves add up.
    // From (100, 100), a move to (101, 101) sums to 2 and is ignored; (102, 101) sums to 3 and
    // pans by the whole (2, 1).
    if (!drag_moved && std::abs(delta.x) + std::abs(delta.y) <= k_pan_threshold) return;
    drag_moved = true;
    // The anchor follows the pointer even when the pan is clamped at its limit, so turning back
    // moves the picture at once.
    drag_last = pointer;
    const quirn::Point limit = pan_limit(image_box, scale, viewport);
    pan = {std::clamp(pan.x + delta.x, -limit.x, limit.x), std::clamp(pan.y + delta.y, -limit.y, limit.y)};
    cx.notify();
    return;
  }
  // A move without the left button means the release was not seen here, for instance outside the
  // window, so the drag ends now.
  if (drag_active) {
    drag_active = false;
    cx.notify();
  }
}

void MediaLightboxView::release_pointer(Cx& cx) {
  drag_moved = false;
  if (std::exchange(drag_active, false)) cx.notify();
}

}  // namespace veska::desktop::chat_preview::media::viewer
